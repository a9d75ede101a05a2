#include "core/RateController.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/DisplayChoices.h"
#include "core/DisplayModes.h"
#include "core/PanelTexts.h"
#include "core/Text.h"
#include "platform/os/Journal.h"

namespace {

// A return counts as done when the rate is in force or the system has taken it for its next start.
bool Done(DisplayChangeResult result) {
    return result == DisplayChangeResult::Successful || result == DisplayChangeResult::Restart;
}

bool HasKnownSize(const DisplayMode& mode) {
    return mode.Width > 0 && mode.Height > 0;
}

bool SameSizeAndRate(const DisplayMode& a, const DisplayMode& b) {
    return a.Width == b.Width && a.Height == b.Height && a.RefreshMilliHz == b.RefreshMilliHz;
}

const DisplayOutput* OutputWithId(const std::vector<DisplayOutput>& outputs, const std::string& id) {
    for (const DisplayOutput& output : outputs) {
        if (output.Id == id) {
            return &output;
        }
    }
    return nullptr;
}

// The mode of `output` that is `before` again: the same listed mode where it is still there, else one of the
// same size and exact rate, else the best one of its rounded rate.
std::optional<DisplayMode> ModeLike(const DisplayOutput& output, const DisplayMode& before) {
    const DisplayMode* same = nullptr;
    for (const DisplayMode& mode : output.Modes) {
        if (SameSizeAndRate(mode, before)) {
            if (mode.NativeId == before.NativeId) {
                return mode;
            }
            if (same == nullptr) {
                same = &mode;
            }
        }
    }
    if (same != nullptr) {
        return *same;
    }
    if (std::optional<DisplayMode> near = ChooseMode(output, before.RefreshMilliHz)) {
        return near;
    }
    return ChooseMode(output, WholeRate(RoundedHz(before.RefreshMilliHz)));
}

// The rate shown for `mode`.
std::string HzText(const DisplayMode& mode) {
    return RateText(mode.RefreshMilliHz);
}

// The ids of the outputs that are on, in order.
template <typename Output>
std::vector<std::string> OnIds(const std::vector<Output>& outputs) {
    std::vector<std::string> ids;
    for (const Output& output : outputs) {
        if (HasKnownSize(output.Current)) {
            ids.push_back(output.Id);
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// True when `mode` shows what `set` asked for: the same size and rate, within the 10 mHz that a backend may
// read an exact rate back off the one it was given (so 59.94 Hz is not the 60 Hz we set).
bool Shows(const DisplayMode& mode, const DisplayMode& set) {
    const int32_t apart = mode.RefreshMilliHz - set.RefreshMilliHz;
    return mode.Width == set.Width && mode.Height == set.Height && apart >= -10 && apart <= 10;
}

}  // namespace

RateController::RateController(DisplayDevice& display, EventLog& log) : m_display(display), m_log(log) {}

void RateController::SetDefaultRate(int32_t milliHz) {
    m_defaultMilliHz = milliHz;
    Update();
}

void RateController::SetChosenOutput(std::string name, std::string identity) {
    if (!SameTextAscii(name, m_chosen.Name) || identity != m_chosen.Identity) {
        m_absentLogged = false;
    }
    m_chosen = ChosenDisplay{std::move(name), std::move(identity)};
}

bool RateController::ChooseOutput(std::string name, std::string identity) {
    if (SameTextAscii(name, m_chosen.Name) && identity == m_chosen.Identity) {
        return false;
    }
    // The output left keeps neither a profile's rate nor the battery rate; the state starts afresh on the new
    // one, where the next tick puts a running profile in force.
    if (m_profile || m_battery || m_returnPending || !m_launches.empty()) {
        ReturnToDefault(nullptr, Report::EveryResult);
    }
    m_profile.reset();
    m_byHand.reset();
    m_battery = false;
    m_returnPending = false;
    SetChosenOutput(std::move(name), std::move(identity));
    if (!m_launches.empty()) {
        ApplyWanted();  // a launch holds its rate on the output now chosen
    }
    Update();
    return true;
}

std::optional<DisplayOutput> RateController::Output() {
    const std::vector<DisplayOutput> outputs = ReadOutputs();
    const DisplayOutput* output = Resolve(outputs);
    if (output == nullptr) {
        return std::nullopt;
    }
    return *output;
}

int32_t RateController::OwnRate() {
    const std::vector<DisplayOutput> outputs = ReadOutputs();
    const DisplayOutput* output = Resolve(outputs);
    if (output == nullptr) {
        return 0;
    }
    if (const Changed* changed = ChangedOf(output->Id)) {
        return changed->Before.RefreshMilliHz;
    }
    return output->Current.RefreshMilliHz;
}

void RateController::ProfileStarted(const ProfileStart& profile, const std::vector<std::string>& found) {
    if (found.size() > 1) {
        std::string names;
        for (const std::string& program : found) {
            names += (names.empty() ? "" : ", ") + Bounded(program);
        }
        m_log.AddLog("Processes found: " + names + ": using " + Bounded(profile.Line));
    }
    m_returnPending = false;
    if (m_launches.empty()) {
        Apply(profile.MilliHz, profile.RateText, Report::EveryResult);
    }
    m_profile = profile;
    m_byHand.reset();
    m_battery = false;
    Update();
}

void RateController::ProfileSwitched(const ProfileStart& next) {
    if (m_profile) {
        m_log.AddLog("Process " + Bounded(m_profile->Program) + " not running.");
    }
    m_profile.reset();
    m_byHand.reset();
    ProfileStarted(next);
}

void RateController::ProfileEnded(std::optional<bool> onBattery) {
    if (!m_profile) {
        return;
    }
    m_log.AddLog("Process " + Bounded(m_profile->Program) + " not running.");
    m_profile.reset();
    m_byHand.reset();
    if (!m_launches.empty()) {
        // A launch holds its rate on: nothing changes on the display until it ends.
        m_battery = BatteryRateOn() && onBattery.value_or(false);
        m_batteryInForceMilliHz = m_batteryMilliHz;
        Update();
        return;
    }
    m_battery = BatteryRateOn() && onBattery.value_or(false);
    m_batteryInForceMilliHz = m_batteryMilliHz;
    Returned(ReturnToIdle(m_battery ? "On battery: returning to " : "Returning to default frequency: ",
                          Report::FailureOnly));
    Update();
}

void RateController::PowerSourceIs(std::optional<bool> onBattery) {
    if (m_profile || !m_launches.empty()) {
        return;
    }
    if (!BatteryRateOn()) {
        onBattery.reset();
    }
    const bool battery = onBattery.value_or(false);
    if (battery != m_battery || (battery && m_batteryInForceMilliHz != m_batteryMilliHz)) {
        m_battery = battery;
        m_batteryInForceMilliHz = m_batteryMilliHz;
        m_byHand.reset();
        const char* announce = battery              ? "On battery: setting "
                               : onBattery == false ? "On mains power: returning to "
                                                    : "Returning to default frequency: ";
        Returned(ReturnToIdle(announce, Report::FailureOnly));
    } else if (m_returnPending && m_now() - m_lastReturnTry >= ReturnRetryInterval) {
        // A later try stays silent while it fails; its success is logged, since the log last said it failed.
        const DisplayChangeResult result = ReturnToIdle(nullptr, Report::SuccessOnly);
        m_lastReturnTry = m_now();
        m_returnPending = !Done(result);
    }
    Update();
}

DisplayChangeResult RateController::PickedByHand(int32_t milliHz) {
    m_returnPending = false;
    const DisplayChangeResult result = Apply(milliHz, RateText(milliHz), Report::EveryResult);
    m_byHand = milliHz;
    Update();
    return result;
}

void RateController::Check() {
    if (m_chosen.Name.empty() && m_chosen.Identity.empty()) {
        return;
    }
    const std::vector<DisplayOutput> outputs = ReadOutputs();
    const DisplayOutput* output = Resolve(outputs);
    if (output == nullptr || m_changed.empty() || ChangedOf(output->Id) != nullptr || !IsChosen(outputs, *output)) {
        return;
    }
    MoveToChosen(outputs);
    Update();
}

// When the chosen output has come back while a rate of ours is in force on the output that stood in for it,
// that one goes back and the rate moves to the chosen one. Returns true when it did.
bool RateController::MoveToChosen(const std::vector<DisplayOutput>& outputs) {
    const DisplayOutput* output = Resolve(outputs);
    if ((m_chosen.Name.empty() && m_chosen.Identity.empty()) || output == nullptr || m_changed.empty() ||
        ChangedOf(output->Id) != nullptr || !IsChosen(outputs, *output)) {
        return false;
    }
    ApplyWanted();
    return true;
}

// What is in force of ours, highest priority first: a pick by hand, the last launch, the profile, the battery
// rate; nothing for the default.
std::optional<RateController::Wanted> RateController::WantedRate() const {
    if (m_byHand) {
        return Wanted{*m_byHand, RateText(*m_byHand), Report::EveryResult};
    }
    if (!m_launches.empty()) {
        return Wanted{m_launches.back().MilliHz, RateText(m_launches.back().MilliHz), Report::EveryResult};
    }
    if (m_profile) {
        return Wanted{m_profile->MilliHz, m_profile->RateText, Report::EveryResult};
    }
    if (m_battery) {
        return Wanted{m_batteryInForceMilliHz, RateText(m_batteryInForceMilliHz), Report::FailureOnly};
    }
    return std::nullopt;
}

void RateController::ApplyWanted() {
    if (const std::optional<Wanted> wanted = WantedRate()) {
        Apply(wanted->MilliHz, wanted->Text, wanted->Log);
    }
}

void RateController::DisplayChanged(bool resumed) {
    if (m_changing) {
        return;  // told while our own change is made (Windows sends its news inside the call): our echo
    }
    const std::vector<DisplayOutput> outputs = m_display.Outputs();
    if (outputs.empty()) {
        // The display cannot be reached: when it answers again, every output counts as come back.
        m_seen.clear();
        m_seenKnown = true;
        return;
    }
    const std::vector<Seen> before = m_seen;
    const bool setChanged = !m_seenKnown || OnIds(outputs) != OnIds(before);
    Remember(outputs);
    if (setChanged) {
        RecoverEntries(outputs);  // what a program that ended left on an output that is back
    }
    // The chosen monitor on another output (its cable moved while the outputs stayed on) counts as come back there.
    bool moved = false;
    FindChosen(outputs, &moved);
    if (setChanged || resumed || moved) {
        if (!MoveToChosen(outputs)) {
            // An output that stayed on at the mode last seen has not come back from anywhere: it keeps what it has.
            const DisplayOutput* output = Resolve(outputs);
            const auto was = output == nullptr ? before.end()
                                               : std::find_if(before.begin(), before.end(),
                                                              [&](const Seen& seen) { return seen.Id == output->Id; });
            const bool cameBack =
                resumed || moved || was == before.end() || !SameSizeAndRate(was->Current, output->Current);
            const std::optional<Wanted> wanted = WantedRate();
            if (output != nullptr && cameBack && wanted && HasKnownSize(output->Current) &&
                !IsRateInForce(*output, wanted->MilliHz)) {
                m_log.AddLog("Display " + Bounded(output->Name) + " came back at " + HzText(output->Current) +
                             "Hz: setting " + Bounded(wanted->Text) + "Hz");
                Apply(wanted->MilliHz, wanted->Text, Report::FailureOnly);
            }
        }
        Update();
        return;
    }
    // The outputs are the same: a mode that is not the one last seen (ours are remembered as they are made) is
    // the user's, set with another tool or the system's settings.
    const DisplayOutput* output = Resolve(outputs);
    if (output == nullptr || !HasKnownSize(output->Current)) {
        return;
    }
    const auto was =
        std::find_if(before.begin(), before.end(), [&](const Seen& seen) { return seen.Id == output->Id; });
    if (was == before.end() || SameSizeAndRate(was->Current, output->Current)) {
        return;
    }
    if (WantedRate() && ChangedOf(output->Id) != nullptr) {
        m_log.AddLog("Display " + Bounded(output->Name) + " was set to " + HzText(output->Current) +
                     "Hz by another program: keeping it");
        m_byHand = output->Current.RefreshMilliHz;
        m_returnPending = false;
    }
    Update();
}

DisplayChangeResult RateController::LaunchStarted(const LaunchStart& launch) {
    m_returnPending = false;
    m_byHand.reset();
    const DisplayChangeResult result = Apply(launch.MilliHz, RateText(launch.MilliHz), Report::EveryResult);
    m_launches.push_back(launch);
    Update();
    return result;
}

void RateController::LaunchEnded(uint64_t id) {
    const auto launch =
        std::find_if(m_launches.begin(), m_launches.end(), [id](const LaunchStart& l) { return l.Id == id; });
    if (launch == m_launches.end()) {
        return;
    }
    const bool inForce = launch + 1 == m_launches.end();
    m_log.AddLog("Launch of " + Bounded(launch->Command) + " ended.");
    m_launches.erase(launch);
    if (!inForce) {
        Update();
        return;
    }
    m_byHand.reset();
    if (!m_launches.empty() || m_profile) {
        ApplyWanted();
    } else {
        Returned(ReturnToIdle(m_battery ? "On battery: returning to " : "Returning to default frequency: ",
                              Report::FailureOnly));
    }
    Update();
}

void RateController::RecoverFromJournal() {
    const std::vector<DisplayOutput> outputs = ReadOutputs();
    if (!outputs.empty()) {
        Remember(outputs);
        RecoverEntries(outputs);
    }
}

// The entries of programs that no longer run, for the outputs that are there now: an output that still shows
// the rate they set goes back to the rate recorded; one that shows another has been changed since and is left;
// one we have changed since returns to the recorded rate when we return it. Either way the entry goes; an entry
// for an output not there now waits for it.
void RateController::RecoverEntries(const std::vector<DisplayOutput>& outputs) {
    if (m_journal == nullptr) {
        return;
    }
    try {
        const JournalOwner self = m_journal->Self();
        m_journal->Update([&](std::vector<JournalEntry>& entries, bool unreadable) {
            if (unreadable) {
                m_log.AddLog("The display journal could not be read: it has been removed");
            }
            std::erase_if(entries, [&](const JournalEntry& entry) {
                if (entry.Owner == self || m_journal->Alive(entry.Owner)) {
                    return false;
                }
                const DisplayOutput* output = OutputWithId(outputs, entry.Output);
                if (output == nullptr) {
                    return false;
                }
                // A rate of ours is in force there now, set over the one the ended program left: our return goes
                // to the rate that program recorded, and its entry is ours to keep from here on.
                for (Changed& changed : m_changed) {
                    if (changed.Id == entry.Output) {
                        changed.Before = entry.Return;
                        return true;
                    }
                }
                if (!HasKnownSize(output->Current) || !Shows(output->Current, entry.Set)) {
                    return true;
                }
                const std::optional<DisplayMode> mode = ModeLike(*output, entry.Return);
                const DisplayChangeResult result = mode ? Ask(*output, *mode) : DisplayChangeResult::BadMode;
                if (Done(result)) {
                    m_log.AddLog("Returned " + Bounded(output->Name) + " to " + HzText(entry.Return) +
                                 "Hz after an unexpected end");
                } else {
                    LogFrequencyResult(m_log, result, HzText(entry.Return));
                }
                // A display that did not answer is tried at the next start; a mode it refuses, never again.
                return result != DisplayChangeResult::Failed;
            });
        });
    } catch (const std::exception& error) {
        JournalFailed("read", error);
    }
}

bool RateController::ProgramEnds() {
    if (!m_profile && !m_battery && !m_returnPending && m_launches.empty()) {
        return false;
    }
    m_launches.clear();
    m_profile.reset();
    m_byHand.reset();
    m_battery = false;
    m_returnPending = false;
    ReturnToDefault(nullptr, Report::Silent);
    Update();
    return true;
}

// The chosen output by FindChosenOutput; nullptr while it is absent. Its monitor found on another output than
// the one named moves the choice there: the name is followed, logged once, and told to whoever keeps it
// (`moved`, when given, says so).
const DisplayOutput* RateController::FindChosen(const std::vector<DisplayOutput>& outputs, bool* moved) {
    const ChosenMatch match = FindChosenOutput(outputs, m_chosen);
    if (match.Moved) {
        m_chosen.Name = match.Output->Name;
        m_log.AddLog("Display " + Bounded(m_chosen.Identity) + " is now " + Bounded(m_chosen.Name));
        if (m_moved) {
            m_moved(m_chosen.Name);
        }
    }
    if (moved != nullptr) {
        *moved = match.Moved;
    }
    return match.Output;
}

// The chosen output, or the primary while it is absent (logged once each time it goes); an unreachable display
// says nothing about the output.
const DisplayOutput* RateController::Resolve(const std::vector<DisplayOutput>& outputs) {
    if (outputs.empty()) {
        return nullptr;
    }
    if (const DisplayOutput* chosen = FindChosen(outputs)) {
        m_absentLogged = false;
        return chosen;
    }
    if (!m_absentLogged) {
        m_absentLogged = true;
        m_log.AddLog("Display " + Bounded(m_chosen.Name.empty() ? m_chosen.Identity : m_chosen.Name) +
                     " not found, using the primary display");
    }
    return &outputs.front();
}

bool RateController::IsChosen(const std::vector<DisplayOutput>& outputs, const DisplayOutput& output) {
    const DisplayOutput* chosen = FindChosen(outputs);
    return chosen != nullptr && chosen->Id == output.Id;
}

// Puts `milliHz` in force on the chosen output. An output that stood in for it while it was absent goes back first.
DisplayChangeResult RateController::Apply(int32_t milliHz, const std::string& text, Report report) {
    const std::vector<DisplayOutput> outputs = ReadOutputs();
    const DisplayOutput* output = Resolve(outputs);
    DisplayChangeResult result = DisplayChangeResult::Failed;
    if (output != nullptr && HasKnownSize(output->Current)) {
        RestoreOthers(outputs, output->Id);
        const bool first = ChangedOf(output->Id) == nullptr;
        if (first) {
            m_changed.push_back(Changed{output->Id, output->Name, output->Current, output->Current});
        }
        result = ToRate(*output, milliHz);
        // A first change the display did not take leaves nothing of ours to undo.
        if (first && !Done(result)) {
            m_changed.pop_back();
        }
    }
    Logged(result, text, report);
    return result;
}

DisplayChangeResult RateController::ReturnToDefault(const char* announce, Report report) {
    return ReturnChanged(ReadOutputs(), m_defaultMilliHz, announce, report);
}

// The return of what we changed. Its result is the chosen output's when we changed it (or changed nothing): to
// `milliHz` where that is a rate, else to the mode it had before our first change; every other output we changed
// goes back to its mode before. With nothing changed and no rate to go to, nothing is done.
DisplayChangeResult RateController::ReturnChanged(const std::vector<DisplayOutput>& outputs, int32_t milliHz,
                                                  const char* announce, Report report) {
    const DisplayOutput* chosen = FindChosen(outputs);
    const Changed* main = chosen != nullptr ? ChangedOf(chosen->Id) : nullptr;
    if (main == nullptr && !m_changed.empty()) {
        main = &m_changed.front();
    }
    const DisplayOutput* output = main != nullptr ? OutputWithId(outputs, main->Id) : Resolve(outputs);
    const bool toRate = milliHz > 0 && (output == nullptr ? main == nullptr : IsChosen(outputs, *output));
    const int32_t aim = toRate || main == nullptr ? milliHz : main->Before.RefreshMilliHz;
    if (announce != nullptr) {
        m_log.AddLog(announce + RateText(aim) + "Hz");
    }
    DisplayChangeResult result = DisplayChangeResult::Failed;
    if (!toRate && main == nullptr) {
        result = DisplayChangeResult::Successful;  // nothing of ours to undo, no rate to go to
    } else if (output != nullptr && HasKnownSize(output->Current)) {
        result = toRate ? ToRate(*output, milliHz) : Restore(*output, main->Before);
    }
    const std::string mainId = main != nullptr ? main->Id : std::string();
    if (main != nullptr && Done(result)) {
        std::erase_if(m_changed, [&mainId](const Changed& changed) { return changed.Id == mainId; });
    }
    Logged(result, RateText(aim), report);
    RestoreOthers(outputs, mainId);
    return result;
}

// Every output we changed but `keepId` goes back to its mode before our first change; a failure is logged and
// the output is tried again at the next return.
void RateController::RestoreOthers(const std::vector<DisplayOutput>& outputs, const std::string& keepId) {
    std::erase_if(m_changed, [&](const Changed& changed) {
        if (changed.Id == keepId) {
            return false;
        }
        const DisplayOutput* output = OutputWithId(outputs, changed.Id);
        if (output == nullptr || !HasKnownSize(output->Current)) {
            return false;  // not there now; tried again at the next return
        }
        const DisplayChangeResult result = Restore(*output, changed.Before);
        Logged(result, RateText(changed.Before.RefreshMilliHz), Report::FailureOnly);
        return Done(result);
    });
}

// Puts `milliHz` in force on `output`: Successful without a change when it is, BadMode when no mode fits.
DisplayChangeResult RateController::ToRate(const DisplayOutput& output, int32_t milliHz) {
    if (IsRateInForce(output, milliHz)) {
        return DisplayChangeResult::Successful;
    }
    if (const std::optional<DisplayMode> mode = ChooseMode(output, milliHz)) {
        return Change(output, *mode);
    }
    return DisplayChangeResult::BadMode;
}

// Puts the mode `before` back on `output`: Successful without a change when it is in force.
DisplayChangeResult RateController::Restore(const DisplayOutput& output, const DisplayMode& before) {
    if (SameSizeAndRate(output.Current, before)) {
        return DisplayChangeResult::Successful;
    }
    if (const std::optional<DisplayMode> mode = ModeLike(output, before)) {
        return Change(output, *mode);
    }
    return DisplayChangeResult::BadMode;
}

// Every change of ours: the journal holds it before it is made, and what it puts in force is remembered, so that
// the display's news of it is known for ours.
DisplayChangeResult RateController::Change(const DisplayOutput& output, const DisplayMode& mode) {
    for (Changed& changed : m_changed) {
        if (changed.Id == output.Id) {
            changed.Set = mode;
        }
    }
    WriteJournal();
    return Ask(output, mode);
}

// The one call that asks the display for a mode.
DisplayChangeResult RateController::Ask(const DisplayOutput& output, const DisplayMode& mode) {
    m_changing = true;
    const DisplayChangeResult result = m_display.ChangeMode(output, mode);
    m_changing = false;
    if (result == DisplayChangeResult::Successful) {
        for (Seen& seen : m_seen) {
            if (seen.Id == output.Id) {
                seen.Current = mode;
            }
        }
    }
    return result;
}

// The outputs as the display has them now; the first read that finds them also remembers them as seen.
std::vector<DisplayOutput> RateController::ReadOutputs() {
    std::vector<DisplayOutput> outputs = m_display.Outputs();
    if (!m_seenKnown && !outputs.empty()) {
        Remember(outputs);
    }
    return outputs;
}

void RateController::Remember(const std::vector<DisplayOutput>& outputs) {
    m_seen.clear();
    for (const DisplayOutput& output : outputs) {
        if (HasKnownSize(output.Current)) {
            m_seen.push_back(Seen{output.Id, output.Current});
        }
    }
    m_seenKnown = true;
}

// Brings the journal in line with the outputs we changed and have not returned; written only when they differ
// from what it holds of ours.
void RateController::WriteJournal() {
    if (m_journal == nullptr) {
        return;
    }
    try {
        const JournalOwner self = m_journal->Self();
        std::vector<JournalEntry> ours;
        for (const Changed& changed : m_changed) {
            ours.push_back(JournalEntry{self, changed.Id, changed.Name, changed.Set, changed.Before});
        }
        if (ours == m_written) {
            return;
        }
        m_journal->Update([&](std::vector<JournalEntry>& entries, bool) {
            std::erase_if(entries, [&self](const JournalEntry& entry) { return entry.Owner == self; });
            entries.insert(entries.end(), ours.begin(), ours.end());
        });
        m_written = std::move(ours);
        m_journalFailLogged = false;
    } catch (const std::exception& error) {
        JournalFailed("written", error);
    }
}

void RateController::JournalFailed(const char* what, const std::exception& error) {
    if (!m_journalFailLogged) {
        m_journalFailLogged = true;
        m_log.AddLog(std::string("The display journal could not be ") + what + ": " + Bounded(error.what()));
    }
}

const RateController::Changed* RateController::ChangedOf(const std::string& id) const {
    for (const Changed& changed : m_changed) {
        if (changed.Id == id) {
            return &changed;
        }
    }
    return nullptr;
}

// The rate for no profile: the battery rate while it is in force, else the default rate.
DisplayChangeResult RateController::ReturnToIdle(const char* announce, Report report) {
    if (!m_battery) {
        return ReturnToDefault(announce, report);
    }
    if (announce != nullptr) {
        m_log.AddLog(announce + RateText(m_batteryInForceMilliHz) + "Hz");
    }
    return Apply(m_batteryInForceMilliHz, RateText(m_batteryInForceMilliHz), report);
}

// The one log rule: each change says its result as `report` asks.
void RateController::Logged(DisplayChangeResult result, const std::string& text, Report report) {
    const bool log = report == Report::EveryResult ||
                     (report == Report::FailureOnly && result != DisplayChangeResult::Successful) ||
                     (report == Report::SuccessOnly && Done(result));
    if (log) {
        LogFrequencyResult(m_log, result, Bounded(text));
    }
}

void RateController::Returned(DisplayChangeResult result) {
    m_lastReturnTry = m_now();
    m_returnPending = !Done(result);
}

void RateController::Update() {
    WriteJournal();
    RateState state;
    if (m_byHand) {
        state.Source = RateSource::ByHand;
        state.MilliHz = *m_byHand;
        state.RateText = RateText(*m_byHand);
    } else if (!m_launches.empty()) {
        state.Source = RateSource::Launch;
        state.MilliHz = m_launches.back().MilliHz;
        state.RateText = RateText(m_launches.back().MilliHz);
        state.Command = m_launches.back().Command;
    } else if (m_profile) {
        state.Source = RateSource::Profile;
        state.MilliHz = m_profile->MilliHz;
        state.RateText = m_profile->RateText;
    } else if (m_battery) {
        state.Source = RateSource::Battery;
        state.MilliHz = m_batteryInForceMilliHz;
        state.RateText = RateText(m_batteryInForceMilliHz);
    } else {
        state.MilliHz = m_defaultMilliHz;
        state.RateText = RateText(m_defaultMilliHz);
    }
    if (m_profile) {
        state.Program = m_profile->Program;
        state.Line = m_profile->Line;
    }
    state.ReturnPending = m_returnPending;
    m_state = std::move(state);
}

std::string RatePanelText(const RateState& state) {
    switch (state.Source) {
        case RateSource::Profile:
        case RateSource::ByHand:
        case RateSource::Launch:
            return state.Program + " @ " + state.RateText + "Hz";
        case RateSource::Battery:
            return "On battery: " + state.RateText + "Hz";
        case RateSource::Default:
            break;
    }
    return std::string(DefaultRatePanelText);
}

std::string RateHintText(const RateState& state) {
    switch (state.Source) {
        case RateSource::Profile:
        case RateSource::ByHand:
        case RateSource::Launch:
            return "Current profile: " + RatePanelText(state);
        case RateSource::Battery:
            return RatePanelText(state);
        case RateSource::Default:
            break;
    }
    return {};
}
