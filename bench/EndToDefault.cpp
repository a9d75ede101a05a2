/*
 * Times how long the display takes to return to its default rate after a program is killed, over
 * repeated rounds on one X connection. Each round starts the program, waits for the profile's
 * rate, kills and reaps the child, then waits for the default rate. That last wait also sets up
 * the next round: a display already at the profile's rate would end the first wait at once.
 */
#include "bench/EndToDefault.h"

#include "bench/DisplayRate.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

pid_t Start(const std::string& program) {
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
        // Reached only when the exec fails. _exit keeps the child from running the parent's exit
        // handlers or flushing its copied buffers; the parent sees the failure only as a rate that
        // never arrives.
        _exit(127);
    }
    return pid;
}

}  // namespace

std::vector<double> EndToDefault(int count, int profileHz, int defaultHz, const std::string& program) {
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
    }
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display.get(), &eventBase, &errorBase)) {
        throw std::runtime_error("the X display has no RandR");
    }
    // These events wake the poll inside WaitForRate, so a change is seen without waiting out its
    // 50 ms.
    XRRSelectInput(display.get(), DefaultRootWindow(display.get()),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = Start(program);
        if (!WaitForRate(display.get(), profileHz, Clock::now() + std::chrono::seconds(5))) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            throw std::runtime_error("the display never ran at the profile's rate " + std::to_string(profileHz));
        }
        // Past the tick that applied the profile, at a different point of the second each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 97 * (i % 7)));
        // Read before the kill, so the result includes ending and reaping the child. The sleep
        // above runs from 150 ms (i = 0) to 732 ms (i = 6), then repeats.
        const Clock::time_point ended = Clock::now();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        if (!WaitForRate(display.get(), defaultHz, ended + std::chrono::seconds(5))) {
            throw std::runtime_error("the display did not return to " + std::to_string(defaultHz) + " Hz");
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - ended).count());
    }
    return times;
}
