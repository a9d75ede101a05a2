#pragma once

#include <memory>
#include <string>

#include "core/Journal.h"

// The system's parts of the journal's file, one implementation in linux/ and one in win32/; the steps of an
// update that are the same everywhere are in Journal.cpp.

// An exclusive lock held across processes for as long as the object lives.
class JournalLock {
public:
    virtual ~JournalLock() = default;
};

// Takes the lock named by `lockPath` and waits until no other process holds it: on Linux the file at
// `lockPath`, created (owner only) when missing, never through a link; on Windows a mutex of the user's session
// named after the path, so that no file is left. Throws std::system_error carrying the system's error when the
// lock cannot be had (the file cannot be opened or locked, or is not a regular file of this user).
std::unique_ptr<JournalLock> LockJournal(const std::string& lockPath);

// True when `path` is a symbolic link (on Windows any reparse point), which the journal never follows.
bool IsJournalLink(const std::string& path);

// Removes the file or link at `path` itself (never a link's target); an absent file is no failure. Throws
// std::system_error carrying the system's error when it cannot be removed.
void RemoveJournalFile(const std::string& path);

// This process: its id and its start time as the system counts it (0 when the system does not tell).
JournalOwner CurrentJournalOwner();

// True while a process of this user runs under `owner`'s id with `owner`'s start time.
bool JournalOwnerRuns(const JournalOwner& owner);
