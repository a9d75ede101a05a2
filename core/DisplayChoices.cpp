#include "core/DisplayChoices.h"

#include <algorithm>
#include <utility>

#include "core/Text.h"

namespace {

// The item named `name` (ASCII case ignored); the first one for an empty name.
template <typename Item>
const Item* ByName(const std::vector<Item>& items, const std::string& name) {
    if (items.empty()) {
        return nullptr;
    }
    if (name.empty()) {
        return &items.front();
    }
    const auto it =
        std::find_if(items.begin(), items.end(), [&name](const Item& item) { return SameTextAscii(item.Name, name); });
    return it == items.end() ? nullptr : &*it;
}

// The rule of FindChosenOutput over outputs or the dialog's items, both of which have a Name and an Identity.
template <typename Item>
const Item* FindChosen(const std::vector<Item>& items, const ChosenDisplay& chosen, bool* moved) {
    const Item* named = ByName(items, chosen.Name);
    if (chosen.Identity.empty()) {
        return named;
    }
    const Item* monitor = nullptr;
    int count = 0;
    for (const Item& item : items) {
        if (item.Identity == chosen.Identity) {
            monitor = &item;
            ++count;
        }
    }
    if (count == 1) {
        if (moved != nullptr) {
            *moved = !SameTextAscii(monitor->Name, chosen.Name);
        }
        return monitor;
    }
    if (count > 1) {
        return named;  // identical monitors: only the connector tells them apart
    }
    // The monitor is not there: the stored connector stands for it only where it cannot say what it shows.
    return named != nullptr && named->Identity.empty() ? named : nullptr;
}

}  // namespace

const DisplayOutput* FindOutput(const std::vector<DisplayOutput>& outputs, const std::string& name) {
    return ByName(outputs, name);
}

ChosenMatch FindChosenOutput(const std::vector<DisplayOutput>& outputs, const ChosenDisplay& chosen) {
    ChosenMatch match;
    match.Output = FindChosen(outputs, chosen, &match.Moved);
    return match;
}

std::vector<DisplayChoice> DisplayChoices(const std::vector<DisplayOutput>& outputs, const ChosenDisplay& chosen) {
    std::vector<DisplayChoice> choices{{"Primary", "", ""}};
    for (const DisplayOutput& output : outputs) {
        std::string caption = output.Name;
        if (!output.MonitorName.empty() && !SameTextAscii(output.MonitorName, output.Name)) {
            caption += " (" + output.MonitorName + ")";
        }
        choices.push_back(
            {std::move(caption), output.Name, output.Identity.size() <= MaxIdentityLength ? output.Identity : ""});
    }
    const bool chosenNamed = !chosen.Name.empty() || !chosen.Identity.empty();
    if (chosenNamed && FindChosenOutput(outputs, chosen).Output == nullptr) {
        choices.push_back({chosen.Name.empty() ? chosen.Identity : chosen.Name, chosen.Name, chosen.Identity});
    }
    return choices;
}

int IndexOfDisplay(const std::vector<DisplayChoice>& choices, const ChosenDisplay& chosen) {
    const DisplayChoice* found = FindChosen(choices, chosen, nullptr);
    return found == nullptr ? -1 : int(found - choices.data());
}
