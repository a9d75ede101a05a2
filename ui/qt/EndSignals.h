#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a call on the event loop, so that the program can end as Exit ends
// it (the display back at its default rate) instead of dying where it stands. The signal handler only writes
// the signal's number into a pipe; the event loop reads it and calls `onEnd` with it. Once one has arrived,
// the signals' earlier action is back (normally the default), so that a second one ends a program that no
// longer answers. A signal that was ignored at start stays ignored. One object at a time; it restores the
// earlier actions when it goes.
class EndSignals : public QObject {
    Q_OBJECT

public:
    // Catches the signals from now on, before any application object exists: one that arrives meanwhile waits
    // in the pipe and reaches the first EndSignals object as soon as the event loop runs. Returns false when
    // the pipe or a handler could not be set up. Calling it again changes nothing.
    static bool CatchFromNow();

    explicit EndSignals(std::function<void(int)> onEnd, QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // False when the pipe or a handler could not be set up; the signals then keep their default action.
    bool Installed() const { return m_installed; }

private:
    void Arrived();

    std::function<void(int)> m_onEnd;
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};
