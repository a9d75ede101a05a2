/*
 * Provides what the windows share: scaling, fonts, controls, window classes, the modal loop, and
 * the pictures of menus and buttons. Layout numbers stay in pixels at 96 dpi until Scaled converts
 * them, and text measured on the screen is converted back before it is compared with a form. The
 * resolution, the fonts and the button icons are made at first use and kept in function statics.
 * The panel class must be registered before a control of that class is created.
 */
#include "ui/win32/WindowSetUp.h"

#include <commctrl.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "ui/win32/Resource.h"

namespace {

// Read once and kept, so that sizes computed at different times agree; a later change of the
// resolution is not followed. Without a screen context or a positive value, 96 is used, which
// leaves sizes unscaled.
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
    // A negative height asks for the height of the characters themselves, without the leading
    // above them. At 96 dpi 8 points give 8 * 96 / 72 = 10.67, rounded to -11; at 144 dpi they
    // give -16.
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

// EnumChildWindows also visits the children of children, so controls on a panel are reached too.
// Returning TRUE keeps the enumeration going.
BOOL CALLBACK SetFontOnChild(HWND child, LPARAM font) {
    // The log keeps its own font.
    if (SendMessageA(child, WM_GETFONT, 0, 0) != reinterpret_cast<LRESULT>(LogFont())) {
        SendMessageA(child, WM_SETFONT, static_cast<WPARAM>(font), TRUE);
    }
    return TRUE;
}

// Controls report to their direct parent, which for those on a panel is the panel. It forwards
// these messages and returns the parent's answer, such as the brush for a WM_CTLCOLOR message, so
// the dialog handles them like its own controls. Without this, a click on a panel's button would
// end in DefWindowProc.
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
            // BeginPaint also marks the window as painted; without it WM_PAINT would keep coming.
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
    // MulDiv rounds to the nearest pixel: at 120 dpi, 13 becomes 16.25 and so 16, and 10 becomes
    // 12.5 and so 13.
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
    // For a child window the menu argument carries the control's id. The cast through INT_PTR
    // keeps the -1 of labels intact where pointers are wider than int.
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
    // A class already registered under this name stays as it is, even if `proc` differs.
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
    // A class takes a system colour as its index plus one; no brush is created that would have to
    // be freed.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = name;
    RegisterClassExA(&windowClass);
}

void RegisterPanelClass() {
    RegisterWindowClass(PanelClass, PanelProc);
}

SIZE OuterSize(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, bool menu) {
    // The frame grows the rectangle outwards, so left and top turn negative and the size must be
    // taken as a difference. The menu is counted as a single row, even if it would wrap.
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
    // Half of the spare room goes on each side: a frame 400 wide in a work area from 0 to 1920
    // starts at 760. A frame larger than the work area sticks out equally on both sides.
    SetWindowPos(window, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// `done` is a reference to a flag that a message handler sets while the loop runs; it is tested
// again after each message. The dialog is hidden at the end and not destroyed, so its controls can
// still be read and it can be shown again.
void RunModal(HWND dialog, HWND owner, const bool& done, HWND focus) {
    // Remembers whether the owner was enabled, so that one already disabled, for example by an
    // outer modal dialog, stays disabled afterwards.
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
        // The null window takes the messages of all windows of this thread, so the others go on
        // painting. The result is 0 for WM_QUIT and -1 for an error, which ends the loop without a
        // quit.
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            exitCode = message.wParam;
            break;
        }
        if (got == -1) {
            break;
        }
        // IsDialogMessage turns Tab, Enter and Esc into dialog actions and dispatches what it
        // handles itself; dispatching such a message again would deliver it twice.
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
    // GetMessage has taken WM_QUIT out of the queue, so it is posted again with its exit code;
    // otherwise the outer loop would go on running.
    if (quit) {
        PostQuitMessage(static_cast<int>(exitCode));
    }
}

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthA(window);
    // One more byte for the terminating zero. The length reported may exceed the real one, so the
    // string is cut to the count copied; an empty text or a failure gives an empty string.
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
    // Converts screen pixels back to the form's 96 dpi: at 120 dpi the factor is 0.8, so a text 50
    // pixels wide counts as 40.
    const double toForm = 96.0 / ScreenDpi();
    const FormFit fit = FitFor(window, [&](std::string_view text) {
        SIZE size{};
        GetTextExtentPoint32A(screen, text.data(), static_cast<int>(text.size()), &size);
        return Extent{size.cx * toForm, metrics.tmHeight * toForm};
    });
    // The font is shared and kept, so it is taken out of the context before that is released.
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);
    return fit;
}

HWND CreateFormControl(HWND parent, const WindowForm& window, std::string_view name, const char* className, DWORD style,
                       FormFit fit, DWORD exStyle) {
    const ControlForm& control = FindControl(window, name);
    const FormRect place = FittedPlace(window, control, fit);
    // A string_view need not end in a zero, which CreateWindowExA expects, hence the copy.
    const std::string text(control.Text);
    return CreateControl(parent, className, text.c_str(), style, place.Left, place.Top, place.Width, place.Height,
                         control.Id, exStyle);
}

RECT ScaledPlace(const WindowForm& window, std::string_view name, FormFit fit) {
    const FormRect place = FittedPlace(window, FindControl(window, name), fit);
    // The edges are scaled, not the width, so two places that share an edge still meet. The width
    // can thus differ by a pixel from that of CreateControl: at 120 dpi, left 10 and width 10 give
    // the edges 13 and 25, so 12 pixels, where Scaled(10) is 13.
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
    // No picture has the id 0, so AppendFormMenu can use the result as a condition.
    return 0;
}

// Scans the whole form for the items of one parent and calls itself for each item with id -1,
// which opens a submenu. Such an item needs a name of its own: an empty one would match the top
// level again and the recursion would not end.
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
            // The list keeps a view of the name, so the form's text must outlive it. Inner
            // submenus are entered before the one that holds them. Once appended, a submenu is
            // destroyed together with its menu.
            made.emplace_back(item.Name, submenu);
            continue;
        }
        AppendMenuA(menu, MF_STRING, static_cast<UINT_PTR>(item.Id), text.c_str());
        if (const int icon = PictureIcon(item.Picture)) {
            // The menu's owner draws the picture (MeasureMenuPicture, DrawMenuPicture): a bitmap would be copied
            // as it is by some systems (Wine), its clear pixels black.
            MENUITEMINFOA picture{};
            picture.cbSize = sizeof picture;
            picture.fMask = MIIM_BITMAP | MIIM_DATA;
            picture.hbmpItem = HBMMENU_CALLBACK;
            // The icon's id travels as the item's data, from which IsPicture, MeasureMenuPicture
            // and DrawMenuPicture recognise the item.
            picture.dwItemData = static_cast<ULONG_PTR>(icon);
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

namespace {

// The picture `iconId` at 16 pixels (96 dpi), as the system keeps it.
HICON SmallPicture(int iconId) {
    const int size = Scaled(16);
    return static_cast<HICON>(
        LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(iconId), IMAGE_ICON, size, size, LR_SHARED));
}

// A picture added to PictureIcon must be added here too, or its menu item would be neither
// measured nor drawn.
bool IsPicture(ULONG_PTR data) {
    static constexpr int pictures[] = {IDI_ADD, IDI_REMOVE, IDI_OK, IDI_CANCEL, IDI_EXIT};
    return std::find(std::begin(pictures), std::end(pictures), static_cast<int>(data)) != std::end(pictures);
}

// The gap between a button's picture and its caption, in pixels at 96 dpi (the forms count it in the room a
// picture button takes).
constexpr int PictureGap = 4;

// Draws the picture `iconId` at 16 pixels (96 dpi) into the left of a 32-bit top-down bitmap `width` wide, the
// rest clear, with its coverage in the alpha byte, as an icon's colour bitmap holds it. The icon is drawn once
// over black and once over white, so that its coverage shows whatever way the system draws it (a zeroed bitmap
// alone would keep the colours but lose the alpha).
HBITMAP DrawnPicture(int iconId, int width) {
    const int size = Scaled(16);
    HICON icon = SmallPicture(iconId);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -size;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    void* overBlack = nullptr;
    void* overWhite = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &overBlack, nullptr, 0);
    HBITMAP white = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &overWhite, nullptr, 0);
    // If the icon or the white bitmap is missing, the result stays as created, all zero and
    // therefore fully clear. The caller owns the bitmap returned.
    if (bitmap && white && icon) {
        HDC dc = CreateCompatibleDC(screen);
        HGDIOBJ previous = SelectObject(dc, white);
        const RECT all{0, 0, width, size};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        SelectObject(dc, bitmap);
        DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        // GDI may hold drawing calls back; they must be finished before the pixels are read
        // through the pointers.
        GdiFlush();
        SelectObject(dc, previous);
        DeleteDC(dc);
        auto* pixel = static_cast<BYTE*>(overBlack);
        const auto* over = static_cast<const BYTE*>(overWhite);
        // Rows of 32-bit pixels have no padding, so both bitmaps can be walked as one run.
        for (int i = 0; i < width * size; ++i, pixel += 4, over += 4) {
            // Over black the pixel is its colour times its coverage; white shows through by what is not covered.
            int through = 0;
            for (int c = 0; c < 3; ++c) {
                through = std::max(through, over[c] - pixel[c]);
            }
            // A red of 200 at coverage 128 is 100 over black and about 227 over white. The
            // difference of 127 shows through, so alpha is 255 - 127 = 128, and the colour comes
            // back as 100 * 255 / 128 = 199. A fully covered pixel is the same over both, which
            // gives 255.
            const int alpha = 255 - std::clamp(through, 0, 255);
            for (int c = 0; c < 3; ++c) {
                // Rounding may leave a channel slightly above alpha; the limit keeps the quotient
                // within a byte. A clear pixel is set to 0, which also avoids dividing by zero.
                const int covered = std::min<int>(pixel[c], alpha);
                pixel[c] = static_cast<BYTE>(alpha == 0 ? 0 : covered * 255 / alpha);
            }
            pixel[3] = static_cast<BYTE>(alpha);
        }
    }
    if (white) {
        DeleteObject(white);
    }
    ReleaseDC(nullptr, screen);
    return bitmap;
}

}  // namespace

bool MeasureMenuPicture(MEASUREITEMSTRUCT& item) {
    if (item.CtlType != ODT_MENU || !IsPicture(item.itemData)) {
        return false;
    }
    item.itemWidth = static_cast<UINT>(Scaled(16));
    item.itemHeight = static_cast<UINT>(Scaled(16));
    return true;
}

bool DrawMenuPicture(const DRAWITEMSTRUCT& item) {
    if (item.CtlType != ODT_MENU || !IsPicture(item.itemData)) {
        return false;
    }
    const int size = Scaled(16);
    // Centres the picture in the item's height: in a row of 22 pixels, a picture of 16 starts 3
    // below the top.
    const int top = item.rcItem.top + (item.rcItem.bottom - item.rcItem.top - size) / 2;
    DrawIconEx(item.hDC, item.rcItem.left, top, SmallPicture(static_cast<int>(item.itemData)), size, size, 0, nullptr,
               DI_NORMAL);
    return true;
}

// Looks the icon up by id and builds it at the first request. The handle is shared by later
// callers, so none of them may destroy it.
HICON ButtonPicture(int iconId) {
    static std::vector<std::pair<int, HICON>> made;
    for (const auto& [id, icon] : made) {
        if (id == iconId) {
            return icon;
        }
    }
    // The picture with the gap after it, clear: a button lays out its picture and caption side by side.
    const int width = Scaled(16) + Scaled(PictureGap);
    const int height = Scaled(16);
    HBITMAP colour = DrawnPicture(iconId, width);
    HICON icon = nullptr;
    if (colour) {
        // The mask marks with 1 what stays clear, for the ways of drawing an icon that ignore its alpha.
        HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
        DIBSECTION section{};
        GetObjectA(colour, sizeof section, &section);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ previous = SelectObject(dc, mask);
        const RECT all{0, 0, width, height};
        // CreateBitmap without bits leaves the contents undefined, so the whole mask is first set
        // to 1, clear; the loop then marks the drawn pixels with 0.
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        const auto* bits = static_cast<const BYTE*>(section.dsBm.bmBits);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The alpha is the fourth byte of a pixel: with a width of 20, the pixel at x 2, y
                // 1 has it at (20 + 2) * 4 + 3 = 91.
                if (bits[(y * width + x) * 4 + 3] != 0) {
                    SetPixel(dc, x, y, RGB(0, 0, 0));
                }
            }
        }
        // The mask must be out of the context before the icon is made from it.
        SelectObject(dc, previous);
        DeleteDC(dc);
        ICONINFO parts{TRUE, 0, 0, mask, colour};
        icon = CreateIconIndirect(&parts);
        // CreateIconIndirect copies both bitmaps, so the originals are freed here.
        DeleteObject(mask);
        DeleteObject(colour);
    }
    // A null icon from a failed attempt is stored as well, so it is returned from then on without
    // another try.
    made.emplace_back(iconId, icon);
    return icon;
}

void SetButtonPicture(HWND button, int iconId) {
    // The button does not take over the icon, so several buttons can show the same one.
    SendMessageA(button, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(ButtonPicture(iconId)));
}
