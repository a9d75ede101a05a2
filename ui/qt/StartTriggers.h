#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/ExecOpenWatch.h"
#include "platform/os/NewWindowWatch.h"
#include "platform/os/ProcessEndWatch.h"
#include "platform/os/ProcessTable.h"

class QSocketNotifier;
class QTimer;

// The events that tell of a program's start before the next tick: a new top-level window of another process,
// and the opening of the executable of a profile's program seen before. Each asks for a look at the processes
// now (`look`, on the UI thread): a new window's processes alone, an executable's opening every process (its
// process is not known), told by an empty list. A burst of events asks once: the looks are coalesced into
// single-shot timers. Nothing runs while no event arrives.
class StartTriggers : public QObject {
    Q_OBJECT

public:
    // Watches new windows on the X server of $DISPLAY (when one is reachable) and the executables kept in the
    // file at `storePath`.
    StartTriggers(std::function<void(const std::vector<ProcessId>&)> look, const std::string& storePath,
                  QObject* parent = nullptr);
    ~StartTriggers() override;

    // The processes of the profile in force: their executables are kept and watched from now on, and written
    // to the file soon after.
    void Seen(const std::vector<ProcessId>& pids);

    // Whether each watch could be had.
    bool WatchesWindows() const { return m_windows != nullptr; }
    bool WatchesExecutables() const { return m_executables != nullptr; }

private:
    void WindowNews();
    void ExecutableNews();

    std::function<void(const std::vector<ProcessId>&)> m_look;
    std::vector<ProcessId> m_newWindows;  // the processes of the new windows not yet looked at
    std::unique_ptr<NewWindowWatch> m_windows;
    std::unique_ptr<ExecOpenWatch> m_executables;
    QSocketNotifier* m_windowNotifier = nullptr;
    QSocketNotifier* m_executableNotifier = nullptr;
    // A window is opened by a process that runs its program already: one look, as soon as the loop is free.
    QTimer* m_now = nullptr;
    // An executable is opened while the system starts it, before the process shows its new names; so looks
    // follow soon after, again in case the start had not got that far, and once more a little later for a slow
    // start (Wine's loader names the process after it has opened the .exe).
    QTimer* m_soon = nullptr;
    QTimer* m_again = nullptr;
    QTimer* m_later = nullptr;
    // The kept paths are written a while after they change, not in the tick that switched the rate: the write
    // waits for the disk, and the program's end must not wait behind it.
    QTimer* m_save = nullptr;
};

// The process-end watch as the application layer is given it: each watch names the processes of the profile in
// force, which `seen` hears of (the start triggers keep their executables); everything else is the system's
// watch's.
class SeenProcessesWatch final : public ProcessEndWatch {
public:
    SeenProcessesWatch(ProcessEndWatch& watch, std::function<void(const std::vector<ProcessId>&)> seen)
        : m_watch(watch), m_seen(std::move(seen)) {}

    void Watch(const std::vector<ProcessId>& pids) override {
        m_watch.Watch(pids);
        m_seen(pids);
    }
    int EventDescriptor() const override { return m_watch.EventDescriptor(); }
    void PostTo(void* window, unsigned message) override { m_watch.PostTo(window, message); }
    bool TakeEnded() override { return m_watch.TakeEnded(); }

private:
    ProcessEndWatch& m_watch;
    std::function<void(const std::vector<ProcessId>&)> m_seen;
};
