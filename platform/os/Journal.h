#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Journal.h"

// The journal's file, shared by every program of this user: each change is a read, an edit and an atomic
// replacement (a temporary file in the same folder, flushed, renamed) under a lock that they all take, so that
// none loses another's entry.
class Journal {
public:
    virtual ~Journal() = default;

    // Reads the entries, lets `change` edit them, and writes them back as one step while the lock is held; with
    // no entry left the file is removed, and an unchanged list is not written. `unreadable` tells `change` that
    // the file held no journal of ours (ParseJournal refused it, or a link stands at the path, which is never
    // followed): the list it gets is then empty and the file is replaced or removed (a link itself, never its
    // target). Throws std::system_error carrying the system's error when the folder cannot be made or is not
    // the user's alone, or the file cannot be locked, read or written; and std::system_error (invalid argument)
    // when `change` leaves a list that would not read back (JournalEntryFits, MaxJournalEntries). The file is
    // then as it was, as it is when `change` throws.
    virtual void Update(const std::function<void(std::vector<JournalEntry>& entries, bool unreadable)>& change) = 0;

    // This process as the owner of the entries it writes; its start time is 0 when the system does not tell it.
    virtual JournalOwner Self() = 0;

    // True while the process that wrote entries as `owner` runs: the same id and the same start time. False for
    // one that has ended (also while its parent has not collected it), one of another user, or an id the system
    // cannot have. Never fails.
    virtual bool Alive(const JournalOwner& owner) = 0;
};

// The journal's path: on Linux "display-journal" in the per-user state folder ($XDG_STATE_HOME/vantrel/, or
// ~/.local/state/vantrel/); on Windows in the folder of the settings. Empty when no such folder is known.
std::string JournalPath();

// The journal at `path` (JournalPath() when empty); none when no path is known. The lock that every program
// takes is the file "<path>.lock" beside it, created owner-only and kept.
std::unique_ptr<Journal> OpenJournal(const std::string& path = {});
