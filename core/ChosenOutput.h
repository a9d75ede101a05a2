#pragma once

#include <string>
#include <vector>

#include "platform/DisplayDevice.h"

class EventLog;

// The display as the program uses it: the output the user chose (setup.cfg's display key) comes first, so that
// every call of the display-mode service, which acts on the first output, acts on that one. With no choice, or
// while the chosen output is absent, the device's own order stands (the primary first). Changes go to the
// device unaltered: each names its output, and the device leaves every other output as it is.
//
// An absent output is logged once, on the first read that misses it ("Display DP-2 not found, using the
// primary display"), and again only after it has been seen back. A display that cannot be reached at all
// (an empty list) says nothing about the output and is not logged.
class ChosenOutput final : public DisplayDevice {
public:
    ChosenOutput(DisplayDevice& device, EventLog& log);

    // Chooses the output named `name` (DisplayOutput::Name, ASCII letters in either case); empty: the primary.
    void Choose(std::string name);
    const std::string& Chosen() const { return m_chosen; }
    // The device itself, in its own order.
    DisplayDevice& Device() { return m_device; }

    const char* BackendName() const override;
    std::vector<DisplayOutput> Outputs() override;
    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override;

private:
    DisplayDevice& m_device;
    EventLog& m_log;
    std::string m_chosen;
    bool m_missing = false;  // the last read that gave outputs lacked the chosen one, and that was logged
};

// One item of the options dialog's display list: its caption and the name stored for it.
struct DisplayChoice {
    std::string Caption;  // "Primary", the output's name, or the name and the monitor's own in brackets
    std::string Name;     // the display key's value; empty for "Primary"
};

// The display list: "Primary" first, then every output of `outputs` in their order, then `chosen` when it is
// named but not among them (so that the list still shows the choice while that output is unplugged).
std::vector<DisplayChoice> DisplayChoices(const std::vector<DisplayOutput>& outputs, const std::string& chosen);

// The index of `chosen` in `choices` (0, "Primary", for an empty name); -1 when it is not there.
int IndexOfDisplay(const std::vector<DisplayChoice>& choices, const std::string& chosen);
