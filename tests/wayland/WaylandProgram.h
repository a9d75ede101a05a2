#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace vantrel_test {

// Polls `predicate` every 25 ms until it holds or `limit` has passed; returns its last answer.
template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return predicate();
}

// The whole text of a file; empty when it cannot be read.
std::string FileText(const std::filesystem::path& path);

// Copies the built program into `dir` with profiles.prof and, where `settings` is not empty, setup.cfg beside it;
// returns the copy's path.
std::filesystem::path InstallProgram(const std::filesystem::path& dir, const std::string& profiles,
                                     const std::string& settings);

// A started copy of the program, a native Wayland client of the session in this process's environment, its
// standard output going to stdout.txt beside it; killed when the test lets go of it.
class WaylandProgram {
public:
    explicit WaylandProgram(const std::filesystem::path& executable);
    ~WaylandProgram();
    WaylandProgram(const WaylandProgram&) = delete;
    WaylandProgram& operator=(const WaylandProgram&) = delete;

    bool Running() const;
    std::string Output() const { return FileText(m_out); }

private:
    std::filesystem::path m_out;
    pid_t m_pid = -1;
};

// True when Qt's Wayland platform plugin is installed.
bool QtWaylandPluginInstalled();

}  // namespace vantrel_test
