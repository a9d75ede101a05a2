/*
 * Times both directions of a rate switch: from starting a program to the profile's rate, and from
 * killing it to the default rate. Each round draws two random delays, one before the start and one
 * before the kill, so that neither falls at a fixed phase of a second. The two result vectors grow
 * in step, and index i in both belongs to the same round. A round must begin away from the
 * profile's rate, which the closing wait of the round before ensures when the two rates differ.
 */
#include "bench/StartToSwitch.h"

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
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::string& program, const std::vector<std::string>& args) {
    // Built before the fork, so the child has nothing to allocate. The pointers borrow from
    // `program` and `args`, which outlive the call, and execv needs the null at the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

}  // namespace

StartToSwitchTimes StartToSwitch(int count, int profileHz, int defaultHz, const std::string& program,
                                 const std::vector<std::string>& args, const std::string& freshCopies) {
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display) {
        throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
    }
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display.get(), &eventBase, &errorBase)) {
        throw std::runtime_error("the X display has no RandR");
    }
    XRRSelectInput(display.get(), DefaultRootWindow(display.get()),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> phase(0, 999);
    namespace fs = std::filesystem;
    StartToSwitchTimes times;
    for (int i = 0; i < count; ++i) {
        std::string path = program;
        if (!freshCopies.empty()) {
            const fs::path folder = fs::path(freshCopies) / ("run-" + std::to_string(i));
            fs::create_directories(folder);
            path = (folder / fs::path(program).filename()).string();
            // Overwriting lets a run reuse a folder left by an earlier one that threw before its
            // cleanup.
            fs::copy_file(program, path, fs::copy_options::overwrite_existing);
        }
        // The delay, 0 to 999 ms, comes after the copy, and the clock is read after both, so
        // neither counts in the start time.
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        const Clock::time_point started = Clock::now();
        const pid_t pid = Spawn(path, args);
        if (!WaitForRate(display.get(), profileHz, started + std::chrono::seconds(5))) {
            // The child is ended and reaped before the throw, or it would outlive the measurement.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            throw std::runtime_error("the display never ran at the profile's rate " + std::to_string(profileHz));
        }
        times.Start.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(phase(random)));
        // Both the deadline and the return time count from here, before the signal is sent.
        const Clock::time_point ended = Clock::now();
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        if (!WaitForRate(display.get(), defaultHz, ended + std::chrono::seconds(5))) {
            throw std::runtime_error("the display did not return to " + std::to_string(defaultHz) + " Hz");
        }
        times.Return.push_back(std::chrono::duration<double, std::milli>(Clock::now() - ended).count());
        if (!freshCopies.empty()) {
            // The parent of `path` is this round's run folder only when a copy was made; without
            // the check this would delete the folder holding the original program.
            fs::remove_all(fs::path(path).parent_path());
        }
    }
    return times;
}
