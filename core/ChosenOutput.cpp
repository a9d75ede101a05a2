/*
 * Wraps a display device so that the output chosen by name comes first in its list, and builds the
 * list of choices a user picks from. Each read asks the device again and matches the name without
 * regard to ASCII case, so an output that returns is used at once. One flag, shared by choosing
 * and reading, keeps a missing output from being logged on every read.
 */
#include "core/ChosenOutput.h"

#include <algorithm>
#include <utility>

#include "core/Text.h"
#include "core/Watcher.h"

namespace {

bool IsNamed(const DisplayOutput& output, const std::string& name) {
    return SameTextAscii(output.Name, name);
}

}  // namespace

ChosenOutput::ChosenOutput(DisplayDevice& device, EventLog& log) : m_device(device), m_log(log) {}

void ChosenOutput::Choose(std::string name) {
    // Choosing the same name again, even in other case, keeps the flag, so the missing output is
    // not logged a second time.
    if (!SameTextAscii(name, m_chosen)) {
        m_missing = false;
    }
    m_chosen = std::move(name);
}

const char* ChosenOutput::BackendName() const {
    return m_device.BackendName();
}

std::vector<DisplayOutput> ChosenOutput::Outputs() {
    std::vector<DisplayOutput> outputs = m_device.Outputs();
    if (m_chosen.empty() || outputs.empty()) {
        return outputs;
    }
    const auto it = std::find_if(outputs.begin(), outputs.end(),
                                 [this](const DisplayOutput& output) { return IsNamed(output, m_chosen); });
    if (it == outputs.end()) {
        if (!m_missing) {
            m_missing = true;
            m_log.AddLog("Display " + m_chosen + " not found, using the primary display");
        }
        return outputs;
    }
    m_missing = false;
    // Only the chosen output moves: with C chosen, A, B, C becomes C, A, B. A swap would disturb
    // the order of the others.
    std::rotate(outputs.begin(), it, it + 1);
    return outputs;
}

DisplayChangeResult ChosenOutput::ChangeMode(const DisplayOutput& output, const DisplayMode& mode) {
    return m_device.ChangeMode(output, mode);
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
    // Starts at 1 because item 0 is the "Primary" entry, which stands for the empty name handled
    // above.
    for (size_t i = 1; i < choices.size(); ++i) {
        if (SameTextAscii(choices[i].Name, chosen)) {
            return int(i);
        }
    }
    return -1;
}
