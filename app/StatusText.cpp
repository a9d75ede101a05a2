/*
 * Turns the rate state into the status report in two stages. The values that apply are first
 * gathered into one list of texts and one of numbers, and then a single branch writes both lists
 * as JSON or as plain lines. Since both forms read the same lists, they carry the same facts in
 * the same order.
 */
#include "app/StatusText.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "core/DisplayModes.h"

namespace {

const char* Why(RateSource source) {
    switch (source) {
        case RateSource::Profile:
            return "profile";
        case RateSource::Launch:
            return "launch";
        case RateSource::ByHand:
            return "by hand";
        case RateSource::Battery:
            return "battery";
        case RateSource::Default:
            // Leaves the switch for the shared return below, which also answers for a value
            // outside the enumerators.
            break;
    }
    return "default";
}

// A JSON string of `bytes`: quotes, backslashes and control characters escaped; other bytes as they are (the
// names are the system's, UTF-8 on a UTF-8 system).
std::string JsonString(const std::string& bytes) {
    std::string out = "\"";
    for (const char c : bytes) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test
        // below 0x20; unsigned, it is 195 and is kept.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A value on one line: a line end or another control character would start a key of its own.
std::string OneLine(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    return out;
}

}  // namespace

std::string StatusText(const RateState& state, const std::string& output, int32_t rateNowHz, bool json) {
    // The display must stay at index 0: it is written ahead of the numbers, and both later loops
    // start at 1.
    std::vector<std::pair<std::string, std::string>> texts = {{"display", output}};
    std::vector<std::pair<std::string, int32_t>> numbers;
    if (rateNowHz > 0) {
        numbers.emplace_back("rate", rateNowHz);
    }
    texts.emplace_back("why", Why(state.Source));
    if (state.MilliHz > 0) {
        numbers.emplace_back("wanted", RoundedHz(state.MilliHz));
    }
    if (!state.Line.empty()) {
        texts.emplace_back("profile", state.Line);
    }
    if (!state.Program.empty()) {
        texts.emplace_back("program", state.Program);
    }
    if (!state.Command.empty()) {
        texts.emplace_back("command", state.Command);
    }
    if (json) {
        std::string out = "{";
        const auto add = [&out](const std::string& key, const std::string& value) {
            // A length of 1 means only the opening brace is there, so the first key gets no comma.
            out += (out.size() > 1 ? "," : "") + JsonString(key) + ":" + value;
        };
        add(texts[0].first, JsonString(texts[0].second));
        for (const auto& [key, hz] : numbers) {
            // The unit goes into the key so that the value stays a bare number: 144 gives
            // "rate_hz":144 here, but "rate: 144Hz" in the plain form.
            add(key + "_hz", std::to_string(hz));
        }
        for (size_t i = 1; i < texts.size(); ++i) {
            add(texts[i].first, JsonString(texts[i].second));
        }
        return out + "}\n";
    }
    std::string out = "display: " + OneLine(output) + "\n";
    for (const auto& [key, hz] : numbers) {
        out += key + ": " + std::to_string(hz) + "Hz\n";
    }
    for (size_t i = 1; i < texts.size(); ++i) {
        out += texts[i].first + ": " + OneLine(texts[i].second) + "\n";
    }
    return out;
}
