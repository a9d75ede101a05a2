// A second program of the same user at the journal, for its tests.
//
//   JournalWriter PATH TAG ROUNDS KEEP   each round adds two entries and removes one of them, and removes the
//                                        kept one of KEEP rounds before: the last KEEP rounds' entries are left
//   JournalWriter PATH TAG hold          adds one entry, then runs until it is killed
//
// Every entry is this process's own, with output ids "TAG-<round>-a" and "TAG-<round>-b" ("TAG" when held).
// Exits with 0 when every update went through, 1 when one failed, 2 for wrong arguments.

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/Journal.h"
#include "platform/os/Journal.h"

namespace {

JournalEntry Entry(const JournalOwner& owner, const std::string& output) {
    return JournalEntry{owner, output, "writer", {1920, 1080, 143998, 32, "144"}, {1920, 1080, 60000, 32, "60"}};
}

void Add(Journal& journal, const JournalEntry& entry) {
    journal.Update([&entry](std::vector<JournalEntry>& entries, bool) { entries.push_back(entry); });
}

void Remove(Journal& journal, const std::string& output) {
    journal.Update([&output](std::vector<JournalEntry>& entries, bool) {
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&output](const JournalEntry& entry) { return entry.Output == output; }),
                      entries.end());
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::cerr << "usage: JournalWriter PATH TAG ROUNDS KEEP | PATH TAG hold\n";
        return 2;
    }
    try {
        const std::unique_ptr<Journal> journal = OpenJournal(argv[1]);
        const JournalOwner self = journal->Self();
        const std::string tag = argv[2];
        if (argc == 4 && std::string(argv[3]) == "hold") {
            Add(*journal, Entry(self, tag));
            for (;;) {
#ifdef _WIN32
                Sleep(INFINITE);
#else
                pause();
#endif
            }
        }
        const int rounds = argc == 5 ? std::atoi(argv[3]) : 0;
        const int keep = argc == 5 ? std::atoi(argv[4]) : 0;
        if (rounds <= 0 || keep <= 0) {
            std::cerr << "JournalWriter: ROUNDS and KEEP are counts above 0\n";
            return 2;
        }
        for (int round = 0; round < rounds; ++round) {
            const std::string stem = tag + "-" + std::to_string(round);
            Add(*journal, Entry(self, stem + "-a"));
            Add(*journal, Entry(self, stem + "-b"));
            Remove(*journal, stem + "-a");
            if (round >= keep) {
                Remove(*journal, tag + "-" + std::to_string(round - keep) + "-b");
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "JournalWriter: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
