#include "core/RateController.h"

#include <algorithm>
#include <utility>

#include "core/DisplayChoices.h"
#include "core/DisplayModes.h"
#include "core/PanelTexts.h"
#include "core/Text.h"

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
    return ChooseMode(output, RoundedHz(before.RefreshMilliHz));
}

}  // namespace

RateController::RateController(DisplayDevice& display, EventLog& log) : m_display(display), m_log(log) {}

void RateController::SetDefaultRate(int32_t hz) {
    m_defaultHz = hz;
    Update();
}

void RateController::SetChosenOutput(std::string name) {
    if (!SameTextAscii(name, m_chosen)) {
        m_absentLogged = false;
    }
    m_chosen = std::move(name);
}

bool RateController::ChooseOutput(std::string name) {
    if (SameTextAscii(name, m_chosen)) {
        return false;
    }
    // The output left keeps neither a profile's rate nor the battery rate; the state starts afresh on the new
    // one, where the next tick puts a running profile in force.
    if (m_profile || m_battery || m_returnPending) {
        ReturnToDefault(nullptr, Report::EveryResult);
    }
    m_profile.reset();
    m_byHand.reset();
    m_battery = false;
    m_returnPending = false;
    SetChosenOutput(std::move(name));
    Update();
    return true;
}

std::optional<DisplayOutput> RateController::Output() {
    const std::vector<DisplayOutput> outputs = m_display.Outputs();
    const DisplayOutput* output = Resolve(outputs);
    if (output == nullptr) {
        return std::nullopt;
    }
    return *output;
}

int32_t RateController::OwnRate() {
    const std::vector<DisplayOutput> outputs = m_display.Outputs();
    const DisplayOutput* output = Resolve(outputs);
    if (output == nullptr) {
        return 0;
    }
    if (const Changed* changed = ChangedOf(output->Id)) {
        return RoundedHz(changed->Before.RefreshMilliHz);
    }
    return RoundedHz(output->Current.RefreshMilliHz);
}

void RateController::ProfileStarted(const ProfileStart& profile) {
    m_returnPending = false;
    Apply(profile.Hz, profile.RateText, Report::EveryResult);
    m_profile = profile;
    m_byHand.reset();
    m_battery = false;
    Update();
}

void RateController::ProfileEnded(std::optional<bool> onBattery) {
    if (!m_profile) {
        return;
    }
    m_log.AddLog("Process " + Bounded(m_profile->Program) + " not running.");
    m_profile.reset();
    m_byHand.reset();
    m_battery = BatteryRateOn() && onBattery.value_or(false);
    m_batteryInForceHz = m_batteryHz;
    Returned(ReturnToIdle(m_battery ? "On battery: returning to " : "Returning to default frequency: ",
                          Report::FailureOnly));
    Update();
}

void RateController::PowerSourceIs(std::optional<bool> onBattery) {
    if (m_profile) {
        return;
    }
    if (!BatteryRateOn()) {
        onBattery.reset();
    }
    const bool battery = onBattery.value_or(false);
    if (battery != m_battery || (battery && m_batteryInForceHz != m_batteryHz)) {
        m_battery = battery;
        m_batteryInForceHz = m_batteryHz;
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

DisplayChangeResult RateController::PickedByHand(int32_t hz) {
    m_returnPending = false;
    const DisplayChangeResult result = Apply(hz, std::to_string(hz), Report::EveryResult);
    m_byHand = hz;
    Update();
    return result;
}

void RateController::Check() {
    if (m_chosen.empty()) {
        return;
    }
    const std::vector<DisplayOutput> outputs = m_display.Outputs();
    const DisplayOutput* output = Resolve(outputs);
    if (output == nullptr || m_changed.empty() || ChangedOf(output->Id) != nullptr || !IsChosen(outputs, *output)) {
        return;
    }
    if (m_byHand) {
        Apply(*m_byHand, std::to_string(*m_byHand), Report::EveryResult);
    } else if (m_profile) {
        Apply(m_profile->Hz, m_profile->RateText, Report::EveryResult);
    } else if (m_battery) {
        Apply(m_batteryInForceHz, std::to_string(m_batteryInForceHz), Report::FailureOnly);
    }
}

bool RateController::ProgramEnds() {
    if (!m_profile && !m_battery && !m_returnPending) {
        return false;
    }
    m_profile.reset();
    m_byHand.reset();
    m_battery = false;
    m_returnPending = false;
    ReturnToDefault(nullptr, Report::Silent);
    Update();
    return true;
}

// The chosen output, or the primary while it is absent (logged once each time it goes); an unreachable display
// says nothing about the output.
const DisplayOutput* RateController::Resolve(const std::vector<DisplayOutput>& outputs) {
    if (outputs.empty()) {
        return nullptr;
    }
    if (const DisplayOutput* chosen = FindOutput(outputs, m_chosen)) {
        m_absentLogged = false;
        return chosen;
    }
    if (!m_absentLogged) {
        m_absentLogged = true;
        m_log.AddLog("Display " + Bounded(m_chosen) + " not found, using the primary display");
    }
    return &outputs.front();
}

bool RateController::IsChosen(const std::vector<DisplayOutput>& outputs, const DisplayOutput& output) const {
    const DisplayOutput* chosen = FindOutput(outputs, m_chosen);
    return chosen != nullptr && chosen->Id == output.Id;
}

// Puts `hz` in force on the chosen output. An output that stood in for it while it was absent goes back first.
DisplayChangeResult RateController::Apply(int32_t hz, const std::string& text, Report report) {
    const std::vector<DisplayOutput> outputs = m_display.Outputs();
    const DisplayOutput* output = Resolve(outputs);
    DisplayChangeResult result = DisplayChangeResult::Failed;
    if (output != nullptr && HasKnownSize(output->Current)) {
        RestoreOthers(outputs, output->Id);
        const bool first = ChangedOf(output->Id) == nullptr;
        if (first) {
            m_changed.push_back(Changed{output->Id, output->Current});
        }
        result = ToRate(*output, hz);
        // A first change the display did not take leaves nothing of ours to undo.
        if (first && !Done(result)) {
            m_changed.pop_back();
        }
    }
    Logged(result, text, report);
    return result;
}

DisplayChangeResult RateController::ReturnToDefault(const char* announce, Report report) {
    return ReturnChanged(m_display.Outputs(), m_defaultHz, announce, report);
}

// The return of what we changed. Its result is the chosen output's when we changed it (or changed nothing): to
// `hz` where that is a rate, else to the mode it had before our first change; every other output we changed
// goes back to its mode before. With nothing changed and no rate to go to, nothing is done.
DisplayChangeResult RateController::ReturnChanged(const std::vector<DisplayOutput>& outputs, int32_t hz,
                                                  const char* announce, Report report) {
    const DisplayOutput* chosen = FindOutput(outputs, m_chosen);
    const Changed* main = chosen != nullptr ? ChangedOf(chosen->Id) : nullptr;
    if (main == nullptr && !m_changed.empty()) {
        main = &m_changed.front();
    }
    const DisplayOutput* output = main != nullptr ? OutputWithId(outputs, main->Id) : Resolve(outputs);
    const bool toRate = hz > 0 && (output == nullptr ? main == nullptr : IsChosen(outputs, *output));
    const int32_t aim = toRate || main == nullptr ? hz : RoundedHz(main->Before.RefreshMilliHz);
    if (announce != nullptr) {
        m_log.AddLog(announce + std::to_string(aim) + "Hz");
    }
    DisplayChangeResult result = DisplayChangeResult::Failed;
    if (!toRate && main == nullptr) {
        result = DisplayChangeResult::Successful;  // nothing of ours to undo, no rate to go to
    } else if (output != nullptr && HasKnownSize(output->Current)) {
        result = toRate ? ToRate(*output, hz) : Restore(*output, main->Before);
    }
    const std::string mainId = main != nullptr ? main->Id : std::string();
    if (main != nullptr && Done(result)) {
        std::erase_if(m_changed, [&mainId](const Changed& changed) { return changed.Id == mainId; });
    }
    Logged(result, std::to_string(aim), report);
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
        Logged(result, std::to_string(RoundedHz(changed.Before.RefreshMilliHz)), Report::FailureOnly);
        return Done(result);
    });
}

// Puts `hz` in force on `output`: Successful without a change when it is, BadMode when no mode fits.
DisplayChangeResult RateController::ToRate(const DisplayOutput& output, int32_t hz) {
    if (IsRateInForce(output, hz)) {
        return DisplayChangeResult::Successful;
    }
    if (const std::optional<DisplayMode> mode = ChooseMode(output, hz)) {
        return m_display.ChangeMode(output, *mode);
    }
    return DisplayChangeResult::BadMode;
}

// Puts the mode `before` back on `output`: Successful without a change when it is in force.
DisplayChangeResult RateController::Restore(const DisplayOutput& output, const DisplayMode& before) {
    if (SameSizeAndRate(output.Current, before)) {
        return DisplayChangeResult::Successful;
    }
    if (const std::optional<DisplayMode> mode = ModeLike(output, before)) {
        return m_display.ChangeMode(output, *mode);
    }
    return DisplayChangeResult::BadMode;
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
        m_log.AddLog(announce + std::to_string(m_batteryInForceHz) + "Hz");
    }
    return Apply(m_batteryInForceHz, std::to_string(m_batteryInForceHz), report);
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
    RateState state;
    if (m_byHand) {
        state.Source = RateSource::ByHand;
        state.Hz = *m_byHand;
        state.RateText = std::to_string(*m_byHand);
    } else if (m_profile) {
        state.Source = RateSource::Profile;
        state.Hz = m_profile->Hz;
        state.RateText = m_profile->RateText;
    } else if (m_battery) {
        state.Source = RateSource::Battery;
        state.Hz = m_batteryInForceHz;
        state.RateText = std::to_string(m_batteryInForceHz);
    } else {
        state.Hz = m_defaultHz;
        state.RateText = std::to_string(m_defaultHz);
    }
    if (m_profile) {
        state.Program = m_profile->Program;
        state.Line = m_profile->Line;
    }
    state.ReturnPending = m_returnPending;
    m_state = std::move(state);
}

void RateController::DisplayChanged(bool resumed) {
    (void)resumed;
    Check();
}

DisplayChangeResult RateController::LaunchStarted(const LaunchStart& launch) {
    return PickedByHand(launch.Hz);
}

void RateController::LaunchEnded(uint64_t id) {
    (void)id;
}

void RateController::RecoverFromJournal() {}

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
