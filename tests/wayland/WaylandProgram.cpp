/*
 * Sets up a copy of the built program in a folder and runs it as a child process tied to an
 * object's lifetime. The path from InstallProgram goes to the constructor, which uses its folder
 * for the output file and as working directory. The child inherits the environment, so the session
 * must be chosen first.
 */
#include "tests/wayland/WaylandProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempDir.h"

namespace vantrel_test {

namespace fs = std::filesystem;

std::string FileText(const fs::path& path) {
    try {
        // A file not yet written reads as empty, which lets callers poll for it.
        return ReadFileBytes(path);
    } catch (...) {
        return {};
    }
}

fs::path InstallProgram(const fs::path& dir, const std::string& profiles, const std::string& settings) {
    fs::create_directories(dir);
    const fs::path exe = dir / "vantrel";
    fs::copy_file(VANTREL_PROGRAM, exe, fs::copy_options::overwrite_existing);
    WriteFileBytes(dir / "profiles.prof", profiles);
    if (!settings.empty()) {
        WriteFileBytes(dir / "setup.cfg", settings);
    }
    return exe;
}

WaylandProgram::WaylandProgram(const fs::path& executable) : m_out(executable.parent_path() / "stdout.txt") {
    m_pid = fork();
    if (m_pid == 0) {
        setenv("QT_QPA_PLATFORM", "wayland", 1);
        const int null = open("/dev/null", O_RDWR);
        const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(null, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        // From here a relative executable path would no longer resolve.
        if (chdir(executable.parent_path().c_str()) != 0) {
            _exit(126);
        }
        execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        // _exit keeps the forked child from running the test process's exit handlers.
        _exit(127);
    }
}

WaylandProgram::~WaylandProgram() {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

bool WaylandProgram::Running() const {
    // 0 means the child has not ended.
    return waitpid(m_pid, nullptr, WNOHANG) == 0;
}

bool QtWaylandPluginInstalled() {
    return fs::exists("/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so") ||
           fs::exists("/usr/lib/qt6/plugins/platforms/libqwayland-generic.so");
}

}  // namespace vantrel_test
