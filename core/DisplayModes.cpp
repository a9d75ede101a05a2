#include "core/DisplayModes.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "core/EventLog.h"
#include "core/Text.h"

namespace {

// Inserts `text` at its place in the sorted list unless an equal text is already there.
void InsertSorted(std::vector<std::string>& list, std::string text) {
    const auto it = std::lower_bound(list.begin(), list.end(), text, [](const std::string& a, const std::string& b) {
        return CompareTextAscii(a, b) < 0;
    });
    if (it != list.end() && CompareTextAscii(*it, text) == 0) {
        return;
    }
    list.insert(it, std::move(text));
}

bool HasKnownSize(const DisplayMode& mode) {
    return mode.Width > 0 && mode.Height > 0;
}

bool SameSize(const DisplayMode& a, const DisplayMode& b) {
    return a.Width == b.Width && a.Height == b.Height;
}

// True when `a` is the better choice than `b` for a request of `targetMilliHz` on an output now at `current`.
bool BetterChoice(const DisplayMode& a, const DisplayMode& b, int64_t targetMilliHz, const DisplayMode& current) {
    const int64_t distanceA = std::llabs(a.RefreshMilliHz - targetMilliHz);
    const int64_t distanceB = std::llabs(b.RefreshMilliHz - targetMilliHz);
    if (distanceA != distanceB) {
        return distanceA < distanceB;
    }
    const bool depthA = a.BitsPerPel == current.BitsPerPel;
    const bool depthB = b.BitsPerPel == current.BitsPerPel;
    if (depthA != depthB) {
        return depthA;
    }
    return a.RefreshMilliHz > b.RefreshMilliHz;
}

}  // namespace

int32_t RoundedHz(int32_t milliHz) {
    const int64_t m = milliHz;
    return static_cast<int32_t>(m >= 0 ? (m + 500) / 1000 : -((-m + 500) / 1000));
}

std::vector<std::string> AvailableRates(const DisplayOutput& output) {
    std::vector<std::string> rates;
    for (const DisplayMode& mode : output.Modes) {
        if (SameSize(mode, output.Current)) {
            InsertSorted(rates, std::to_string(RoundedHz(mode.RefreshMilliHz)));
        }
    }
    return rates;
}

std::string JoinRateList(const std::vector<std::string>& rates) {
    std::string text;
    for (size_t i = 0; i < rates.size(); ++i) {
        if (i > 0) {
            text += "\r\n";
        }
        text += rates[i];
    }
    return text;
}

bool IsRateInForce(const DisplayOutput& output, int32_t hz) {
    return HasKnownSize(output.Current) && output.Current.RefreshMilliHz > 0 &&
           RoundedHz(output.Current.RefreshMilliHz) == hz;
}

std::optional<DisplayMode> ChooseMode(const DisplayOutput& output, int32_t hz) {
    const DisplayMode& current = output.Current;
    if (!HasKnownSize(current)) {
        return std::nullopt;
    }
    const int64_t target = int64_t{hz} * 1000;
    const DisplayMode* best = nullptr;
    for (const DisplayMode& mode : output.Modes) {
        if (!SameSize(mode, current) || RoundedHz(mode.RefreshMilliHz) != hz) {
            continue;
        }
        if (best == nullptr || BetterChoice(mode, *best, target, current)) {
            best = &mode;
        }
    }
    if (best != nullptr) {
        return *best;
    }
    if (output.CustomModes && hz > 0 && hz <= std::numeric_limits<int32_t>::max() / 1000) {
        DisplayMode custom;
        custom.Width = current.Width;
        custom.Height = current.Height;
        custom.RefreshMilliHz = hz * 1000;
        return custom;
    }
    return std::nullopt;
}

std::vector<std::string> SplitRateList(std::string_view rateList) {
    std::vector<std::string> rates;
    if (rateList.empty()) {
        return rates;
    }
    size_t start = 0;
    for (;;) {
        const size_t end = rateList.find("\r\n", start);
        if (end == std::string_view::npos) {
            rates.emplace_back(rateList.substr(start));
            break;
        }
        rates.emplace_back(rateList.substr(start, end - start));
        start = end + 2;
    }
    return rates;
}

void LogFrequencyResult(EventLog& log, DisplayChangeResult result, const std::string& hzText) {
    switch (result) {
        case DisplayChangeResult::Successful:
            log.AddLog("Frequency was set to: " + hzText + "Hz");
            break;
        case DisplayChangeResult::Restart:
            log.AddLog("PC has to be rebooted to take effect.");
            break;
        case DisplayChangeResult::Failed:
            log.AddLog("VGA driver failed to set " + hzText + "Hz mode !");
            break;
        case DisplayChangeResult::BadMode:
            log.AddLog("Frequency " + hzText + "Hz not supported by monitor!");
            break;
        default:
            break;
    }
}
