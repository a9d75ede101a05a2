// The commands of the command line as the running instance carries them out for a later start.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Shell.h"
#include "app/StatusText.h"
#include "core/DisplayModes.h"
#include "core/IntConvert.h"

namespace {

// The one line a failed command prints, with its line end.
CommandAnswer Refusal(int status, const std::string& line) {
    return CommandAnswer{status, "", "vantrel: " + line + "\n", false};
}

// True when `a` and `b` are the same text but for the case of ASCII letters, as output names are compared.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string Joined(const std::vector<std::string>& words, const char* between) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : between) + word;
    }
    return text;
}

}  // namespace

CommandAnswer Shell::CommandArrived(const std::vector<std::string>& arguments, uint64_t launch) {
    CommandAnswer answer;
    const bool done = Guarded([&] {
        const CommandLine command = ParseCommandLine(arguments);
        switch (command.Kind) {
            case CommandKind::TrayProgram:
                m_ui.RestoreFromTray();
                return;
            case CommandKind::Version:
                answer.Out = VersionText();
                return;
            case CommandKind::Help:
                answer.Out = UsageText();
                return;
            case CommandKind::Wrong:
                answer = Refusal(kExitUsage, command.Error);
                return;
            case CommandKind::Rate:
            case CommandKind::Switch:
            case CommandKind::ListRates:
            case CommandKind::Status:
                break;
        }

        // The output the command names, else the chosen one; only the chosen one is switched.
        const std::optional<DisplayOutput> chosen = m_rate.Output();
        std::optional<DisplayOutput> output = chosen;
        if (!command.Display.empty()) {
            output.reset();
            for (const DisplayOutput& each : m_platform.Display.Outputs()) {
                if (SameName(each.Name, command.Display)) {
                    output = each;
                }
            }
            if (!output) {
                answer = Refusal(kExitUsage, "no display is named " + command.Display);
                return;
            }
        }
        if (!output) {
            answer = Refusal(kExitUsage, "no display is connected");
            return;
        }
        const std::vector<std::string> rates = AvailableRates(*output);
        if (command.Kind == CommandKind::ListRates) {
            for (const std::string& rate : rates) {
                answer.Out += rate + "\n";
            }
            return;
        }
        if (command.Kind == CommandKind::Status) {
            answer.Out =
                StatusText(m_rate.State(), output->Name, RoundedHz(output->Current.RefreshMilliHz), command.Json);
            return;
        }
        if (!chosen || chosen->Id != output->Id) {
            answer = Refusal(kExitUsage, output->Name + " is not the display Vantrel switches (" +
                                             (chosen ? chosen->Name : std::string("none")) +
                                             "); choose it in the options first");
            return;
        }
        bool offered = false;
        for (const std::string& rate : rates) {
            offered = offered || StrToInt(rate) == command.Hz;
        }
        const std::string hzText = std::to_string(command.Hz);
        if (!offered) {
            answer = Refusal(kExitUsage, output->Name + " does not offer " + hzText +
                                             "Hz at its current size (it offers " + Joined(rates, ", ") + ")");
            return;
        }

        if (command.Kind == CommandKind::Switch) {
            const DisplayChangeResult result = m_rate.PickedByHand(command.Hz);
            ShowRateState();
            if (result != DisplayChangeResult::Successful) {
                answer = Refusal(kExitRefused, output->Name + " refused " + hzText + "Hz");
            }
            return;
        }
        // A launch holds its connection from here on, whatever the display does: its end must come back.
        answer.Held = true;
        const DisplayChangeResult result =
            m_rate.LaunchStarted(LaunchStart{launch, command.Hz, Joined(command.Command, " ")});
        ShowRateState();
        const std::optional<DisplayOutput> after = m_rate.Output();
        if (result != DisplayChangeResult::Successful || !after || !IsRateInForce(*after, command.Hz)) {
            answer.Err = "vantrel: " + output->Name + " did not take " + hzText + "Hz; the command runs all the same\n";
        }
    });
    if (!done) {
        // The error report is on the instance's screen; the asker hears that it failed. A launch begun holds on,
        // so that its end still comes back.
        answer.Status = answer.Held ? kExitOk : kExitRefused;
        answer.Err = "vantrel: the running instance could not carry out the command (see its error report)\n";
    }
    return answer;
}

void Shell::LaunchClosed(uint64_t launch) {
    Guarded([&] {
        m_rate.LaunchEnded(launch);
        ShowRateState();
    });
}
