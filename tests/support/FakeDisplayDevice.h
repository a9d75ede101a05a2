#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/DisplayModes.h"
#include "platform/DisplayDevice.h"

// A mode at `width` x `height` and a whole rate, or an exact rate in millihertz; colour depth 32 unless given.
// Its NativeId names it ("1920x1080@59940/32"), so a change to a listed mode differs from a custom one.
inline DisplayMode ModeMilliHz(int32_t width, int32_t height, int32_t milliHz, int32_t bitsPerPel = 32) {
    DisplayMode mode;
    mode.Width = width;
    mode.Height = height;
    mode.RefreshMilliHz = milliHz;
    mode.BitsPerPel = bitsPerPel;
    mode.NativeId = std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(milliHz) + "/" +
                    std::to_string(bitsPerPel);
    return mode;
}

inline DisplayMode ModeHz(int32_t width, int32_t height, int32_t hz, int32_t bitsPerPel = 32) {
    return ModeMilliHz(width, height, hz * 1000, bitsPerPel);
}

// A display whose outputs, modes, current modes and change result the test sets; it records every change.
//
//   FakeDisplayDevice display;                       // one output "FAKE-1" at 1920x1080, 60 Hz, no mode list,
//                                                    // taking any rate as a custom mode
//   display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeMilliHz(1920, 1080, 59940)};
//   display.Primary.Current = ModeHz(1920, 1080, 60);
//   display.Primary.CustomModes = false;             // only listed modes
//   display.Result = DisplayChangeResult::BadMode;   // what ChangeMode returns
//   ... display.Changes[0].OutputId, display.Changes[0].Mode; display.ChangedRates() == {144};
//   display.ChangeLog() == {"fake-1@144"}
class FakeDisplayDevice : public DisplayDevice {
public:
    struct Change {
        std::string OutputId;
        DisplayMode Mode;
    };

    DisplayOutput Primary = MakeOutput("fake-1", "FAKE-1");        // the first output Outputs gives
    std::vector<DisplayOutput> Others;                             // further outputs, after the primary
    bool Reachable = true;                                         // false: Outputs gives no output at all
    DisplayChangeResult Result = DisplayChangeResult::Successful;  // what ChangeMode returns
    std::map<std::string, DisplayChangeResult> ResultFor;          // what it returns for one output id instead
    bool ApplyOnSuccess = true;   // a successful change makes the mode its output's current one
    std::vector<Change> Changes;  // every ChangeMode call, in order
    int OutputsCalls = 0;         // how often Outputs was called

    // Each ChangeMode call as "<output id>@<whole rate>", in order.
    std::vector<std::string> ChangeLog() const {
        std::vector<std::string> calls;
        for (const Change& change : Changes) {
            calls.push_back(change.OutputId + "@" + std::to_string(RoundedHz(change.Mode.RefreshMilliHz)));
        }
        return calls;
    }

    // The whole rates of the modes passed to ChangeMode, in order.
    std::vector<int32_t> ChangedRates() const {
        std::vector<int32_t> rates;
        for (const Change& change : Changes) {
            rates.push_back(RoundedHz(change.Mode.RefreshMilliHz));
        }
        return rates;
    }

    const char* BackendName() const override { return "fake"; }

    std::vector<DisplayOutput> Outputs() override {
        ++OutputsCalls;
        std::vector<DisplayOutput> outputs;
        if (!Reachable) {
            return outputs;
        }
        outputs.push_back(Primary);
        outputs.insert(outputs.end(), Others.begin(), Others.end());
        return outputs;
    }

    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        Changes.push_back({output.Id, mode});
        const auto own = ResultFor.find(output.Id);
        const DisplayChangeResult result = own != ResultFor.end() ? own->second : Result;
        if (result == DisplayChangeResult::Successful && ApplyOnSuccess) {
            if (output.Id == Primary.Id) {
                Primary.Current = mode;
            }
            for (DisplayOutput& other : Others) {
                if (output.Id == other.Id) {
                    other.Current = mode;
                }
            }
        }
        return result;
    }

    // The display tells of every change of its outputs or their modes, ours too, as a real one does: true when
    // they differ from what they were at the last call.
    bool TakeChanges() override {
        std::string now = Reachable ? "on" : "off";
        const auto add = [&now](const DisplayOutput& output) {
            now += "|" + output.Id + ":" + std::to_string(output.Current.Width) + "x" +
                   std::to_string(output.Current.Height) + "@" + std::to_string(output.Current.RefreshMilliHz);
        };
        add(Primary);
        for (const DisplayOutput& other : Others) {
            add(other);
        }
        // The first call only starts the watch, as a real one starts at its first call.
        const bool changed = !m_told.empty() && now != m_told;
        m_told = std::move(now);
        return changed;
    }

    static DisplayOutput MakeOutput(std::string id, std::string name) {
        DisplayOutput output;
        output.Id = std::move(id);
        output.Name = std::move(name);
        output.Current = ModeHz(1920, 1080, 60);
        output.CustomModes = true;
        return output;
    }

private:
    std::string m_told;  // the outputs as the last TakeChanges saw them
};
