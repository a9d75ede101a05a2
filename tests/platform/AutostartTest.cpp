// Starting with the desktop session on Linux: the XDG autostart entry's bytes, its check by
// desktop-file-validate, its write and removal, and the errors of a refused write or removal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/AutostartEntry.h"
#include "core/Error.h"
#include "core/StartWithDesktop.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

namespace {

namespace fs = std::filesystem;
using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

// Points XDG_CONFIG_HOME at a directory for the life of the object.
class ScopedConfigHome {
public:
    explicit ScopedConfigHome(const fs::path& dir) {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            m_old = old;
        }
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~ScopedConfigHome() {
        if (m_old) {
            setenv("XDG_CONFIG_HOME", m_old->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }
    ScopedConfigHome(const ScopedConfigHome&) = delete;
    ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;

private:
    std::optional<std::string> m_old;
};

template <typename Action>
std::string ErrorOf(Action action) {
    try {
        action();
    } catch (const AppError& e) {
        return e.what();
    }
    return "(no error)";
}

// Runs `command` through the shell; returns its exit status and leaves its output in `output`.
int RunCapturing(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char kAppId[] = "io.github.vantrel.vantrel";

struct ExecCase {
    const char* what;
    std::string path;
    std::string exec;  // the Exec line's value, as written in the file
};

const ExecCase kExecCases[] = {
    {"plain path", "/usr/bin/vantrel", "/usr/bin/vantrel"},
    {"space", "/opt/my apps/vantrel", "\"/opt/my apps/vantrel\""},
    {"percent sign", "/opt/100%/vantrel", "/opt/100%%/vantrel"},
    {"quote, backtick and dollar", "/opt/a\"b`c$d/vantrel", "\"/opt/a\\\\\"b\\\\`c\\\\$d/vantrel\""},
    {"backslash: four in the file", "/opt/back\\slash/vantrel", "\"/opt/back\\\\\\\\slash/vantrel\""},
    {"apostrophe and parentheses", "/home/o'neil/bin (x86)/vantrel", "\"/home/o'neil/bin (x86)/vantrel\""},
};

TEST(Autostart, EntryBytesQuoteTheExecutablePath) {
    EXPECT_EQ(AutostartEntryText("/usr/bin/vantrel"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vantrel\n"
              "Comment=Switch the display's refresh rate while chosen programs run\n"
              "Icon=io.github.vantrel.vantrel\n"
              "Exec=/usr/bin/vantrel\n"
              "Terminal=false\n");
    for (const ExecCase& c : kExecCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AutostartExecValue(c.path), c.exec);
        EXPECT_NE(AutostartEntryText(c.path).find("\nExec=" + c.exec + "\n"), std::string::npos);
    }
}

TEST(Autostart, DesktopFileValidateFindsNothingInTheEntry) {
    std::string output;
    if (RunCapturing("desktop-file-validate --help", output) != 0) {
        VANTREL_SKIP_OR_FAIL("desktop-file-validate is not installed (Debian: desktop-file-utils)");
    }
    TempDir dir;
    for (const ExecCase& c : kExecCases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.File(std::string(kAppId) + ".desktop");
        WriteFileBytes(file, AutostartEntryText(c.path));
        EXPECT_EQ(RunCapturing("desktop-file-validate '" + file + "'", output), 0) << output;
        EXPECT_EQ(output, "");
    }
}

TEST(Autostart, TickWritesTheEntryForThisProgramAndUntickRemovesIt) {
    TempDir config;
    const ScopedConfigHome home(config.Path());
    const fs::path dir = config.Path() / "autostart";
    const fs::path entry = dir / (std::string(kAppId) + ".desktop");
    ASSERT_EQ(AutostartLocation(), entry.string());
    ASSERT_EQ(ExecutablePath(), fs::read_symlink("/proc/self/exe").string());

    EXPECT_FALSE(ReadStartWithDesktop());
    WriteStartWithDesktop(true);
    EXPECT_EQ(ReadFileBytes(entry), AutostartEntryText(ExecutablePath()));
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "a missing autostart directory is made for the owner only";
    EXPECT_TRUE(ReadStartWithDesktop());
    WriteStartWithDesktop(true);  // ticking again rewrites the same entry
    EXPECT_EQ(ReadFileBytes(entry), AutostartEntryText(ExecutablePath()));

    WriteStartWithDesktop(false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(ReadStartWithDesktop());
    WriteStartWithDesktop(false);  // no entry: nothing to remove, no error
    EXPECT_TRUE(fs::is_directory(dir));
}

TEST(Autostart, OnlyAnEntryThatStartsThisProgramCountsAsTicked) {
    TempDir config;
    const ScopedConfigHome home(config.Path());
    fs::create_directory(config.Path() / "autostart");
    const std::string ours = AutostartEntryText(ExecutablePath());
    struct Case {
        const char* what;
        std::string text;
        bool ticked;
    };
    const Case cases[] = {
        {"our entry", ours, true},
        {"another copy of the program", AutostartEntryText("/elsewhere/vantrel"), false},
        {"hidden by the desktop", ours + "Hidden=true\n", false},
        {"turned off by GNOME", ours + "X-GNOME-Autostart-enabled=false\n", false},
        {"Exec in another group only",
         "[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=" + AutostartExecValue(ExecutablePath()) + "\n",
         false},
        {"CR LF line ends and spaces around =",
         "[Desktop Entry]\r\nExec = " + AutostartExecValue(ExecutablePath()) + "\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(AutostartLocation(), c.text);
        EXPECT_EQ(ReadStartWithDesktop(), c.ticked);
    }
}

TEST(Autostart, RefusalsNameTheEntryAndChangeNothing) {
    if (vantrel_test::RunCurrentTestAsNobody()) {
        return;
    }
    TempDir config;
    const ScopedConfigHome home(config.Path());
    const fs::path dir = config.Path() / "autostart";
    const std::string entry = AutostartLocation();
    const std::string denied = std::generic_category().message(EACCES);

    // The autostart directory cannot be made.
    fs::permissions(config.Path(), fs::perms(0555));
    EXPECT_EQ(ErrorOf([] { WriteStartWithDesktop(true); }), "Cannot create file \"" + entry + "\". " + denied);
    EXPECT_FALSE(fs::exists(dir));
    fs::permissions(config.Path(), fs::perms(0755));

    // The directory exists but is read-only: no entry can be written, an existing one cannot be removed.
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(0555));
    EXPECT_EQ(ErrorOf([] { WriteStartWithDesktop(true); }), "Cannot create file \"" + entry + "\". " + denied);
    EXPECT_FALSE(ReadStartWithDesktop());
    fs::permissions(dir, fs::perms(0755));
    WriteStartWithDesktop(true);
    fs::permissions(dir, fs::perms(0555));
    EXPECT_EQ(ErrorOf([] { WriteStartWithDesktop(false); }), "Cannot delete file \"" + entry + "\". " + denied);
    EXPECT_TRUE(ReadStartWithDesktop());
    fs::permissions(dir, fs::perms(0755));
}

}  // namespace
