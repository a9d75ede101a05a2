#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The program's command line: a plain start runs the tray program; the commands below do one thing and exit.
enum class CommandKind {
    TrayProgram,  // no command: the tray program (or, with one running, the hand-over that shows its window)
    Rate,         // --rate HZ [--display NAME] -- COMMAND [ARG...]: holds HZ while COMMAND runs
    Switch,       // --switch HZ [--display NAME]: the pick by hand
    ListRates,    // --list-rates [--display NAME]: the rates offered at the current size
    Status,       // --status [--json]: what is in force, which rate and why
    Version,      // --version
    Help,         // --help
    Wrong,        // anything else: Error says what is wrong
};

// The exit statuses of the commands besides a launched command's own.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;       // --switch: the display refused the rate
inline constexpr int kExitUsage = 2;         // a wrong command line, a rate not offered, an unknown display
inline constexpr int kExitNotStarted = 127;  // --rate: COMMAND could not be started
inline constexpr int kExitSignalBase = 128;  // --rate: COMMAND died of signal N: 128 + N

// The highest rate --rate and --switch take; no display runs near it, so a larger number is a typing error.
inline constexpr int32_t kMaxCommandHz = 10000;

struct CommandLine {
    CommandKind Kind = CommandKind::TrayProgram;
    int32_t MilliHz = 0;               // --rate and --switch: the rate in millihertz (59940 for 59.94)
    std::string Display;               // --display NAME; empty: the chosen output of the settings
    std::vector<std::string> Command;  // --rate: COMMAND and its arguments, exactly as given
    bool Json = false;                 // --status --json
    std::string Error;                 // Wrong: the one line for stderr, without its line end
};

// Reads `arguments` (without the program's own name). Never fails: a command line that is not one of ours is
// Wrong with its reason.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The --help and --version texts, each ending in a line end.
std::string UsageText();
std::string VersionText();
