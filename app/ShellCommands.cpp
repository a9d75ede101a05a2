// The commands of the command line as the running instance carries them out for a later start.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/CommandTexts.h"
#include "app/Shell.h"
#include "app/StatusText.h"
#include "core/DisplayChoices.h"
#include "core/DisplayModes.h"

namespace {

// The one line a failed command prints, with its line end.
CommandAnswer Refusal(int status, const std::string& line) {
    return CommandAnswer{status, "", line + "\n", false};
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
                answer = Refusal(kExitUsage, "vantrel: " + command.Error);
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
            const std::vector<DisplayOutput> outputs = m_platform.Display.Outputs();
            const DisplayOutput* named = FindOutput(outputs, command.Display);
            if (named == nullptr) {
                answer = Refusal(kExitUsage, NoSuchDisplayLine(command.Display, outputs));
                return;
            }
            output = *named;
        }
        if (!output) {
            answer = Refusal(kExitUsage, "vantrel: no display could be reached (" +
                                             std::string(m_platform.Display.BackendName()) + ")");
            return;
        }
        if (command.Kind == CommandKind::ListRates) {
            for (const std::string& rate : AvailableRates(*output)) {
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
            answer =
                Refusal(kExitUsage, "vantrel: " + ShownName(output->Name) + " is not the display Vantrel switches (" +
                                        (chosen ? ShownName(chosen->Name) : std::string("none")) +
                                        "); choose it in the options first");
            return;
        }
        if (!ChooseMode(*output, command.MilliHz)) {
            answer = Refusal(kExitUsage, NotOfferedLine(*output, command.MilliHz));
            return;
        }
        if (command.Kind == CommandKind::Switch) {
            const DisplayChangeResult result = m_rate.PickedByHand(command.MilliHz);
            ShowRateState();
            if (result != DisplayChangeResult::Successful) {
                answer = Refusal(kExitRefused, RefusedLine(*output, command.MilliHz, result));
            }
            return;
        }
        // A launch holds its connection from here on, whatever the display does: its end must come back.
        answer.Held = true;
        const DisplayChangeResult result =
            m_rate.LaunchStarted(LaunchStart{launch, command.MilliHz, JoinedWords(command.Command, " ")});
        ShowRateState();
        const std::optional<DisplayOutput> after = m_rate.Output();
        if (result != DisplayChangeResult::Successful || !after || !IsRateInForce(*after, command.MilliHz)) {
            answer.Err = LaunchWarningLine(*output, command.MilliHz, result) + "\n";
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
