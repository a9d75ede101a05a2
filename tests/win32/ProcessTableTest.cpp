// The ToolHelp process table with real Windows processes.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ProcessMatch.h"
#include "platform/os/Files.h"
#include "platform/os/ProcessEndWatch.h"
#include "platform/os/ProcessTable.h"

namespace {

// The running Game.exe beside the test program; ended and closed on destruction.
class Game {
public:
    // Passes the run time in milliseconds to Game.exe as its only argument. A failed start does
    // not throw; callers check Started() before they use the process.
    explicit Game(int milliseconds) {
        const std::string path = ExecutableDirectory() + "Game.exe";
        // The quotes keep a folder name with blanks in one argument. The string is not const
        // because CreateProcess takes a writable command line.
        std::string commandLine = "\"" + path + "\" " + std::to_string(milliseconds);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        m_started = CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &m_process) != 0;
        // Read at once, before another system call can replace the error code.
        m_error = m_started ? 0 : GetLastError();
    }
    // TerminateProcess returns before the process is gone, hence the wait; without it the next
    // case could still find this game. After Close() nothing is left to do here.
    ~Game() {
        if (m_started) {
            TerminateProcess(m_process.hProcess, 1);
            WaitForSingleObject(m_process.hProcess, 10000);
            Close();
        }
    }
    // A copy would close the same two handles a second time.
    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    bool Started() const { return m_started; }
    DWORD Error() const { return m_error; }

    void Terminate() { TerminateProcess(m_process.hProcess, 1); }
    ProcessId Id() const { return m_process.dwProcessId; }

    // Waits for the process to end and returns its exit code (STILL_ACTIVE when it did not end in time).
    DWORD WaitForExit(DWORD milliseconds) {
        // STILL_ACTIVE is 259, so a timeout cannot be mistaken for the exit codes 0 and 1 that the
        // cases expect.
        DWORD code = STILL_ACTIVE;
        if (WaitForSingleObject(m_process.hProcess, milliseconds) == WAIT_OBJECT_0) {
            GetExitCodeProcess(m_process.hProcess, &code);
        }
        return code;
    }

    // Gives up the handles without ending the process. Clearing m_started makes a second call and
    // the destructor do nothing; Terminate and WaitForExit must not be called afterwards.
    void Close() {
        if (m_started) {
            CloseHandle(m_process.hThread);
            CloseHandle(m_process.hProcess);
            m_started = false;
        }
    }

private:
    PROCESS_INFORMATION m_process{};
    bool m_started = false;
    DWORD m_error = 0;
};

// One table and the index it feeds, as the watcher holds them.
struct Table {
    std::unique_ptr<ProcessTable> table = OpenProcessTable();
    ProcessSnapshot index;
    bool Running(const std::string& name) {
        index.Refresh(*table);
        return index.IsProcessRunning(name);
    }
};

// Every (pid, name) that one update of a fresh table reports.
class Recorder final : public ProcessNameChanges {
public:
    std::vector<std::pair<ProcessId, std::string>> names;
    void NameAdded(ProcessId pid, std::string_view name) override { names.emplace_back(pid, std::string(name)); }
    void NameRemoved(ProcessId, std::string_view) override {}
};

// Updates the table until `name` is running as `expected`, for at most five seconds.
bool BecomesRunning(Table& table, const std::string& name, bool expected) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (table.Running(name) == expected) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

std::wstring Widen(const std::string& text) {
    // One UTF-16 unit per byte is always enough room. The resize below drops what multi-byte
    // characters leave over, and a failed or empty conversion gives an empty string.
    std::wstring wide(text.size(), L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                           static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(length > 0 ? length : 0));
    return wide;
}

std::string OwnExecutableName() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(ExeFileNamePart(path));
}

TEST(Win32ProcessTable, AGameIsFoundWhileItRunsAndGoneAfterItEnds) {
    struct Case {
        const char* what;
        int milliseconds;
        bool terminate;
        DWORD exitCode;
    };
    const Case cases[] = {
        {"a game that ends by itself", 1500, false, 0},
        {"a game that is ended", 60000, true, 1},
    };
    Table table;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(table.Running("game.exe")) << "a Game.exe of an earlier case still runs";

        Game game(c.milliseconds);
        ASSERT_TRUE(game.Started()) << "CreateProcess failed with error " << game.Error();
        EXPECT_TRUE(BecomesRunning(table, "game.exe", true)) << "Game.exe never showed up as game.exe";
        EXPECT_TRUE(table.Running("GAME.EXE"));
        EXPECT_FALSE(table.Running("game"));
        EXPECT_EQ(table.index.ProcessesOf("game.exe"), std::vector<ProcessId>{game.Id()}) << "its process id";

        Recorder fresh;
        OpenProcessTable()->Update(fresh);
        bool sawExactName = false;
        for (const auto& [pid, name] : fresh.names) {
            sawExactName = sawExactName || (pid == game.Id() && ExeFileNamePart(name) == "Game.exe");
        }
        EXPECT_TRUE(sawExactName) << "the entry keeps the file name's own case";

        if (c.terminate) {
            game.Terminate();
        }
        EXPECT_EQ(game.WaitForExit(10000), c.exitCode);
        game.Close();
        EXPECT_TRUE(BecomesRunning(table, "game.exe", false)) << "game.exe is still listed after it ended";
    }
}

// Every process of this session counts, this test program included, each once; an update that finds nothing
// changed reports nothing.
TEST(Win32ProcessTable, ReportsEachProcessOnceAndLaterOnlyWhatChanged) {
    const std::string own = OwnExecutableName();
    ASSERT_FALSE(own.empty());
    const auto table = OpenProcessTable();
    Recorder first;
    table->Update(first);
    int ownCount = 0;
    for (const auto& [pid, name] : first.names) {
        EXPECT_FALSE(name.empty());
        ownCount += pid == GetCurrentProcessId() && SameTextAscii(ExeFileNamePart(name), own) ? 1 : 0;
    }
    EXPECT_EQ(ownCount, 1) << own << " in its own first update";

    Recorder second;
    table->Update(second);
    for (const auto& [pid, name] : second.names) {
        EXPECT_NE(pid, GetCurrentProcessId()) << "reported again: " << name;
    }
}

// Every report, added or removed, in order.
class Reports final : public ProcessNameChanges {
public:
    std::vector<std::pair<ProcessId, std::string>> seen;
    void NameAdded(ProcessId pid, std::string_view name) override { seen.emplace_back(pid, "+" + std::string(name)); }
    void NameRemoved(ProcessId pid, std::string_view name) override { seen.emplace_back(pid, "-" + std::string(name)); }
    bool AnyOf(ProcessId pid) const {
        for (const auto& report : seen) {
            if (report.first == pid) {
                return true;
            }
        }
        return false;
    }
};

// A look at one new process reads it alone, under the name the snapshot gives it, so that the next update has
// nothing to report for it.
TEST(Win32ProcessTable, ALookReadsTheProcessGivenAloneUnderTheSnapshotsName) {
    const auto table = OpenProcessTable();
    Reports first;
    table->Update(first);

    Game looked(60000);
    Game other(60000);
    ASSERT_TRUE(looked.Started() && other.Started());
    Reports look;
    const ProcessId pids[] = {looked.Id(), 0x3FFFFFF0};
    table->Look(pids, look);
    EXPECT_EQ(look.seen, (std::vector<std::pair<ProcessId, std::string>>{{looked.Id(), "+Game.exe"}}));
    EXPECT_FALSE(look.AnyOf(other.Id())) << "a process not asked for waits for the update";

    Reports next;
    table->Update(next);
    EXPECT_FALSE(next.AnyOf(looked.Id())) << "the update finds the looked-at process as the look left it";
    EXPECT_TRUE(next.AnyOf(other.Id()));
}

// The handle watch: the end of each watched process arrives as a message, and taking the ends after the last
// one tells that all have ended.
TEST(Win32ProcessEndWatch, TellsWhenTheLastWatchedProcessHasEnded) {
    constexpr UINT kEnded = WM_APP + 40;
    HWND window = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    Game first(60000);
    Game second(60000);
    ASSERT_TRUE(first.Started() && second.Started());

    // Waits up to five seconds for the watch's messages; returns how the last one answered, and how many came.
    const std::unique_ptr<ProcessEndWatch> endWatch = OpenProcessEndWatch();
    ProcessEndWatch& watch = *endWatch;
    watch.PostTo(window, kEnded);
    auto pump = [&](int& count) {
        bool done = false;
        const DWORD until = GetTickCount() + 5000;
        MSG message;
        while (!done && GetTickCount() < until) {
            while (PeekMessageA(&message, window, kEnded, kEnded, PM_REMOVE)) {
                ++count;
                done = watch.TakeEnded() || done;
            }
            Sleep(5);
        }
        return done;
    };

    watch.Watch({first.Id(), second.Id()});
    first.Terminate();
    int count = 0;
    EXPECT_FALSE(pump(count)) << "one of two processes ended";
    EXPECT_EQ(count, 1);
    second.Terminate();
    count = 0;
    EXPECT_TRUE(pump(count)) << "both have ended";

    // A process that has ended before the watch counts as ended at once; an empty watch tells nothing.
    watch.Watch({first.Id()});
    count = 0;
    EXPECT_TRUE(pump(count));
    watch.Watch({});
    count = 0;
    EXPECT_FALSE(pump(count));
    EXPECT_EQ(count, 0);
    DestroyWindow(window);
}

// A name outside ASCII matches a profile line saved in UTF-8 (as UTF-16 and UTF-8 files with a mark are read
// too), and one saved in the ANSI code page where that page holds the name; a letter the code page lacks is
// not lost (a "?" in its place would name no program, or another one).
TEST(Win32ProcessTable, ANameOutsideAsciiMatchesInTheAnsiCodePageAndInUtf8) {
    const struct {
        const char* what;
        std::wstring stem;
        std::string utf8Stem;
        std::string otherLetter;  // the same name with another letter, which must not match
    } cases[] = {
        {"a letter of most ANSI code pages", L"spiel\u00e4", "spiel\xC3\xA4", "spiel\xC3\xA5"},
        {"a Cyrillic letter", L"game-\u0448", "game-\xD1\x88", "game-\xD1\x89"},
        {"Chinese", L"\u6e38\u620f", "\xE6\xB8\xB8\xE6\x88\x8F", "\xE6\xB8\xB8\xE6\x88\x90"},
        {"a letter beyond the BMP", L"game-\U0001F3AE", "game-\xF0\x9F\x8E\xAE", "game-\xF0\x9F\x8E\xAF"},
    };
    const std::wstring dir = Widen(ExecutableDirectory());
    const std::string suffix = "-" + std::to_string(GetCurrentProcessId()) + ".exe";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = c.stem + std::wstring(suffix.begin(), suffix.end());
        const std::wstring copy = dir + name;
        ASSERT_TRUE(CopyFileW((dir + L"Game.exe").c_str(), copy.c_str(), FALSE)) << GetLastError();
        std::wstring commandLine = L"\"" + copy + L"\" 60000";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process))
            << GetLastError();

        Table table;
        const std::string utf8 = c.utf8Stem + suffix;
        EXPECT_TRUE(BecomesRunning(table, utf8, true)) << "the name in UTF-8";
        EXPECT_FALSE(table.Running(c.otherLetter + suffix)) << "another letter";
        EXPECT_FALSE(table.Running("spiel" + suffix));

        // The same name in the ANSI code page, where that page holds it.
        char ansi[MAX_PATH] = {};
        BOOL lost = FALSE;
        const int size =
            WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, ansi, sizeof ansi, nullptr, &lost);
        ASSERT_GT(size, 0);
        if (!lost) {
            EXPECT_TRUE(table.Running(ansi)) << "the name in code page " << GetACP();
        }

        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 10000);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        EXPECT_TRUE(BecomesRunning(table, utf8, false)) << "both forms go when the process ends";
        DeleteFileW(copy.c_str());
    }
}

}  // namespace
