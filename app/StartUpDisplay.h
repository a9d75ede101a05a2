#pragma once

#include <optional>
#include <vector>

#include "platform/DisplayDevice.h"

// The display as the start-up sees it: the journal's recovery, the rate list and the first run each ask for the
// outputs within a few milliseconds, and on X11 each read is a connection of its own. While held, the outputs
// are read once and that list is given to every reader; a mode change, a change the display tells of or an
// empty answer (the display out of reach) leaves nothing kept, so the next read asks the display again. Once
// released, every call goes straight to the display.
class StartUpDisplay final : public DisplayDevice {
public:
    explicit StartUpDisplay(DisplayDevice& display) : m_display(display) {}

    // Ends the sharing: from now on every read asks the display.
    void Release();

    const char* BackendName() const override { return m_display.BackendName(); }
    std::vector<DisplayOutput> Outputs() override;
    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override;
    int ChangeDescriptor() override { return m_display.ChangeDescriptor(); }
    bool TakeChanges() override;

private:
    DisplayDevice& m_display;
    bool m_held = true;
    std::optional<std::vector<DisplayOutput>> m_outputs;  // the list read while held, until it may be stale
};
