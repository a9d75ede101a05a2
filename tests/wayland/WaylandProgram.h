#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/WaitFor.h"

namespace vantrel_test {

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
