// The primary display through the Windows display-settings API.

// <windows.h> comes first so that the DISP_CHANGE_* macros are seen by the interface header.
#include <windows.h>

#include "platform/DisplayDevice.h"

namespace {

class Win32DisplayDevice final : public DisplayDevice {
public:
    bool EnumMode(int index, DisplayMode& mode) override {
        if (index < 0) {
            return false;
        }
        DEVMODEA record{};
        record.dmSize = sizeof record;
        if (!EnumDisplaySettingsA(nullptr, static_cast<DWORD>(index), &record)) {
            return false;
        }
        mode.Width = static_cast<int32_t>(record.dmPelsWidth);
        mode.Height = static_cast<int32_t>(record.dmPelsHeight);
        mode.BitsPerPel = static_cast<int32_t>(record.dmBitsPerPel);
        mode.RefreshHz = static_cast<int32_t>(record.dmDisplayFrequency);
        return true;
    }

    DisplayMode CurrentMode() override {
        DisplayMode mode;
        HDC dc = GetDC(nullptr);
        if (dc == nullptr) {
            return mode;
        }
        mode.Width = GetDeviceCaps(dc, HORZRES);
        mode.Height = GetDeviceCaps(dc, VERTRES);
        mode.BitsPerPel = GetDeviceCaps(dc, BITSPIXEL);
        mode.RefreshHz = GetDeviceCaps(dc, VREFRESH);
        ReleaseDC(nullptr, dc);
        return mode;
    }

    // Asks for `hz` at the current width and height and stores it in the user's display settings.
    // NOTE: Windows completes a record that names only the rate from the current mode, but Wine refuses such
    // a record as a bad mode; naming the current width and height as well asks both for the same thing.
    // A size that cannot be read stays zero, which both take as "the current one".
    int32_t ChangeRefreshRate(int32_t hz) override {
        const DisplayMode current = CurrentMode();
        DEVMODEA record{};
        record.dmSize = sizeof record;
        record.dmFields = DM_DISPLAYFREQUENCY | DM_PELSWIDTH | DM_PELSHEIGHT;
        record.dmDisplayFrequency = static_cast<DWORD>(hz);
        record.dmPelsWidth = static_cast<DWORD>(current.Width > 0 ? current.Width : 0);
        record.dmPelsHeight = static_cast<DWORD>(current.Height > 0 ? current.Height : 0);
        return ChangeDisplaySettingsA(&record, CDS_UPDATEREGISTRY);
    }
};

static_assert(sizeof(DEVMODEA) == 156, "the 8-bit display-mode record is 156 bytes");

}  // namespace

std::unique_ptr<DisplayDevice> OpenDisplayDevice() {
    return std::make_unique<Win32DisplayDevice>();
}
