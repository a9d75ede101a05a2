// Replacing a file in one step, and the program's own directory.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/Files.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using vantrel_test::FillFileSystem;
using vantrel_test::ReadFileBytes;
using vantrel_test::RunCurrentTestAsNobody;
using vantrel_test::RunCurrentTestWhereItMayMount;
using vantrel_test::RunInChildWithin;
using vantrel_test::ScopedTmpfs;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

// The mask removes the file type, so a regular file compares as 0640 and not as 0100640. After a
// failed stat the result is 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

mode_t CurrentUmask() {
    // The umask can only be read by setting it, so it is put back at once. For that moment the
    // whole process runs with a mask of 0, so no other thread may be creating files.
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    // The iterator leaves out "." and ".." but reports other names with a leading dot, so leftover
    // temporaries show up. The order is unspecified: callers that expect several names sort them
    // first.
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The result of a replacement: the error's text, empty when it succeeded.
std::string TryReplace(const std::string& path, std::string_view bytes) {
    try {
        // The code's message is returned and not what(), which may carry extra text such as a
        // path, so callers can compare with the system's plain wording. Exceptions other than
        // system_error pass through.
        ReplaceFileAtomically(path, bytes);
        return {};
    } catch (const std::system_error& e) {
        return e.code().message();
    }
}

TEST(ReplaceFileAtomically, WritesTheBytesAndKeepsThePermissionBits) {
    struct Case {
        const char* what;
        bool exists;
        mode_t oldMode;
        std::string bytes;
    };
    // oldMode counts only where the file exists. The last text is given its length of 5, for a,
    // NUL, b, CR and LF; without it the string would end at the NUL after one byte.
    const Case cases[] = {
        {"an existing file keeps its mode", true, 0640, "game.exe@144\r\nother.exe@60\r\n"},
        {"an unusual mode is kept too", true, 0604, "x"},
        {"an empty text gives an empty file", true, 0600, ""},
        {"a new file gets the mode of any new file", false, 0, "a\r\n"},
        {"bytes are written as they are, NUL included", false, 0, std::string("a\0b\r\n", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("profiles.prof");
        if (c.exists) {
            // The old text is longer than the new ones so that writing over it without truncating
            // would leave a visible tail.
            WriteFileBytes(path, "old content that is longer than the new one\r\n");
            ASSERT_EQ(chmod(path.c_str(), c.oldMode), 0);
        }

        ASSERT_EQ(TryReplace(path, c.bytes), "");

        EXPECT_EQ(ReadFileBytes(path), c.bytes);
        // A new file follows the umask: 0666 with a mask of 022 gives 0644. An existing file's
        // mode is expected unchanged, whatever the umask is.
        EXPECT_EQ(ModeOf(path), c.exists ? c.oldMode : (0666 & ~CurrentUmask()));
        EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"profiles.prof"}) << "no temporary file is left";
    }
}

// A dotfile manager links setup.cfg or profiles.prof to a file of its own folder: the write goes to that file,
// replaced in its own folder, and the link stays.
TEST(ReplaceFileAtomically, WritesThroughASymbolicLink) {
    struct Case {
        const char* what;
        // Prepares the case in `dir` (holding the empty folders "config" and "dotfiles") and returns the
        // target the link's chain ends at.
        std::function<fs::path(const fs::path& dir)> prepare;
        bool targetExists;
    };
    const Case cases[] = {
        {"a relative link",
         [](const fs::path& dir) {
             fs::create_symlink("../dotfiles/setup.cfg", dir / "config" / "setup.cfg");
             return dir / "dotfiles" / "setup.cfg";
         },
         true},
        {"an absolute link",
         [](const fs::path& dir) {
             fs::create_symlink(dir / "dotfiles" / "setup.cfg", dir / "config" / "setup.cfg");
             return dir / "dotfiles" / "setup.cfg";
         },
         true},
        {"a chain of links, the second relative to its own folder",
         [](const fs::path& dir) {
             fs::create_directory(dir / "dotfiles" / "deeper");
             fs::create_symlink(dir / "dotfiles" / "link", dir / "config" / "setup.cfg");
             fs::create_symlink("deeper/setup.cfg", dir / "dotfiles" / "link");
             return dir / "dotfiles" / "deeper" / "setup.cfg";
         },
         true},
        {"a link to a file not yet there",
         [](const fs::path& dir) {
             fs::create_symlink("../dotfiles/setup.cfg", dir / "config" / "setup.cfg");
             return dir / "dotfiles" / "setup.cfg";
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        fs::create_directory(temp.Path() / "config");
        fs::create_directory(temp.Path() / "dotfiles");
        const fs::path target = c.prepare(temp.Path());
        if (c.targetExists) {
            WriteFileBytes(target, "[settings]\r\ntray=1\r\n");
            ASSERT_EQ(chmod(target.c_str(), 0604), 0);
        }
        const fs::path link = temp.Path() / "config" / "setup.cfg";
        const fs::path linkText = fs::read_symlink(link);

        ASSERT_EQ(TryReplace(link.string(), "[settings]\r\ntray=0\r\n"), "");

        ASSERT_TRUE(fs::is_symlink(link)) << "the link was replaced by a plain file";
        EXPECT_EQ(fs::read_symlink(link), linkText);
        EXPECT_EQ(ReadFileBytes(target), "[settings]\r\ntray=0\r\n");
        EXPECT_EQ(ModeOf(target.string()), c.targetExists ? 0604 : (0666 & ~CurrentUmask()));
        EXPECT_EQ(Entries(target.parent_path()), std::vector<std::string>{target.filename().string()})
            << "a temporary file is left beside the target";
        EXPECT_EQ(Entries(temp.Path() / "config"), std::vector<std::string>{"setup.cfg"});
    }
}

TEST(ReplaceFileAtomically, ALinkThatEndsNowhereIsRefusedAndKept) {
    TempDir dir;
    const fs::path link = dir.Path() / "setup.cfg";
    fs::create_symlink("setup.cfg", link);
    EXPECT_EQ(TryReplace(link.string(), "x"), std::generic_category().message(ELOOP));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"setup.cfg"});
}

TEST(ReplaceFileAtomically, AFileNameWithoutDirectoryIsReplacedInTheCurrentDirectory) {
    TempDir dir;
    // The current directory belongs to the whole process. It is put back before the result is
    // asserted, so that a failed replacement does not leave later tests inside a temporary
    // directory.
    const fs::path before = fs::current_path();
    fs::current_path(dir.Path());
    const std::string result = TryReplace("setup.cfg", "[Main]\r\n");
    fs::current_path(before);
    ASSERT_EQ(result, "");
    EXPECT_EQ(ReadFileBytes(dir.Path() / "setup.cfg"), "[Main]\r\n");
}

// Permission bits do not bind root, so as root the test runs again as the user nobody.
TEST(ReplaceFileAtomically, ARefusedWriteLeavesTheOldFileWhole) {
    if (RunCurrentTestAsNobody()) {
        return;
    }
    struct Case {
        const char* what;
        mode_t dirMode;
        mode_t fileMode;
    };
    // In the first case no new file can be made beside the old one. In the second the directory
    // would allow a rename over the file, since rename does not ask for write permission on the
    // file itself, so the refusal has to come from looking at the target.
    const Case cases[] = {
        {"read-only directory", 0555, 0644},
        {"read-only file in a writable directory", 0755, 0444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        const fs::path dir = base.Path() / "app";
        fs::create_directory(dir);
        const std::string path = (dir / "profiles.prof").string();
        WriteFileBytes(path, "old.exe@60\r\n");
        // The directory is closed last, because the file could not be created in it once its mode
        // is 0555.
        ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.dirMode), 0);
        ASSERT_EQ(chmod(base.Path().c_str(), 0755), 0);

        const std::string error = TryReplace(path, "new.exe@144\r\n");

        EXPECT_EQ(error, "Permission denied");
        EXPECT_EQ(ReadFileBytes(path), "old.exe@60\r\n");
        EXPECT_EQ(ModeOf(path), c.fileMode);
        EXPECT_EQ(Entries(dir), std::vector<std::string>{"profiles.prof"}) << "no temporary file is left";
    }
}

TEST(ReplaceFileAtomically, AFullDiskLeavesTheOldFileWhole) {
    // Mounting needs rights the process may lack. True means that the test has already run where
    // it may mount, so this process stops here.
    if (RunCurrentTestWhereItMayMount()) {
        return;
    }
    const ScopedTmpfs mounted("size=256k");
    ASSERT_TRUE(mounted.Mounted()) << mounted.Error();
    const fs::path& disk = mounted.Path();

    const std::string path = (disk / "profiles.prof").string();
    // The old file has to be written before the filler, which leaves no block free for it.
    WriteFileBytes(path, "old.exe@60\r\n");
    // Fill the disk to the last block.
    ASSERT_EQ(FillFileSystem(disk / "filler"), ENOSPC) << "the tmpfs did not fill up";

    // The old file must stay until the new one is complete, so the 64 KiB need blocks of their
    // own, and none are left.
    EXPECT_EQ(TryReplace(path, std::string(64 * 1024, 'n')), "No space left on device");
    EXPECT_EQ(ReadFileBytes(path), "old.exe@60\r\n");
    std::vector<std::string> entries = Entries(disk);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"filler", "profiles.prof"})) << "no temporary file is left";
}

// Saves killed half-way leave their temporary files behind; the next successful save of the same target
// removes them, and nothing else.
TEST(ReplaceFileAtomically, RemovesOnlyItsOwnStaleTemporariesOfThatTarget) {
    struct Planted {
        const char* name;
        const char* kind;  // "file", "other user", "link", "directory", "fifo"
        bool removed;
    };
    // A temporary's name is a dot, the target's name, another dot and six letters or digits. The
    // spared "file" entries each break that pattern or belong to another target. The last four fit
    // it, as in "Link99", and are spared for their owner or their type.
    const Planted planted[] = {
        {".profiles.prof.Ab3dE9", "file", true},        {".profiles.prof.zzzzzz", "file", true},
        {".profiles.prof.000000", "file", true},        {".profiles.prof.Ab3dE", "file", false},  // five letters
        {".profiles.prof.Ab3dE9x", "file", false},                                                // seven
        {".profiles.prof.Ab-dE9", "file", false},  // not one of the letters
        {".profiles.prof.Ab3dE9.bak", "file", false},   {"profiles.prof.Ab3dE9", "file", false},  // no leading dot
        {".PROFILES.PROF.Ab3dE9", "file", false},       {".setup.cfg.Ab3dE9", "file", false},     // another target's
        {".profiles.prof.Other9", "other user", false}, {".profiles.prof.Link99", "link", false},
        {".profiles.prof.Dir999", "directory", false},  {".profiles.prof.Fifo99", "fifo", false},
    };
    const bool root = geteuid() == 0;
    TempDir base;
    const fs::path dir = base.Path() / "app";
    fs::create_directory(dir);
    // A link's target outside the directory, which must survive too.
    const fs::path victim = base.Path() / "victim";
    WriteFileBytes(victim, "keep me");
    WriteFileBytes(dir / "profiles.prof", "old.exe@60\r\n");
    std::vector<std::string> expected = {"profiles.prof"};
    for (const Planted& p : planted) {
        const fs::path path = dir / p.name;
        const std::string kind = p.kind;
        if (kind == "file") {
            WriteFileBytes(path, "half a sa");
        } else if (kind == "other user") {
            // Skipping the entry here also keeps its name out of the expected list below.
            if (!root) {
                continue;  // only root can give a file away
            }
            WriteFileBytes(path, "someone else's");
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        } else if (kind == "link") {
            // The link leads to a file outside the directory, so the test notices both a removed
            // link and a removal that followed it.
            fs::create_symlink(victim, path);
        } else if (kind == "directory") {
            fs::create_directory(path);
            // The file inside lets the test see whether the directory was emptied, not just
            // whether it is still there.
            WriteFileBytes(path / "inside", "x");
        } else {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
        if (!p.removed) {
            expected.push_back(p.name);
        }
    }
    // Both lists are sorted by byte value, because the table's order and the directory's order
    // have nothing in common.
    std::sort(expected.begin(), expected.end());

    ASSERT_EQ(TryReplace((dir / "profiles.prof").string(), "new.exe@144\r\n"), "");

    std::vector<std::string> entries = Entries(dir);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(ReadFileBytes(dir / "profiles.prof"), "new.exe@144\r\n");
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    EXPECT_TRUE(fs::exists(dir / ".profiles.prof.Dir999" / "inside"));
}

// A replacement that fails leaves the stale temporaries alone: removing them is part of a successful save.
TEST(ReplaceFileAtomically, AFailedReplacementRemovesNothing) {
    if (RunCurrentTestAsNobody()) {
        return;
    }
    TempDir base;
    const fs::path dir = base.Path() / "app";
    fs::create_directory(dir);
    ASSERT_EQ(chmod(base.Path().c_str(), 0755), 0);
    WriteFileBytes(dir / "profiles.prof", "old.exe@60\r\n");
    WriteFileBytes(dir / ".profiles.prof.Ab3dE9", "half a sa");
    // Only the target is read-only; the directory stays writable. The stale file could therefore
    // have been deleted, and its survival shows that the clean-up does not run before the
    // replacement has succeeded.
    ASSERT_EQ(chmod((dir / "profiles.prof").c_str(), 0444), 0);

    EXPECT_EQ(TryReplace((dir / "profiles.prof").string(), "new.exe@144\r\n"), "Permission denied");
    std::vector<std::string> entries = Entries(dir);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{".profiles.prof.Ab3dE9", "profiles.prof"}));
}

// What reading `path` gave, as text: "read <size> bytes", "missing" or the error's text.
std::string TryRead(const std::string& path) {
    // Every outcome, a system_error included, becomes a string, so that one value can be handed
    // back from the child process and compared.
    std::string bytes;
    try {
        return ReadExistingFile(path, bytes) ? "read " + std::to_string(bytes.size()) + " bytes" : "missing";
    } catch (const std::system_error& e) {
        return e.code().message();
    }
}

// Anything but a regular file is refused at once: opening a FIFO would otherwise wait for a writer for ever,
// and a device such as /dev/zero never ends. Each read runs in a child process with a time bound, so that a
// hang fails the case.
TEST(ReadExistingFile, ReadsOnlyARegularFileOfBoundedSizeAndNeverWaits) {
    const std::string notSupported = std::generic_category().message(ENOTSUP);
    struct Case {
        const char* what;
        // Prepares the case in an empty directory and returns the path to read.
        std::function<std::string(const fs::path&)> prepare;
        std::string expected;
    };
    const auto fifo = [](const fs::path& dir) {
        const std::string path = (dir / "setup.cfg").string();
        // A gtest ASSERT needs a function that returns void, and this lambda returns the path, so
        // a failure is thrown instead.
        if (mkfifo(path.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo: " + std::string(std::strerror(errno)));
        }
        return path;
    };
    const auto linkTo = [](const fs::path& target) {
        // The target is captured by value, because the returned function runs later, when the
        // argument that the reference was bound to may be gone.
        return [target](const fs::path& dir) {
            fs::create_symlink(target, dir / "profiles.prof");
            return (dir / "profiles.prof").string();
        };
    };
    const auto sized = [](std::uintmax_t size) {
        return [size](const fs::path& dir) {
            WriteFileBytes(dir / "profiles.prof", "");
            // Resizing extends the file with zeros without the test having to hold that many bytes
            // in memory.
            fs::resize_file(dir / "profiles.prof", size);
            return (dir / "profiles.prof").string();
        };
    };
    // What counts is the type of file a link leads to: /dev/null is refused although reading it
    // would end at once. The size limit is inclusive, so exactly MaxReadFileSize bytes are read
    // and one more gives EFBIG.
    const Case cases[] = {
        {"a regular file",
         [](const fs::path& dir) {
             WriteFileBytes(dir / "profiles.prof", "a@60\r\n");
             return (dir / "profiles.prof").string();
         },
         "read 6 bytes"},
        {"a missing file", [](const fs::path& dir) { return (dir / "profiles.prof").string(); }, "missing"},
        {"a FIFO without a writer", fifo, notSupported},
        {"a link to a FIFO",
         [&](const fs::path& dir) {
             // The returned path is dropped, because the link is made to the same setup.cfg by
             // name.
             fifo(dir);
             return linkTo(dir / "setup.cfg")(dir);
         },
         notSupported},
        {"a link to /dev/zero", linkTo("/dev/zero"), notSupported},
        {"a link to /dev/null", linkTo("/dev/null"), notSupported},
        {"a directory",
         [](const fs::path& dir) {
             fs::create_directory(dir / "setup.cfg");
             return (dir / "setup.cfg").string();
         },
         std::generic_category().message(EISDIR)},
        {"a file of the largest size read", sized(MaxReadFileSize),
         "read " + std::to_string(MaxReadFileSize) + " bytes"},
        {"a file one byte larger", sized(MaxReadFileSize + 1), std::generic_category().message(EFBIG)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The case is prepared in this process, and only the read runs in the child, so the time
        // bound covers nothing else.
        const std::string path = c.prepare(dir.Path());
        const std::optional<std::string> result =
            RunInChildWithin(std::chrono::seconds(5), [&] { return TryRead(path); });
        // An empty result means that the time ran out. The loop moves on, since there is no text
        // to compare, and the remaining cases still run.
        if (!result) {
            ADD_FAILURE() << "the read did not end within 5 s";
            continue;
        }
        EXPECT_EQ(*result, c.expected);
    }
}

TEST(ExecutableDirectory, IsTheDirectoryOfThisProgramWithItsDelimiter) {
    const std::string dir = ExecutableDirectory();
    // back() on an empty string is undefined, so an empty result has to end the test here.
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    // The comparison is by file identity and not by spelling, so links in the path do not matter.
    // It expects the test program to be named platform_tests, and dir to end in its slash.
    EXPECT_TRUE(fs::equivalent(dir + "platform_tests", "/proc/self/exe")) << dir;
}

}  // namespace
