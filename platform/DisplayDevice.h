#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The result of a mode change, free of any platform's codes; each backend maps its own results at its edge.
// The values are those the Windows display-settings API uses for the same outcomes.
enum class DisplayChangeResult : int32_t {
    Successful = 0,    // the mode is in force
    Restart = 1,       // the system must restart before the mode takes effect
    Failed = -1,       // the driver or compositor refused the change, or the display could not be reached
    BadMode = -2,      // the display does not offer the mode
    NotUpdated = -3,   // the mode could not be stored in the user's settings
    BadFlags = -4,     // the request's flags were refused
    BadParam = -5,     // the request's parameters were refused
    BadDualView = -6,  // the mode clashes with another display's settings
};

// One mode of an output, as the backend reports it.
struct DisplayMode {
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t RefreshMilliHz = 0;  // the exact rate in millihertz (59940 for 59.94 Hz); 0 when unknown
    int32_t BitsPerPel = 0;      // colour depth where the platform has one, else 0
    std::string NativeId;        // opaque to all but the backend that made it; empty for a custom mode

    bool operator==(const DisplayMode&) const = default;
};

// One output (monitor) with every mode it offers.
struct DisplayOutput {
    std::string Id;           // the backend's own stable key for the output
    std::string Name;         // the name the system shows ("HDMI-1", "\\.\DISPLAY1")
    std::string MonitorName;  // the monitor's own name ("DELL U2720Q") where the system gives one, else empty
    // The monitor's identity, which follows it to another port ("DEL:A0B4:CN0ABC123", see EdidIdentity and
    // IdentityOf); empty where the system tells none. Two identical monitors without serials share one.
    std::string Identity;
    std::vector<DisplayMode> Modes;  // every mode the output offers, in the backend's order
    DisplayMode Current;             // the mode in force; all zero when it cannot be read
    bool CustomModes = false;        // ChangeMode also takes a mode with an empty NativeId (size and rate only)
};

// The display: its outputs with their modes, and the change of one output's mode.
//
// The contract every backend keeps:
// - Outputs() hands over whole lists; every choice (size filter, rounding, order, duplicates, the nearest exact
//   mode, whether the rate in force needs a change at all) is the caller's, in core.
// - ChangeMode() always asks the display, also for the mode already in force, and leaves every other output
//   and setting as it is. An output or mode that is no longer there (unplugged, or the list changed since
//   Outputs()) gives BadMode when the output is there but the mode is not, and Failed when the output is gone.
// - No call waits for the display for more than a few seconds (each backend's deadline, at most 5 s); a display
//   that does not answer in time gives an empty list or Failed, never a hang.
// - A display that has gone away (X server ended, compositor ended) is no failure of the program: the calls give
//   an empty list or Failed, and work again once the display is back.
class DisplayDevice {
public:
    virtual ~DisplayDevice() = default;

    // Returns a short name of the backend ("X11", "Win32", "GNOME", "KDE", "wlroots", "null").
    virtual const char* BackendName() const = 0;

    // Returns every output with its whole mode list and its current mode, the primary output first, read in one
    // go. Returns an empty list when the display cannot be reached or does not answer within the deadline.
    virtual std::vector<DisplayOutput> Outputs() = 0;

    // Puts `mode` in force on `output` (both as Outputs returned them, or a custom mode where the output takes
    // one), leaving every other output and setting as it is. Returns Successful when the display took it (also
    // when it was in force already), Failed when the display cannot be reached, does not answer within the
    // deadline or the output is gone, BadMode when the output does not offer the mode, and the other results as
    // the system gives them.
    virtual DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) = 0;

    // The display's change events: a descriptor that turns readable when the display tells of a change (an
    // output came or went, was turned on or off, a mode changed; our own changes too). -1 when the backend has
    // no such events, or cannot watch for them now. The descriptor may be another one after each TakeChanges or
    // Outputs call (a watch reopened after the display server came back): watch the one it gives after each.
    virtual int ChangeDescriptor() { return -1; }

    // Takes what arrived on ChangeDescriptor() without waiting. Returns true when the display has told of a
    // change since the last call, also one the backend read while it served Outputs or ChangeMode, and when
    // the watch had to be reopened (what happened meanwhile is unknown). Never fails: a lost watch gives true
    // once and is opened again at a later call.
    virtual bool TakeChanges() { return false; }
};

// Opens the first backend compiled in that suits the session and whose probe answers, in this order: on Linux
// GNOME, KDE and wlroots when WAYLAND_DISPLAY is set, then X11 (never on Xwayland), then null; on Windows the
// display-settings and display-configuration APIs. Never returns null.
std::unique_ptr<DisplayDevice> OpenDisplayDevice();
