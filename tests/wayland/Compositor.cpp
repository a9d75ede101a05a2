/*
 * Points the test process at one compositor by rewriting its display environment, runs shell
 * commands there, and starts and stops private compositors through an external script. The link
 * between script and tests is a directory: its `env` file becomes the session variables and its
 * `pids` file gives the process id. The environment belongs to the whole process, so a session
 * chosen here also holds for later child processes until another call replaces it.
 */
#include "tests/wayland/Compositor.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace vantrel_test {

namespace fs = std::filesystem;

namespace {

const char* const kDisplayVariables[] = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET",           "DISPLAY",         "XAUTHORITY",
                                         "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_TYPE"};

// Wraps text in single quotes so that the shell takes it as one word. An inner quote closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

std::optional<SessionVars> ReadSessionVars(const fs::path& dir) {
    std::ifstream file(dir / "env");
    if (!file) {
        return std::nullopt;
    }
    SessionVars vars;
    std::string line;
    while (std::getline(file, line)) {
        // Splits at the first equals sign only, so a value such as unix:path=/tmp/bus keeps its
        // own.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) {
            vars[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    if (vars.count("WAYLAND_DISPLAY") == 0) {
        return std::nullopt;
    }
    return vars;
}

void UseNoSession() {
    for (const char* name : kDisplayVariables) {
        unsetenv(name);
    }
}

void UseSession(const SessionVars& vars) {
    // Clearing first keeps a variable that `vars` lacks from surviving from the previous session.
    UseNoSession();
    for (const auto& [name, value] : vars) {
        if (name != "XWAYLAND_DISPLAY" && name != "MUTTER_HOST_DISPLAY") {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
}

std::optional<std::string> CommandOutput(const std::string& command, std::chrono::seconds limit) {
    const std::string line = "timeout " + std::to_string(limit.count()) + " sh -c " + Quoted(command) + " 2>/dev/null";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    // `timeout` exits with 124 when the limit passes, so a slow command ends here just as a
    // failing one does, and its partial output is dropped.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return text;
}

PrivateCompositor::PrivateCompositor(const std::string& kind) : m_kind(kind) {
    char pattern[] = "/tmp/vantrel-private-compositor.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        return;
    }
    m_dir = pattern;
    const std::string start =
        Quoted(VANTREL_COMPOSITOR_SCRIPT) + " " + m_kind + " start " + Quoted(m_dir.string()) + " >/dev/null";
    // After a failed start m_vars stays empty, so Running() is false, but m_dir is kept so that
    // the destructor can still clean up.
    if (std::system(start.c_str()) != 0) {
        return;
    }
    m_vars = ReadSessionVars(m_dir);
    std::ifstream pids(m_dir / "pids");
    pids >> m_pid;
}

PrivateCompositor::~PrivateCompositor() {
    Stop();
    if (!m_dir.empty()) {
        // The overload taking an error code reports failure without throwing, which matters inside
        // a destructor.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
}

void PrivateCompositor::Stop() {
    // The test is for the pids file, not for Running(), so a start that failed after writing that
    // file is still stopped.
    if (m_dir.empty() || !fs::exists(m_dir / "pids")) {
        return;
    }
    const std::string stop = Quoted(VANTREL_COMPOSITOR_SCRIPT) + " " + m_kind + " stop " + Quoted(m_dir.string());
    if (std::system(stop.c_str()) != 0) {
        std::fprintf(stderr, "stopping the private %s failed\n", m_kind.c_str());
    }
}

}  // namespace vantrel_test
