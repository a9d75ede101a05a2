// The displays through the Windows display-settings API: the primary one as the calls without a device name
// see it, and every other device attached to the desktop.

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/display/DisplayBackends.h"
#include "platform/display/win32/Win32DisplayResult.h"

namespace {

static_assert(sizeof(DEVMODEA) == 156, "the 8-bit display-mode record is 156 bytes");

// A whole rate in hertz as millihertz, kept inside the field's range.
int32_t MilliHz(DWORD hz) {
    return hz <= 2147483u ? static_cast<int32_t>(hz) * 1000 : 2147483000;
}

// One display device attached to the desktop: "\\.\DISPLAY2" and the monitor's own description.
struct DesktopDevice {
    std::string Name;
    std::string Monitor;
    bool Primary = false;
};

// The display devices attached to the desktop, the primary first; the others in the system's order.
std::vector<DesktopDevice> DesktopDevices() {
    std::vector<DesktopDevice> devices;
    for (DWORD i = 0;; ++i) {
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0)) {
            break;
        }
        const bool primary = (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
        if (!primary && (device.StateFlags & DISPLAY_DEVICE_ATTACHED_TO_DESKTOP) == 0) {
            continue;
        }
        DesktopDevice entry;
        entry.Name = device.DeviceName;
        entry.Primary = primary;
        DISPLAY_DEVICEA monitor{};
        monitor.cb = sizeof monitor;
        if (EnumDisplayDevicesA(device.DeviceName, 0, &monitor, 0)) {
            entry.Monitor = monitor.DeviceString;
        }
        devices.insert(primary ? devices.begin() : devices.end(), std::move(entry));
    }
    return devices;
}

// Every mode `device` lists (numbers 0, 1, 2, ... until the first that fails); nullptr is the primary display.
std::vector<DisplayMode> ListModes(const char* device) {
    std::vector<DisplayMode> modes;
    for (DWORD index = 0;; ++index) {
        DEVMODEA record{};
        record.dmSize = sizeof record;
        if (!EnumDisplaySettingsA(device, index, &record)) {
            break;
        }
        DisplayMode mode;
        mode.Width = static_cast<int32_t>(record.dmPelsWidth);
        mode.Height = static_cast<int32_t>(record.dmPelsHeight);
        mode.RefreshMilliHz = MilliHz(record.dmDisplayFrequency);
        mode.BitsPerPel = static_cast<int32_t>(record.dmBitsPerPel);
        mode.NativeId = std::to_string(index);
        modes.push_back(std::move(mode));
    }
    return modes;
}

// The primary display's current mode from the capabilities of a device context released at once.
DisplayMode PrimaryCurrentMode() {
    DisplayMode current;
    HDC dc = GetDC(nullptr);
    if (dc != nullptr) {
        current.Width = GetDeviceCaps(dc, HORZRES);
        current.Height = GetDeviceCaps(dc, VERTRES);
        const int hz = GetDeviceCaps(dc, VREFRESH);
        current.RefreshMilliHz = MilliHz(hz > 0 ? static_cast<DWORD>(hz) : 0);
        current.BitsPerPel = GetDeviceCaps(dc, BITSPIXEL);
        ReleaseDC(nullptr, dc);
    }
    return current;
}

// Another device's current mode, as its settings hold it; all zero when it cannot be read.
DisplayMode CurrentMode(const char* device) {
    DisplayMode current;
    DEVMODEA record{};
    record.dmSize = sizeof record;
    if (EnumDisplaySettingsA(device, ENUM_CURRENT_SETTINGS, &record)) {
        current.Width = static_cast<int32_t>(record.dmPelsWidth);
        current.Height = static_cast<int32_t>(record.dmPelsHeight);
        current.RefreshMilliHz = MilliHz(record.dmDisplayFrequency);
        current.BitsPerPel = static_cast<int32_t>(record.dmBitsPerPel);
    }
    return current;
}

// The primary display's output: the system's default device (no device name) in every call.
constexpr char kPrimaryId[] = "primary";

// The enumeration number of the listed mode that is `current`, or "" when none is.
std::string NumberOf(const std::vector<DisplayMode>& modes, const DisplayMode& current) {
    for (const DisplayMode& mode : modes) {
        if (mode.Width == current.Width && mode.Height == current.Height &&
            mode.RefreshMilliHz == current.RefreshMilliHz && mode.BitsPerPel == current.BitsPerPel) {
            return mode.NativeId;
        }
    }
    return "";
}

// True when `mode` is the one `device` lists under its enumeration number now.
bool IsListed(const char* device, const DisplayMode& mode) {
    const std::string& id = mode.NativeId;
    if (id.empty() || id.size() > 9 || id.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    DEVMODEA record{};
    record.dmSize = sizeof record;
    if (!EnumDisplaySettingsA(device, static_cast<DWORD>(std::strtoul(id.c_str(), nullptr, 10)), &record)) {
        return false;
    }
    return static_cast<int32_t>(record.dmPelsWidth) == mode.Width &&
           static_cast<int32_t>(record.dmPelsHeight) == mode.Height &&
           MilliHz(record.dmDisplayFrequency) == mode.RefreshMilliHz;
}

class Win32DisplayDevice final : public DisplayDevice {
public:
    const char* BackendName() const override { return "Win32"; }

    // The primary display first, as the calls without a device name see it; then every other device attached to
    // the desktop, by its device name.
    std::vector<DisplayOutput> Outputs() override {
        const std::vector<DesktopDevice> devices = DesktopDevices();
        std::vector<DisplayOutput> outputs;
        DisplayOutput primary;
        primary.Id = kPrimaryId;
        if (!devices.empty() && devices.front().Primary) {
            primary.Name = devices.front().Name;
            primary.MonitorName = devices.front().Monitor;
        }
        primary.Modes = ListModes(nullptr);
        primary.Current = PrimaryCurrentMode();
        primary.Current.NativeId = NumberOf(primary.Modes, primary.Current);
        outputs.push_back(std::move(primary));
        for (const DesktopDevice& device : devices) {
            if (device.Primary) {
                continue;
            }
            DisplayOutput output;
            output.Id = device.Name;
            output.Name = device.Name;
            output.MonitorName = device.Monitor;
            output.Modes = ListModes(device.Name.c_str());
            output.Current = CurrentMode(device.Name.c_str());
            output.Current.NativeId = NumberOf(output.Modes, output.Current);
            outputs.push_back(std::move(output));
        }
        return outputs;
    }

    // Asks for a listed mode (its enumeration number, as Outputs gave it) by its rate, width and height, and
    // stores it in the user's display settings: on the primary display without a device name, on any other on its
    // device. A mode that is not the one listed under its number now is a bad mode; the API takes no other.
    // NOTE: Windows completes a record that names only the rate from the current mode, but Wine refuses such
    // a record as a bad mode; naming the width and height as well asks both for the same thing.
    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        const bool primary = output.Id == kPrimaryId;
        if (!primary) {
            bool attached = false;
            for (const DesktopDevice& device : DesktopDevices()) {
                attached = attached || device.Name == output.Id;
            }
            if (!attached) {
                return DisplayChangeResult::Failed;
            }
        }
        const char* device = primary ? nullptr : output.Id.c_str();
        if (!IsListed(device, mode)) {
            return DisplayChangeResult::BadMode;
        }
        DEVMODEA record{};
        record.dmSize = sizeof record;
        record.dmFields = DM_DISPLAYFREQUENCY | DM_PELSWIDTH | DM_PELSHEIGHT;
        record.dmDisplayFrequency = static_cast<DWORD>((static_cast<int64_t>(mode.RefreshMilliHz) + 500) / 1000);
        record.dmPelsWidth = static_cast<DWORD>(mode.Width);
        record.dmPelsHeight = static_cast<DWORD>(mode.Height);
        if (primary) {
            return DisplayChangeResultFromWin32(ChangeDisplaySettingsA(&record, CDS_UPDATEREGISTRY));
        }
        return DisplayChangeResultFromWin32(
            ChangeDisplaySettingsExA(device, &record, nullptr, CDS_UPDATEREGISTRY, nullptr));
    }
};

}  // namespace

// The display-settings API is part of every Windows desktop; it always answers.
std::unique_ptr<DisplayDevice> OpenWin32DisplayDevice() {
    return std::make_unique<Win32DisplayDevice>();
}

DisplayChangeResult DisplayChangeResultFromWin32(long code) {
    switch (code) {
        case DISP_CHANGE_SUCCESSFUL:
            return DisplayChangeResult::Successful;
        case DISP_CHANGE_RESTART:
            return DisplayChangeResult::Restart;
        case DISP_CHANGE_FAILED:
            return DisplayChangeResult::Failed;
        case DISP_CHANGE_BADMODE:
            return DisplayChangeResult::BadMode;
        case DISP_CHANGE_NOTUPDATED:
            return DisplayChangeResult::NotUpdated;
        case DISP_CHANGE_BADFLAGS:
            return DisplayChangeResult::BadFlags;
        case DISP_CHANGE_BADPARAM:
            return DisplayChangeResult::BadParam;
        case DISP_CHANGE_BADDUALVIEW:
            return DisplayChangeResult::BadDualView;
        default:
            return DisplayChangeResult::Failed;
    }
}
