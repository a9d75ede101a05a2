/*
 * Builds the messages for displays and rates as plain strings; nothing here prints or changes
 * state. The display names put into the lines go through ShownName first, so a control character
 * in one cannot break the line. A refusal is worded in one place, RefusalReason, which RefusedLine
 * uses and LaunchWarningLine reaches through it.
 */
#include "app/CommandTexts.h"

#include "core/DisplayModes.h"

std::string ShownName(const std::string& text) {
    std::string out;
    for (const char c : text.substr(0, 200)) {
        // The cast keeps bytes from 0x80 up, so non-ASCII names are not turned into '?'.
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    return out;
}

std::string JoinedWords(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (const std::string& item : items) {
        // The separator goes in front of an item once `out` holds text, so a single item comes out
        // bare.
        out += (out.empty() ? "" : between) + item;
    }
    return out;
}

std::string RefusalReason(DisplayChangeResult result) {
    switch (result) {
        case DisplayChangeResult::Successful:
            return "taken";
        case DisplayChangeResult::Restart:
            return "the system must restart before it takes effect";
        case DisplayChangeResult::BadMode:
            return "the display does not offer it";
        case DisplayChangeResult::Failed:
            return "the display refused it or did not answer";
        default:
            break;
    }
    // A result without its own wording still shows its number.
    return "the display refused it (result " + std::to_string(static_cast<int32_t>(result)) + ")";
}

std::string NoSuchDisplayLine(const std::string& named, const std::vector<DisplayOutput>& outputs) {
    std::vector<std::string> names;
    for (const DisplayOutput& output : outputs) {
        // Cleaned one by one, so the length limit applies to each name and not to the whole list.
        names.push_back(ShownName(output.Name));
    }
    return "vantrel: there is no display '" + ShownName(named) + "'; the displays are " + JoinedWords(names, ", ");
}

std::string NotOfferedLine(const DisplayOutput& output, int32_t milliHz) {
    const std::vector<std::string> rates = AvailableRates(output);
    return "vantrel: " + ShownName(output.Name) + " does not offer " + RateText(milliHz) + "Hz at " +
           std::to_string(output.Current.Width) + "x" + std::to_string(output.Current.Height) + "; it offers " +
           (rates.empty() ? std::string("no rate") : JoinedWords(rates, ", "));
}

std::string LaunchWarningLine(const DisplayOutput& output, int32_t milliHz, DisplayChangeResult result) {
    // Needs its own wording, because RefusalReason would only say "taken" here.
    if (result == DisplayChangeResult::Successful) {
        return "vantrel: " + ShownName(output.Name) + " does not show " + RateText(milliHz) +
               "Hz yet; running the command";
    }
    return RefusedLine(output, milliHz, result) + "; running the command at the rate in force";
}

std::string RefusedLine(const DisplayOutput& output, int32_t milliHz, DisplayChangeResult result) {
    return "vantrel: " + RateText(milliHz) + "Hz on " + ShownName(output.Name) + ": " + RefusalReason(result);
}
