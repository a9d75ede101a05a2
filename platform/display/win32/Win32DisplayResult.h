#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/DisplayDevice.h"

// The Windows backend's rules, free of the system's calls: which of the two APIs changes a mode, what each one's
// results mean for us, and how the display-configuration API's exact rates meet the settings API's whole ones.

// Maps a result code of ChangeDisplaySettingsA to ours; a code we do not know is a failure.
DisplayChangeResult DisplayChangeResultFromWin32(long code);

// The two ways to change a mode: the display-configuration API (QueryDisplayConfig/SetDisplayConfig), which
// takes the rate as a fraction, and the display-settings API (ChangeDisplaySettingsEx), which takes whole hertz.
enum class Win32ChangePath {
    DisplayConfig,
    DisplaySettings,
};

// What decides the path of one change.
struct Win32ChangeFacts {
    bool ConfigCalls = false;    // the system has QueryDisplayConfig and a SetDisplayConfig that applies requests
    bool PathFound = false;      // QueryDisplayConfig answered with an active path for the output's device
    bool SameSize = false;       // the mode has the size in force: only its rate changes
    int32_t RefreshMilliHz = 0;  // the rate asked for
};

// The display-configuration API where it is there and the change is one of rate alone on an active path with a
// known rate; the settings API for the rest (older systems, a change of size, a device the query does not show).
Win32ChangePath ChooseChangePath(const Win32ChangeFacts& facts);

// What SetDisplayConfig's answer means: our result, or none when the call refused the request in a way the
// settings API may still take (an unsupported or invalid configuration, a driver failure, a code we do not know).
std::optional<DisplayChangeResult> DisplayChangeResultFromConfig(long error);

// A rate as the display-configuration API carries it.
struct Win32Rational {
    uint32_t Numerator = 0;
    uint32_t Denominator = 0;
};

// A rate in millihertz as a fraction in lowest terms (59940 is 2997/50); 0 or less gives 0/0, "unknown".
Win32Rational RationalFromMilliHz(int32_t milliHz);

// A fraction of hertz in millihertz, rounded (60000/1001 is 59940); 0 for a zero denominator, kept inside the
// field's range.
int32_t MilliHzFromRational(uint32_t numerator, uint32_t denominator);

// True when the settings API's whole rate `hz` is the rate `milliHz`: the same to the nearest hertz, or its whole
// part (the system lists 59.94 Hz as 59).
bool IsWholeRateOf(uint32_t hz, int32_t milliHz);

// Gives the mode in force the exact rate the display-configuration API reports for it, and the listed mode it is
// (under `current.NativeId`) as well, so that the list still holds the mode in force. Leaves both as they are when
// the exact rate is unknown (0) or is not the whole rate they carry.
void AdoptExactRate(std::vector<DisplayMode>& modes, DisplayMode& current, int32_t exactMilliHz);
