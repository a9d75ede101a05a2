// The /proc process table against real processes: started under chosen names, exec'd, ended, reaped or not,
// given a reused pid, run by another user, and run under Wine.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/ProcessMatch.h"
#include "platform/os/ProcessTable.h"
#include "tests/support/RealProcess.h"
#include "tests/support/SkipOrFail.h"
#include "tests/support/TempDir.h"
#include "tests/support/Unprivileged.h"

namespace {

using vantrel_test::RealProcess;
using Clock = std::chrono::steady_clock;

constexpr const char* kSleep = "/bin/sleep";
constexpr const char* kBash = "/bin/bash";
constexpr int kRotation = 16;  // the updates within which a re-exec under the same binary is seen

// One table and the index it feeds, as the watcher holds them.
struct Table {
    std::unique_ptr<ProcessTable> table = OpenProcessTable();
    ProcessSnapshot index;
    void Update() { index.Refresh(*table); }
    bool Running(const std::string& name) const { return index.IsProcessRunning(name); }
    bool Carries(pid_t pid, const std::string& name) const {
        const std::vector<ProcessId> pids = index.ProcessesOf(name);
        return std::find(pids.begin(), pids.end(), static_cast<ProcessId>(pid)) != pids.end();
    }
};

// Every (pid, name) that one update of a fresh table reports.
class Recorder final : public ProcessNameChanges {
public:
    std::multiset<std::pair<ProcessId, std::string>> names;
    void NameAdded(ProcessId pid, std::string_view name) override { names.emplace(pid, std::string(name)); }
    void NameRemoved(ProcessId pid, std::string_view name) override {
        const auto it = names.find({pid, std::string(name)});
        if (it != names.end()) {
            names.erase(it);
        }
    }
    bool Has(const std::string& name) const {
        return std::any_of(names.begin(), names.end(), [&](const auto& entry) { return entry.second == name; });
    }
};

std::string ProcFile(pid_t pid, const char* leaf) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + leaf);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

char State(pid_t pid) {
    const std::string stat = ProcFile(pid, "stat");
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// Waits up to ten seconds for `done`.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool Argv0Is(pid_t pid, const std::string& argv0) {
    const std::string cmdline = ProcFile(pid, "cmdline");
    return cmdline.substr(0, cmdline.find('\0')) == argv0;
}

// What a case expects of a name: running in the case's process, or not running at all.
struct Expect {
    std::string name;
    bool running;
};

// The process of a case and how it is started, changed and ended.
struct Subject {
    std::vector<RealProcess> processes;  // the last one is the case's process
    pid_t pid() const { return processes.back().pid(); }
};

struct ChangeCase {
    const char* what;
    std::function<Subject()> start;
    std::vector<Expect> first;             // after the first update that sees the process
    std::function<bool(Subject&)> change;  // what happens to it; false when it could not be made to happen
    std::vector<Expect> then;              // ... and within `updates` more updates
    int updates = 1;
    bool needsRoot = false;
};

bool Holds(const Table& table, const Subject& subject, const std::vector<Expect>& expects) {
    for (const Expect& e : expects) {
        if (e.running ? !table.Carries(subject.pid(), e.name) : table.Running(e.name)) {
            return false;
        }
    }
    return true;
}

void Check(const Table& table, const Subject& subject, const std::vector<Expect>& expects) {
    for (const Expect& e : expects) {
        if (e.running) {
            EXPECT_TRUE(table.Carries(subject.pid(), e.name)) << e.name << " should run as process " << subject.pid();
        } else {
            EXPECT_FALSE(table.Running(e.name)) << e.name << " should not run";
        }
    }
}

Subject One(RealProcess process) {
    Subject subject;
    subject.processes.push_back(std::move(process));
    return subject;
}

// Each case starts its process after the table's first update, so that the table knows the machine's
// processes already and has to notice what changes, as the watcher's table does from its second tick on.
TEST(ProcessTable, FollowsWhatHappensToRealProcesses) {
    const ChangeCase cases[] = {
        {"a new process",
         [] { return One(RealProcess::WithArgv0(kSleep, "Fresh1.exe")); },
         {{"fresh1.exe", true}},
         nullptr,
         {}},
        {"a process that ends",
         [] { return One(RealProcess::WithArgv0(kSleep, "Z:\\Games\\Ending1.exe")); },
         {{"ending1.exe", true}},
         [](Subject& s) {
             s.processes.back().Stop();
             return true;
         },
         {{"ending1.exe", false}, {"Z:\\Games\\Ending1.exe", false}}},
        {"exec in place",
         [] {
             return One(RealProcess::WithArgv0(kBash, "bash", {"-c", "sleep 0.4; exec -a Exec1.exe sleep 100"}));
         },
         {{"exec1.exe", false}},
         [](Subject& s) { return WaitFor([&] { return Argv0Is(s.pid(), "Exec1.exe"); }); },
         {{"exec1.exe", true}}},
        {"an exec whose old name must go",
         [] {
             return One(RealProcess::WithArgv0(kBash, "Old1.exe", {"-c", "sleep 0.4; exec -a New1.exe sleep 100"}));
         },
         {{"old1.exe", true}, {"new1.exe", false}},
         [](Subject& s) { return WaitFor([&] { return Argv0Is(s.pid(), "New1.exe"); }); },
         {{"new1.exe", true}, {"old1.exe", false}}},
        {"the same binary exec'd again under a new argv[0]",
         [] {
             return One(RealProcess::WithArgv0(kBash, "Before1.exe",
                                               {"-c", "sleep 0.4; exec -a After1.exe /bin/bash -c 'sleep 100; :'"}));
         },
         {{"before1.exe", true}},
         [](Subject& s) { return WaitFor([&] { return Argv0Is(s.pid(), "After1.exe"); }); },
         {{"after1.exe", true}, {"before1.exe", false}},
         kRotation},
        {"a pid reused by another process of the same binary",
         [] { return One(RealProcess::WithArgv0(kSleep, "Reused1.exe")); },
         {{"reused1.exe", true}},
         [](Subject& s) {
             const pid_t pid = s.pid();
             s.processes.back().Stop();
             s.processes.push_back(RealProcess::WithPid(pid, kSleep, "Reuser1.exe"));
             return s.pid() == pid;
         },
         {{"reuser1.exe", true}, {"reused1.exe", false}},
         1,
         true},
        {"a zombie (killed, not yet reaped)",
         [] { return One(RealProcess::WithArgv0(kSleep, "Zombie1.exe")); },
         {{"zombie1.exe", true}},
         [](Subject& s) {
             kill(s.pid(), SIGKILL);
             return WaitFor([&] { return State(s.pid()) == 'Z'; });
         },
         {{"zombie1.exe", false}}},
        {"a launcher whose main thread has ended while another thread runs",
         [] { return One(RealProcess::WithArgv0(VANTREL_MAIN_THREAD_ENDS, "Z:\\Launch\\Launcher1.exe")); },
         {{"launcher1.exe", true}},
         [](Subject& s) {
             return WaitFor([&] {
                 return State(s.pid()) == 'Z' &&
                        std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(s.pid()) + "/task"),
                                      std::filesystem::directory_iterator()) == 2;
             });
         },
         {{"launcher1.exe", true}}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            if (vantrel_test::RunningUnderCi()) {
                ADD_FAILURE() << "needs root under CI";
            }
            std::printf("[  SKIPPED ] %s: needs root\n", c.what);
            continue;
        }
        Table table;
        table.Update();
        Subject subject = c.start();
        table.Update();
        Check(table, subject, c.first);
        if (!c.change) {
            continue;
        }
        ASSERT_TRUE(c.change(subject)) << "the change did not happen";
        for (int i = 0; i < c.updates; ++i) {
            table.Update();
            if (Holds(table, subject, c.then)) {
                break;
            }
        }
        Check(table, subject, c.then);
    }
}

TEST(ProcessTable, EachProcessGivesItsExeTargetAndItsArgv0) {
    RealProcess copy = RealProcess::CopyOf(kSleep, "Game.EXE");
    const std::string copyPath = std::filesystem::read_symlink("/proc/" + std::to_string(copy.pid()) + "/exe");
    RealProcess wine = RealProcess::WithArgv0(kSleep, "Z:\\Games\\game.exe");
    const std::string sleepPath = std::filesystem::canonical(kSleep);

    Recorder recorder;
    OpenProcessTable()->Update(recorder);
    const auto pid = [](const RealProcess& p) { return static_cast<ProcessId>(p.pid()); };
    EXPECT_EQ(recorder.names.count({pid(copy), copyPath}), 1u) << copyPath << ", once: argv[0] is the same path";
    EXPECT_EQ(recorder.names.count({pid(wine), "Z:\\Games\\game.exe"}), 1u);
    EXPECT_EQ(recorder.names.count({pid(wine), sleepPath}), 1u) << "the exe target of the Windows-named process";
    EXPECT_TRUE(recorder.Has(std::filesystem::canonical("/proc/self/exe").string())) << "this test itself";
    EXPECT_FALSE(recorder.Has("")) << "kernel threads and zombies give nothing";
}

// Every report of a table, in order: +name for an added one, -name for a removed one.
class Reports final : public ProcessNameChanges {
public:
    std::vector<std::pair<ProcessId, std::string>> seen;
    void NameAdded(ProcessId pid, std::string_view name) override { seen.emplace_back(pid, "+" + std::string(name)); }
    void NameRemoved(ProcessId pid, std::string_view name) override { seen.emplace_back(pid, "-" + std::string(name)); }
    int Count(ProcessId pid, const std::string& entry) const {
        return static_cast<int>(std::count(seen.begin(), seen.end(), std::make_pair(pid, entry)));
    }
    bool AnyOf(ProcessId pid) const {
        return std::any_of(seen.begin(), seen.end(), [&](const auto& report) { return report.first == pid; });
    }
};

TEST(ProcessTable, ALookReadsTheProcessesGivenAloneAndTheNextUpdateGoesOnFromIt) {
    const std::unique_ptr<ProcessTable> table = OpenProcessTable();
    Reports first;
    table->Update(first);

    const std::string lookedName = vantrel_test::UniqueExeName("looked");
    const std::string otherName = vantrel_test::UniqueExeName("notlooked");
    RealProcess looked = RealProcess::WithArgv0(kSleep, lookedName);
    RealProcess other = RealProcess::WithArgv0(kSleep, otherName);
    const auto lookedPid = static_cast<ProcessId>(looked.pid());
    const auto otherPid = static_cast<ProcessId>(other.pid());
    const ProcessId nobody = 0x3FFFFFF0;  // beyond any pid the kernel gives

    Reports look;
    const ProcessId pids[] = {lookedPid, nobody};
    table->Look(pids, look);
    EXPECT_EQ(look.Count(lookedPid, "+" + lookedName), 1);
    EXPECT_FALSE(look.AnyOf(otherPid)) << "a process not asked for waits for the update";
    EXPECT_FALSE(look.AnyOf(nobody));

    Reports next;
    table->Update(next);
    EXPECT_FALSE(next.AnyOf(lookedPid)) << "the update takes the looked-at process as it found it";
    EXPECT_EQ(next.Count(otherPid, "+" + otherName), 1);
    EXPECT_FALSE(next.AnyOf(nobody));

    looked.Stop();
    Reports end;
    table->Update(end);
    EXPECT_EQ(end.Count(lookedPid, "-" + lookedName), 1);

    // Looking at a process already in the table reports nothing new.
    Reports again;
    const ProcessId known[] = {otherPid};
    table->Look(known, again);
    EXPECT_TRUE(again.seen.empty());

    // A fresh table has no update to go on from: its first look reads every process.
    const std::unique_ptr<ProcessTable> fresh = OpenProcessTable();
    Reports whole;
    fresh->Look(known, whole);
    EXPECT_EQ(whole.Count(otherPid, "+" + otherName), 1);
    EXPECT_TRUE(whole.AnyOf(static_cast<ProcessId>(getpid())));
}

TEST(ProcessTable, ABinaryDeletedWhileItRunsIsStillFoundUnderItsName) {
    RealProcess copy = RealProcess::CopyOf(kSleep, "Game.EXE");
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/" + std::to_string(copy.pid()) + "/exe");
    std::filesystem::remove(exe);

    Recorder recorder;
    OpenProcessTable()->Update(recorder);
    EXPECT_TRUE(recorder.Has(exe.string())) << exe;
    EXPECT_FALSE(recorder.Has(exe.string() + " (deleted)"));
}

// Another user's program switches nothing: only this user's processes count.
TEST(ProcessTable, ProcessesOfOtherUsersDoNotCount) {
    if (geteuid() != 0) {
        // An ordinary user cannot start another user's process; one that runs already shows the same.
        Table table;
        table.Update();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            struct stat owner {};
            if (name.find_first_not_of("0123456789") != std::string::npos || stat(entry.path().c_str(), &owner) != 0 ||
                owner.st_uid == geteuid()) {
                continue;
            }
            const std::string cmdline = ProcFile(std::stoi(name), "cmdline");
            const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
            if (!argv0.empty()) {
                EXPECT_FALSE(table.Carries(std::stoi(name), argv0)) << "another user's process counts: " << argv0;
                return;
            }
        }
        VANTREL_SKIP_OR_FAIL("no process of another user is visible");
        return;
    }
    // A process of nobody's, started through setpriv, and one of root's own.
    RealProcess theirs = RealProcess::WithArgv0(
        "/usr/bin/setpriv", "setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/bash", "-c", "exec -a Theirs1.exe sleep 600"});
    ASSERT_TRUE(WaitFor([&] { return Argv0Is(theirs.pid(), "Theirs1.exe"); })) << "setpriv did not run as nobody";
    RealProcess ours = RealProcess::WithArgv0(kSleep, "Ours1.exe");

    Table table;
    table.Update();
    EXPECT_TRUE(table.Carries(ours.pid(), "ours1.exe"));
    EXPECT_FALSE(table.Running("theirs1.exe")) << "nobody's process counts for root";

    // The same table, run as nobody, sees it the other way round: the child's verdict decides.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            _exit(3);
        }
        Table asNobody;
        asNobody.Update();
        const bool theirsCounts = asNobody.Carries(theirs.pid(), "theirs1.exe");
        const bool oursCounts = asNobody.Running("ours1.exe");
        _exit(theirsCounts && !oursCounts ? 0 : (theirsCounts ? 1 : 2));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 3) << "cannot become nobody";
    EXPECT_NE(WEXITSTATUS(status), 2) << "as nobody, nobody's own process does not count";
    EXPECT_NE(WEXITSTATUS(status), 1) << "as nobody, root's process counts";
}

// A Wine prefix of the test's own, made once, and its wineserver.
class WinePrefix {
public:
    static WinePrefix& Get() {
        static WinePrefix prefix;
        return prefix;
    }
    // Ends whatever of the prefix still runs, also after a failed test.
    ~WinePrefix() {
        if (!m_serverBinary.empty()) {
            vantrel_test::RunToExit({m_serverBinary, "-k"}, environ, true);
        }
        m_server.reset();
    }
    WinePrefix(const WinePrefix&) = delete;
    WinePrefix& operator=(const WinePrefix&) = delete;

    bool Ready() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    const std::string& Loader() const { return m_loader; }

    // Starts a wineserver for the prefix that stays until StopServer.
    void StartServer() { m_server.emplace(RealProcess::WithArgv0(m_serverBinary, m_serverBinary, {"-f", "-p"})); }
    // Ends the server started by StartServer with the programs of the prefix (wineserver -k asks the server
    // of this prefix alone), then reaps it.
    void StopServer() {
        vantrel_test::RunToExit({m_serverBinary, "-k"}, environ, true);
        m_server.reset();
    }

    // Ends the server that a start of a program left behind (with wineserver -k, which asks the server of this
    // prefix alone) and waits until it has gone, so that the next start is a cold one.
    void EndLeftServer() {
        vantrel_test::RunToExit({m_serverBinary, "-k"}, environ, true);
        vantrel_test::RunToExit({m_serverBinary, "-w"}, environ, true);
    }

private:
    vantrel_test::TempDir m_dir;
    std::string m_loader;
    std::string m_serverBinary;
    std::optional<RealProcess> m_server;
    std::string m_error;

    WinePrefix() {
        for (const char* loader : {"/usr/lib/wine/wine64", "/usr/lib/wine/wine"}) {
            if (access(loader, X_OK) == 0) {
                m_loader = loader;
                break;
            }
        }
        for (const char* server : {"/usr/lib/wine/wineserver64", "/usr/lib/wine/wineserver"}) {
            if (access(server, X_OK) == 0) {
                m_serverBinary = server;
                break;
            }
        }
        if (m_loader.empty() || m_serverBinary.empty()) {
            m_error = "Wine is not installed (/usr/lib/wine/wine64 and its wineserver)";
            return;
        }
        std::filesystem::create_directory(m_dir.Path() / "prefix");
        setenv("WINEPREFIX", (m_dir.Path() / "prefix").c_str(), 1);
        setenv("WINEDEBUG", "-all", 1);
        setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
        unsetenv("DISPLAY");
        StartServer();
        if (vantrel_test::RunToExit({m_loader, "wineboot", "-i"}, environ, true) != 0) {
            m_error = "wineboot could not make a Wine prefix";
        }
        StopServer();
    }
};

// The arguments the test's Windows program runs with; they tell its processes from any other's.
const std::vector<std::string> kPingArguments = {"ping.exe", "-n", "601", "127.0.0.61"};

// The process whose argv[0] has the file name `name` (ASCII case ignored) and whose command line holds the
// test's ping count, as /proc shows it now; 0 when none.
pid_t ProcessNamed(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string cmdline = ProcFile(std::stoi(pid), "cmdline");
        if (SameTextAscii(ExeFileNamePart(cmdline.substr(0, cmdline.find('\0'))), name) &&
            cmdline.find(kPingArguments[2]) != std::string::npos) {
            return std::stoi(pid);
        }
    }
    return 0;
}

// Updates the table every 20 ms until Wine has named a process `name` (as /proc shows it), within `limit`;
// returns that process, 0 when none was named in time.
pid_t UpdateUntilNamed(Table& table, const std::string& name, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        table.Update();
        if (const pid_t pid = ProcessNamed(name)) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

// Wine renames a process in place, without an exec, some time after it starts (milliseconds with a running
// wineserver, up to a second or more with a cold one); the table must still see the Windows name, and see it go.
TEST(ProcessTable, FindsAWindowsProgramUnderWineUntilItEnds) {
    WinePrefix& prefix = WinePrefix::Get();
    if (!prefix.Ready()) {
        VANTREL_SKIP_OR_FAIL(prefix.Error());
    }
    struct Case {
        const char* what;
        bool serverRunning;
    };
    for (const Case c : {Case{"a cold wineserver", false}, Case{"a running wineserver", true}}) {
        SCOPED_TRACE(c.what);
        if (c.serverRunning) {
            prefix.StartServer();
        }
        // Whatever way the case ends, the prefix's programs and server end with it.
        struct EndOfCase {
            WinePrefix& prefix;
            bool serverRunning;
            ~EndOfCase() { serverRunning ? prefix.StopServer() : prefix.EndLeftServer(); }
        } endOfCase{prefix, c.serverRunning};
        Table table;
        table.Update();
        ASSERT_EQ(ProcessNamed("ping.exe"), 0) << "the test's ping.exe runs already";
        RealProcess starter = RealProcess::WithArgv0(prefix.Loader(), prefix.Loader(), kPingArguments);
        // The table looks as the watcher does, again and again from before Wine has renamed the process it was
        // started as (to start.exe, which then starts the program); the update right after a naming (the
        // watcher's next tick) must show it.
        table.Update();
        const pid_t renamed = UpdateUntilNamed(table, "start.exe", std::chrono::seconds(30));
        ASSERT_EQ(renamed, starter.pid()) << "Wine did not rename the process it was started as";
        table.Update();
        EXPECT_TRUE(table.Carries(renamed, "start.exe")) << "the name Wine wrote in place, right after it wrote it";
        const pid_t program = UpdateUntilNamed(table, "ping.exe", std::chrono::seconds(30));
        ASSERT_NE(program, 0) << "Wine never named a process ping.exe";
        table.Update();
        EXPECT_TRUE(table.Carries(program, "ping.exe")) << "the Windows program, right after Wine named it";
        EXPECT_TRUE(table.Running("C:\\windows\\system32\\PING.EXE")) << "its Windows path counts as well";

        // The Windows program ending.
        kill(program, SIGKILL);
        ASSERT_TRUE(WaitFor([&] {
            table.Update();
            return !table.Carries(program, "ping.exe");
        })) << "ping.exe still counts after it ended";
        starter.Stop();
    }
}

}  // namespace
