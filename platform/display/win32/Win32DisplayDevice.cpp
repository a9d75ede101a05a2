// The primary display through the Windows display-settings API.

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/display/DisplayBackends.h"
#include "platform/display/win32/Win32DisplayResult.h"

namespace {

static_assert(sizeof(DEVMODEA) == 156, "the 8-bit display-mode record is 156 bytes");

// A whole rate in hertz as millihertz, kept inside the field's range.
int32_t MilliHz(DWORD hz) {
    return hz <= 2147483u ? static_cast<int32_t>(hz) * 1000 : 2147483000;
}

// The device name of the primary display ("\\.\DISPLAY1"), empty when the system does not tell.
std::string PrimaryDeviceName() {
    for (DWORD i = 0;; ++i) {
        DISPLAY_DEVICEA device{};
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0)) {
            return {};
        }
        if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
            return device.DeviceName;
        }
    }
}

class Win32DisplayDevice final : public DisplayDevice {
public:
    const char* BackendName() const override { return "Win32"; }

    // The primary display alone: every mode it lists (numbers 0, 1, 2, ... until the first that fails) and the
    // current mode from the capabilities of a device context released at once.
    std::vector<DisplayOutput> Outputs() override {
        DisplayOutput output;
        output.Id = "primary";
        output.Name = PrimaryDeviceName();
        for (DWORD index = 0;; ++index) {
            DEVMODEA record{};
            record.dmSize = sizeof record;
            if (!EnumDisplaySettingsA(nullptr, index, &record)) {
                break;
            }
            DisplayMode mode;
            mode.Width = static_cast<int32_t>(record.dmPelsWidth);
            mode.Height = static_cast<int32_t>(record.dmPelsHeight);
            mode.RefreshMilliHz = MilliHz(record.dmDisplayFrequency);
            mode.BitsPerPel = static_cast<int32_t>(record.dmBitsPerPel);
            mode.NativeId = std::to_string(index);
            output.Modes.push_back(std::move(mode));
        }
        HDC dc = GetDC(nullptr);
        if (dc != nullptr) {
            output.Current.Width = GetDeviceCaps(dc, HORZRES);
            output.Current.Height = GetDeviceCaps(dc, VERTRES);
            const int hz = GetDeviceCaps(dc, VREFRESH);
            output.Current.RefreshMilliHz = MilliHz(hz > 0 ? static_cast<DWORD>(hz) : 0);
            output.Current.BitsPerPel = GetDeviceCaps(dc, BITSPIXEL);
            ReleaseDC(nullptr, dc);
        }
        return {output};
    }

    // Asks for the mode's rate at its width and height and stores it in the user's display settings.
    // NOTE: Windows completes a record that names only the rate from the current mode, but Wine refuses such
    // a record as a bad mode; naming the width and height as well asks both for the same thing.
    DisplayChangeResult ChangeMode(const DisplayOutput&, const DisplayMode& mode) override {
        DEVMODEA record{};
        record.dmSize = sizeof record;
        record.dmFields = DM_DISPLAYFREQUENCY | DM_PELSWIDTH | DM_PELSHEIGHT;
        const int64_t milliHz = mode.RefreshMilliHz > 0 ? mode.RefreshMilliHz : 0;
        record.dmDisplayFrequency = static_cast<DWORD>((milliHz + 500) / 1000);
        record.dmPelsWidth = static_cast<DWORD>(mode.Width > 0 ? mode.Width : 0);
        record.dmPelsHeight = static_cast<DWORD>(mode.Height > 0 ? mode.Height : 0);
        return DisplayChangeResultFromWin32(ChangeDisplaySettingsA(&record, CDS_UPDATEREGISTRY));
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
