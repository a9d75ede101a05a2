// A stand-in for a game: sleeps for argv[1] milliseconds (one minute by default); with "window" as argv[2] it
// first shows a top-level window, as a game does at once, and keeps it while it sleeps. With a number as argv[2]
// it exits with that code instead of 0.

#include <windows.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const unsigned long milliseconds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 60000;
    if (argc > 2 && std::strcmp(argv[2], "window") == 0) {
        HWND window = CreateWindowExA(0, "STATIC", "Game", WS_OVERLAPPEDWINDOW, 0, 0, 320, 200, nullptr, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
        ShowWindow(window, SW_SHOWNORMAL);
        // The window is kept alive by its messages while the time runs out.
        const ULONGLONG end = GetTickCount64() + milliseconds;
        for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                DispatchMessageA(&message);
            }
        }
        return 0;
    }
    Sleep(static_cast<DWORD>(milliseconds));
    return argc > 2 ? std::atoi(argv[2]) : 0;
}
