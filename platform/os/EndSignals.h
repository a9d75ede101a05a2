#pragma once

#include <memory>

// Turns SIGTERM, SIGINT and SIGHUP into a notice on the front end's event loop, so that the program can end as
// Exit ends it (the display back at its default rate) instead of dying where it stands. The handler only
// writes the signal's number into a pipe; EventDescriptor() is its reading end, which the event loop watches,
// and TakeArrived reads it. Once one has arrived, the signals' earlier action is back (normally the default),
// so that a second one ends a program that no longer answers. A signal that was ignored at start stays
// ignored. One object at a time reads the signals; it restores the earlier actions when it goes. Linux only:
// Windows tells a session's end through window messages.
class EndSignals {
public:
    virtual ~EndSignals() = default;

    // False when the pipe or a handler could not be set up, or another object reads the signals; the signals
    // then keep their default action, and EventDescriptor() is -1 for a second object.
    virtual bool Installed() const = 0;
    // The pipe's reading end, readable once a signal has arrived; -1 when there is none.
    virtual int EventDescriptor() const = 0;
    // Takes what arrived without waiting: the first signal's number (once; later signals of the same burst are
    // passed over), or 0 when none has come.
    virtual int TakeArrived() = 0;
};

// Catches the signals from now on, before any application object exists: one that arrives meanwhile waits in
// the pipe and reaches the first EndSignals object. Returns false when the pipe or a handler could not be set
// up. Calling it again changes nothing.
bool CatchEndSignalsFromNow();

// Opens the reader of the end signals, catching them from now on when CatchEndSignalsFromNow has not.
std::unique_ptr<EndSignals> OpenEndSignals();
