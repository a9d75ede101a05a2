/*
 * Measures how long a program takes to show its window by watching the root window of the X
 * display for map events. The display is opened and the event mask set before the program is
 * forked, and the clock starts just before the fork. A loop then alternates between draining X
 * events, checking whether the child has exited, and checking the deadline, with short polls
 * between rounds. It ends with either a time or a failure text, and a child that is still running
 * is ended and reaped before the function returns or throws from there.
 */
#include "bench/TimeToMap.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the window's title: _NET_WM_NAME (UTF-8) when set, else WM_NAME.
std::string WindowTitle(Display* display, Window window) {
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 bytes are read, and a longer title comes
    // back cut. An unset property still gives Success, with null data, and falls through to
    // WM_NAME.
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        std::string title(reinterpret_cast<const char*>(data), count);
        XFree(data);
        if (type == utf8) {
            return title;
        }
    }
    XTextProperty text;
    if (XGetWMName(display, window, &text) != 0 && text.value != nullptr) {
        std::string title(reinterpret_cast<const char*>(text.value), text.nitems);
        XFree(text.value);
        return title;
    }
    return {};
}

pid_t Spawn(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The measure is the one line this tool prints; what the program itself prints goes elsewhere.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
        }
        execvp(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent. The caller sees
        // a failed exec as an early exit with raw status 32512, which is 127 * 256.
        _exit(127);
    }
    return pid;
}

// Ends the program: SIGTERM, then SIGKILL when it is still there after 5 s.
void End(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait may block without a time limit.
    waitpid(pid, nullptr, 0);
}

}  // namespace

double TimeToMap(const std::string& titlePrefix, const std::vector<std::string>& command, int timeoutMs) {
    if (command.empty()) {
        throw std::runtime_error("no program given");
    }
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
    }
    // Map events of the root's children arrive from here on, so none can be missed after the start.
    XSelectInput(display.get(), DefaultRootWindow(display.get()), SubstructureNotifyMask);
    // Xlib buffers requests. Without this round trip the program could map its window before the
    // server has seen the event mask.
    XSync(display.get(), False);

    const Clock::time_point start = Clock::now();
    const pid_t pid = Spawn(command);
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    std::optional<double> mapped;
    std::string failure;

    while (!mapped && failure.empty()) {
        while (XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
            if (event.type != MapNotify) {
                continue;
            }
            // The time is taken before the title is read, so the round trips of that lookup are
            // not counted.
            const Clock::time_point at = Clock::now();
            if (WindowTitle(display.get(), event.xmap.window).starts_with(titlePrefix)) {
                mapped = std::chrono::duration<double, std::milli>(at - start).count();
                break;
            }
        }
        if (mapped) {
            break;
        }
        int status = 0;
        // This comes after the event queue is drained, so a window that was mapped just before the
        // exit still counts. A match here has already reaped the child, which is why this path
        // does not call End.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            failure = "the program ended before mapping its window (status " + std::to_string(status) + ")";
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            failure =
                "no window titled \"" + titlePrefix + "...\" was mapped within " + std::to_string(timeoutMs) + " ms";
            End(pid);
            break;
        }
        pollfd fd{ConnectionNumber(display.get()), POLLIN, 0};
        // A child's exit does not make the X connection readable, so the wait is capped at 5 ms to
        // notice it soon.
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 5)));
    }
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
    End(pid);
    return *mapped;
}
