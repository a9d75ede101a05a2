// Another program that changes the display: sets the primary display to the given rate at its current size
// through ChangeDisplaySettingsExW, as a game's or a driver panel's own switch does, for the tests of how the
// program takes a change it did not make.
//
//   SetRate HZ     exits 0 once the system took the mode, 1 when no mode of the current size has that rate or
//                  the change failed (its result printed), 2 on bad usage

#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const long hz = argc == 2 ? std::strtol(argv[1], nullptr, 10) : 0;
    if (hz <= 0) {
        std::fprintf(stderr, "usage: SetRate HZ\n");
        return 2;
    }
    DEVMODEW current{};
    current.dmSize = sizeof current;
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &current)) {
        std::fprintf(stderr, "SetRate: the current mode cannot be read\n");
        return 1;
    }
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    for (DWORD i = 0; EnumDisplaySettingsW(nullptr, i, &mode); ++i) {
        if (mode.dmPelsWidth == current.dmPelsWidth && mode.dmPelsHeight == current.dmPelsHeight &&
            mode.dmDisplayFrequency == static_cast<DWORD>(hz)) {
            mode.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFREQUENCY;
            const LONG result = ChangeDisplaySettingsExW(nullptr, &mode, nullptr, 0, nullptr);
            std::printf("result: %ld\n", result);
            return result == DISP_CHANGE_SUCCESSFUL ? 0 : 1;
        }
        mode = DEVMODEW{};
        mode.dmSize = sizeof mode;
    }
    std::fprintf(stderr, "SetRate: no %lux%lu mode at %ld Hz\n", current.dmPelsWidth, current.dmPelsHeight, hz);
    return 1;
}
