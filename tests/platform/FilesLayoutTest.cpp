// Where profiles.prof and setup.cfg live. This file is built twice, once for each layout: the files beside the
// executable (VANTREL_FILES_BESIDE_EXECUTABLE=1) and the files in the per-user directory (=0), so that both
// are tested whichever layout the program itself is built with.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/Error.h"
#include "core/Profiles.h"
#include "platform/os/Files.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "tests/support/TempDir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/Unprivileged.h"
#endif

#ifndef VANTREL_FILES_BESIDE_EXECUTABLE
#error "VANTREL_FILES_BESIDE_EXECUTABLE must be defined to 1 or 0"
#endif

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;

// Sets or unsets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
public:
    // The old value is copied into m_old before Set runs, because changing the environment may
    // invalidate the pointer that getenv returned. A variable that was not set leaves m_old empty,
    // which makes the destructor unset it again.
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        Set(value);
    }
    // Guards in one scope are destroyed in reverse order, so nested guards of the same name unwind
    // to the first value.
    ~ScopedEnv() { Set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // An empty value removes the variable on Windows, so "unset" and "set but empty" are the
        // same thing here. The POSIX branch keeps them apart, and the XDG cases depend on that.
        _putenv_s(m_name, value ? value->c_str() : "");
#else
        if (value) {
            setenv(m_name, value->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
#endif
    }
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Returns the message of the AppError `action` raises, or a note that none was raised.
template <typename Action>
std::string ErrorOf(Action action) {
    // Only AppError is turned into text. An exception of another type passes through and fails the
    // calling test.
    try {
        action();
    } catch (const AppError& e) {
        return e.what();
    }
    return "(no error)";
}

#if VANTREL_FILES_BESIDE_EXECUTABLE

TEST(FilesLayout, BesideTheExecutableWhateverTheEnvironmentSays) {
    TempDir config;
    const std::optional<std::string> cases[] = {std::nullopt, "relative/config", config.Path().string()};
    for (const auto& xdg : cases) {
        SCOPED_TRACE(xdg ? "XDG_CONFIG_HOME=" + *xdg : "XDG_CONFIG_HOME unset");
        const ScopedEnv env("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(FilesDirectory(), ExecutableDirectory());
        // The file name is appended without a separator, so this also relies on
        // ExecutableDirectory() ending in one.
        EXPECT_EQ(ProfileFilePath(), ExecutableDirectory() + "profiles.prof");
        EXPECT_EQ(SettingsFilePath(), ExecutableDirectory() + "setup.cfg");
    }

    // A save into the per-user directory's place creates nothing in this layout: the missing directory refuses it.
    const ScopedEnv env("XDG_CONFIG_HOME", config.Path().string());
    const std::string path = UserFilesDirectory() + "profiles.prof";
    EXPECT_NE(ErrorOf([&] { SaveProfiles(path, {"game.exe@144"}); }), "(no error)");
    EXPECT_FALSE(fs::exists(config.Path() / "vantrel"));
}

#elif !defined(_WIN32)

std::string HomeOfThisUser() {
    const passwd* user = getpwuid(getuid());
    // The entry belongs to the C library and may be overwritten by a later lookup; returning a
    // std::string copies the path out. A user without an entry or a home gives an empty string.
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a private
// directory compares as 0700 and not as 040700. When stat fails, the zeroed structure gives 0 and
// the failure is recorded without ending the test.
mode_t ModeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Each expected directory ends in exactly one slash, whether or not the variable it comes from had
// one. The paths are compared as text, and the test creates none of them.
TEST(FilesLayout, PerUserDirectoryFollowsXdgConfigHome) {
    struct Case {
        const char* what;
        std::optional<std::string> home;
        std::optional<std::string> xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"unset", "/home/ann", std::nullopt, "/home/ann/.config/vantrel/"},
        {"empty", "/home/ann", "", "/home/ann/.config/vantrel/"},
        {"relative, so ignored", "/home/ann", "cfg/here", "/home/ann/.config/vantrel/"},
        {"absolute", "/home/ann", "/srv/conf", "/srv/conf/vantrel/"},
        {"absolute with a final slash", "/home/ann", "/srv/conf/", "/srv/conf/vantrel/"},
        {"home with a final slash", "/home/ann/", std::nullopt, "/home/ann/.config/vantrel/"},
        {"no HOME: the user's entry", std::nullopt, std::nullopt, HomeOfThisUser() + "/.config/vantrel/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty optional unsets the variable while "" sets it to nothing; the table needs both,
        // and expects the same fallback to HOME for both.
        const ScopedEnv home("HOME", c.home);
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(FilesDirectory(), c.expected);
        EXPECT_EQ(ProfileFilePath(), c.expected + "profiles.prof");
        EXPECT_EQ(SettingsFilePath(), c.expected + "setup.cfg");
    }
}

TEST(FilesLayout, ReadsOfAMissingDirectoryAreMissingFilesAndCreateNothing) {
    TempDir home;
    const ScopedEnv homeEnv("HOME", home.Path().string());
    const ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);

    TIniFile settings(SettingsFilePath());
    EXPECT_EQ(settings.ReadInteger(SettingsSection, DefaultHzKey, 0), 0);
    EXPECT_TRUE(settings.ReadBool(SettingsSection, TrayKey, true));
    // The list starts with a line in it so that a load that cleared it before finding the file
    // missing would be noticed.
    Lines lines = {"untouched"};
    EXPECT_FALSE(LoadProfiles(ProfileFilePath(), lines));
    EXPECT_EQ(lines, Lines{"untouched"});
    EXPECT_FALSE(fs::exists(home.Path() / ".config"));
}

TEST(FilesLayout, FirstWriteCreatesTheDirectoryForTheOwnerOnly) {
    struct Case {
        const char* what;
        bool configExists;  // ~/.config is there before the first write
    };
    const Case cases[] = {{"~/.config exists", true}, {"~/.config missing too", false}};
    // A umask of 0 shows that the mode is chosen, not left to the umask.
    const mode_t oldMask = umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        if (c.configExists) {
            fs::create_directory(home.Path() / ".config");
            // With the umask at 0, create_directory alone would give 0777, so the usual 0755 is
            // set by hand.
            fs::permissions(home.Path() / ".config", fs::perms(0755));
        }
        const ScopedEnv homeEnv("HOME", home.Path().string());
        const ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        const fs::path dir = home.Path() / ".config" / "vantrel";

        TIniFile settings(SettingsFilePath());
        settings.WriteInteger(SettingsSection, DefaultHzKey, 60);
        ASSERT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(ModeOf(dir), 0700u);
        // A .config that was already there keeps its 0755; one that the write had to create is as
        // private as the vantrel directory inside it.
        EXPECT_EQ(ModeOf(home.Path() / ".config"), c.configExists ? 0755u : 0700u);
        EXPECT_EQ(ReadFileBytes(dir / "setup.cfg"), "[settings]\r\ndefaultHZ=60\r\n");

        // The settings write has already made the directory, so this save covers the other path: a
        // directory the program created itself must be accepted when it is met again.
        SaveProfiles(ProfileFilePath(), {"game.exe@144"});
        EXPECT_EQ(ReadFileBytes(dir / "profiles.prof"), "game.exe@144\r\n");
        Lines lines;
        ASSERT_TRUE(LoadProfiles(ProfileFilePath(), lines));
        EXPECT_EQ(lines, Lines{"game.exe@144"});
    }
    umask(oldMask);

    // A directory the user made is used as it is.
    TempDir home;
    const fs::path dir = home.Path() / ".config" / "vantrel";
    fs::create_directories(dir);
    // 0750 lets the group read but not write. It differs both from the 0700 the program would
    // choose, so a reset of the mode would show, and from the 0770 that another test expects to be
    // refused.
    fs::permissions(dir, fs::perms(0750));
    const ScopedEnv homeEnv("HOME", home.Path().string());
    SaveProfiles(ProfileFilePath(), {"x@60"});
    EXPECT_EQ(ModeOf(dir), 0750u);
}

TEST(FilesLayout, RefusedWritesNameThePerUserPath) {
    if (vantrel_test::RunCurrentTestAsNobody()) {
        return;
    }
    struct Case {
        const char* what;
        int error;
        void (*prepare)(const fs::path& config);
    };
    const Case cases[] = {
        {"config directory read-only", EACCES,
         [](const fs::path& config) { fs::permissions(config, fs::perms(0555)); }},
        {"vantrel is a file", ENOTDIR,
         [](const fs::path& config) { vantrel_test::WriteFileBytes(config / "vantrel", ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir config;
        c.prepare(config.Path());
        const ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().string());
        const std::string profiles = (config.Path() / "vantrel" / "profiles.prof").string();
        const std::string settings = (config.Path() / "vantrel" / "setup.cfg").string();
        ASSERT_EQ(ProfileFilePath(), profiles);
        ASSERT_EQ(SettingsFilePath(), settings);

        const std::string cause = std::generic_category().message(c.error);
        EXPECT_EQ(ErrorOf([&] { SaveProfiles(ProfileFilePath(), {"game.exe@144"}); }),
                  "Cannot create file \"" + profiles + "\". " + cause);
        TIniFile file(SettingsFilePath());
        EXPECT_EQ(ErrorOf([&] { file.WriteBool(SettingsSection, TrayKey, false); }),
                  "Unable to write to " + settings + ". " + cause);
        EXPECT_FALSE(fs::is_directory(config.Path() / "vantrel"));
    }
}

// A per-user directory that someone else may fill is not used: nothing is written into it, and the report
// names the file that was to be written.
TEST(FilesLayout, ADirectoryOthersMayWriteToIsRefused) {
    struct Case {
        const char* what;
        bool onlyAsRoot;
        void (*prepare)(const fs::path& dir);
    };
    const Case cases[] = {
        {"writable by everyone", false, [](const fs::path& dir) { fs::permissions(dir, fs::perms(0777)); }},
        {"writable by the group", false, [](const fs::path& dir) { fs::permissions(dir, fs::perms(0770)); }},
        {"another user's", true,
         [](const fs::path& dir) {
             const passwd* nobody = getpwnam("nobody");
             ASSERT_NE(nobody, nullptr);
             ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
         }},
    };
    const std::string denied = std::generic_category().message(EACCES);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.onlyAsRoot && geteuid() != 0) {
            std::cout << "[ note ] \"" << c.what << "\" needs root to give a directory away; left out\n";
            continue;
        }
        TempDir config;
        const fs::path dir = config.Path() / "vantrel";
        fs::create_directory(dir);
        fs::permissions(dir, fs::perms(0700));
        c.prepare(dir);
        const ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().string());
        const std::string profiles = (dir / "profiles.prof").string();
        const std::string settings = (dir / "setup.cfg").string();

        EXPECT_EQ(ErrorOf([&] { SaveProfiles(ProfileFilePath(), {"game.exe@144"}); }),
                  "Cannot create file \"" + profiles + "\". " + denied);
        TIniFile file(SettingsFilePath());
        EXPECT_EQ(ErrorOf([&] { file.WriteInteger(SettingsSection, DefaultHzKey, 60); }),
                  "Unable to write to " + settings + ". " + denied);
        EXPECT_TRUE(fs::is_empty(dir));
    }

    // The user's own folder, closed to others, is used even through a link.
    TempDir config;
    TempDir target;
    fs::permissions(target.Path(), fs::perms(0700));
    fs::create_directory_symlink(target.Path(), config.Path() / "vantrel");
    const ScopedEnv xdg("XDG_CONFIG_HOME", config.Path().string());
    SaveProfiles(ProfileFilePath(), {"game.exe@144"});
    EXPECT_EQ(ReadFileBytes(target.Path() / "profiles.prof"), "game.exe@144\r\n");
}

#else  // the per-user layout on Windows

TEST(FilesLayout, PerUserDirectoryIsAppDataVantrelCreatedAtTheFirstWrite) {
    const char* appData = std::getenv("APPDATA");
    ASSERT_NE(appData, nullptr);
    const std::string dir = std::string(appData) + "\\Vantrel\\";
    EXPECT_EQ(FilesDirectory(), dir);
    EXPECT_EQ(ProfileFilePath(), dir + "profiles.prof");
    EXPECT_EQ(SettingsFilePath(), dir + "setup.cfg");

    // The test owns this Wine prefix's Vantrel folder: a leftover of an earlier run goes first.
    std::error_code error;
    // With an error code the call does not throw, and a missing directory is no error. The
    // assertion that follows decides whether the folder is really gone.
    fs::remove_all(fs::path(dir), error);
    ASSERT_FALSE(fs::exists(fs::path(dir)));
    Lines lines;
    // A load comes before any write to show that reading does not create the folder.
    EXPECT_FALSE(LoadProfiles(ProfileFilePath(), lines));
    EXPECT_FALSE(fs::exists(fs::path(dir)));

    TIniFile settings(SettingsFilePath());
    // The first write has to create the folder; the save after it finds the folder in place. False
    // is stored as 0.
    settings.WriteBool(SettingsSection, OnlineCheckKey, false);
    SaveProfiles(ProfileFilePath(), {"game.exe@144"});
    EXPECT_EQ(ReadFileBytes(fs::path(dir) / "setup.cfg"), "[settings]\r\nonline_check=0\r\n");
    EXPECT_EQ(ReadFileBytes(fs::path(dir) / "profiles.prof"), "game.exe@144\r\n");
    fs::remove_all(fs::path(dir), error);
}

#endif

}  // namespace
