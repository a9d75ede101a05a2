#pragma once

#include <memory>
#include <string>
#include <vector>

// The single-instance rule: processes started from the same executable path by the same user share one
// channel; the first holds it, every later one hands its arguments to it and ends. Either end talks only to a
// process of its own user (Linux: a local socket in a directory only that user can reach, its peer checked;
// Windows: a mutex in the session's namespace and a message-only window that nothing from outside closes).
//
// What arrives is told through the front end's event loop: on Linux EventDescriptor() turns readable, on
// Windows the message given to PostTo is posted; the front end then calls TakeArrived, which does the work.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;

    // Returns true when this process is the only instance and now holds the channel (or, when no private
    // place for it can be had, runs without one). Returns false when another instance runs, after handing
    // `arguments` to it (it then brings itself to the front); a hand-over that no instance took in a few
    // seconds is given up. Later calls return true without doing anything.
    virtual bool Check(const std::vector<std::string>& arguments) = 0;

    // Linux: a descriptor that turns readable when something arrived on the channel (connections, bytes, a
    // connection's idle time running out); it stays the same for the object's life. -1 before Check has made
    // the channel, and always on Windows.
    virtual int EventDescriptor() const { return -1; }
    // Windows: posts `message` (wParam and lParam 0) to the window `window` (an HWND) whenever a hand-over has
    // come. Ignored on Linux.
    virtual void PostTo(void* window, unsigned message) {
        (void)window;
        (void)message;
    }

    // Takes what arrived without waiting: accepts and checks connections, reads their bytes, drops the idle
    // and the malformed ones, acknowledges whole messages. Returns the arguments of every hand-over completed
    // since the last call, oldest first (none, when nothing was complete).
    virtual std::vector<std::vector<std::string>> TakeArrived() = 0;
};

// Opens the channel of `executablePath` (by default the running executable's). Nothing is asked of the system
// before Check.
std::unique_ptr<SingleInstance> OpenSingleInstance(const std::string& executablePath = {});
