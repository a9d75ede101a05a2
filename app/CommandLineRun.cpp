#include "app/CommandLineRun.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/CommandTexts.h"
#include "app/FirstRun.h"
#include "app/StatusText.h"
#include "core/DisplayChoices.h"
#include "core/DisplayModes.h"
#include "core/EventLog.h"
#include "core/RateController.h"
#include "platform/DisplayDevice.h"
#include "platform/os/Files.h"
#include "platform/os/Journal.h"
#include "platform/os/SingleInstance.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"

namespace {

// The controller's log lines, kept and not shown: while a command runs, the terminal is the command's.
class KeptLog final : public EventLog {
public:
    void AddLog(const std::string& message) override { Lines.push_back(message); }
    std::vector<std::string> Lines;
};

// How long the launcher waits for the output to show the rate it has taken before the command starts.
constexpr std::chrono::milliseconds kReadBackLimit{3000};
constexpr std::chrono::milliseconds kReadBackStep{50};

// "vantrel: cannot run 'COMMAND': <the system's reason>"
std::string NotStartedLine(const std::vector<std::string>& command, const ChildExit& exit) {
    return "vantrel: cannot run '" + ShownName(command.empty() ? std::string() : command.front()) + "': " + exit.Error;
}

// The command's words for the log and the status: each argument as given, joined by blanks.
std::string CommandText(const std::vector<std::string>& command) {
    return JoinedWords(command, " ");
}

class CommandRun {
public:
    CommandRun(const CommandLine& command, const Platform& platform, CommandOutput& out, CommandOutput& err)
        : m_command(command), m_platform(platform), m_out(out), m_err(err), m_rate(platform.Display, m_log) {}

    int Run(const ChildRunner& runChild) {
        TIniFile settings(m_platform.FileSystem.Directory() + "setup.cfg");
        // --display names an output by its name; else the settings' choice, its monitor first, as the tray
        // program finds it (and the display key follows the monitor as there).
        const ChosenDisplay chosen =
            m_command.Display.empty() ? ReadChosenDisplay(settings, m_log) : ChosenDisplay{m_command.Display, {}};
        m_rate.SetChosenOutput(chosen.Name, chosen.Identity);
        m_rate.OnChosenOutputMoved([&settings](const std::string& name) {
            try {
                settings.WriteString(SettingsSection, DisplayKey, name);
            } catch (const std::exception&) {
                // The tray program stores it at its next start; the terminal is the command's.
            }
        });
        m_rate.SetDefaultRate(ReadRate(settings, DefaultHzKey, DefaultMilliHzKey));

        const std::vector<DisplayOutput> outputs = m_platform.Display.Outputs();
        if (outputs.empty()) {
            m_err << "vantrel: no display could be reached (" << m_platform.Display.BackendName() << ")\n";
            return m_command.Kind == CommandKind::Rate ? RunChild(runChild) : kExitRefused;
        }
        if (!m_command.Display.empty() && FindOutput(outputs, m_command.Display) == nullptr) {
            m_err << NoSuchDisplayLine(m_command.Display, outputs) << "\n";
            return kExitUsage;
        }
        const std::optional<DisplayOutput> resolved = m_rate.Output();
        const DisplayOutput output = resolved ? *resolved : outputs.front();
        switch (m_command.Kind) {
            case CommandKind::Rate:
            case CommandKind::Switch:
                if (!ChooseMode(output, m_command.MilliHz)) {
                    m_err << NotOfferedLine(output, m_command.MilliHz) << "\n";
                    return kExitUsage;
                }
                return m_command.Kind == CommandKind::Rate ? Launch(output, runChild) : Switch(output);
            case CommandKind::ListRates:
                for (const std::string& rate : AvailableRates(output)) {
                    m_out << rate << "\n";
                }
                return kExitOk;
            case CommandKind::Status:
                m_out << StatusText(StateOf(output), output.Name, RoundedHz(output.Current.RefreshMilliHz),
                                    m_command.Json);
                return kExitOk;
            default:
                break;
        }
        m_err << "vantrel: not a command this process runs\n";
        return kExitUsage;
    }

private:
    // What is in force on `output` with no tray instance: a launcher that still runs has its change in the
    // journal (the launch, at the rate it set); else the default.
    RateState StateOf(const DisplayOutput& output) {
        RateState state = m_rate.State();
        if (m_platform.ChangeJournal == nullptr) {
            return state;
        }
        try {
            Journal& journal = *m_platform.ChangeJournal;
            journal.Update([&](std::vector<JournalEntry>& entries, bool) {
                for (const JournalEntry& entry : entries) {
                    if (entry.Output == output.Id && journal.Alive(entry.Owner)) {
                        state = RateState{};
                        state.Source = RateSource::Launch;
                        state.MilliHz = entry.Set.RefreshMilliHz;
                        state.RateText = RateText(state.MilliHz);
                    }
                }
            });
        } catch (const std::system_error&) {
            // An unreadable journal tells nothing: the default stands.
        }
        return state;
    }

    // --rate: the rate first, then the command; after its end the display returns.
    int Launch(const DisplayOutput& output, const ChildRunner& runChild) {
        if (m_platform.ChangeJournal != nullptr) {
            m_rate.SetJournal(m_platform.ChangeJournal);
            m_rate.RecoverFromJournal();
        }
        const LaunchStart launch{1, m_command.MilliHz, CommandText(m_command.Command)};
        const DisplayChangeResult result = m_rate.LaunchStarted(launch);
        if (result != DisplayChangeResult::Successful || !ShowsRate()) {
            m_err << LaunchWarningLine(output, m_command.MilliHz, result) << "\n";
        }
        const int status = RunChild(runChild);
        m_rate.LaunchEnded(launch.Id);
        m_rate.ProgramEnds();
        return status;
    }

    // Reads the chosen output until it shows the launch's rate, for a bounded time.
    bool ShowsRate() {
        const auto end = std::chrono::steady_clock::now() + kReadBackLimit;
        for (;;) {
            const std::optional<DisplayOutput> now = m_rate.Output();
            if (now && IsRateInForce(*now, m_command.MilliHz)) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(kReadBackStep);
        }
    }

    int RunChild(const ChildRunner& runChild) {
        const ChildExit exit = runChild(m_command.Command);
        if (!exit.Error.empty()) {
            m_err << NotStartedLine(m_command.Command, exit) << "\n";
        }
        return exit.Status;
    }

    int Switch(const DisplayOutput& output) {
        const DisplayChangeResult result = m_rate.PickedByHand(m_command.MilliHz);
        if (result == DisplayChangeResult::Successful) {
            return kExitOk;
        }
        m_err << RefusedLine(output, m_command.MilliHz, result) << "\n";
        return kExitRefused;
    }

    const CommandLine& m_command;
    const Platform& m_platform;
    CommandOutput& m_out;
    CommandOutput& m_err;
    KeptLog m_log;
    RateController m_rate;
};

}  // namespace

int RunCommandAlone(const CommandLine& command, const Platform& platform, CommandOutput& out, CommandOutput& err,
                    const ChildRunner& runChild) {
    return CommandRun(command, platform, out, err).Run(runChild);
}

int RunCommandLine(const CommandLine& command, const std::vector<std::string>& handed, SingleInstance& instances,
                   CommandOutput& out, CommandOutput& err, const ChildRunner& runChild,
                   const std::function<int()>& alone) {
    switch (command.Kind) {
        case CommandKind::Version:
            out << VersionText();
            return kExitOk;
        case CommandKind::Help:
            out << UsageText();
            return kExitOk;
        case CommandKind::Wrong:
            err << "vantrel: " << command.Error << "\n";
            return kExitUsage;
        default:
            break;
    }
    const std::unique_ptr<InstanceCall> call = instances.Ask(handed);
    if (call == nullptr) {
        return alone();
    }
    out << call->Answer().Out;
    err << call->Answer().Err;
    if (command.Kind != CommandKind::Rate || call->Answer().Status != kExitOk) {
        return call->Answer().Status;
    }
    const ChildExit exit = runChild(command.Command);
    if (!exit.Error.empty()) {
        err << NotStartedLine(command.Command, exit) << "\n";
    }
    call->End(exit.Status);
    return exit.Status;
}
