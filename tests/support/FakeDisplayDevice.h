#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/DisplayDevice.h"

// A display whose modes, current mode and change result the test sets; it records every change request.
//
//   FakeDisplayDevice display;
//   display.Modes = {{1920, 1080, 32, 60}, {1920, 1080, 32, 144}};
//   display.Current = {1920, 1080, 32, 60};
//   display.Result = DISP_CHANGE_BADMODE;   // what ChangeRefreshRate returns
//   ... display.Changes == {144}             // every rate asked for, in order
class FakeDisplayDevice : public DisplayDevice {
public:
    std::vector<DisplayMode> Modes;           // mode number i is Modes[i]; numbers past the end fail
    DisplayMode Current;                      // what CurrentMode returns
    int32_t Result = DISP_CHANGE_SUCCESSFUL;  // what ChangeRefreshRate returns
    bool ApplyOnSuccess = true;               // a successful change sets Current.RefreshHz
    std::vector<int32_t> Changes;             // rates passed to ChangeRefreshRate, in call order
    std::vector<int> EnumIndexes;             // mode numbers passed to EnumMode, in call order

    bool EnumMode(int index, DisplayMode& mode) override {
        EnumIndexes.push_back(index);
        if (index < 0 || static_cast<std::size_t>(index) >= Modes.size()) {
            return false;
        }
        mode = Modes[static_cast<std::size_t>(index)];
        return true;
    }

    DisplayMode CurrentMode() override { return Current; }

    int32_t ChangeRefreshRate(int32_t hz) override {
        Changes.push_back(hz);
        if (Result == DISP_CHANGE_SUCCESSFUL && ApplyOnSuccess) {
            Current.RefreshHz = hz;
        }
        return Result;
    }
};
