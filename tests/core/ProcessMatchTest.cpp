/*
 * Checks how a program name is matched against the entries of a process list, first through the
 * free functions and then through ProcessSnapshot. One table of cases drives both, so the
 * snapshot's lookup cannot drift from the plain rule. The later tests fill a snapshot repeatedly,
 * by Assign or by Refresh from a fake table, and check that each fill replaces the previous one
 * and that process ids stay tied to their names.
 */
#include "core/ProcessMatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/FakeProcessTable.h"

namespace {

// Backslash, slash and colon all delimit, whatever the platform, and may be mixed in one entry. An
// entry that ends in a delimiter has an empty file-name part.
TEST(ProcessMatch, FileNamePartFollowsTheLastDelimiter) {
    const struct {
        std::string entry;
        std::string expected;
    } cases[] = {
        {"C:\\Games\\GAME.EXE", "GAME.EXE"},
        {"/usr/bin/game.exe", "game.exe"},
        {"C:game.exe", "game.exe"},
        {"game.exe", "game.exe"},
        {"Z:\\Games/sub\\y.exe", "y.exe"},
        {"/usr/bin/", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("entry: " + c.entry);
        EXPECT_EQ(ExeFileNamePart(c.entry), c.expected);
    }
}

struct MatchCase {
    std::string entry;
    std::string name;
    bool expected;
};

// Case folding covers the letters A to Z alone, so bytes from 0x80 up must be equal. An empty name
// matches nothing, not even an empty entry or an empty file-name part.
const MatchCase kMatchCases[] = {
    {"C:\\Games\\GAME.EXE", "game.exe", true},
    {"Z:\\Games\\game.exe", "game.exe", true},
    {"/usr/bin/game.exe", "game.exe", true},
    {"game.exe", "GAME.EXE", true},
    {"C:\\Games\\GAME.EXE", "c:\\games\\game.exe", true},  // whole entry
    {"/usr/bin/game.exe", "/usr/bin/game.exe", true},
    {"/usr/bin/game.exe", "bin/game.exe", false},  // neither the file-name part nor the whole entry
    {"C:\\Games\\GAME.EXE", "Games\\GAME.EXE", false},
    {"game.exe", "game", false},
    {"game.exe.bak", "game.exe", false},
    {"mygame.exe", "game.exe", false},
    {"game.exe ", "game.exe", false},
    {"\xC9.exe", "\xE9.exe", false},          // Latin-1 capital and small E acute
    {"\xC3\x89.exe", "\xC3\xA9.exe", false},  // UTF-8 capital and small E acute
    {"\xE9.EXE", "\xE9.exe", true},
    {"a[b.exe", "a{b.exe", false},  // 0x5B and 0x7B differ by the case bit but are no letters
    {"@x.exe", "`x.exe", false},
    {"", "", false},
    {"/usr/bin/", "", false},
    {"game.exe", "", false},
};

TEST(ProcessMatch, EntryMatchesByFileNamePartOrWholeEntry) {
    for (const MatchCase& c : kMatchCases) {
        SCOPED_TRACE("entry: " + c.entry + ", name: " + c.name);
        EXPECT_EQ(ProcessEntryMatches(c.entry, c.name), c.expected);
    }
}

TEST(ProcessMatch, SnapshotLookupAgreesWithTheRule) {
    for (const MatchCase& c : kMatchCases) {
        SCOPED_TRACE("entry: " + c.entry + ", name: " + c.name);
        ProcessSnapshot snapshot;
        // The entry under test sits between two others that no case names, so a match can come
        // only from c.entry, and it has to be found away from both ends of the list.
        snapshot.Assign({"/sbin/init", c.entry, "C:\\Windows\\explorer.exe"});
        EXPECT_EQ(snapshot.IsProcessRunning(c.name), c.expected);
    }
}

TEST(ProcessMatch, SnapshotHoldsOnlyTheLatestNames) {
    ProcessSnapshot snapshot;
    std::vector<std::string> many;
    for (int i = 0; i < 200; ++i) {
        many.push_back("/opt/app/long-program-name-" + std::to_string(i) + ".exe");
    }
    // Names at both ends and in the middle are looked up, and number 200 is one past the last that
    // was added.
    snapshot.Assign(many);
    EXPECT_TRUE(snapshot.IsProcessRunning("LONG-PROGRAM-NAME-0.EXE"));
    EXPECT_TRUE(snapshot.IsProcessRunning("long-program-name-199.exe"));
    EXPECT_TRUE(snapshot.IsProcessRunning("/opt/app/long-program-name-57.exe"));
    EXPECT_FALSE(snapshot.IsProcessRunning("long-program-name-200.exe"));

    // Going from 200 names to one shows that nothing of the longer list can still be found.
    snapshot.Assign({"c.exe"});
    EXPECT_TRUE(snapshot.IsProcessRunning("C.EXE"));
    EXPECT_FALSE(snapshot.IsProcessRunning("long-program-name-0.exe"));

    snapshot.Assign({});
    EXPECT_FALSE(snapshot.IsProcessRunning("c.exe"));
}

TEST(ProcessMatch, RefreshFollowsTheTableAndKeepsEachNamesProcesses) {
    FakeProcessTable table;
    table.Processes = {{7, "C:\\Games\\GAME.EXE"}, {9, "/usr/bin/bash"}, {12, "/opt/game.exe"}, {12, "game.exe"}};
    ProcessSnapshot snapshot;
    snapshot.Refresh(table);
    EXPECT_EQ(table.SnapshotCount, 1);
    EXPECT_TRUE(snapshot.IsProcessRunning("game.exe"));
    EXPECT_TRUE(snapshot.IsProcessRunning("bash"));
    // Process 12 is listed twice and both of its entries match by file name, yet its id may appear
    // once.
    EXPECT_EQ(snapshot.ProcessesOf("Game.Exe"), (std::vector<ProcessId>{7, 12})) << "each process once, ascending";
    // A name with a path has to equal the whole entry, which leaves out process 12.
    EXPECT_EQ(snapshot.ProcessesOf("c:\\games\\game.exe"), (std::vector<ProcessId>{7}));
    EXPECT_TRUE(snapshot.ProcessesOf("notepad.exe").empty());

    // Process 12 loses one of its two names: it still counts under the other.
    table.Processes = {{7, "C:\\Games\\GAME.EXE"}, {9, "/usr/bin/bash"}, {12, "game.exe"}};
    snapshot.Refresh(table);
    EXPECT_EQ(snapshot.ProcessesOf("game.exe"), (std::vector<ProcessId>{7, 12}));
    EXPECT_FALSE(snapshot.IsProcessRunning("/opt/game.exe"));

    table.Processes = {{9, "/usr/bin/bash"}};
    snapshot.Refresh(table);
    // Three calls of Refresh have read the table three times: one snapshot each, and none for the
    // lookups in between.
    EXPECT_EQ(table.SnapshotCount, 3);
    EXPECT_FALSE(snapshot.IsProcessRunning("game.exe"));
    EXPECT_TRUE(snapshot.ProcessesOf("game.exe").empty());
    EXPECT_EQ(snapshot.ProcessesOf("BASH"), (std::vector<ProcessId>{9}));
}

}  // namespace
