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
    // the file held no journal of ours (ParseJournal refused it): the list it gets is then empty and the file is
    // replaced or removed. Throws std::system_error carrying the system's error when the folder cannot be made
    // or the file cannot be locked, read or written; the file is then as it was.
    virtual void Update(const std::function<void(std::vector<JournalEntry>& entries, bool unreadable)>& change) = 0;

    // This process as the owner of the entries it writes.
    virtual JournalOwner Self() = 0;

    // True while the process that wrote entries as `owner` runs: the same id and the same start time.
    virtual bool Alive(const JournalOwner& owner) = 0;
};

// The journal's path: on Linux "display-journal" in the per-user state folder ($XDG_STATE_HOME/vantrel/, or
// ~/.local/state/vantrel/); on Windows in the folder of the settings. Empty when no such folder is known.
std::string JournalPath();

// The journal at `path` (JournalPath() when empty).
std::unique_ptr<Journal> OpenJournal(const std::string& path = {});
