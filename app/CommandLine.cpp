/*
 * Turns the argument list into a CommandLine value and holds the help and version texts.
 * ParseCommandLine walks the arguments once from left to right, looks each one up in a fixed
 * table, gathers the modifiers and at most one command, and stops at "--"; what follows is kept as
 * the command to run. Only after the walk does it check which parts go together, so modifiers may
 * stand before or after their command. The first problem found ends the parse and comes back as a
 * value of kind Wrong, not as an exception.
 */
#include "app/CommandLine.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "app/Version.h"

namespace {

// What each option is: a command of its own, or a modifier of one.
struct OptionInfo {
    std::string_view Name;
    CommandKind Kind;  // the command it names; Wrong for a modifier
    bool TakesValue;
};

// Each name appears once: ParseCommandLine tells a repeated command from a second, different one
// by comparing pointers into this table.
constexpr OptionInfo kOptions[] = {
    {"--rate", CommandKind::Rate, true},
    {"--switch", CommandKind::Switch, true},
    {"--list-rates", CommandKind::ListRates, false},
    {"--status", CommandKind::Status, false},
    {"--version", CommandKind::Version, false},
    {"--help", CommandKind::Help, false},
    {"--display", CommandKind::Wrong, true},
    {"--json", CommandKind::Wrong, false},
};

const OptionInfo* FindOption(std::string_view name) {
    // Only the full name matches, so a shortened option such as "--stat" gives null and is
    // reported as unknown.
    for (const OptionInfo& option : kOptions) {
        if (option.Name == name) {
            return &option;
        }
    }
    return nullptr;
}

// An argument as it goes into the one line of an error: control characters would break the line or drive the
// terminal, so they become '?', and a very long one is cut.
std::string Shown(std::string_view text) {
    constexpr std::size_t kMaxShown = 80;
    std::string out;
    for (const char c : text.substr(0, kMaxShown)) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, compare
        // below 0x20 and turn every non-ASCII letter into '?'.
        const auto byte = static_cast<unsigned char>(c);
        out += byte < 0x20 || byte == 0x7f ? '?' : c;
    }
    return text.size() > kMaxShown ? out + "..." : out;
}

// Starts from a fresh CommandLine, so nothing gathered before the error reaches the caller.
CommandLine Wrong(std::string error) {
    CommandLine line;
    line.Kind = CommandKind::Wrong;
    line.Error = std::move(error);
    return line;
}

// Reads a rate in hertz: decimal digits only (no sign, blanks or prefix), from 1 to kMaxCommandHz.
// A rate as the command line gives it: decimal digits, then at most a dot and one to three decimals ("144",
// "59.94", "23.976"), from 1 Hz to kMaxCommandHz.
bool ParseHz(std::string_view text, int32_t& milliHz) {
    // Writes `milliHz` only on success. Without a dot, find gives npos and `whole` becomes the
    // entire text.
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view decimals = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // Refuses ".5" and "144." as well as a fourth decimal. Six digits at most keep the sums below
    // far from overflow; leading zeros count towards the six.
    if (whole.empty() || whole.size() > 6 ||
        (dot != std::string_view::npos && (decimals.empty() || decimals.size() > 3))) {
        return false;
    }
    int64_t value = 0;
    for (const char c : whole) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    int64_t thousandths = 0;
    // The first decimal is worth 100 thousandths, the next 10, the last 1: "59.94" gives 900 + 40
    // = 940, and with the whole part 59 * 1000 + 940 = 59940.
    int64_t scale = 100;
    for (const char c : decimals) {
        if (c < '0' || c > '9') {
            return false;
        }
        thousandths += (c - '0') * scale;
        scale /= 10;
    }
    const int64_t milli = value * 1000 + thousandths;
    // Compared in 64 bits before narrowing: "0.999" gives 999 and is refused, "10000" gives
    // 10000000, the largest value let through, which fits int32_t.
    if (milli < 1000 || milli > int64_t{kMaxCommandHz} * 1000) {
        return false;
    }
    milliHz = static_cast<int32_t>(milli);
    return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    const OptionInfo* command = nullptr;  // the command given, once
    bool displayGiven = false;
    bool jsonGiven = false;
    // Declared outside the loop because its final value marks where the command's words begin.
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") {
            // Steps past the "--", so that `i` is at the command's first word, or at the end when
            // none follows.
            ++i;
            break;
        }
        // "--name=value" is the same as "--name value".
        std::string_view name = argument;
        std::optional<std::string_view> attached;
        // Splits at the first '=' only, so "--display=A=B" names the display "A=B". An argument
        // with a single dash is left whole.
        if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != argument.npos) {
            name = argument.substr(0, equals);
            attached = argument.substr(equals + 1);
        }
        const OptionInfo* option = FindOption(name);
        if (option == nullptr) {
            if (argument.starts_with("-")) {
                return Wrong("unknown option '" + Shown(name) + "'; see vantrel --help");
            }
            return Wrong("unexpected argument '" + Shown(argument) + "'; a command to run goes after --rate HZ --");
        }
        // An attached value counts even when empty: "--json=" is refused too.
        if (attached && !option->TakesValue) {
            return Wrong(std::string(option->Name) + " takes no value");
        }
        std::string_view value;
        if (option->TakesValue) {
            if (attached) {
                // May be empty: "--rate=" is then refused by ParseHz, "--display=" by the check
                // for an empty name.
                value = *attached;
            } else if (i + 1 < arguments.size() && arguments[i + 1] != "--" &&
                       !(option->Name == "--display" && arguments[i + 1].starts_with("--"))) {
                value = arguments[++i];
            } else {
                return Wrong(std::string(option->Name) +
                             (option->Name == "--display" ? " needs a display name" : " needs a rate in hertz"));
            }
        }
        if (option->Name == "--display") {
            if (displayGiven) {
                return Wrong("--display is given twice");
            }
            if (value.empty()) {
                return Wrong("--display needs a display name");
            }
            displayGiven = true;
            line.Display = value;
            continue;
        }
        if (option->Name == "--json") {
            if (jsonGiven) {
                return Wrong("--json is given twice");
            }
            jsonGiven = true;
            continue;
        }
        if (command != nullptr) {
            if (command == option) {
                return Wrong(std::string(option->Name) + " is given twice");
            }
            return Wrong(std::string(command->Name) + " and " + std::string(option->Name) + " do not go together");
        }
        command = option;
        // Only --rate and --switch get here with a value, since --display has already continued
        // the loop.
        if (option->TakesValue && !ParseHz(value, line.MilliHz)) {
            return Wrong(std::string(option->Name) + ": '" + Shown(value) +
                         "' is not a rate in hertz (a number from 1 to " + std::to_string(kMaxCommandHz) +
                         ", with at most three decimals)");
        }
    }
    // True only when the loop broke at "--": in "--rate 144 -- ls -l" `i` is 3 and arguments[2] is
    // "--". Otherwise the last argument is looked at, which cannot be "--", as that would have
    // ended the loop. The test for 0 covers an empty list.
    const bool dashes = i > 0 && i <= arguments.size() && arguments[i - 1] == "--";
    // These words are not looked up in the table, so the command's own options, even "--help",
    // reach it unchanged.
    line.Command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());

    if (command == nullptr) {
        // Modifiers or a bare "--" without a command are an error; letting them through would
        // start the tray program and drop them silently.
        if (displayGiven || jsonGiven || dashes) {
            return Wrong(std::string(displayGiven ? "--display"
                                     : jsonGiven  ? "--json"
                                                  : "--") +
                         " needs a command: --rate, --switch, --list-rates or --status");
        }
        return line;  // no argument at all: the tray program
    }
    line.Kind = command->Kind;
    if (displayGiven && line.Kind != CommandKind::Rate && line.Kind != CommandKind::Switch &&
        line.Kind != CommandKind::ListRates) {
        return Wrong("--display does not go with " + std::string(command->Name));
    }
    if (jsonGiven && line.Kind != CommandKind::Status) {
        return Wrong("--json goes with --status only");
    }
    line.Json = jsonGiven;
    if (line.Kind == CommandKind::Rate) {
        if (!dashes) {
            return Wrong("--rate needs the command to run after --: vantrel --rate HZ -- COMMAND [ARG...]");
        }
        if (line.Command.empty()) {
            return Wrong("--rate needs a command to run after --");
        }
    } else if (dashes) {
        return Wrong(std::string(command->Name) + " runs no command; only --rate takes one after --");
    }
    return line;
}

// Written out by hand, apart from the table and the exit status constants, so a change to either
// needs the matching change here.
std::string UsageText() {
    return "Usage: vantrel [COMMAND]\n"
           "Switches the display's refresh rate while chosen programs run. Without a\n"
           "command it starts the tray program; each command does one thing and exits.\n"
           "\n"
           "  --rate HZ [--display NAME] -- COMMAND [ARG...]\n"
           "        run COMMAND with the display at HZ, then return the display; exits with\n"
           "        COMMAND's status (128+N when it died of signal N, 127 when it could not\n"
           "        start)\n"
           "  --switch HZ [--display NAME]\n"
           "        switch to HZ by hand, as the tray's \"Switch to\" does; exits 1 when the\n"
           "        display refuses\n"
           "  --list-rates [--display NAME]\n"
           "        print the rates offered at the current size, one per line\n"
           "  --status [--json]\n"
           "        print what is in force on the display, which rate and why\n"
           "  --version\n"
           "        print the version\n"
           "  --help\n"
           "        print this help\n"
           "\n"
           "NAME is an output as the system names it (for example DP-1); without it, the\n"
           "display chosen in the options, else the primary one. A wrong command line, a\n"
           "rate the display does not offer or an unknown display exits with status 2.\n"
           "\n"
           "In a game's launch options on Steam:  vantrel --rate 144 -- %command%\n";
}

std::string VersionText() {
    std::string_view version = AppVersionText;
    // Drops a single leading "v", so "v1.2" would print as "vantrel 1.2".
    if (version.starts_with("v")) {
        version.remove_prefix(1);
    }
    return "vantrel " + std::string(version) + "\n";
}
