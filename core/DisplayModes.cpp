#include "core/DisplayModes.h"

#include <algorithm>
#include <utility>

#include "core/Text.h"
#include "core/Watcher.h"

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

}  // namespace

std::string GetAvailableFrequencies(DisplayDevice& display) {
    const DisplayMode current = display.CurrentMode();
    std::vector<std::string> rates;
    DisplayMode mode;
    for (int index = 0; display.EnumMode(index, mode); ++index) {
        if (mode.Width == current.Width && mode.Height == current.Height) {
            InsertSorted(rates, std::to_string(mode.RefreshHz));
        }
    }

    std::string text;
    for (size_t i = 0; i < rates.size(); ++i) {
        if (i > 0) {
            text += "\r\n";
        }
        text += rates[i];
    }
    return text;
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

int32_t GetCurrentFrequency(DisplayDevice& display) {
    return display.CurrentMode().RefreshHz;
}

DisplayChangeResult SetDisplayFrequency(DisplayDevice& display, int32_t hz) {
    return display.ChangeRefreshRate(hz);
}

void LogFrequencyResult(EventLog& log, DisplayChangeResult result, const std::string& hzText) {
    switch (result) {
        case DISP_CHANGE_SUCCESSFUL:
            log.AddLog("Frequency was set to: " + hzText + "Hz");
            break;
        case DISP_CHANGE_RESTART:
            log.AddLog("PC has to be rebooted to take effect.");
            break;
        case DISP_CHANGE_FAILED:
            log.AddLog("VGA driver failed to set " + hzText + "Hz mode !");
            break;
        case DISP_CHANGE_BADMODE:
            log.AddLog("Frequency " + hzText + "Hz not supported by monitor!");
            break;
        default:
            break;
    }
}
