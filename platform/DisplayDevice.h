#pragma once

#include <cstdint>
#include <memory>

// Result codes of a refresh-rate change; the values are those of the Windows display-settings API,
// whose headers define the same names as macros with the same values.
#ifndef DISP_CHANGE_SUCCESSFUL
constexpr int32_t DISP_CHANGE_SUCCESSFUL = 0;
#endif
#ifndef DISP_CHANGE_RESTART
constexpr int32_t DISP_CHANGE_RESTART = 1;
#endif
#ifndef DISP_CHANGE_FAILED
constexpr int32_t DISP_CHANGE_FAILED = -1;
#endif
#ifndef DISP_CHANGE_BADMODE
constexpr int32_t DISP_CHANGE_BADMODE = -2;
#endif

// One display mode as a backend reports it; the rate is in whole hertz.
struct DisplayMode {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitsPerPel = 0;
    int32_t RefreshHz = 0;
};

// The primary display: its mode list, its current mode and the refresh-rate change.
class DisplayDevice {
public:
    virtual ~DisplayDevice() = default;

    // Fills `mode` with mode number `index` (0, 1, 2, ...); returns false when there is no such mode
    // or the display cannot be queried.
    virtual bool EnumMode(int index, DisplayMode& mode) = 0;

    // Returns the current width, height and rate; all zero when the display cannot be read.
    virtual DisplayMode CurrentMode() = 0;

    // Asks for `hz` at the current resolution and stores it as the user's setting; returns one of the
    // DISP_CHANGE_* codes (DISP_CHANGE_FAILED when the display cannot be reached).
    virtual int32_t ChangeRefreshRate(int32_t hz) = 0;
};

// Opens the platform's display backend (RandR on X11, the display-settings API on Windows).
std::unique_ptr<DisplayDevice> OpenDisplayDevice();
