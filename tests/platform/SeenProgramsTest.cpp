// The kept executables of profiles' programs (the bounded reader, the list's order and bounds, where the file
// lives) and the watch on their opening, with real processes and real files.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/ExecOpenWatch.h"
#include "platform/os/SeenPrograms.h"
#include "tests/support/RealProcess.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using vantrel_test::RealProcess;
using vantrel_test::TempDir;

namespace {

using Paths = std::vector<std::string>;

TEST(SeenPrograms, TheReaderKeepsOnlyPathsThatCanBeWatched) {
    // The slash and MaxSeenProgramPath - 1 letters make exactly MaxSeenProgramPath bytes, the
    // longest path still kept; the last case adds one letter to go past it.
    const std::string longest = "/" + std::string(MaxSeenProgramPath - 1, 'p');
    // The NUL case passes its length, 8, because a string built from the bare literal would end at
    // the NUL and hold only "/a".
    const struct {
        std::string bytes;
        Paths expected;
    } cases[] = {
        {"", {}},
        {"/usr/bin/game\n/opt/Game.exe\n", {"/usr/bin/game", "/opt/Game.exe"}},
        {"/usr/bin/game", {"/usr/bin/game"}},                     // no line end after the last
        {"/a\r\n/b\r\n", {"/a", "/b"}},                           // written on Windows
        {"relative\n\n/ok\n/ok\n", {"/ok"}},                      // not absolute, empty, repeated
        {std::string("/a\0b\n/c\n", 8), {"/c"}},                  // a NUL byte
        {longest + "\n" + longest + "p\n/x\n", {longest, "/x"}},  // one byte past the longest path
    };
    for (const auto& c : cases) {
        // Cut to 40 bytes so that the case with the longest paths does not flood a failure
        // message.
        SCOPED_TRACE(c.bytes.substr(0, 40));
        EXPECT_EQ(ParseSeenPrograms(c.bytes), c.expected);
    }
}

TEST(SeenPrograms, TheReaderStopsAtItsBounds) {
    std::string many;
    // Ten lines more than the list holds. The reader keeps the first ones, which in a saved list
    // are the newest, and drops the tail.
    for (size_t i = 0; i < MaxSeenPrograms + 10; ++i) {
        many += "/game" + std::to_string(i) + "\n";
    }
    const Paths paths = ParseSeenPrograms(many);
    ASSERT_EQ(paths.size(), MaxSeenPrograms);
    EXPECT_EQ(paths.front(), "/game0");
    EXPECT_EQ(paths.back(), "/game" + std::to_string(MaxSeenPrograms - 1));

    // Past the bytes it reads, nothing counts, however the file goes on.
    const std::string padded = std::string(MaxSeenProgramsFile, '\n') + "/late\n";
    EXPECT_EQ(ParseSeenPrograms(padded), Paths{});
}

TEST(SeenPrograms, TheNewestComesFirstAndTheOldestLeaves) {
    Paths paths;
    // Each new path goes to the front, so the list ends up running from the highest number down to
    // /game0 at the back.
    for (size_t i = 0; i < MaxSeenPrograms; ++i) {
        ASSERT_TRUE(AddSeenProgram(paths, "/game" + std::to_string(i)));
    }
    // False means that the list did not change, here because the path added last is already in
    // front.
    EXPECT_FALSE(AddSeenProgram(paths, "/game" + std::to_string(MaxSeenPrograms - 1)));  // first already
    EXPECT_TRUE(AddSeenProgram(paths, "/game0"));                                        // moves to the front
    EXPECT_EQ(paths.front(), "/game0");
    EXPECT_EQ(paths.size(), MaxSeenPrograms);
    // With /game0 moved to the front, /game1 is at the back. Adding /new to the full list pushes
    // /game1 out and leaves /game2 last.
    EXPECT_TRUE(AddSeenProgram(paths, "/new"));
    EXPECT_EQ(paths.size(), MaxSeenPrograms);
    EXPECT_EQ(paths.front(), "/new");
    EXPECT_EQ(paths.back(), "/game2");  // /game1 was the oldest
    EXPECT_FALSE(AddSeenProgram(paths, "relative"));
    // The file holds one path to a line, so a path with a line feed would read back as "/a" and a
    // stray "b".
    EXPECT_FALSE(AddSeenProgram(paths, "/a\nb"));
    EXPECT_EQ(ParseSeenPrograms(SeenProgramsText(paths)), paths);
}

// Sets an environment variable for the scope; unsets it for nullptr.
class ScopedEnv {
public:
    // The name is kept as a pointer and must outlive the object, as the literals used here do. The
    // old value is copied, because a later setenv may invalidate what getenv returned.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }
    // An empty optional means that the variable was not set before, which differs from set but
    // empty, so it is unset again instead of being set to "".
    ~ScopedEnv() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(SeenPrograms, TheFileLivesInTheStateFolder) {
    // In the table nullptr leaves a variable unset and "" sets it to nothing; for XDG_STATE_HOME
    // both fall back to HOME. With neither variable set the path is empty.
    const struct {
        const char* state;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/s", "/h", "/s/vantrel/seen-programs"},
        {"/s/", "/h", "/s/vantrel/seen-programs"},
        {nullptr, "/h", "/h/.local/state/vantrel/seen-programs"},
        {"", "/h/", "/h/.local/state/vantrel/seen-programs"},
        {"relative", "/h", "/h/.local/state/vantrel/seen-programs"},  // not absolute: ignored
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        ScopedEnv state("XDG_STATE_HOME", c.state);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(SeenProgramsPath(), c.expected);
    }
}

TEST(SeenPrograms, ASaveMakesAPrivateFolderAndReadsBack) {
    TempDir dir;
    const std::string path = dir.File("state/vantrel/seen-programs");
    // Nothing has made the file or its folders yet; loading a missing file gives an empty list,
    // not an error.
    EXPECT_EQ(LoadSeenPrograms(path), Paths{});
    const Paths paths = {"/usr/bin/game", "/opt/Game.exe"};
    SaveSeenPrograms(path, paths);
    EXPECT_EQ(LoadSeenPrograms(path), paths);
    struct stat folder {};
    ASSERT_EQ(stat(dir.File("state/vantrel").c_str(), &folder), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: 0700 gives access
    // to the owner alone.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// True when the watch tells of an opening within `ms` milliseconds.
bool Opened(ExecOpenWatch& watch, int ms) {
    pollfd fd{watch.Descriptor(), POLLIN, 0};
    // The descriptor can turn readable for events that tell of no opening; TakeEvents then returns
    // false and the wait goes on. The bound applies to each wait, not to their sum.
    while (poll(&fd, 1, ms) > 0) {
        if (watch.TakeEvents()) {
            return true;
        }
    }
    return false;
}

class ExecOpenWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy under a unique name, since other processes on the machine may open /bin/sleep
        // itself at any time.
        program = dir.Path() / vantrel_test::UniqueExeName("execwatch");
        fs::copy_file("/bin/sleep", program);
        store = dir.File("state/seen-programs");
        watch = OpenExecOpenWatch(store);
        ASSERT_NE(watch, nullptr);
    }

    // Members are destroyed in reverse order, so the watch goes before the folder it looks at is
    // removed.
    TempDir dir;
    fs::path program;
    std::string store;
    std::unique_ptr<ExecOpenWatch> watch;
};

TEST_F(ExecOpenWatchTest, AProgramSeenIsKeptAndItsNextStartIsTold) {
    {
        // The inner scope ends the first process before the second one starts, so the two starts
        // stay apart.
        RealProcess first = RealProcess::WithArgv0(program.string(), program.string());
        EXPECT_TRUE(watch->Seen({static_cast<ProcessId>(first.pid())}));
        EXPECT_FALSE(watch->Seen({static_cast<ProcessId>(first.pid())}));  // kept already
    }
    EXPECT_EQ(watch->Paths(), Paths{program.string()});
    EXPECT_EQ(LoadSeenPrograms(store), Paths{});  // not written until saved
    EXPECT_TRUE(watch->Save());
    EXPECT_EQ(LoadSeenPrograms(store), Paths{program.string()});
    // The result is ignored: the call only takes pending events, so that the true expected below
    // comes from the second start.
    Opened(*watch, 100);  // what the first start left

    RealProcess second = RealProcess::WithArgv0(program.string(), program.string());
    EXPECT_TRUE(Opened(*watch, 5000));

    // A later start reads the kept paths and watches them at once.
    const std::unique_ptr<ExecOpenWatch> again = OpenExecOpenWatch(store);
    ASSERT_NE(again, nullptr);
    RealProcess third = RealProcess::WithArgv0(program.string(), program.string());
    EXPECT_TRUE(Opened(*again, 5000));
}

TEST_F(ExecOpenWatchTest, OtherFilesInTheFolderTellNothing) {
    {
        RealProcess first = RealProcess::WithArgv0(program.string(), program.string());
        watch->Seen({static_cast<ProcessId>(first.pid())});
    }
    Opened(*watch, 100);
    const fs::path other = dir.Path() / "other";
    // The copy is made in the watched program's own folder, so both writing it and running it
    // cause activity right beside the kept path.
    fs::copy_file("/bin/sleep", other);
    RealProcess unrelated = RealProcess::WithArgv0(other.string(), other.string());
    // A false needs the full wait without news, hence a bound far shorter than the 5000 ms allowed
    // where an opening is expected.
    EXPECT_FALSE(Opened(*watch, 300));
}

TEST_F(ExecOpenWatchTest, AFileReplacedUnderTheKeptPathIsWatchedAgain) {
    {
        RealProcess first = RealProcess::WithArgv0(program.string(), program.string());
        watch->Seen({static_cast<ProcessId>(first.pid())});
    }
    const fs::path temporary = dir.Path() / "update.tmp";
    fs::copy_file("/bin/sleep", temporary);
    // The rename puts a different file, with its own inode, under the same path. A watch tied to
    // the old inode would hear nothing of the next start, so the kept path is what must be
    // followed.
    fs::rename(temporary, program);
    // This has to come before the second start, or the true below could stem from the replacement
    // itself.
    Opened(*watch, 100);  // takes the replacement's news

    RealProcess second = RealProcess::WithArgv0(program.string(), program.string());
    EXPECT_TRUE(Opened(*watch, 5000));
}

TEST_F(ExecOpenWatchTest, AProcessGoneBeforeItIsSeenKeepsNothing) {
    // Declared outside the scope so that the id outlives its process; by the time Seen gets it,
    // there is no running program to take a path from.
    ProcessId gone = 0;
    {
        RealProcess first = RealProcess::WithArgv0(program.string(), program.string());
        gone = static_cast<ProcessId>(first.pid());
    }
    EXPECT_FALSE(watch->Seen({gone}));
    EXPECT_EQ(watch->Paths(), Paths{});
}

}  // namespace
