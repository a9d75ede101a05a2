/*
 * Turns rates and result codes between the two Windows display APIs and the program's own types,
 * keeping no state between calls. When displays are listed, the configuration API's fractions
 * become millihertz here and are then merged into modes that carry whole hertz. When a mode is
 * changed, the facts gathered by the caller pick the API, the rate goes out as a fraction, and an
 * empty result sends the change on to the settings API.
 */
#include "platform/display/win32/Win32DisplayResult.h"

#include <windows.h>

#include <limits>
#include <numeric>

DisplayChangeResult DisplayChangeResultFromWin32(long code) {
    switch (code) {
        case DISP_CHANGE_SUCCESSFUL:
            return DisplayChangeResult::Successful;
        case DISP_CHANGE_RESTART:
            return DisplayChangeResult::Restart;
        case DISP_CHANGE_FAILED:
            return DisplayChangeResult::Failed;
        case DISP_CHANGE_BADMODE:
            return DisplayChangeResult::BadMode;
        case DISP_CHANGE_NOTUPDATED:
            return DisplayChangeResult::NotUpdated;
        case DISP_CHANGE_BADFLAGS:
            return DisplayChangeResult::BadFlags;
        case DISP_CHANGE_BADPARAM:
            return DisplayChangeResult::BadParam;
        case DISP_CHANGE_BADDUALVIEW:
            return DisplayChangeResult::BadDualView;
        default:
            return DisplayChangeResult::Failed;
    }
}

Win32ChangePath ChooseChangePath(const Win32ChangeFacts& facts) {
    // The rate must be positive because RationalFromMilliHz would otherwise hand SetDisplayConfig
    // 0/0.
    if (facts.ConfigCalls && facts.PathFound && facts.SameSize && facts.RefreshMilliHz > 0) {
        return Win32ChangePath::DisplayConfig;
    }
    return Win32ChangePath::DisplaySettings;
}

std::optional<DisplayChangeResult> DisplayChangeResultFromConfig(long error) {
    switch (error) {
        case ERROR_SUCCESS:
            return DisplayChangeResult::Successful;
        // The desktop is not this session's to change (another user's, a locked or remote one): the settings
        // API is refused there just as well.
        case ERROR_ACCESS_DENIED:
            return DisplayChangeResult::Failed;
        // ERROR_NOT_SUPPORTED (no display driver of the kind the API needs), ERROR_INVALID_PARAMETER and
        // ERROR_BAD_CONFIGURATION (a rate the driver does not take as a fraction), ERROR_GEN_FAILURE and
        // whatever else: the settings API may still take the whole rate.
        default:
            return std::nullopt;
    }
}

Win32Rational RationalFromMilliHz(int32_t milliHz) {
    if (milliHz <= 0) {
        return {};
    }
    const uint32_t numerator = static_cast<uint32_t>(milliHz);
    // The numerator is above zero here, so the divisor is at least 1; 60000 gives 1000 and so
    // 60/1.
    const uint32_t divisor = std::gcd(numerator, 1000u);
    return {numerator / divisor, 1000u / divisor};
}

int32_t MilliHzFromRational(uint32_t numerator, uint32_t denominator) {
    if (denominator == 0) {
        return 0;
    }
    // Half the denominator is added so that the division rounds to nearest; 64 bits hold the
    // product for the largest numerator.
    const uint64_t milliHz = (static_cast<uint64_t>(numerator) * 1000 + denominator / 2) / denominator;
    constexpr uint64_t kMost = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(milliHz < kMost ? milliHz : kMost);
}

bool IsWholeRateOf(uint32_t hz, int32_t milliHz) {
    if (milliHz <= 0) {
        return false;
    }
    // Unsigned, so adding 500 cannot overflow near the top of the range. 59940 gives 60 here and
    // 59 below, and either matches.
    const uint32_t rounded = (static_cast<uint32_t>(milliHz) + 500) / 1000;
    const uint32_t truncated = static_cast<uint32_t>(milliHz) / 1000;
    return hz == rounded || hz == truncated;
}

void AdoptExactRate(std::vector<DisplayMode>& modes, DisplayMode& current, int32_t exactMilliHz) {
    // A current rate that is not a whole number of hertz is left alone.
    if (exactMilliHz <= 0 || current.RefreshMilliHz <= 0 || current.RefreshMilliHz % 1000 != 0 ||
        !IsWholeRateOf(static_cast<uint32_t>(current.RefreshMilliHz / 1000), exactMilliHz)) {
        return;
    }
    // Kept before the overwrite, since the listed mode is still recognised by its old rate.
    const int32_t whole = current.RefreshMilliHz;
    current.RefreshMilliHz = exactMilliHz;
    if (current.NativeId.empty()) {
        return;
    }
    for (DisplayMode& mode : modes) {
        if (mode.NativeId == current.NativeId && mode.RefreshMilliHz == whole) {
            mode.RefreshMilliHz = exactMilliHz;
        }
    }
}
