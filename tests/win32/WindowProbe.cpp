// A test tool that reads and drives the program's windows from another process, through window messages only,
// as any Windows tool could:
//   WindowProbe wait CLASS MS [shown|hidden|gone]   waits for a top-level window of CLASS in that state
//   WindowProbe count CLASS                         prints how many top-level windows of CLASS there are
//   WindowProbe main                                prints the main window: caption, state, list, panels, log
//   WindowProbe window CLASS                        prints a window's caption and every control in it
//   WindowProbe post CLASS ID                       posts the command ID to the window (for modal ones too)
//   WindowProbe click CLASS ID                      clicks the button with control ID inside the window
//   WindowProbe settext CLASS ID TEXT               sets the text of control ID
//   WindowProbe choose CLASS ID INDEX               selects item INDEX of a list or combo box, as a user would
//   WindowProbe key CLASS VK...                     posts key presses (decimal virtual-key codes) to the window
//   WindowProbe keyin CLASS ID VK...                posts key presses to control ID inside the window
//   WindowProbe tray MOUSE-MESSAGE                  posts the tray icon's callback with a mouse message number
//   WindowProbe taskbar-created                     tells the main window the notification area restarted
//   WindowProbe end-session                         what the system does at log-off: asks the main window
//                                                   (prints its answer), tells it the session ends, closes it
//   WindowProbe power-broadcast                     tells the main window the power source changed (prints its
//                                                   answer)
//   WindowProbe resume                              tells the main window the machine woke from sleep (posted)
//   WindowProbe close CLASS                         asks the window to close (its close box)
//   WindowProbe minimize CLASS                      minimises the window through its system menu
//   WindowProbe memory CLASS                        prints the peak working set of the window's process, bytes
//   WindowProbe record-url FILE URL                 appends URL to FILE (a stand-in for the web browser)
//   WindowProbe enabled CLASS ID                    prints 1 when control ID is enabled, 0 when not
//   WindowProbe layout CLASS                        holds the window to its form: client size, every control
//                                                   inside its parent, none overlapping, every text fitting
//                                                   in the program's font (prints each failure)
// Texts are printed as the bytes of the ANSI code page, one item per line ("item: ..."). Exit code 0 on
// success, 1 when a window or control is missing or a wait times out, 2 on bad usage.
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/forms/Forms.h"
#include "ui/win32/Messages.h"
#include "ui/win32/WindowSetUp.h"

namespace {

struct Search {
    std::string ClassName;
    std::vector<HWND> Found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM data) {
    auto* search = reinterpret_cast<Search*>(data);
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    if (search->ClassName == name) {
        search->Found.push_back(window);
    }
    return TRUE;
}

std::vector<HWND> TopLevel(const std::string& className) {
    Search search{className, {}};
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.Found;
}

// The first top-level window of the class, a visible one when there is one.
HWND Find(const std::string& className) {
    std::vector<HWND> found = TopLevel(className);
    for (HWND window : found) {
        if (IsWindowVisible(window)) {
            return window;
        }
    }
    return found.empty() ? nullptr : found.front();
}

std::string Text(HWND window) {
    // WM_GETTEXT is carried across processes by the system.
    const auto length = static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
    std::vector<char> text(static_cast<size_t>(length) + 2);
    const auto copied =
        static_cast<int>(SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data())));
    return std::string(text.data(), static_cast<size_t>(copied > 0 ? copied : 0));
}

std::string ClassOf(HWND window) {
    char name[256] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

void Line(const char* key, const std::string& value) {
    std::printf("%s: %s\n", key, value.c_str());
}

// Prints a multi-line text one line a time, each as `key`.
void Lines(const char* key, const std::string& text) {
    size_t start = 0;
    while (start <= text.size() && !text.empty()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            Line(key, text.substr(start));
            break;
        }
        Line(key, text.substr(start, end - start));
        start = end + 2;
    }
}

// Reads a status bar panel: SB_GETTEXT is not carried across processes, so the text goes through a buffer
// allocated in the program's own process.
std::string StatusPanel(HWND bar, int part) {
    DWORD process = 0;
    GetWindowThreadProcessId(bar, &process);
    HANDLE handle = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process);
    if (!handle) {
        return "<no access>";
    }
    const auto length = LOWORD(SendMessageA(bar, SB_GETTEXTLENGTHA, static_cast<WPARAM>(part), 0));
    const SIZE_T size = length + 1u;
    void* remote = VirtualAllocEx(handle, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    std::string text;
    if (remote) {
        SendMessageA(bar, SB_GETTEXTA, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(remote));
        std::vector<char> local(size);
        SIZE_T read = 0;
        if (ReadProcessMemory(handle, remote, local.data(), size, &read) && read > 0) {
            local.back() = 0;
            text = local.data();
        }
        VirtualFreeEx(handle, remote, 0, MEM_RELEASE);
    }
    CloseHandle(handle);
    return text;
}

struct Children {
    std::vector<HWND> All;
};

BOOL CALLBACK CollectChild(HWND window, LPARAM data) {
    reinterpret_cast<Children*>(data)->All.push_back(window);
    return TRUE;
}

std::vector<HWND> Descendants(HWND window) {
    Children children;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    return children.All;
}

HWND Control(HWND window, int id) {
    for (HWND child : Descendants(window)) {
        if (GetDlgCtrlID(child) == id) {
            return child;
        }
    }
    return nullptr;
}

// Converts a text of the program's to the bytes of the ANSI code page.
std::string Ansi(const std::wstring& text) {
    if (text.empty()) {
        return "";
    }
    const int size =
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// NOTE: the list texts are asked for in UTF-16: Wine carries LB_GETTEXT and CB_GETLBTEXT across processes in
// UTF-16 whatever the caller's character set, so an ANSI caller would get UTF-16 bytes back.
std::string ListItem(HWND list, bool combo, int index) {
    const UINT lengthMessage = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN;
    const UINT textMessage = combo ? CB_GETLBTEXT : LB_GETTEXT;
    const auto length = static_cast<int>(SendMessageW(list, lengthMessage, static_cast<WPARAM>(index), 0));
    if (length < 0) {
        return "";
    }
    std::vector<wchar_t> text(static_cast<size_t>(length) + 2);
    SendMessageW(list, textMessage, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    return Ansi(text.data());
}

void PrintList(HWND list, bool combo) {
    const auto count = static_cast<int>(SendMessageA(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        Line("item", ListItem(list, combo, i));
    }
    Line("selected", std::to_string(static_cast<int>(SendMessageA(list, combo ? CB_GETCURSEL : LB_GETCURSEL, 0, 0))));
}

void PrintState(HWND window) {
    Line("caption", Text(window));
    Line("visible", IsWindowVisible(window) ? "1" : "0");
    Line("iconic", IsIconic(window) ? "1" : "0");
    Line("foreground", GetForegroundWindow() == window ? "1" : "0");
    Line("enabled", IsWindowEnabled(window) ? "1" : "0");
}

int Main(HWND window) {
    PrintState(window);
    if (HWND list = Control(window, FormIds::ProfileList)) {
        PrintList(list, false);
    }
    if (HWND bar = Control(window, FormIds::StatusBar)) {
        Line("panel0", StatusPanel(bar, 0));
        Line("panel1", StatusPanel(bar, 1));
    }
    if (HWND log = Control(window, FormIds::Log)) {
        Lines("log", Text(log));
    }
    return 0;
}

int Window(HWND window) {
    PrintState(window);
    RECT client{};
    GetClientRect(window, &client);
    Line("client", std::to_string(client.right) + "x" + std::to_string(client.bottom));
    for (HWND child : Descendants(window)) {
        const std::string className = ClassOf(child);
        std::printf("control: %s %d %s\n", className.c_str(), GetDlgCtrlID(child), Text(child).c_str());
        if (_stricmp(className.c_str(), "ComboBox") == 0) {
            PrintList(child, true);
        } else if (_stricmp(className.c_str(), "ListBox") == 0) {
            PrintList(child, false);
        } else if (_stricmp(className.c_str(), "Button") == 0) {
            const LONG_PTR style = GetWindowLongPtrA(child, GWL_STYLE) & BS_TYPEMASK;
            if (style == BS_AUTOCHECKBOX || style == BS_CHECKBOX) {
                Line("checked", SendMessageA(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? "1" : "0");
            }
        }
    }
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: WindowProbe wait|count|main|window|post|click|settext|choose|key|tray|close|"
                 "minimize|memory|record-url|taskbar-created|keyin|end-session|power-broadcast|resume ...\n");
    return 2;
}

}  // namespace

// The control of `window` that stands for `control` of `form`: the one with its id, or for a control without
// one the panel, or the label showing its text; labels with the same text (the two "Hz") match in their order.
HWND FormControl(HWND window, const WindowForm& form, const ControlForm& control) {
    int earlier = 0;
    for (const ControlForm& other : form.Controls) {
        if (&other == &control) {
            break;
        }
        earlier += other.Id == -1 && other.Kind == control.Kind && other.Text == control.Text;
    }
    for (HWND child : Descendants(window)) {
        const int id = GetDlgCtrlID(child);
        if (control.Id != -1) {
            if (id == control.Id) {
                return child;
            }
            continue;
        }
        if (id != -1 && id != 0xFFFF) {
            continue;
        }
        // NOTE: Wine names the system's classes in mixed case ("Static").
        if ((control.Kind == ControlKind::Panel
                 ? ClassOf(child) == "TPanel"
                 : lstrcmpiA(ClassOf(child).c_str(), "STATIC") == 0 && Text(child) == ShownText(control.Text)) &&
            earlier-- == 0) {
            return child;
        }
    }
    return nullptr;
}

// Returns `child`'s rectangle in the client coordinates of `parent`.
RECT PlaceIn(HWND child, HWND parent) {
    RECT place{};
    GetWindowRect(child, &place);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

int Layout(HWND window, const std::string& className) {
    const WindowForm* form = nullptr;
    for (const WindowForm* candidate : AllForms()) {
        if (candidate->Name == className) {
            form = candidate;
        }
    }
    if (!form) {
        std::fprintf(stderr, "WindowProbe: no form %s\n", className.c_str());
        return 2;
    }
    HDC screen = GetDC(nullptr);
    const double dpi = GetDeviceCaps(screen, LOGPIXELSY);
    HGDIOBJ previous = SelectObject(screen, ProgramFont());
    TEXTMETRICA metrics{};
    GetTextMetricsA(screen, &metrics);
    const TextMeasure measure = [&](std::string_view text) {
        SIZE size{};
        GetTextExtentPoint32A(screen, text.data(), static_cast<int>(text.size()), &size);
        return Extent{size.cx * 96.0 / dpi, metrics.tmHeight * 96.0 / dpi};
    };

    int failures = 0;
    const auto fail = [&failures](const std::string& what) {
        std::printf("layout: %s\n", what.c_str());
        ++failures;
    };
    RECT client{};
    GetClientRect(window, &client);
    std::printf("client: %ldx%ld\n", client.right, client.bottom);
    bool textsFitTheForm = true;
    std::vector<std::pair<const ControlForm*, RECT>> placed;
    for (const ControlForm& control : form->Controls) {
        if (control.Kind == ControlKind::StatusPanel) {
            continue;  // drawn by the status bar, which the status bar's check covers
        }
        const std::string name(control.Name);
        HWND child = FormControl(window, *form, control);
        if (!child) {
            fail(name + " is missing");
            continue;
        }
        HWND parent = window;
        RECT parentClient = client;
        if (!control.Parent.empty()) {
            parent = FormControl(window, *form, FindControl(*form, control.Parent));
            GetClientRect(parent, &parentClient);
        }
        const RECT place = PlaceIn(child, parent);
        std::printf("control: %s %ld,%ld %ldx%ld\n", name.c_str(), place.left, place.top, place.right - place.left,
                    place.bottom - place.top);
        if (place.left < 0 || place.top < 0 || place.right > parentClient.right || place.bottom > parentClient.bottom) {
            fail(name + " leaves its parent");
        }
        const Extent need = TextNeed(control, measure);
        const double width = (place.right - place.left) * 96.0 / dpi;
        const double height = (place.bottom - place.top) * 96.0 / dpi;
        if (need.Width > width || need.Height > height) {
            fail(name + " needs " + std::to_string(need.Width) + "x" + std::to_string(need.Height) + ", has " +
                 std::to_string(width) + "x" + std::to_string(height));
        }
        textsFitTheForm = textsFitTheForm && need.Width <= control.Place.Width && need.Height <= control.Place.Height;
        for (const auto& [other, otherPlace] : placed) {
            RECT common{};
            if (other->Parent == control.Parent && IntersectRect(&common, &place, &otherPlace)) {
                fail(name + " overlaps " + std::string(other->Name));
            }
        }
        placed.emplace_back(&control, place);
    }
    SelectObject(screen, previous);
    ReleaseDC(nullptr, screen);

    const long width = MulDiv(form->ClientWidth, static_cast<int>(dpi), 96);
    const long height = MulDiv(form->ClientHeight, static_cast<int>(dpi), 96);
    if (client.right < width || client.bottom < height) {
        fail("client area smaller than the form's");
    }
    if (textsFitTheForm && (client.right != width || client.bottom != height)) {
        fail("client area " + std::to_string(client.right) + "x" + std::to_string(client.bottom) + ", not the form's " +
             std::to_string(width) + "x" + std::to_string(height));
    }
    return failures == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);

    if (command == "record-url" && args.size() == 2) {
        FILE* file = std::fopen(args[0].c_str(), "ab");
        if (!file) {
            return 1;
        }
        std::fprintf(file, "%s\n", args[1].c_str());
        std::fclose(file);
        return 0;
    }
    if (command == "wait" && args.size() >= 2) {
        const DWORD limit = static_cast<DWORD>(std::strtoul(args[1].c_str(), nullptr, 10));
        const std::string state = args.size() > 2 ? args[2] : "";
        const DWORD start = GetTickCount();
        for (;;) {
            HWND window = Find(args[0]);
            const bool met = state == "gone"     ? window == nullptr
                             : state == "shown"  ? window && IsWindowVisible(window)
                             : state == "hidden" ? window && !IsWindowVisible(window)
                                                 : window != nullptr;
            if (met) {
                return 0;
            }
            if (GetTickCount() - start > limit) {
                std::fprintf(stderr, "WindowProbe: no window of class %s %s after %lu ms\n", args[0].c_str(),
                             state.c_str(), static_cast<unsigned long>(limit));
                return 1;
            }
            Sleep(50);
        }
    }
    if (command == "count" && args.size() == 1) {
        std::printf("%u\n", static_cast<unsigned>(TopLevel(args[0]).size()));
        return 0;
    }
    if (command == "tray" && args.size() == 1) {
        HWND main = Find("TForm1");
        if (!main) {
            return 1;
        }
        return PostMessageA(main, TrayCallbackMessage, 1, std::strtol(args[0].c_str(), nullptr, 10)) ? 0 : 1;
    }

    if (command == "end-session") {
        HWND main = Find("TForm1");
        if (!main) {
            return 1;
        }
        DWORD_PTR answer = 0;
        SendMessageTimeoutA(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &answer);
        std::printf("answer: %d\n", answer ? 1 : 0);
        SendMessageTimeoutA(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 10000, nullptr);
        PostMessageA(main, WM_CLOSE, 0, 0);
        return 0;
    }
    if (command == "resume") {
        // The system's word that the machine woke from sleep, as it posts it to every top-level window.
        HWND main = Find("TForm1");
        return main && PostMessageA(main, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0) ? 0 : 1;
    }
    if (command == "power-broadcast") {
        // The system's word that the AC line or the battery changed.
        HWND main = Find("TForm1");
        if (!main) {
            return 1;
        }
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutA(main, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0, SMTO_ABORTIFHUNG, 5000,
                                 &answer)) {
            return 1;
        }
        std::printf("answer: %d\n", answer ? 1 : 0);
        return 0;
    }
    if (command == "taskbar-created") {
        HWND main = Find("TForm1");
        return main && PostMessageA(main, RegisterWindowMessageA("TaskbarCreated"), 0, 0) ? 0 : 1;
    }

    const std::string className = command == "main" ? "TForm1" : (args.empty() ? "" : args[0]);
    if (className.empty()) {
        return Usage();
    }
    HWND window = Find(className);
    if (!window) {
        std::fprintf(stderr, "WindowProbe: no window of class %s\n", className.c_str());
        return 1;
    }
    if (command == "main") {
        return Main(window);
    }
    if (command == "window") {
        return Window(window);
    }
    if (command == "enabled" && args.size() == 2) {
        HWND control = Control(window, std::atoi(args[1].c_str()));
        if (!control) {
            return 1;
        }
        std::printf("%d\n", IsWindowEnabled(control) ? 1 : 0);
        return 0;
    }
    if (command == "layout") {
        return Layout(window, className);
    }
    if (command == "post" && args.size() == 2) {
        const int id = std::atoi(args[1].c_str());
        return PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0) ? 0 : 1;
    }
    if (command == "close") {
        return PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;
    }
    if (command == "minimize") {
        return PostMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0) ? 0 : 1;
    }
    if (command == "memory") {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        HANDLE handle = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, process);
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (!handle || !GetProcessMemoryInfo(handle, &counters, sizeof counters)) {
            return 1;
        }
        CloseHandle(handle);
        std::printf("%llu\n", static_cast<unsigned long long>(counters.PeakWorkingSetSize));
        return 0;
    }
    if ((command == "key" && args.size() >= 2) || (command == "keyin" && args.size() >= 3)) {
        HWND target = window;
        size_t first = 1;
        if (command == "keyin") {
            target = Control(window, std::atoi(args[1].c_str()));
            first = 2;
            if (!target) {
                return 1;
            }
        }
        for (size_t i = first; i < args.size(); ++i) {
            const auto key = static_cast<WPARAM>(std::strtoul(args[i].c_str(), nullptr, 10));
            PostMessageA(target, WM_KEYDOWN, key, 1);
            PostMessageA(target, WM_KEYUP, key, 0xC0000001);
            Sleep(100);
        }
        return 0;
    }
    if (args.size() < 2) {
        return Usage();
    }
    HWND control = Control(window, std::atoi(args[1].c_str()));
    if (!control) {
        std::fprintf(stderr, "WindowProbe: no control %s in %s\n", args[1].c_str(), className.c_str());
        return 1;
    }
    if (command == "click") {
        return PostMessageA(control, BM_CLICK, 0, 0) ? 0 : 1;
    }
    if (command == "settext" && args.size() == 3) {
        return SendMessageA(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(args[2].c_str())) ? 0 : 1;
    }
    if (command == "choose" && args.size() == 3) {
        const auto index = static_cast<WPARAM>(std::atoi(args[2].c_str()));
        const bool combo = _stricmp(ClassOf(control).c_str(), "ComboBox") == 0;
        SendMessageA(control, combo ? CB_SETCURSEL : LB_SETCURSEL, index, 0);
        const int id = GetDlgCtrlID(control);
        PostMessageA(GetParent(control), WM_COMMAND, MAKEWPARAM(id, combo ? CBN_SELCHANGE : LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(control));
        return 0;
    }
    return Usage();
}
