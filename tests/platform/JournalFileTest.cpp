// The journal's file on disk: what an update reads from each kind of file and leaves behind, the lock shared by
// two real processes, and which owners are alive. The same cases run on Linux and, cross-built, under Wine.

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/Journal.h"
#include "platform/os/Files.h"
#include "platform/os/Journal.h"
#include "tests/support/TempDir.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace fs = std::filesystem;
using vantrel_test::ReadFileBytes;
using vantrel_test::TempDir;
using vantrel_test::WriteFileBytes;

namespace {

using namespace std::string_literals;

using Entries = std::vector<JournalEntry>;

JournalEntry Entry(int64_t pid, const std::string& output) {
    return JournalEntry{
        {pid, 987654321}, output, output, {2560, 1440, 143998, 32, "144"}, {2560, 1440, 59951, 32, "60"}};
}

// A JournalWriter beside this test program, started with `arguments`; killed on destruction unless it has
// been waited for.
class Writer {
public:
    explicit Writer(const std::vector<std::string>& arguments) {
#ifdef _WIN32
        const std::string program = ExecutableDirectory() + "JournalWriter.exe";
        std::string commandLine = "\"" + program + "\"";
        for (const std::string& argument : arguments) {
            commandLine += " \"" + argument + "\"";
        }
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process)) {
            throw std::runtime_error("cannot start " + program + ": error " + std::to_string(GetLastError()));
        }
        CloseHandle(process.hThread);
        m_process = process.hProcess;
        m_pid = static_cast<int64_t>(process.dwProcessId);
#else
        const std::string program = ExecutableDirectory() + "JournalWriter";
        std::vector<std::string> all{program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        if (error != 0) {
            throw std::runtime_error("cannot start " + program + ": " + std::system_category().message(error));
        }
        m_pid = pid;
#endif
    }
    ~Writer() {
        if (m_pid != 0) {
            Kill();
        }
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    int64_t Pid() const {
        return m_pid;
    }

    // Waits for the end and returns the exit code (-1 when it did not exit by itself).
    int Wait() {
#ifdef _WIN32
        WaitForSingleObject(m_process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        CloseHandle(m_process);
        m_pid = 0;
        return static_cast<int>(code);
#else
        int status = 0;
        while (waitpid(static_cast<pid_t>(m_pid), &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }

    // Ends it as a crash would, and waits until it is gone.
    void Kill() {
#ifdef _WIN32
        TerminateProcess(m_process, 9);
#else
        kill(static_cast<pid_t>(m_pid), SIGKILL);
#endif
        Wait();
    }

private:
    int64_t m_pid = 0;
#ifdef _WIN32
    HANDLE m_process = nullptr;
#endif
};

// The entries an update reads, and whether the file held a journal of ours.
struct Read {
    Entries entries;
    bool unreadable = false;
};

Read ReadJournal(Journal& journal) {
    Read read;
    journal.Update([&read](Entries& entries, bool unreadable) {
        read.entries = entries;
        read.unreadable = unreadable;
    });
    return read;
}

// What is at a path after an update.
enum class Left { Nothing, File, Folder };

Left WhatIsAt(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return Left::Nothing;
    }
    return status.type() == fs::file_type::directory ? Left::Folder : Left::File;
}

class JournalFile : public testing::Test {
protected:
    TempDir m_dir;
    // A folder that does not exist yet: the first update makes it.
    const std::string m_path = m_dir.File("state/display-journal");
};

TEST_F(JournalFile, AnUpdateReadsEachKindOfFileAndLeavesWhatItShould) {
    const JournalEntry kept = Entry(11, "DP-1");
    const JournalEntry added = Entry(12, "HDMI-1");
    const std::string whole = JournalText({kept});
    const auto nothing = [](Entries&) {};
    const auto add = [&added](Entries& entries) { entries.push_back(added); };
    const auto removeAll = [](Entries& entries) { entries.clear(); };
    const struct {
        const char* what;
        std::function<void(const std::string& path)> plant;  // what is at the path before
        std::function<void(Entries&)> change;
        Read expectedRead;
        std::optional<std::string> expectedText;  // the file's text after; nothing: no file
        bool written;                             // whether the file was written again
    } cases[] = {
        {"no file, nothing added", nullptr, nothing, {{}, false}, std::nullopt, false},
        {"no file, one added", nullptr, add, {{}, false}, JournalText({added}), true},
        {"an empty file, nothing added",
         [](const std::string& p) { WriteFileBytes(p, ""); },
         nothing,
         {{}, false},
         "",
         false},
        {"an empty file, one added",
         [](const std::string& p) { WriteFileBytes(p, ""); },
         add,
         {{}, false},
         JournalText({added}),
         true},
        {"a whole journal, unchanged",
         [&whole](const std::string& p) { WriteFileBytes(p, whole); },
         nothing,
         {{kept}, false},
         whole,
         false},
        {"a whole journal, one added",
         [&whole](const std::string& p) { WriteFileBytes(p, whole); },
         add,
         {{kept}, false},
         JournalText({kept, added}),
         true},
        {"a whole journal, emptied",
         [&whole](const std::string& p) { WriteFileBytes(p, whole); },
         removeAll,
         {{kept}, false},
         std::nullopt,
         true},
        {"a journal cut short, nothing added",
         [&whole](const std::string& p) { WriteFileBytes(p, whole.substr(0, whole.size() - 5)); },
         nothing,
         {{}, true},
         std::nullopt,
         true},
        {"garbage, one added",
         [](const std::string& p) { WriteFileBytes(p, "\x7f\0ELF\n\t\\"s); },
         add,
         {{}, true},
         JournalText({added}),
         true},
        {"another version, nothing added",
         [](const std::string& p) { WriteFileBytes(p, "vantrel-display-journal 9\n"); },
         nothing,
         {{}, true},
         std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.File("display-journal");
        fs::file_time_type longAgo{};
        if (c.plant) {
            c.plant(path);
            // NOTE: read back, as the file system keeps the time in its own resolution.
            fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24));
            longAgo = fs::last_write_time(path);
        }
        const std::unique_ptr<Journal> journal = OpenJournal(path);
        ASSERT_NE(journal, nullptr);
        Read read;
        journal->Update([&](Entries& entries, bool unreadable) {
            read = {entries, unreadable};
            c.change(entries);
        });
        EXPECT_EQ(read.entries, c.expectedRead.entries);
        EXPECT_EQ(read.unreadable, c.expectedRead.unreadable);
        if (c.expectedText) {
            ASSERT_EQ(WhatIsAt(path), Left::File);
            EXPECT_EQ(ReadFileBytes(path), *c.expectedText);
            if (c.plant) {
                EXPECT_EQ(fs::last_write_time(path) != longAgo, c.written);
            }
        } else {
            EXPECT_EQ(WhatIsAt(path), Left::Nothing);
        }
        // What was written reads back as what the change left.
        const Read again = ReadJournal(*journal);
        EXPECT_FALSE(again.unreadable);
        if (c.expectedText && !c.expectedText->empty()) {
            EXPECT_EQ(again.entries, *ParseJournal(*c.expectedText));
        }
    }
}

TEST_F(JournalFile, TheFolderIsMadeAndAFailedUpdateLeavesTheFileAsItWas) {
    const std::unique_ptr<Journal> journal = OpenJournal(m_path);
    journal->Update([](Entries& entries, bool) { entries.push_back(Entry(5, "DP-2")); });
    const std::string before = ReadFileBytes(m_path);
#ifndef _WIN32
    struct stat folder {};
    ASSERT_EQ(stat(m_dir.File("state").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u) << "the folder is the user's alone";
    struct stat lock {};
    ASSERT_EQ(lstat((m_path + ".lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0600u);
#endif

    const struct {
        const char* what;
        std::function<void(Entries&)> change;
    } cases[] = {
        {"the change throws",
         [](Entries& entries) {
             entries.clear();
             throw std::runtime_error("the change failed");
         }},
        {"too many entries", [](Entries& entries) { entries.assign(MaxJournalEntries + 1, Entry(5, "DP-2")); }},
        {"a field too long",
         [](Entries& entries) { entries.push_back(Entry(6, std::string(MaxJournalField + 1, 'o'))); }},
        {"an owner of 0", [](Entries& entries) { entries.push_back(Entry(0, "DP-3")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_ANY_THROW(journal->Update([&c](Entries& entries, bool) { c.change(entries); }));
        EXPECT_EQ(ReadFileBytes(m_path), before);
    }
    // The lock was let go each time: the next update goes through.
    journal->Update([](Entries& entries, bool) { entries.clear(); });
    EXPECT_EQ(WhatIsAt(m_path), Left::Nothing);
}

TEST_F(JournalFile, AFolderAtThePathIsRefusedAndStays) {
    fs::create_directories(m_path);
    const std::unique_ptr<Journal> journal = OpenJournal(m_path);
    bool changed = false;
    EXPECT_THROW(journal->Update([&changed](Entries&, bool) { changed = true; }), std::system_error);
    EXPECT_FALSE(changed);
    EXPECT_EQ(WhatIsAt(m_path), Left::Folder);
}

// NOTE: on Linux only: under Wine the standard library of MinGW makes no links, and the links Wine's own call
// makes are not shown to the program as links.
#ifndef _WIN32
TEST_F(JournalFile, ALinkIsNeverFollowed) {
    // Another file holding a whole journal: a link at the path must neither be read nor written through.
    const std::string other = m_dir.File("other");
    const std::string otherText = JournalText({Entry(77, "DP-9")});
    const struct {
        const char* what;
        bool addOne;
        bool expectFile;
    } cases[] = {
        {"nothing added: the link goes", false, false},
        {"one added: a file of ours takes the link's place", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(other, otherText);
        fs::create_directories(m_dir.File("state"));
        fs::create_symlink(other, m_path);
        const std::unique_ptr<Journal> journal = OpenJournal(m_path);
        Read read;
        journal->Update([&](Entries& entries, bool unreadable) {
            read = {entries, unreadable};
            if (c.addOne) {
                entries.push_back(Entry(3, "DP-1"));
            }
        });
        EXPECT_TRUE(read.unreadable);
        EXPECT_TRUE(read.entries.empty());
        EXPECT_EQ(ReadFileBytes(other), otherText);
        const fs::file_status status = fs::symlink_status(m_path);
        EXPECT_EQ(status.type(), c.expectFile ? fs::file_type::regular : fs::file_type::not_found);
        if (c.expectFile) {
            EXPECT_EQ(ReadFileBytes(m_path), JournalText({Entry(3, "DP-1")}));
            fs::remove(m_path);
        }
    }

    // A link at the lock's path: the update is refused, and the link's target stays as it was.
    fs::remove(m_path + ".lock");
    fs::create_symlink(other, m_path + ".lock");
    const std::unique_ptr<Journal> journal = OpenJournal(m_path);
    EXPECT_THROW(journal->Update([](Entries& entries, bool) { entries.push_back(Entry(3, "DP-1")); }),
                 std::system_error);
    EXPECT_EQ(ReadFileBytes(other), otherText);
    EXPECT_EQ(WhatIsAt(m_path), Left::Nothing);
}
#endif

TEST_F(JournalFile, TwoProcessesAtOnceLoseNoEntry) {
    constexpr int kRounds = 150;
    constexpr int kKeep = 20;
    Writer first({m_path, "first", std::to_string(kRounds), std::to_string(kKeep)});
    Writer second({m_path, "second", std::to_string(kRounds), std::to_string(kKeep)});
    const JournalOwner firstOwner{first.Pid(), 0};
    const JournalOwner secondOwner{second.Pid(), 0};
    ASSERT_EQ(first.Wait(), 0);
    ASSERT_EQ(second.Wait(), 0);

    const std::unique_ptr<Journal> journal = OpenJournal(m_path);
    const Read read = ReadJournal(*journal);
    ASSERT_FALSE(read.unreadable);
    std::set<std::string> outputs;
    for (const JournalEntry& entry : read.entries) {
        outputs.insert(entry.Output);
        EXPECT_EQ(entry.Owner.Pid, entry.Output.starts_with("first") ? firstOwner.Pid : secondOwner.Pid)
            << entry.Output;
        EXPECT_NE(entry.Owner.StartTime, 0u) << "the system tells each process's start";
        EXPECT_FALSE(journal->Alive(entry.Owner)) << "the writers have ended";
    }
    std::set<std::string> expected;
    for (int round = kRounds - kKeep; round < kRounds; ++round) {
        expected.insert("first-" + std::to_string(round) + "-b");
        expected.insert("second-" + std::to_string(round) + "-b");
    }
    EXPECT_EQ(outputs, expected);
    EXPECT_EQ(read.entries.size(), expected.size()) << "no entry twice";
}

// The owner that a held writer wrote for itself, once its entry is there.
std::optional<JournalOwner> OwnerOf(Journal& journal, const std::string& output) {
    // A bound against a writer that never gets there, not a measure of time.
    for (int attempt = 0; attempt < 3000; ++attempt) {
        for (const JournalEntry& entry : ReadJournal(journal).entries) {
            if (entry.Output == output) {
                return entry.Owner;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

TEST_F(JournalFile, AnOwnerIsAliveOnlyWhileItsOwnProcessRuns) {
    const std::unique_ptr<Journal> journal = OpenJournal(m_path);
    const JournalOwner self = journal->Self();
    ASSERT_GT(self.Pid, 0);
    ASSERT_NE(self.StartTime, 0u);
    EXPECT_EQ(journal->Self(), self) << "the same owner each time";

    Writer held({m_path, "held", "hold"});
    const std::optional<JournalOwner> heldOwner = OwnerOf(*journal, "held");
    ASSERT_TRUE(heldOwner.has_value()) << "the held writer never wrote its entry";
    EXPECT_EQ(heldOwner->Pid, held.Pid());
    const bool heldWhileRunning = journal->Alive(*heldOwner);
    held.Kill();

    const struct {
        const char* what;
        JournalOwner owner;
        bool alive;
    } cases[] = {
        {"this process", self, true},
        {"this process's id with a later start", {self.Pid, self.StartTime + 1}, false},
        {"this process's id with an earlier start", {self.Pid, self.StartTime - 1}, false},
        {"a child that has been killed", *heldOwner, false},
        {"no id", {0, self.StartTime}, false},
        {"a negative id", {-self.Pid, self.StartTime}, false},
        {"an id beyond the system's", {int64_t{1} << 40, self.StartTime}, false},
    };
    EXPECT_TRUE(heldWhileRunning) << "the child, while it ran";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(journal->Alive(c.owner), c.alive);
    }
}

#ifndef _WIN32
// The start time of a process as /proc/PID/stat shows it (field 22, after the command's last parenthesis).
uint64_t StartTimeInProc(pid_t pid) {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    std::string_view rest(stat);
    rest.remove_prefix(rest.rfind(')') + 2);
    for (int field = 3; field < 22; ++field) {
        rest.remove_prefix(rest.find(' ') + 1);
    }
    return std::stoull(std::string(rest.substr(0, rest.find(' '))));
}

// The state of a process as /proc/PID/stat shows it (field 3).
char StateInProc(pid_t pid) {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    return stat.at(stat.rfind(')') + 2);
}

TEST_F(JournalFile, AnEndedChildNotYetCollectedIsNotAlive) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    // Until it is collected, the ended child stays in /proc as a zombie, its start time still shown.
    bool zombie = false;
    for (int attempt = 0; attempt < 3000 && !zombie; ++attempt) {
        zombie = StateInProc(child) == 'Z';
        if (!zombie) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(zombie);
    const std::unique_ptr<Journal> journal = OpenJournal(m_path);
    EXPECT_FALSE(journal->Alive({child, StartTimeInProc(child)}));
    waitpid(child, nullptr, 0);
}

TEST_F(JournalFile, AProcessOfAnotherUserIsNotAlive) {
    // As root, a child that becomes the user nobody; as anyone else, the first process, which is root's.
    pid_t other = 1;
    pid_t child = 0;
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) {
                _exit(1);
            }
            pause();
            _exit(0);
        }
        other = child;
        // Until the child has become nobody, its real user is still root.
        for (int attempt = 0; attempt < 3000; ++attempt) {
            const std::string status = ReadFileBytes("/proc/" + std::to_string(child) + "/status");
            if (status.find("\nUid:\t" + std::to_string(uid) + "\t") != std::string::npos) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    } else {
        struct stat st {};
        ASSERT_EQ(stat("/proc/1", &st), 0);
        if (st.st_uid == geteuid()) {
            GTEST_SKIP() << "the first process is this user's, and no other user's process can be had";
        }
    }
    const JournalOwner owner{other, StartTimeInProc(other)};
    const std::unique_ptr<Journal> journal = OpenJournal(m_path);
    EXPECT_FALSE(journal->Alive(owner));
    // The same parsing sees this process alive: only the user makes the difference.
    EXPECT_TRUE(journal->Alive({getpid(), StartTimeInProc(getpid())}));
    if (child != 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}
#endif

#ifdef _WIN32
TEST(JournalPath, TheFileIsBesideTheSettings) {
    EXPECT_EQ(JournalPath(), FilesDirectory() + "display-journal");
}
#else
// Sets an environment variable for the life of the object (unset for nullptr), then puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        value == nullptr ? unsetenv(name) : setenv(name, value, 1);
    }
    ~ScopedEnvironment() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(JournalPath, TheFileIsInTheUsersStateFolder) {
    const struct {
        const char* state;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/x/state", "/home/u", "/x/state/vantrel/display-journal"},
        {"/x/state/", "/home/u", "/x/state/vantrel/display-journal"},
        {nullptr, "/home/u", "/home/u/.local/state/vantrel/display-journal"},
        {"", "/home/u/", "/home/u/.local/state/vantrel/display-journal"},
        {"relative/state", "/home/u", "/home/u/.local/state/vantrel/display-journal"},
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state ? c.state : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        const ScopedEnvironment state("XDG_STATE_HOME", c.state);
        const ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(JournalPath(), c.expected);
        // Without a folder there is no journal: none is opened.
        EXPECT_EQ(OpenJournal() == nullptr, c.expected.empty());
    }
}
#endif

}  // namespace
