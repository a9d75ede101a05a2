// Files on Windows: where the program lives, reading a file whole, and replacing a file so that a failure
// leaves the old one whole.

#include <windows.h>
// windows.h first: shlobj.h relies on its types.
#include <shlobj.h>

#include <aclapi.h>

#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/os/Files.h"
#include "platform/os/win32/WideText.h"

namespace {

[[noreturn]] void ThrowError(DWORD error) {
    throw std::system_error(static_cast<int>(error), std::system_category());
}

std::wstring Widen(const std::string& text) {
    return WidenUtf8(text);
}

// Returns the directory part of `path` with its delimiter ("" for a bare file name).
std::wstring DirectoryOf(const std::wstring& path) {
    const size_t cut = path.find_last_of(L"\\/:");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
}

// Creates a new, unique file beside the target and opens it for writing.
HANDLE CreateTemporary(const std::wstring& path, std::wstring& tempPath) {
    const std::wstring base = DirectoryOf(path) + L"~" + path.substr(DirectoryOf(path).size()) + L".";
    const DWORD seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (DWORD attempt = 0; attempt < 100; ++attempt) {
        tempPath = base + std::to_wstring((seed + attempt * 7919u) % 1000000u) + L".tmp";
        HANDLE file =
            CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return file;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

// True when `entry` is a name CreateTemporary gives for the target `name`: "~<name>." then one to six
// decimal digits and ".tmp".
bool IsTemporaryName(std::wstring_view entry, std::wstring_view name) {
    constexpr std::wstring_view kSuffix = L".tmp";
    const size_t fixed = 1 + name.size() + 1 + kSuffix.size();
    if (entry.size() <= fixed || entry.size() > fixed + 6 || entry.front() != L'~' ||
        entry.substr(1, name.size()) != name || entry[name.size() + 1] != L'.' ||
        entry.substr(entry.size() - kSuffix.size()) != kSuffix) {
        return false;
    }
    for (const wchar_t c : entry.substr(name.size() + 2, entry.size() - fixed)) {
        if (c < L'0' || c > L'9') {
            return false;
        }
    }
    return true;
}

// True when the file at `path` is owned by the user this process runs as.
bool OwnedByThisUser(const std::wstring& path) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> user(new BYTE[size > 0 ? size : 1]);
    const bool haveUser = size > 0 && GetTokenInformation(token, TokenUser, user.get(), size, &size);
    CloseHandle(token);
    if (!haveUser) {
        return false;
    }
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const bool same = owner != nullptr && EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid);
    LocalFree(descriptor);
    return same;
}

// Removes the temporary files that replacements of `target` stopped half-way have left beside it. Only names
// of exactly our pattern for this target go, and only plain files of this user: a directory, a link or other
// reparse point, a read-only file or another user's file stays. Failures change nothing for the save.
void RemoveStaleTemporaries(const std::wstring& target) {
    const std::wstring directory = DirectoryOf(target);
    const std::wstring name = target.substr(directory.size());
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((directory + L"~" + name + L".*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    constexpr DWORD kNotOurs = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY;
    do {
        // NOTE: the search also matches short 8.3 names; only the long name counts.
        const std::wstring path = directory + found.cFileName;
        if ((found.dwFileAttributes & kNotOurs) == 0 && IsTemporaryName(found.cFileName, name) &&
            OwnedByThisUser(path)) {
            DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

// The name that keeps a file's old content while it is written in place: "~<name>.bak" beside it.
std::wstring InPlaceKeptPath(const std::wstring& target) {
    const std::wstring directory = DirectoryOf(target);
    return directory + L"~" + target.substr(directory.size()) + L".bak";
}

// True when a replacement refused with `error` may be done by writing the file in place instead: another
// program holds it open with read and write sharing but not delete sharing (an editor, a backup or antivirus
// tool), so it may not be renamed or deleted, though it may be written.
bool RefusedForSharing(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
           error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// True when another program holds `target` open without delete sharing, so that it may be neither replaced nor
// renamed. Asked before ReplaceFileW, which under Wine leaves a temporary file of its own behind when it meets
// such a file.
bool HeldWithoutDeleteSharing(const std::wstring& target) {
    HANDLE probe = CreateFileW(target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(probe);
    return false;
}

// Writes `bytes` over the existing file `target` through a handle that shares as its holder does, for a target
// that may not be replaced. Its old content is first kept in InPlaceKeptPath (written and flushed as a whole
// file of its own), and removed once the new content is complete on disk; when the write fails half-way, the
// copy stays. Returns the system's error, ERROR_SUCCESS when written.
DWORD WriteInPlace(const std::wstring& target, std::string_view bytes) {
    HANDLE file = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    DWORD error = GetFileType(file) == FILE_TYPE_DISK ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
    // The old content, read through the same handle.
    std::string old;
    char buffer[16384];
    while (error == ERROR_SUCCESS && old.size() <= MaxReadFileSize) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            error = GetLastError();
        } else if (got == 0) {
            break;
        } else {
            old.append(buffer, got);
        }
    }
    if (error == ERROR_SUCCESS && old.size() > MaxReadFileSize) {
        error = ERROR_FILE_TOO_LARGE;
    }
    // The copy of the old content, as a whole file of its own before the target is touched.
    const std::wstring kept = InPlaceKeptPath(target);
    if (error == ERROR_SUCCESS) {
        std::wstring temp;
        HANDLE copy = CreateTemporary(kept, temp);
        if (copy == INVALID_HANDLE_VALUE) {
            error = GetLastError();
        } else {
            if (!WriteAll(copy, old) || !FlushFileBuffers(copy)) {
                error = GetLastError();
            }
            CloseHandle(copy);
            if (error == ERROR_SUCCESS &&
                !MoveFileExW(temp.c_str(), kept.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
                error = GetLastError();
            }
            if (error != ERROR_SUCCESS) {
                DeleteFileW(temp.c_str());
            }
        }
    }
    if (error == ERROR_SUCCESS) {
        LARGE_INTEGER start{};
        if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !WriteAll(file, bytes) || !SetEndOfFile(file) ||
            !FlushFileBuffers(file)) {
            error = GetLastError();
        }
    }
    if (!CloseHandle(file) && error == ERROR_SUCCESS) {
        error = GetLastError();
    }
    // Complete: the copy has done its work. A write that stopped half-way leaves it, the old content's only copy.
    if (error == ERROR_SUCCESS) {
        DeleteFileW(kept.c_str());
    }
    return error;
}

}  // namespace

std::string ExecutableDirectory() {
    const std::string path = ExecutablePath();
    const size_t end = path.find_last_of("\\/");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

bool ReadExistingFile(const std::string& path, std::string& bytes) {
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return false;
        }
        ThrowError(error);
    }
    // A named pipe, the console or a device such as NUL opens like a file, but a read from it may wait for
    // ever or never end; only a disk file is read.
    DWORD error = GetFileType(file) == FILE_TYPE_DISK ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
    LARGE_INTEGER size{};
    if (error == ERROR_SUCCESS && !GetFileSizeEx(file, &size)) {
        error = GetLastError();
    }
    if (error == ERROR_SUCCESS && size.QuadPart > static_cast<LONGLONG>(MaxReadFileSize)) {
        error = ERROR_FILE_TOO_LARGE;
    }
    std::string text;
    if (error == ERROR_SUCCESS) {
        text.reserve(static_cast<size_t>(size.QuadPart));
    }
    char buffer[16384];
    // One byte beyond the bound tells a file that has grown past it from one that ends there.
    while (error == ERROR_SUCCESS && text.size() <= MaxReadFileSize) {
        const size_t room = MaxReadFileSize + 1 - text.size();
        DWORD got = 0;
        if (!ReadFile(file, buffer, static_cast<DWORD>(room < sizeof buffer ? room : sizeof buffer), &got, nullptr)) {
            error = GetLastError();
            break;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, got);
    }
    if (error == ERROR_SUCCESS && text.size() > MaxReadFileSize) {
        error = ERROR_FILE_TOO_LARGE;
    }
    CloseHandle(file);
    if (error != ERROR_SUCCESS) {
        ThrowError(error);
    }
    bytes = std::move(text);
    return true;
}

// The file a replacement of `path` writes: the file the system opens for `path`, following a symbolic link in
// its place (a dotfile manager's) to the end, so that the link stays and its target is replaced in the
// target's own folder. A path that opens nothing (no file yet, or a link that leads nowhere), or whose final
// name the file system does not tell, is written as it is.
// NOTE: Wine shows a Unix symbolic link to its programs as the file it leads to (no reparse point), and its
// CreateSymbolicLinkW makes nothing; its GetFinalPathNameByHandleW names the file at the link's end all the
// same, as Windows does for its own links.
std::wstring WriteTarget(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::wstring final(MAX_PATH, L'\0');
    DWORD length =
        GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    if (length >= final.size()) {
        final.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
    }
    CloseHandle(file);
    if (length == 0 || length >= final.size()) {
        return path;
    }
    final.resize(length);
    return final;
}

void ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
    const std::wstring target = WriteTarget(Widen(path));

    // NOTE: a rename would replace a file the user has made read-only; such a target is refused as a plain
    // write to it would be.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        ThrowError(ERROR_ACCESS_DENIED);
    }

    std::wstring temp;
    HANDLE file = CreateTemporary(target, temp);
    if (file == INVALID_HANDLE_VALUE) {
        ThrowError(GetLastError());
    }
    DWORD error = ERROR_SUCCESS;
    if (!WriteAll(file, bytes) || !FlushFileBuffers(file)) {
        error = GetLastError();
    }
    if (!CloseHandle(file) && error == ERROR_SUCCESS) {
        error = GetLastError();
    }
    // NOTE: ReplaceFileW gives the new file the old one's attributes on Windows, but Wine's does not; the
    // temporary file takes them first, so the hidden or archive state survives on both.
    constexpr DWORD kKeptAttributes =
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (error == ERROR_SUCCESS && exists && (attributes & kKeptAttributes) != 0) {
        SetFileAttributesW(temp.c_str(), attributes & kKeptAttributes);
    }

    if (error == ERROR_SUCCESS) {
        // An existing target is replaced in place, which keeps its attributes and security descriptor; a new
        // one (or one removed meanwhile) is created by the rename.
        bool replaced = false;
        if (exists && HeldWithoutDeleteSharing(target)) {
            error = ERROR_SHARING_VIOLATION;
        } else if (exists) {
            replaced = ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                                    nullptr) != 0;
            if (!replaced) {
                error = GetLastError();
            }
        }
        // NOTE: ReplaceFileW may fail to move the new file into place after it has already taken the old one
        // away (ERROR_UNABLE_TO_MOVE_REPLACEMENT, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2); the target's name is then
        // free and the rename fills it.
        const bool targetGone = error == ERROR_FILE_NOT_FOUND || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                                error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2;
        if (!replaced && (!exists || targetGone)) {
            error = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                        ? ERROR_SUCCESS
                        : GetLastError();
        }
    }
    // NOTE: a target another program holds open without delete sharing may be written but neither renamed nor
    // deleted; it is then written in place, its old content kept beside it until the write is complete.
    if (error != ERROR_SUCCESS && exists && RefusedForSharing(error) &&
        GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
        GetFileAttributesW(temp.c_str()) != INVALID_FILE_ATTRIBUTES) {
        const DWORD inPlace = WriteInPlace(target, bytes);
        if (inPlace == ERROR_SUCCESS) {
            DeleteFileW(temp.c_str());
            RemoveStaleTemporaries(target);
            return;
        }
        error = inPlace;  // why it cannot be written in place either
    }
    if (error != ERROR_SUCCESS) {
        // Once the old file has gone, the temporary file holds the only copy of the text and stays.
        if (!exists || GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileW(temp.c_str());
        }
        ThrowError(error);
    }
    RemoveStaleTemporaries(target);
}

std::string UserFilesDirectory() {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)) || appData[0] == L'\0') {
        return {};  // no profile folder: the caller's relative paths then name the current directory
    }
    std::string directory = NarrowUtf8(appData);
    if (directory.back() != '\\' && directory.back() != '/') {
        directory += '\\';
    }
    return directory + "Vantrel\\";
}

void CreateDirectories(const std::string& directory) {
    std::wstring path = Widen(directory);
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    // Each prefix ending before a delimiter is made in turn; a drive ("C:") or a share root needs no making.
    // NOTE: an existing parent the user may not write to answers "access denied" rather than "exists".
    DWORD refused = ERROR_SUCCESS;
    for (size_t end = path.find_first_of(L"\\/", 1);; end = path.find_first_of(L"\\/", end + 1)) {
        const std::wstring prefix = path.substr(0, end);
        if (!prefix.empty() && prefix.back() != L':' && !CreateDirectoryW(prefix.c_str(), nullptr)) {
            const DWORD error = GetLastError();
            if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
                ThrowError(error);
            }
            refused = error == ERROR_ACCESS_DENIED ? error : refused;
        }
        if (end == std::wstring::npos) {
            break;
        }
    }
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ThrowError(refused != ERROR_SUCCESS ? refused : GetLastError());
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ThrowError(ERROR_DIRECTORY);
    }
}

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return NarrowUtf8(path);
        }
        path.resize(path.size() * 2);
    }
}

void CheckPrivateDirectory(const std::string&) {
    // %APPDATA% is the user's own; its access lists are the system's business.
}

bool SameFilePath(const std::string& a, const std::string& b) {
    try {
        const std::wstring wideA = WidenUtf8(a);
        const std::wstring wideB = WidenUtf8(b);
        return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, wideA.c_str(), static_cast<int>(wideA.size()),
                              wideB.c_str(), static_cast<int>(wideB.size())) == CSTR_EQUAL;
    } catch (const std::system_error&) {
        return a == b;  // not UTF-8: only the same bytes are the same name
    }
}
