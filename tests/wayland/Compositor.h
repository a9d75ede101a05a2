#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace vantrel_test {

// The variables a client of one compositor needs, as `scripts/compositor KIND start DIR` wrote them to DIR/env.
using SessionVars = std::map<std::string, std::string>;

// Reads DIR/env; nothing when the compositor of DIR is not running (the file is missing).
std::optional<SessionVars> ReadSessionVars(const std::filesystem::path& dir);

// Makes this process a client of that compositor: clears every display variable, then sets those of `vars`
// (XWAYLAND_DISPLAY and MUTTER_HOST_DISPLAY are not exported: a test that wants Xwayland sets DISPLAY from it).
void UseSession(const SessionVars& vars);

// Leaves every display variable unset (no Wayland, no X11, no session bus).
void UseNoSession();

// Runs `command` through the shell with the current environment; returns its standard output, or nothing when
// it fails or runs longer than `limit`.
std::optional<std::string> CommandOutput(const std::string& command,
                                         std::chrono::seconds limit = std::chrono::seconds(15));

// A compositor of the test's own, started by scripts/compositor into a temporary directory and stopped with it,
// for the tests that stop or freeze the compositor under the backend.
class PrivateCompositor {
public:
    explicit PrivateCompositor(const std::string& kind);
    ~PrivateCompositor();
    PrivateCompositor(const PrivateCompositor&) = delete;
    PrivateCompositor& operator=(const PrivateCompositor&) = delete;

    // True when the start succeeded.
    bool Running() const { return m_vars.has_value(); }
    const SessionVars& vars() const { return *m_vars; }
    // The process id of the compositor itself (the first one its start noted).
    pid_t pid() const { return m_pid; }
    // Stops everything the start started.
    void Stop();

private:
    std::string m_kind;
    std::filesystem::path m_dir;
    std::optional<SessionVars> m_vars;
    pid_t m_pid = 0;
};

}  // namespace vantrel_test
