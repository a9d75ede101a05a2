#include "app/StartUpDisplay.h"

#include <utility>

void StartUpDisplay::Release() {
    m_held = false;
    m_outputs.reset();
}

std::vector<DisplayOutput> StartUpDisplay::Outputs() {
    if (!m_held) {
        return m_display.Outputs();
    }
    if (!m_outputs) {
        std::vector<DisplayOutput> outputs = m_display.Outputs();
        if (outputs.empty()) {
            return outputs;  // out of reach now: the next reader asks again
        }
        m_outputs = std::move(outputs);
    }
    return *m_outputs;
}

DisplayChangeResult StartUpDisplay::ChangeMode(const DisplayOutput& output, const DisplayMode& mode) {
    m_outputs.reset();  // whatever the result, the display may show another mode now
    return m_display.ChangeMode(output, mode);
}

bool StartUpDisplay::TakeChanges() {
    const bool changed = m_display.TakeChanges();
    if (changed) {
        m_outputs.reset();
    }
    return changed;
}
