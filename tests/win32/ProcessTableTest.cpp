// The ToolHelp process table with real Windows processes.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ProcessMatch.h"
#include "platform/os/Files.h"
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

// Asks fresh snapshots until `name` is running as `expected`, for at most five seconds.
bool BecomesRunning(ProcessTable& table, const std::string& name, bool expected) {
    // 100 tries with 50 ms between them make the five seconds. The first try comes before any
    // sleep, so a state already reached costs no wait.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (IsProcessRunning(table, name) == expected) {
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
    // The first game must outlive the checks made while it runs, hence 1500 ms. The second would
    // run for 60 s, far beyond the 10 s wait, so its exit code 1 comes from Terminate().
    const Case cases[] = {
        {"a game that ends by itself", 1500, false, 0},
        {"a game that is ended", 60000, true, 1},
    };
    const auto table = OpenProcessTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A leftover game would let the checks below pass without the new process ever being
        // listed.
        ASSERT_FALSE(IsProcessRunning(*table, "game.exe")) << "a Game.exe of an earlier case still runs";

        Game game(c.milliseconds);
        ASSERT_TRUE(game.Started()) << "CreateProcess failed with error " << game.Error();
        EXPECT_TRUE(BecomesRunning(*table, "game.exe", true)) << "Game.exe never showed up as game.exe";
        EXPECT_TRUE(IsProcessRunning(*table, "GAME.EXE"));
        EXPECT_FALSE(IsProcessRunning(*table, "game"));

        std::vector<std::string> names;
        table->Snapshot(names);
        bool sawExactName = false;
        for (const std::string& name : names) {
            // Compared with case, unlike IsProcessRunning, to show that the snapshot itself does
            // not change the name.
            sawExactName = sawExactName || ExeFileNamePart(name) == "Game.exe";
        }
        EXPECT_TRUE(sawExactName) << "the entry keeps the file name's own case";

        if (c.terminate) {
            game.Terminate();
        }
        EXPECT_EQ(game.WaitForExit(10000), c.exitCode);
        // An open handle keeps an ended process's object alive, so the handles go before the table
        // is asked whether it is gone.
        game.Close();
        EXPECT_TRUE(BecomesRunning(*table, "game.exe", false)) << "game.exe is still listed after it ended";
    }
}

TEST(Win32ProcessTable, ASnapshotReplacesTheNamesOfTheLastOne) {
    const auto table = OpenProcessTable();
    // If Snapshot appended, or overwrote only as many entries as there are processes, some of
    // these 500 names would remain.
    std::vector<std::string> names(500, "stale-entry.exe");
    table->Snapshot(names);

    const std::string own = OwnExecutableName();
    ASSERT_FALSE(own.empty());
    int ownCount = 0;
    for (const std::string& name : names) {
        EXPECT_NE(name, "stale-entry.exe");
        EXPECT_FALSE(name.empty());
        // Counted rather than flagged, since several copies of the test program may be running.
        ownCount += SameTextAscii(ExeFileNamePart(name), own) ? 1 : 0;
    }
    EXPECT_GE(ownCount, 1) << own << " is missing from its own snapshot";

    // A second snapshot into the same vector lists the same process once more, not twice.
    table->Snapshot(names);
    int again = 0;
    for (const std::string& name : names) {
        again += SameTextAscii(ExeFileNamePart(name), own) ? 1 : 0;
    }
    // An appending snapshot would turn 1 into 2. This relies on no other copy starting or ending
    // between the two snapshots.
    EXPECT_EQ(again, ownCount);
}

// A name outside ASCII matches a profile line saved in the ANSI code page and one saved in UTF-8.
TEST(Win32ProcessTable, ANameOutsideAsciiMatchesInTheAnsiCodePageAndInUtf8) {
    const std::wstring dir = Widen(ExecutableDirectory());
    const std::wstring copy = dir + L"spiel\u00e4.exe";
    ASSERT_TRUE(CopyFileW((dir + L"Game.exe").c_str(), copy.c_str(), FALSE)) << GetLastError();
    std::wstring commandLine = L"\"" + copy + L"\" 60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << GetLastError();

    const auto table = OpenProcessTable();
    const std::string utf8 = "spiel\xC3\xA4.exe";
    EXPECT_TRUE(BecomesRunning(*table, utf8, true)) << "the name in UTF-8";
    // Only the ASCII letters change case here; the two bytes of the umlaut stay as they are.
    EXPECT_TRUE(IsProcessRunning(*table, "SPIEL\xC3\xA4.EXE"));
    EXPECT_FALSE(IsProcessRunning(*table, "spiel\xC3\xA5.exe")) << "another letter";
    EXPECT_FALSE(IsProcessRunning(*table, "spiel.exe"));

    // The same name in the ANSI code page, where that page holds the letter.
    char ansi[64] = {};
    // Set when the code page lacks the letter, as 1251 does. WC_NO_BEST_FIT_CHARS stops a silent
    // change to a plain "a", which would leave this flag unset.
    BOOL lost = FALSE;
    const int size =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"spiel\u00e4.exe", -1, ansi, sizeof ansi, nullptr, &lost);
    ASSERT_GT(size, 0);
    if (!lost) {
        EXPECT_TRUE(IsProcessRunning(*table, ansi)) << "the name in code page " << GetACP();
    }

    TerminateProcess(process.hProcess, 1);
    // Windows does not delete the file of a running program, so the process must have ended before
    // DeleteFileW.
    WaitForSingleObject(process.hProcess, 10000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    EXPECT_TRUE(BecomesRunning(*table, utf8, false));
    DeleteFileW(copy.c_str());
}

}  // namespace
