#include "core/DisplayModes.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include "core/EventLog.h"
#include "core/IntConvert.h"
#include "core/Text.h"

namespace {

// Inserts `text` at its place in the sorted list unless an equal text is already there.
void InsertSorted(std::vector<std::string>& list, std::string text) {
    // The search relies on the list being sorted by this same comparison, which also puts an equal
    // text exactly at `it`.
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
    // The target is 64-bit, so the subtraction is done in 64 bits and cannot overflow.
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
    // Decides between rates equally far from the target: for 60000, a mode at 60100 beats one at
    // 59900. Full ties give false, so the mode found first stays.
    return a.RefreshMilliHz > b.RefreshMilliHz;
}

bool IsWholeRate(int32_t milliHz) {
    return milliHz % 1000 == 0;
}

// Rounds towards zero, as Windows shows a rate (59940 -> 59).
int32_t TruncatedHz(int32_t milliHz) {
    return milliHz / 1000;
}

// The best listed mode at the current size among those `fits` accepts, nullptr when none does.
template <typename Fits>
const DisplayMode* BestListed(const DisplayOutput& output, int64_t target, Fits fits) {
    const DisplayMode* best = nullptr;
    for (const DisplayMode& mode : output.Modes) {
        if (!SameSize(mode, output.Current) || !fits(mode.RefreshMilliHz)) {
            continue;
        }
        if (best == nullptr || BetterChoice(mode, *best, target, output.Current)) {
            best = &mode;
        }
    }
    return best;
}

// The listed mode at the current size that `milliHz` asks for, nullptr when none fits (see ChooseMode).
const DisplayMode* ListedChoice(const DisplayOutput& output, int32_t milliHz) {
    const int64_t target = milliHz;
    if (!IsWholeRate(milliHz)) {
        return BestListed(output, target,
                          [target](int32_t rate) { return std::llabs(rate - target) <= RateTolerance; });
    }
    const int32_t hz = milliHz / 1000;
    if (const DisplayMode* rounded = BestListed(output, target, [hz](int32_t rate) { return RoundedHz(rate) == hz; })) {
        return rounded;
    }
    // Only a rate with decimals truncates to another whole number than it rounds to.
    return BestListed(output, target,
                      [hz](int32_t rate) { return rate > 0 && !IsWholeRate(rate) && TruncatedHz(rate) == hz; });
}

}  // namespace

int32_t RoundedHz(int32_t milliHz) {
    const int64_t m = milliHz;
    // Rounds halves away from zero: 59940 gives 60, 59499 gives 59 and -1500 gives -2. The 64-bit
    // copy keeps both the added 500 and the negation from overflowing.
    return static_cast<int32_t>(m >= 0 ? (m + 500) / 1000 : -((-m + 500) / 1000));
}

int32_t WholeRate(int32_t hz) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{hz} * 1000, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

std::string RateText(int32_t milliHz) {
    const int64_t m = milliHz;
    const int32_t hz = RoundedHz(milliHz);
    if (std::llabs(m - int64_t{hz} * 1000) <= 10) {
        return std::to_string(hz);
    }
    const int64_t magnitude = m >= 0 ? m : -m;
    const int64_t centiHz = (magnitude + 5) / 10;
    const int64_t cents = centiHz % 100;
    return std::string(m < 0 ? "-" : "") + std::to_string(centiHz / 100) + (cents < 10 ? ".0" : ".") +
           std::to_string(cents);
}

bool TryParseRate(std::string_view text, int32_t& milliHz) {
    int32_t hz = 0;
    if (TryStrToInt(text, hz)) {
        milliHz = WholeRate(hz);
        return true;
    }
    size_t i = text.find_first_not_of(' ');
    if (i == std::string_view::npos) {
        return false;
    }
    const auto digits = [&text](size_t from) {
        size_t end = from;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        return end - from;
    };
    const size_t whole = digits(i);
    if (whole == 0 || i + whole >= text.size() || text[i + whole] != '.') {
        return false;
    }
    const size_t decimals = digits(i + whole + 1);
    if (decimals == 0 || decimals > 3 || i + whole + 1 + decimals != text.size()) {
        return false;
    }
    int64_t value = 0;
    for (size_t k = i; k < i + whole; ++k) {
        value = value * 10 + (text[k] - '0');
        if (value > std::numeric_limits<int32_t>::max()) {
            return false;
        }
    }
    int64_t fraction = 0;
    for (size_t k = i + whole + 1; k < text.size(); ++k) {
        fraction = fraction * 10 + (text[k] - '0');
    }
    for (size_t k = decimals; k < 3; ++k) {
        fraction *= 10;
    }
    value = value * 1000 + fraction;
    if (value > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    milliHz = static_cast<int32_t>(value);
    return true;
}

std::vector<std::string> AvailableRates(const DisplayOutput& output) {
    std::vector<std::string> rates;
    for (const DisplayMode& mode : output.Modes) {
        if (SameSize(mode, output.Current)) {
            InsertSorted(rates, RateText(mode.RefreshMilliHz));
        }
    }
    return rates;
}

std::string JoinRateList(const std::vector<std::string>& rates) {
    std::string text;
    for (size_t i = 0; i < rates.size(); ++i) {
        if (i > 0) {
            // The separator stands only between items. A trailing one would make SplitRateList
            // return an extra empty text.
            text += "\r\n";
        }
        text += rates[i];
    }
    return text;
}

bool IsRateInForce(const DisplayOutput& output, int32_t milliHz) {
    const DisplayMode& current = output.Current;
    if (!HasKnownSize(current) || current.RefreshMilliHz <= 0) {
        return false;
    }
    if (const DisplayMode* listed = ListedChoice(output, milliHz)) {
        return std::llabs(int64_t{current.RefreshMilliHz} - listed->RefreshMilliHz) <= RateTolerance;
    }
    if (IsWholeRate(milliHz)) {
        return RoundedHz(current.RefreshMilliHz) == milliHz / 1000;
    }
    return std::llabs(int64_t{current.RefreshMilliHz} - milliHz) <= RateTolerance;
}

std::optional<DisplayMode> ChooseMode(const DisplayOutput& output, int32_t milliHz) {
    const DisplayMode& current = output.Current;
    if (!HasKnownSize(current)) {
        return std::nullopt;
    }
    if (const DisplayMode* listed = ListedChoice(output, milliHz)) {
        return *listed;
    }
    // A rate past the range of millihertz has been held to its end: no custom mode is made of it.
    if (output.CustomModes && milliHz > 0 && milliHz < std::numeric_limits<int32_t>::max()) {
        DisplayMode custom;
        custom.Width = current.Width;
        custom.Height = current.Height;
        custom.RefreshMilliHz = milliHz;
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
        // After a trailing separator `start` equals the size, which find and substr both accept,
        // so "60\r\n" yields "60" and an empty text.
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
