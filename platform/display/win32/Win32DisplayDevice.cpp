// The displays through the Windows display-settings API: the primary one as the calls without a device name
// see it, and every other device attached to the desktop.

#include <windows.h>

#include <cstdint>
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
            outputs.push_back(std::move(output));
        }
        return outputs;
    }

    // Asks for the mode's rate at its width and height and stores it in the user's display settings: on the
    // primary display without a device name, on any other on its device.
    // NOTE: Windows completes a record that names only the rate from the current mode, but Wine refuses such
    // a record as a bad mode; naming the width and height as well asks both for the same thing.
    DisplayChangeResult ChangeMode(const DisplayOutput& output, const DisplayMode& mode) override {
        DEVMODEA record{};
        record.dmSize = sizeof record;
        record.dmFields = DM_DISPLAYFREQUENCY | DM_PELSWIDTH | DM_PELSHEIGHT;
        const int64_t milliHz = mode.RefreshMilliHz > 0 ? mode.RefreshMilliHz : 0;
        record.dmDisplayFrequency = static_cast<DWORD>((milliHz + 500) / 1000);
        record.dmPelsWidth = static_cast<DWORD>(mode.Width > 0 ? mode.Width : 0);
        record.dmPelsHeight = static_cast<DWORD>(mode.Height > 0 ? mode.Height : 0);
        if (output.Id == kPrimaryId) {
            return DisplayChangeResultFromWin32(ChangeDisplaySettingsA(&record, CDS_UPDATEREGISTRY));
        }
        bool attached = false;
        for (const DesktopDevice& device : DesktopDevices()) {
            attached = attached || device.Name == output.Id;
        }
        if (!attached) {
            return DisplayChangeResult::Failed;
        }
        return DisplayChangeResultFromWin32(
            ChangeDisplaySettingsExA(output.Id.c_str(), &record, nullptr, CDS_UPDATEREGISTRY, nullptr));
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
