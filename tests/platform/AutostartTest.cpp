// Starting with the desktop session on Linux: the XDG autostart entry's bytes, its check by
// desktop-file-validate, its write and removal, and the errors of a refused write or removal.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Sets environment variable `name` for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Points XDG_CONFIG_HOME at a directory for the life of the object.
class ScopedConfigHome : public ScopedEnv {
public:
    explicit ScopedConfigHome(const fs::path& dir) : ScopedEnv("XDG_CONFIG_HOME", dir.string()) {}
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
        // The desktop's tools copy the installed entry, which names the program by its name on PATH.
        {"bare name that PATH finds as this program", "[Desktop Entry]\nType=Application\nExec=vantrel\n", true},
        {"bare name that PATH finds as this program, hidden", "[Desktop Entry]\nExec=vantrel\nHidden=true\n", false},
        {"bare name that PATH finds as another program", "[Desktop Entry]\nExec=other\n", false},
        {"bare name that PATH does not find", "[Desktop Entry]\nExec=missing\n", false},
        {"bare name with an argument", "[Desktop Entry]\nExec=vantrel --x\n", false},
    };
    // PATH: a folder of the program's names first, then one holding this program under a name of its own.
    TempDir bin;
    fs::create_directory(bin.Path() / "a");
    fs::create_directory(bin.Path() / "b");
    fs::create_symlink(ExecutablePath(), bin.Path() / "b" / "vantrel");
    fs::copy_file(ExecutablePath(), bin.Path() / "a" / "other");
    vantrel_test::WriteFileBytes(bin.Path() / "a" / "vantrel", "not executable");
    const ScopedEnv path("PATH", (bin.Path() / "a").string() + ":" + (bin.Path() / "b").string());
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

// The program's own path as a desktop entry needs it, from a copy of this test run at a chosen path. The copy
// runs this test again in child mode and writes what it saw into the file the variable names.
constexpr char kChildResult[] = "VANTREL_AUTOSTART_CHILD_RESULT";
constexpr char kChildUpgrade[] = "VANTREL_AUTOSTART_CHILD_UPGRADE";

// In the copy: replaces its own file as a package upgrade does when asked, then ticks and reads the box.
void RunAsChild(const std::string& resultFile) {
    std::string report = ExecutablePath() + "\n";
    if (std::getenv(kChildUpgrade) != nullptr) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string bytes = ReadFileBytes("/proc/self/exe");
        fs::remove(self);
        report += fs::read_symlink("/proc/self/exe").string() + "\n";
        WriteFileBytes(self, bytes);
        fs::permissions(self, fs::perms(0755));
        report += ExecutablePath() + "\n";
    }
    report += ErrorOf([] { WriteStartWithDesktop(true); }) + "\n";
    std::string entry;
    report += ReadAutostartEntry(entry) ? entry : "(no entry)\n";
    report += ReadStartWithDesktop() ? "ticked\n" : "unticked\n";
    WriteFileBytes(resultFile, report);
}

// Runs a copy of this test binary at `exe` in child mode and returns what it wrote.
std::string RunCopyAt(const fs::path& exe, bool upgrade) {
    fs::create_directories(exe.parent_path());
    fs::copy_file("/proc/self/exe", exe);
    fs::permissions(exe, fs::perms(0755));
    const fs::path result = exe.parent_path().parent_path() / "result";
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const pid_t child = fork();
    if (child == 0) {
        setenv(kChildResult, result.c_str(), 1);
        if (upgrade) {
            setenv(kChildUpgrade, "1", 1);
        }
        execl(exe.c_str(), exe.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return fs::exists(result) ? ReadFileBytes(result) : "(no result)";
}

TEST(Autostart, EntryNamesTheInstalledPathOrSaysWhyItCannot) {
    if (const char* result = std::getenv(kChildResult)) {
        RunAsChild(result);
        return;
    }
    {
        SCOPED_TRACE("the running file replaced by an upgrade");
        TempDir root;
        const ScopedConfigHome home(root.Path());
        const std::string exe = (root.Path() / "bin" / "vantrel").string();
        EXPECT_EQ(RunCopyAt(exe, true),
                  exe + "\n" + exe + " (deleted)\n" + exe + "\n(no error)\n" + AutostartEntryText(exe) + "ticked\n");
    }
    struct Case {
        const char* what;
        std::string folder;
    };
    const Case cases[] = {{"a percent sign", "100%"}, {"bytes that are not UTF-8", "caf\xe9"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        const ScopedConfigHome home(root.Path());
        const std::string exe = (root.Path() / c.folder / "vantrel").string();
        const std::string entry = (root.Path() / "autostart" / (std::string(kAppId) + ".desktop")).string();
        // An entry that names the path as well as an entry can is no working entry either.
        fs::create_directories(root.Path() / "autostart");
        WriteFileBytes(entry, AutostartEntryText(exe));
        EXPECT_EQ(RunCopyAt(exe, false),
                  exe + "\nCannot create file \"" + entry + "\". The program's path \"" + exe +
                      "\" holds a \"%\" or bytes that are not UTF-8: no desktop entry starts it.\n" +
                      AutostartEntryText(exe) + "unticked\n");
    }
}

TEST(Autostart, DesktopEntryCanStartOnlyUtf8WithoutPercent) {
    const struct {
        const char* path;
        bool ok;
    } cases[] = {
        {"/usr/bin/vantrel", true},
        {"/home/Пётр/vantrel", true},
        {"/opt/\xf0\x9f\x8e\xae/vantrel", true},
        {"/opt/100%/vantrel", false},
        {"/opt/caf\xe9/vantrel", false},
        {"/opt/\xc0\xaf/vantrel", false},
        {"/opt/\xed\xa0\x80/vantrel", false},
        {"/opt/\xf4\x90\x80\x80/vantrel", false},
        {"/opt/\xe2\x82", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DesktopEntryCanStart(c.path), c.ok);
    }
}

}  // namespace
