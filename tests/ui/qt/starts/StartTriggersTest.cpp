// The start triggers of the Qt front end with real processes on the private X server. The tick timer is
// stopped, so a switch can only come from a trigger: a new top-level window, or the opening of a program seen
// before. How soon it comes is the benchmark's business; these tests check only that it comes without a tick.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/BuildSettings.h"
#include "app/Platform.h"
#include "app/Shell.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "platform/os/ProcessEndWatch.h"
#include "platform/os/ProcessTable.h"
#include "platform/os/SeenPrograms.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/RealProcess.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/StartTriggers.h"

using vantrel_test::RealProcess;
using vantrel_test::UniqueExeName;
namespace fs = std::filesystem;

namespace {

// Runs the event loop for `ms` milliseconds.
void Run(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Copies `from` to `to` through a temporary file renamed over it, as an update replaces a program: a new file
// under the old name.
void ReplaceByCopy(const fs::path& from, const fs::path& to) {
    const fs::path temporary = to.string() + ".new";
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing);
    fs::permissions(temporary, fs::perms::owner_all);
    fs::rename(temporary, to);
}

// The window and the application layer on a fake display offering 60 and 144 Hz at 60 Hz, with the real
// process table; started as the program does, then with its tick timer stopped.
struct Rig {
    explicit Rig(const std::string& profileLine, const std::string& store) {
        for (const char* file : {"profiles.prof", "setup.cfg"}) {
            QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(file));
        }
        display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 144)};
        display.Primary.Current = ModeHz(1920, 1080, 60);
        std::ofstream(QCoreApplication::applicationDirPath().toStdString() + "/profiles.prof", std::ios::binary)
            << profileLine << "\r\n";
        processes = OpenProcessTable();
        systemEndWatch = OpenProcessEndWatch();
        endWatch = std::make_unique<SeenProcessesWatch>(
            *systemEndWatch, [this](const std::vector<ProcessId>& pids) { form.ProgramsSeen(pids); });
        shell = std::make_unique<Shell>(
            form, Platform{display, *processes, nullptr, SystemFiles(), SystemAutostart(), endWatch.get()},
            BuildShellSettings());
        form.Start(*shell, endWatch.get());
        form.TickTimer->stop();
        form.WatchStarts(store);
        display.Changes.clear();
    }

    // The rate last asked of the display; 0 when none was.
    int32_t LastRate() const {
        const std::vector<int32_t> rates = display.ChangedRates();
        return rates.empty() ? 0 : rates.back();
    }

    FakeDisplayDevice display;
    std::unique_ptr<ProcessTable> processes;
    std::unique_ptr<ProcessEndWatch> systemEndWatch;
    MainWindow form;
    std::unique_ptr<SeenProcessesWatch> endWatch;
    std::unique_ptr<Shell> shell;
};

// The Wine of this machine and a Windows program with a window that comes with it; empty when there is none.
struct WineProgram {
    std::string wine;
    std::string program;
};

std::optional<WineProgram> FindWine() {
    for (const char* wine : {"/usr/bin/wine", "/usr/bin/wine64"}) {
        for (const char* program : {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe",
                                    "/usr/lib/wine/x86_64-windows/notepad.exe"}) {
            if (access(wine, X_OK) == 0 && access(program, R_OK) == 0) {
                return WineProgram{wine, program};
            }
        }
    }
    return std::nullopt;
}

}  // namespace

class StartTriggersTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::string Store() const { return m_dir.filePath(QStringLiteral("state/vantrel/seen-programs")).toStdString(); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(std::getenv("DISPLAY") != nullptr, "the test runs on the private X server");
    }

    void init() { QFile::remove(QString::fromStdString(Store())); }

    // A first sighting that opens a window: the window tells of the start.
    void aNewWindowSwitchesWithoutATick() {
        const std::string name = UniqueExeName("startwindow");
        Rig rig(name + "@144", Store());
        RealProcess game = RealProcess::CopyOf(VANTREL_WINDOW_PROGRAM, name, {});
        QTRY_COMPARE_WITH_TIMEOUT(rig.LastRate(), 144, 10000);
        // Its executable is kept from now on.
        QTRY_VERIFY_WITH_TIMEOUT(!LoadSeenPrograms(Store()).empty(), 5000);
        QCOMPARE(fs::path(LoadSeenPrograms(Store()).front()).filename().string(), name);
    }

    // A first sighting without a window is left to the tick: no trigger fires for it.
    void aProgramWithoutAWindowWaitsForTheTick() {
        const std::string name = UniqueExeName("startnowindow");
        Rig rig(name + "@144", Store());
        RealProcess game = RealProcess::CopyOf("/bin/sleep", name);
        Run(1500);
        QCOMPARE(rig.display.ChangedRates(), std::vector<int32_t>{});
        rig.form.Tick();
        QCOMPARE(rig.LastRate(), 144);
    }

    void aProgramSeenBeforeSwitchesWhenItStartsAgain_data() {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("started twice") << false;
        QTest::newRow("replaced between runs") << true;
    }

    // Seen once (through a tick), ended, started again from the same path: the opening of its executable tells
    // of the start, also when an update has put a new file under that path in between.
    void aProgramSeenBeforeSwitchesWhenItStartsAgain() {
        QFETCH(bool, replaced);
        const std::string name = UniqueExeName(replaced ? "startreplaced" : "starttwice");
        const fs::path path = fs::path(m_dir.path().toStdString()) / name;
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        Rig rig(name + "@144", Store());
        {
            RealProcess first = RealProcess::WithArgv0(path.string(), path.string());
            rig.form.Tick();
            QCOMPARE(rig.LastRate(), 144);
            QTRY_COMPARE_WITH_TIMEOUT(LoadSeenPrograms(Store()), std::vector<std::string>{path.string()}, 5000);
        }
        // The process-end watch returns the rate.
        QTRY_COMPARE_WITH_TIMEOUT(rig.LastRate(), 60, 10000);
        if (replaced) {
            ReplaceByCopy("/bin/sleep", path);
            Run(200);
        }
        const size_t before = rig.display.Changes.size();
        RealProcess second = RealProcess::WithArgv0(path.string(), path.string());
        QTRY_COMPARE_WITH_TIMEOUT(rig.LastRate(), 144, 10000);
        QCOMPARE(rig.display.Changes.size(), before + 1);
        fs::remove(path);
    }

    // A Windows program under a fresh Wine prefix: its window tells of its first start, and the .exe its loader
    // opens tells of the next one.
    void aWineProgramUnderAFreshPrefix() {
        const std::optional<WineProgram> wine = FindWine();
        if (!wine) {
            if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
                QFAIL("missing under CI: Wine with its notepad.exe");
            }
            QSKIP("Wine with its notepad.exe is not installed");
        }
        const std::string name = UniqueExeName("startwine");
        const fs::path exe = fs::path(m_dir.path().toStdString()) / name;
        fs::copy_file(wine->program, exe, fs::copy_options::overwrite_existing);
        const std::string prefix = m_dir.filePath(QStringLiteral("wineprefix")).toStdString();
        setenv("WINEPREFIX", prefix.c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        struct EndWine {
            ~EndWine() { vantrel_test::RunCommand("wineserver -k >/dev/null 2>&1; wineserver -w >/dev/null 2>&1"); }
        } endWine;

        Rig rig(name + "@144", Store());
        {
            RealProcess first = RealProcess::WithArgv0(wine->wine, wine->wine, {exe.string()});
            // A fresh prefix is made first, which takes a while.
            QTRY_COMPARE_WITH_TIMEOUT(rig.LastRate(), 144, 180000);
            QTRY_VERIFY_WITH_TIMEOUT(!LoadSeenPrograms(Store()).empty(), 5000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.LastRate(), 60, 20000);
        const size_t before = rig.display.Changes.size();
        RealProcess second = RealProcess::WithArgv0(wine->wine, wine->wine, {exe.string()});
        QTRY_COMPARE_WITH_TIMEOUT(rig.LastRate(), 144, 60000);
        QCOMPARE(rig.display.Changes.size(), before + 1);
    }
};

QTEST_MAIN(StartTriggersTest)
#include "StartTriggersTest.moc"
