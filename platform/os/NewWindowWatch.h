#pragma once

#include <memory>
#include <vector>

#include "platform/os/ProcessTable.h"

// The watch for new top-level windows of other processes: a game opens its window at once, well before the
// next look at the processes. Each window is told once, with the process that owns it. Nothing wakes the
// program while no window is created.
class NewWindowWatch {
public:
    virtual ~NewWindowWatch() = default;

    // Linux: the descriptor of the watch's own display connection, to watch for reading; -1 once the connection
    // has failed (stop watching it then). Windows: -1 always (the news comes as a window message).
    virtual int Descriptor() const = 0;
    // Takes what has arrived. Returns the processes that showed a new top-level window since the last call, each
    // once, never this program's own.
    virtual std::vector<ProcessId> TakeNews() = 0;
};

#ifdef _WIN32
// Hooks the creation and showing of top-level windows (WinEvents, out of context: the news comes through this
// thread's message loop). When news waits, `message` is posted to `window` once, until TakeNews. Returns
// nullptr when the hook cannot be set; one watch at a time.
std::unique_ptr<NewWindowWatch> OpenNewWindowWatch(void* window, unsigned message);
#else
// Opens a display connection of its own to the X server of $DISPLAY (Xwayland too) and watches the root window
// for new children and their _NET_WM_PID. Returns nullptr when no X server can be reached.
std::unique_ptr<NewWindowWatch> OpenNewWindowWatch();
#endif
