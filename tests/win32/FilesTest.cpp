// Replacing a file in one step on Windows, and the program's own directory.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os/Files.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The system's own text for an error code, as FormatMessage gives it without the line ending and the full
// stop (which the error report adds itself).
std::string SystemText(DWORD error) {
    char buffer[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buffer,
                                  sizeof buffer, nullptr);
    while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' ' ||
                          buffer[length - 1] == '.')) {
        --length;
    }
    return std::string(buffer, length);
}

DWORD AttributesOf(const fs::path& path) {
    return GetFileAttributesW(path.wstring().c_str());
}

TEST(Win32ReplaceFileAtomically, WritesTheBytesAndKeepsTheTargetsAttributes) {
    struct Case {
        const char* what;
        bool exists;
        DWORD oldAttributes;
        std::string bytes;
    };
    const Case cases[] = {
        {"an existing file is replaced", true, FILE_ATTRIBUTE_ARCHIVE, "game.exe@144\r\nother.exe@60\r\n"},
        {"a hidden file stays hidden", true, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE, "x"},
        {"an empty text gives an empty file", true, FILE_ATTRIBUTE_ARCHIVE, ""},
        {"a new file is created", false, 0, "a\r\n"},
        {"bytes are written as they are, NUL and lone LF included", false, 0, std::string("a\0b\nc\r\n", 7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path path = dir.Path() / "profiles.prof";
        if (c.exists) {
            WriteFileBytes(path, "old content that is longer than the new one\r\n");
            ASSERT_TRUE(SetFileAttributesW(path.wstring().c_str(), c.oldAttributes));
        }

        ASSERT_NO_THROW(ReplaceFileAtomically(path.string(), c.bytes));

        EXPECT_EQ(ReadFileBytes(path), c.bytes);
        if (c.exists) {
            EXPECT_EQ(AttributesOf(path) & FILE_ATTRIBUTE_HIDDEN, c.oldAttributes & FILE_ATTRIBUTE_HIDDEN);
        }
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"profiles.prof"}) << "no temporary file is left";
    }
}

TEST(Win32ReplaceFileAtomically, ARefusedWriteLeavesTheOldFileWholeAndCarriesTheSystemsError) {
    struct Case {
        const char* what;
        const char* target;  // inside the test's directory
        DWORD error;
    };
    const Case cases[] = {
        {"a read-only file", "profiles.prof", ERROR_ACCESS_DENIED},
        {"a directory that does not exist", "missing\\profiles.prof", ERROR_PATH_NOT_FOUND},
        {"a directory in the file's place", "folder", ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path readOnly = dir.Path() / "profiles.prof";
        WriteFileBytes(readOnly, "old.exe@60\r\n");
        ASSERT_TRUE(SetFileAttributesW(readOnly.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
        fs::create_directory(dir.Path() / "folder");
        const std::vector<std::string> before = Entries(dir.Path());

        const std::string target = dir.Path().string() + "\\" + c.target;
        try {
            ReplaceFileAtomically(target, "new.exe@144\r\n");
            ADD_FAILURE() << "the write was not refused";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), static_cast<int>(c.error));
            EXPECT_EQ(e.code().message(), SystemText(c.error));
        }

        EXPECT_EQ(ReadFileBytes(readOnly), "old.exe@60\r\n");
        EXPECT_NE(AttributesOf(readOnly) & FILE_ATTRIBUTE_READONLY, 0u);
        EXPECT_EQ(Entries(dir.Path()), before) << "no temporary file is left";
        SetFileAttributesW(readOnly.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// Another program holds the file open (an editor, a backup or antivirus tool). With read and write sharing but
// no delete sharing the file may not be replaced, so it is written in place, its old content kept beside it
// until the write is complete; without write sharing nothing can write it, and the old file stays whole.
TEST(Win32ReplaceFileAtomically, AFileHeldOpenByAnotherProgramIsWrittenInPlaceWhereItsSharingAllows) {
    struct Case {
        const char* what;
        DWORD sharing;  // the holder's
        DWORD error;    // ERROR_SUCCESS: written
    };
    const Case cases[] = {
        {"read and write sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, ERROR_SUCCESS},
        {"read, write and delete sharing", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, ERROR_SUCCESS},
        {"read sharing only", FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        {"no sharing", 0, ERROR_SHARING_VIOLATION},
    };
    const std::string before = "[settings]\r\n; a longer old content than the new one\r\ntray=1\r\n";
    const std::string after = "[settings]\r\ntray=0\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path path = dir.Path() / "setup.cfg";
        WriteFileBytes(path, before);
        HANDLE holder = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, c.sharing, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE) << GetLastError();

        DWORD error = ERROR_SUCCESS;
        try {
            ReplaceFileAtomically(path.string(), after);
        } catch (const std::system_error& e) {
            error = static_cast<DWORD>(e.code().value());
        }
        EXPECT_EQ(error, c.error);
        CloseHandle(holder);
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"setup.cfg"}) << "a copy or temporary file is left";
        EXPECT_EQ(ReadFileBytes(path), c.error == ERROR_SUCCESS ? after : before);
    }
}

// Makes `link` a Unix symbolic link to `target` (a name in the link's folder), through Wine's own ln: Wine's
// CreateSymbolicLinkW makes nothing, and Wine shows a Unix link to its programs as the file it leads to, as
// Windows opens the file at a link's end. False when this is no Wine or the link was not made.
bool MakeUnixLink(const fs::path& link, const std::string& target) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    char* unixLink = toUnix != nullptr ? toUnix(link.wstring().c_str()) : nullptr;
    if (unixLink == nullptr) {
        return false;
    }
    std::string commandLine = "/bin/ln -s " + target + " \"" + unixLink + "\"";
    HeapFree(GetProcessHeap(), 0, unixLink);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA("Z:\\bin\\ln", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    // NOTE: the handle of a Unix program that Wine starts may be signalled before the program has run, so the
    // link itself is waited for.
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int attempt = 0; attempt < 200 && GetFileAttributesW(link.wstring().c_str()) == INVALID_FILE_ATTRIBUTES;
         ++attempt) {
        Sleep(50);
    }
    return GetFileAttributesW(link.wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The file the system opens for `path`, as its final path names it.
std::wstring FinalPath(const fs::path& path) {
    HANDLE file = CreateFileW(path.wstring().c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    wchar_t name[MAX_PATH] = {};
    const DWORD length = file != INVALID_HANDLE_VALUE ? GetFinalPathNameByHandleW(file, name, MAX_PATH, 0) : 0;
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
    return std::wstring(name, length < MAX_PATH ? length : 0);
}

// A symbolic link in the file's place (a dotfile manager's): the write goes to the file it leads to, replaced in
// that file's own folder, and the link stays.
TEST(Win32ReplaceFileAtomically, WritesThroughASymbolicLink) {
    TempDir dir;
    fs::create_directory(dir.Path() / "config");
    fs::create_directory(dir.Path() / "dotfiles");
    const fs::path target = dir.Path() / "dotfiles" / "setup.cfg";
    const fs::path link = dir.Path() / "config" / "setup.cfg";
    WriteFileBytes(target, "[settings]\r\ntray=1\r\n");
    ASSERT_TRUE(MakeUnixLink(link, "../dotfiles/setup.cfg")) << "no link";
    const std::wstring leadsTo = FinalPath(link);
    ASSERT_EQ(leadsTo, FinalPath(target));

    ReplaceFileAtomically(link.string(), "[settings]\r\ntray=0\r\n");

    EXPECT_EQ(FinalPath(link), leadsTo) << "the link was replaced by a plain file";
    EXPECT_EQ(ReadFileBytes(target), "[settings]\r\ntray=0\r\n");
    EXPECT_EQ(Entries(dir.Path() / "dotfiles"), std::vector<std::string>{"setup.cfg"}) << "no temporary file is left";
    EXPECT_EQ(Entries(dir.Path() / "config"), std::vector<std::string>{"setup.cfg"});
}

// The program's paths are UTF-8, whatever the ANSI code page: a name inside it and one outside it name the file
// the wide name does, and bytes that are not UTF-8 name no file at all.
TEST(Win32ReplaceFileAtomically, AUtf8PathNamesTheSameFileWhateverTheCodePage) {
    TempDir dir;
    const std::u8string folder = dir.Path().u8string();
    const std::string base = std::string(folder.begin(), folder.end()) + "\\";
    const struct {
        const char* utf8;
        const wchar_t* wide;
    } cases[] = {
        {"caf\xC3\xA9.cfg", L"caf\u00E9.cfg"},
        {"ansi-\xD0\x9F\xD1\x91\xD1\x82\xD1\x80.cfg", L"ansi-\u041F\u0451\u0442\u0440.cfg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        ReplaceFileAtomically(base + c.utf8, "[settings]\r\n");
        EXPECT_EQ(ReadFileBytes(dir.Path() / fs::path(c.wide)), "[settings]\r\n");
        std::string bytes;
        EXPECT_TRUE(ReadExistingFile(base + c.utf8, bytes));
        EXPECT_EQ(bytes, "[settings]\r\n");
    }
    const std::vector<std::string> before = Entries(dir.Path());
    try {
        ReplaceFileAtomically(base + "caf\xE9.cfg", "x");
        ADD_FAILURE() << "a name that is not UTF-8 was written";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_INVALID_NAME);
    }
    EXPECT_EQ(Entries(dir.Path()), before);
}

// Replacements stopped half-way leave their temporary files behind; the next successful one of the same
// target removes them, and nothing else.
TEST(Win32ReplaceFileAtomically, RemovesOnlyItsOwnStaleTemporariesOfThatTarget) {
    struct Planted {
        const char* name;
        const char* kind;  // "file", "read-only", "directory"
        bool removed;
    };
    const Planted planted[] = {
        {"~profiles.prof.123456.tmp", "file", true},   {"~profiles.prof.7.tmp", "file", true},
        {"~profiles.prof.1234567.tmp", "file", false},  // seven digits
        {"~profiles.prof..tmp", "file", false},        {"~profiles.prof.12a.tmp", "file", false},
        {"~profiles.prof.123.tmp.bak", "file", false}, {"profiles.prof.123.tmp", "file", false},  // no leading ~
        {"~setup.cfg.123.tmp", "file", false},                                                    // another target's
        {"~profiles.prof.55.tmp", "directory", false}, {"~profiles.prof.66.tmp", "read-only", false},
    };
    TempDir dir;
    WriteFileBytes(dir.Path() / "profiles.prof", "old.exe@60\r\n");
    std::vector<std::string> expected = {"profiles.prof"};
    for (const Planted& p : planted) {
        const fs::path path = dir.Path() / p.name;
        const std::string kind = p.kind;
        if (kind == "directory") {
            fs::create_directory(path);
        } else {
            WriteFileBytes(path, "half a sa");
        }
        if (kind == "read-only") {
            ASSERT_TRUE(SetFileAttributesW(path.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
        }
        if (!p.removed) {
            expected.push_back(p.name);
        }
    }
    std::sort(expected.begin(), expected.end());

    ASSERT_NO_THROW(ReplaceFileAtomically((dir.Path() / "profiles.prof").string(), "new.exe@144\r\n"));

    EXPECT_EQ(Entries(dir.Path()), expected);
    EXPECT_EQ(ReadFileBytes(dir.Path() / "profiles.prof"), "new.exe@144\r\n");
    SetFileAttributesW((dir.Path() / "~profiles.prof.66.tmp").wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// What reading `path` gave, as text: "read <size> bytes", "missing" or the error's text.
std::string TryRead(const std::string& path) {
    std::string bytes;
    try {
        return ReadExistingFile(path, bytes) ? "read " + std::to_string(bytes.size()) + " bytes" : "missing";
    } catch (const std::system_error& e) {
        return e.code().message();
    }
}

// Reads `path` on a thread of its own and gives up after 5 s; `release` then unblocks the read, so that a
// hang fails the case instead of the whole run.
std::string TryReadWithin5s(const std::string& path, const std::function<void()>& release) {
    std::future<std::string> result = std::async(std::launch::async, [&] { return TryRead(path); });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        release();
        result.wait();
        return "the read did not end within 5 s";
    }
    return result.get();
}

// A named pipe or a device opens like a file, but a read from a pipe waits until its server writes; only a
// disk file is read, and only up to the bound.
TEST(Win32ReadExistingFile, ReadsOnlyADiskFileOfBoundedSize) {
    const std::string notSupported = std::system_category().message(ERROR_NOT_SUPPORTED);
    TempDir dir;

    // A pipe whose server never writes.
    const std::string pipeName = "\\\\.\\pipe\\vantrel-test-" + std::to_string(GetCurrentProcessId());
    HANDLE server =
        CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(TryReadWithin5s(pipeName, [&] { CloseHandle(std::exchange(server, INVALID_HANDLE_VALUE)); }),
              notSupported);
    if (server != INVALID_HANDLE_VALUE) {
        CloseHandle(server);
    }

    EXPECT_EQ(TryReadWithin5s("NUL", [] {}), notSupported) << "a character device";

    const fs::path big = dir.Path() / "profiles.prof";
    for (const size_t size : {MaxReadFileSize, MaxReadFileSize + 1}) {
        SCOPED_TRACE(size);
        WriteFileBytes(big, "");
        fs::resize_file(big, size);
        EXPECT_EQ(TryReadWithin5s(big.string(), [] {}), size > MaxReadFileSize
                                                            ? std::system_category().message(ERROR_FILE_TOO_LARGE)
                                                            : "read " + std::to_string(size) + " bytes");
    }
}

TEST(Win32ExecutableDirectory, IsTheModulesDirectoryWithItsDelimiter) {
    char module[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, module, MAX_PATH), 0u);
    const std::string modulePath = module;

    const std::string directory = ExecutableDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '\\');
    EXPECT_EQ(directory + fs::path(modulePath).filename().string(), modulePath);
    EXPECT_TRUE(fs::exists(directory + "Game.exe")) << "the helper program is built beside the tests";
}

}  // namespace
