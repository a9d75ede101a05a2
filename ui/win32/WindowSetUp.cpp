#include "ui/win32/WindowSetUp.h"

#include <commctrl.h>

#include <utility>
#include <vector>

#include "ui/win32/Resource.h"

namespace {

int ScreenDpi() {
    static const int dpi = [] {
        HDC screen = GetDC(nullptr);
        const int value = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
        if (screen) {
            ReleaseDC(nullptr, screen);
        }
        return value > 0 ? value : 96;
    }();
    return dpi;
}

HFONT MakeFont(BYTE charSet) {
    LOGFONTA font{};
    font.lfHeight = -MulDiv(8, ScreenDpi(), 72);
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = charSet;
    font.lfOutPrecision = OUT_DEFAULT_PRECIS;
    font.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    font.lfQuality = DEFAULT_QUALITY;
    font.lfPitchAndFamily = DEFAULT_PITCH | FF_SWISS;
    lstrcpynA(font.lfFaceName, "MS Sans Serif", LF_FACESIZE);
    return CreateFontIndirectA(&font);
}

BOOL CALLBACK SetFontOnChild(HWND child, LPARAM font) {
    // The log keeps its own font.
    if (SendMessageA(child, WM_GETFONT, 0, 0) != reinterpret_cast<LRESULT>(LogFont())) {
        SendMessageA(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    }
    return TRUE;
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
            return SendMessageA(GetParent(window), message, wParam, lParam);
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT area;
            GetClientRect(window, &area);
            DrawEdge(dc, &area, BDR_RAISEDINNER, BF_RECT);
            EndPaint(window, &paint);
            return 0;
        }
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

}  // namespace

int Scaled(int pixels) {
    return MulDiv(pixels, ScreenDpi(), 96);
}

HFONT ProgramFont() {
    static const HFONT font = MakeFont(DEFAULT_CHARSET);
    return font;
}

HFONT LogFont() {
    static const HFONT font = MakeFont(EASTEUROPE_CHARSET);
    return font;
}

void UseProgramFont(HWND window) {
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(ProgramFont()), FALSE);
    EnumChildWindows(window, SetFontOnChild, reinterpret_cast<LPARAM>(ProgramFont()));
}

HWND CreateControl(HWND parent, const char* className, const char* text, DWORD style, int x, int y, int width,
                   int height, int id, DWORD exStyle) {
    HWND control = CreateWindowExA(
        exStyle, className, text, WS_CHILD | WS_VISIBLE | style, Scaled(x), Scaled(y), Scaled(width), Scaled(height),
        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleA(nullptr), nullptr);
    if (control) {
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(ProgramFont()), FALSE);
    }
    return control;
}

void RegisterWindowClass(const char* name, WNDPROC proc) {
    WNDCLASSEXA windowClass{};
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (GetClassInfoExA(instance, name, &windowClass)) {
        return;
    }
    windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = instance;
    windowClass.hIcon = ProgramIcon(GetSystemMetrics(SM_CXICON));
    windowClass.hIconSm = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
    windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = name;
    RegisterClassExA(&windowClass);
}

void RegisterPanelClass() {
    RegisterWindowClass(PanelClass, PanelProc);
}

SIZE OuterSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, bool menu) {
    RECT area{0, 0, Scaled(clientWidth), Scaled(clientHeight)};
    AdjustWindowRectEx(&area, style, menu ? TRUE : FALSE, exStyle);
    return SIZE{area.right - area.left, area.bottom - area.top};
}

void CentreOnScreen(HWND window) {
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    RECT frame{};
    GetWindowRect(window, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void RunModal(HWND dialog, HWND owner, const bool& done, HWND focus) {
    const bool ownerEnabled = owner && IsWindowEnabled(owner);
    if (ownerEnabled) {
        EnableWindow(owner, FALSE);
    }
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    if (focus) {
        SetFocus(focus);
    }
    bool quit = false;
    WPARAM exitCode = 0;
    MSG message;
    while (!done) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            exitCode = message.wParam;
            break;
        }
        if (got == -1) {
            break;
        }
        if (!IsDialogMessageA(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    // The owner is enabled again before the dialog goes, so that it gets the activation back.
    if (ownerEnabled) {
        EnableWindow(owner, TRUE);
    }
    ShowWindow(dialog, SW_HIDE);
    if (owner && IsWindowVisible(owner)) {
        SetActiveWindow(owner);
    }
    if (quit) {
        PostQuitMessage(static_cast<int>(exitCode));
    }
}

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthA(window);
    std::vector<char> text(static_cast<size_t>(length) + 1);
    const int copied = GetWindowTextA(window, text.data(), length + 1);
    return std::string(text.data(), static_cast<size_t>(copied > 0 ? copied : 0));
}

HICON ProgramIcon(int size) {
    return static_cast<HICON>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_VANTREL), IMAGE_ICON, size, size, LR_SHARED));
}

FormFit FitInProgramFont(const WindowForm& window) {
    HDC screen = GetDC(nullptr);
    if (!screen) {
        return FormFit{};
    }
    HGDIOBJ previous = SelectObject(screen, ProgramFont());
    TEXTMETRICA metrics{};
    GetTextMetricsA(screen, &metrics);
    const double toForm = 96.0 / ScreenDpi();
    const FormFit fit = FitFor(window, [&](std::string_view text) {
        SIZE size{};
        GetTextExtentPoint32A(screen, text.data(), static_cast<int>(text.size()), &size);
        return Extent{size.cx * toForm, metrics.tmHeight * toForm};
    });
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    return fit;
}

HWND CreateFormControl(HWND parent, const WindowForm& window, std::string_view name, const char* className, DWORD style,
                       FormFit fit, DWORD exStyle) {
    const ControlForm& control = FindControl(window, name);
    const FormRect place = FittedPlace(window, control, fit);
    const std::string text(control.Text);
    return CreateControl(parent, className, text.c_str(), style, place.Left, place.Top, place.Width, place.Height,
                         control.Id, exStyle);
}

RECT ScaledPlace(const WindowForm& window, std::string_view name, FormFit fit) {
    const FormRect place = FittedPlace(window, FindControl(window, name), fit);
    return RECT{Scaled(place.Left), Scaled(place.Top), Scaled(place.Right()), Scaled(place.Bottom())};
}

int PictureIcon(std::string_view picture) {
    static constexpr std::pair<std::string_view, int> icons[] = {
        {"add", IDI_ADD}, {"remove", IDI_REMOVE}, {"ok", IDI_OK}, {"cancel", IDI_CANCEL}, {"exit", IDI_EXIT},
    };
    for (const auto& [name, id] : icons) {
        if (name == picture) {
            return id;
        }
    }
    return 0;
}

void AppendFormMenu(HMENU menu, std::span<const MenuItemForm> form, std::string_view parent, FormSubmenus& made) {
    for (const MenuItemForm& item : form) {
        if (item.Parent != parent) {
            continue;
        }
        const std::string text(item.Text);
        if (item.Id == -1) {
            HMENU submenu = CreatePopupMenu();
            AppendFormMenu(submenu, form, item.Name, made);
            AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(submenu), text.c_str());
            made.emplace_back(item.Name, submenu);
            continue;
        }
        AppendMenuA(menu, MF_STRING, static_cast<UINT_PTR>(item.Id), text.c_str());
        if (const int icon = PictureIcon(item.Picture)) {
            MENUITEMINFOA picture{};
            picture.cbSize = sizeof picture;
            picture.fMask = MIIM_BITMAP;
            picture.hbmpItem = MenuPicture(icon);
            SetMenuItemInfoA(menu, static_cast<UINT>(item.Id), FALSE, &picture);
        }
    }
}

HMENU FormSubmenu(const FormSubmenus& made, std::string_view name) {
    for (const auto& [item, submenu] : made) {
        if (item == name) {
            return submenu;
        }
    }
    return nullptr;
}

HBITMAP MenuPicture(int iconId) {
    static std::vector<std::pair<int, HBITMAP>> made;
    for (const auto& [id, bitmap] : made) {
        if (id == iconId) {
            return bitmap;
        }
    }
    const int size = Scaled(16);
    HICON icon = static_cast<HICON>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(iconId), IMAGE_ICON, size, size, LR_SHARED));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && icon) {
        HDC dc = CreateCompatibleDC(screen);
        HGDIOBJ previous = SelectObject(dc, bitmap);
        DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        SelectObject(dc, previous);
        DeleteDC(dc);
    }
    ReleaseDC(nullptr, screen);
    made.emplace_back(iconId, bitmap);
    return bitmap;
}
