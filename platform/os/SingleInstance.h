#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/ProcessTable.h"

// The single-instance rule: processes started from the same executable path by the same user share one
// channel; the first holds it, every later one sends it a request (its command line) and takes its answer.
// Either end talks only to a process of its own user (Linux: a local socket in a directory only that user can
// reach, its peer checked; Windows: a mutex in the session's namespace and a message-only window that nothing
// from outside closes, the answer coming back to a message-only window of the asking process).
//
// What arrives is told through the front end's event loop: on Linux EventDescriptor() turns readable, on
// Windows the message given to PostTo is posted; the front end then calls TakeArrived and TakeEnded, which do
// the work.

// What the running instance answers a request: the exit status and the texts for stdout and stderr.
struct InstanceAnswer {
    int32_t Status = 0;
    std::string Out;
    std::string Err;

    bool operator==(const InstanceAnswer&) const = default;
};

// One request as the running instance takes it.
struct InstanceRequest {
    uint64_t Id = 0;                     // its connection's number, unique in the channel's life
    std::vector<std::string> Arguments;  // the command line, without the program's name
    ProcessId Sender = 0;                // the process that sent it (the peer's credentials); 0: unknown
};

// A request sent to the running instance, on the asking side: its answer, and for a launch the connection
// that stays open while the command runs. Letting go of the call closes the connection, which the instance
// takes as the launch's end (as it does the asking process's end, however it ends).
class InstanceCall {
public:
    virtual ~InstanceCall() = default;
    const InstanceAnswer& Answer() const { return m_answer; }
    // Tells the instance that the launch is over, with the command's exit status, and closes the connection.
    // Later calls do nothing.
    virtual void End(int32_t status) = 0;

protected:
    InstanceAnswer m_answer;
};

class SingleInstance {
public:
    virtual ~SingleInstance() = default;

    // Returns true when this process is the only instance and now holds the channel (or, when no private
    // place for it can be had, runs without one). Returns false when another instance runs, after handing
    // `arguments` (the command line without the program's name) to it as a request and taking its answer (it
    // then brings itself to the front); a request that no instance answered in a few seconds is given up.
    // Later calls return true without doing anything.
    virtual bool Check(const std::vector<std::string>& arguments) = 0;

    // Sends `arguments` (the command line without the program's name) to the running instance and waits for
    // its answer, a few seconds at most; this process never becomes the instance. Returns nothing when no
    // instance of this user runs; when one was reached but gave no answer in time, a call whose answer is
    // status 1 with a line on stderr saying so.
    virtual std::unique_ptr<InstanceCall> Ask(const std::vector<std::string>& arguments) = 0;

    // Linux: a descriptor that turns readable when something arrived on the channel (connections, bytes, a
    // connection's idle time running out, a launcher's end); it stays the same for the object's life. -1 before
    // Check has made the channel, and always on Windows.
    virtual int EventDescriptor() const { return -1; }
    // Windows: posts `message` (wParam and lParam 0) to the window `window` (an HWND) whenever a request has
    // come or a launch has ended. Ignored on Linux.
    virtual void PostTo(void* window, unsigned message) {
        (void)window;
        (void)message;
    }

    // Takes what arrived without waiting: accepts and checks connections, reads their bytes, drops the idle
    // and the malformed ones. Returns every request completed since the last call, oldest first (none, when
    // nothing was complete); each waits for its Answer.
    virtual std::vector<InstanceRequest> TakeArrived() = 0;
    // Answers the request `id`. With `keepOpen` (a launch) its connection stays open until the asking side
    // ends the launch, its connection closes or its process ends, which TakeEnded then tells; otherwise it is
    // closed. An id that is not waiting for its answer (its asker has gone) is ignored.
    virtual void Answer(uint64_t id, const InstanceAnswer& answer, bool keepOpen) = 0;
    // Returns the launches kept open by Answer whose end has come since the last call, each once.
    virtual std::vector<uint64_t> TakeEnded() = 0;
};

// Opens the channel of `executablePath` (by default the running executable's). Nothing is asked of the system
// before Check or Ask.
std::unique_ptr<SingleInstance> OpenSingleInstance(const std::string& executablePath = {});
