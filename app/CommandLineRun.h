#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/Platform.h"
#include "platform/os/ChildProcess.h"

class SingleInstance;

// Where a command's text goes: the program's standard output or error, a string in tests. Each piece is handed
// over as it comes, so that nothing waits in a buffer while the command's own program writes to the same place.
// (No iostreams: in the Windows program they would link the whole of the C++ library's locales.)
class CommandOutput {
public:
    explicit CommandOutput(std::function<void(std::string_view)> write) : m_write(std::move(write)) {}
    CommandOutput& operator<<(std::string_view text) {
        m_write(text);
        return *this;
    }

private:
    std::function<void(std::string_view)> m_write;
};

// Starts a command and waits for its end (RunChildProcess in the program, a recording stand-in in tests).
using ChildRunner = std::function<ChildExit(const std::vector<std::string>& command)>;

// Runs a command of the command line (Rate, Switch, ListRates or Status) in this process, when no tray instance
// runs to answer it: over `platform`'s display, its files (setup.cfg's display and defaultHZ) and its journal,
// with a rate controller of its own. It opens no window and starts no watcher. What the command prints goes to
// `out`, each problem as one line to `err`; returns the exit status:
// - Rate: asks for the rate, starts the command through `runChild` once the display has taken it and shows it
//   (a display that refuses gets a line on `err`, and the command still runs), and returns the display after
//   its end; the command's own status.
// - Switch: the pick by hand; 0, or kExitRefused when the display refused.
// - ListRates: the rates the output offers at its current size, one a line, in the rate list's order; 0.
// - Status: what is in force on the output and why: with no instance, a launch whose launcher still runs (from
//   the journal), else the default; 0.
// A rate the output does not offer or an unknown --display is kExitUsage; a display that cannot be reached
// kExitRefused (--rate still runs the command).
int RunCommandAlone(const CommandLine& command, const Platform& platform, CommandOutput& out, CommandOutput& err,
                    const ChildRunner& runChild);

// Carries out `command` (any kind but the tray program) and returns its exit status, the same in every front
// end. --version, --help and a wrong line are answered at once; else the running tray instance answers (given
// `handed`, the arguments as the instance reads them), and a launch's command then runs here through `runChild`
// and its end is told to the instance; where no instance runs, `alone` carries it out in this process
// (RunCommandAlone over the system's services). Output goes to `out`, problems to `err`.
int RunCommandLine(const CommandLine& command, const std::vector<std::string>& handed, SingleInstance& instances,
                   CommandOutput& out, CommandOutput& err, const ChildRunner& runChild,
                   const std::function<int()>& alone);
