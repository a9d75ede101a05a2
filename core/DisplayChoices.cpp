#include "core/DisplayChoices.h"

#include <algorithm>
#include <utility>

#include "core/Text.h"

const DisplayOutput* FindOutput(const std::vector<DisplayOutput>& outputs, const std::string& name) {
    if (outputs.empty()) {
        return nullptr;
    }
    if (name.empty()) {
        return &outputs.front();
    }
    const auto it = std::find_if(outputs.begin(), outputs.end(),
                                 [&name](const DisplayOutput& output) { return SameTextAscii(output.Name, name); });
    return it == outputs.end() ? nullptr : &*it;
}

std::vector<DisplayChoice> DisplayChoices(const std::vector<DisplayOutput>& outputs, const std::string& chosen) {
    std::vector<DisplayChoice> choices{{"Primary", ""}};
    for (const DisplayOutput& output : outputs) {
        std::string caption = output.Name;
        if (!output.MonitorName.empty() && !SameTextAscii(output.MonitorName, output.Name)) {
            caption += " (" + output.MonitorName + ")";
        }
        choices.push_back({std::move(caption), output.Name});
    }
    if (!chosen.empty() && IndexOfDisplay(choices, chosen) < 0) {
        choices.push_back({chosen, chosen});
    }
    return choices;
}

int IndexOfDisplay(const std::vector<DisplayChoice>& choices, const std::string& chosen) {
    if (chosen.empty()) {
        return choices.empty() ? -1 : 0;
    }
    for (size_t i = 1; i < choices.size(); ++i) {
        if (SameTextAscii(choices[i].Name, chosen)) {
            return int(i);
        }
    }
    return -1;
}
