// The smallest Win32 program of the same kind as vantrel.exe, the yardstick of its memory and start: a main
// window (class VantrelReference, titled "Reference (...)") with a list box, a menu and a tray icon. Linked
// statically, as vantrel.exe is.
#include <windows.h>

#include <shellapi.h>

namespace {

constexpr UINT TrayMessage = WM_APP + 1;

LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE: {
            HWND list = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, 0, 400,
                                        300, window, nullptr, GetModuleHandleA(nullptr), nullptr);
            SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("game.exe@144"));
            NOTIFYICONDATAA icon{};
            icon.cbSize = sizeof icon;
            icon.hWnd = window;
            icon.uID = 1;
            icon.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
            icon.uCallbackMessage = TrayMessage;
            icon.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
            lstrcpynA(icon.szTip, "Reference", sizeof icon.szTip);
            Shell_NotifyIconA(NIM_ADD, &icon);
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == 201) {
                DestroyWindow(window);
            }
            return 0;
        case WM_DESTROY: {
            NOTIFYICONDATAA icon{};
            icon.cbSize = sizeof icon;
            icon.hWnd = window;
            icon.uID = 1;
            Shell_NotifyIconA(NIM_DELETE, &icon);
            PostQuitMessage(0);
            return 0;
        }
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = Proc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "VantrelReference";
    RegisterClassA(&windowClass);
    HMENU menu = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuA(file, MF_STRING, 201, "E&xit");
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "File");
    HWND window = CreateWindowExA(0, "VantrelReference", "Reference (tray)", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 420, 400, nullptr, menu, instance, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
