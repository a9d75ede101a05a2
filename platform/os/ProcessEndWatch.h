#pragma once

#include <memory>
#include <vector>

#include "platform/os/ProcessTable.h"

// Watches processes end without polling (Linux: a pidfd per process, gathered in one epoll descriptor;
// Windows: a thread-pool wait on each process handle). The end is told through the front end's event loop: on
// Linux EventDescriptor() turns readable, on Windows the message given to PostTo is posted, modal loops
// included; the front end then calls TakeEnded.
class ProcessEndWatch {
public:
    virtual ~ProcessEndWatch() = default;

    // Watches `pids` in place of the processes watched before; an empty list ends the watch. A process that has
    // ended already counts as ended; one that cannot be watched (another user's, a kernel without pidfds) is
    // not watched.
    virtual void Watch(const std::vector<ProcessId>& pids) = 0;

    // Linux: a descriptor that turns readable when a watched process has ended; the same for the object's
    // life. -1 on Windows, or when the system gives none (then nothing is ever told).
    virtual int EventDescriptor() const { return -1; }
    // Windows: posts `message` to the window `window` (an HWND) when a watched process has ended. Ignored on
    // Linux.
    virtual void PostTo(void* window, unsigned message) {
        (void)window;
        (void)message;
    }

    // Takes the ends that arrived, without waiting. Returns true once per Watch, when the last watched process
    // has ended (or each had ended before the watch); a notice of an earlier watch changes nothing.
    virtual bool TakeEnded() = 0;
};

// Opens the platform's process-end watch, watching nothing.
std::unique_ptr<ProcessEndWatch> OpenProcessEndWatch();
