#pragma once

#include <algorithm>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/Journal.h"
#include "platform/os/Journal.h"

// A journal held in memory, for the tests of what the program does with it. An update works as the file's
// does: the change edits a copy that is kept only when the change returns, an unchanged list is not written,
// and a list that would not read back is refused.
//
//   FakeJournal journal;
//   journal.Entries = {entry};          // what the file holds
//   journal.Unreadable = true;          // the file holds no journal of ours: the next update gets an empty list
//   journal.AliveOwners = {owner};      // the processes that still run, besides Self()
//   journal.Fails = true;               // every update throws, as when the file cannot be locked or written
//   ... journal.Updates == 2, journal.Writes == 1
class FakeJournal : public Journal {
public:
    std::vector<JournalEntry> Entries;
    bool Unreadable = false;
    std::vector<JournalOwner> AliveOwners;
    JournalOwner SelfOwner{4242, 1000};
    bool Fails = false;
    int Updates = 0;  // the calls of Update, failed ones too
    int Writes = 0;   // the updates that changed what is kept

    void Update(const std::function<void(std::vector<JournalEntry>& entries, bool unreadable)>& change) override {
        ++Updates;
        if (Fails) {
            throw std::system_error(std::make_error_code(std::errc::permission_denied));
        }
        std::vector<JournalEntry> entries = Unreadable ? std::vector<JournalEntry>() : Entries;
        change(entries, Unreadable);
        if (!Unreadable && entries == Entries) {
            return;
        }
        const bool fit =
            entries.size() <= MaxJournalEntries &&
            std::all_of(entries.begin(), entries.end(), [](const JournalEntry& e) { return JournalEntryFits(e); });
        if (!fit) {
            throw std::system_error(std::make_error_code(std::errc::invalid_argument));
        }
        Entries = std::move(entries);
        Unreadable = false;
        ++Writes;
    }

    JournalOwner Self() override { return SelfOwner; }

    bool Alive(const JournalOwner& owner) override {
        return owner == SelfOwner || std::find(AliveOwners.begin(), AliveOwners.end(), owner) != AliveOwners.end();
    }
};
