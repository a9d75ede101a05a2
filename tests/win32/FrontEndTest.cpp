// The Win32 front end's side of the port, in the test's own process: the log's lines, the profile list as
// shown, the selection after a delete and the profile panel, read back from the real controls; the pictures
// of the menu and the buttons as the system draws them; and the system's window messages that reach the flows.

#include <windows.h>

#include <commctrl.h>
#include <dbt.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Platform.h"
#include "platform/os/Files.h"
#include "platform/os/ProcessTable.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakeFiles.h"
#include "tests/support/FakeProcessTable.h"
#include "ui/forms/Forms.h"
#include "ui/win32/MainWindow.h"
#include "ui/win32/Messages.h"
#include "ui/win32/WindowSetUp.h"

namespace {

// The extra element holds the terminating NUL, so an empty control still gives a valid buffer and
// an empty string.
std::string ControlText(HWND control) {
    std::vector<char> text(static_cast<size_t>(GetWindowTextLengthA(control)) + 1);
    GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
    return text.data();
}

// Splits at CR LF and keeps what follows the last break, even when empty: "a\r\nb" gives two
// lines, "a\r\n" gives "a" and "". An exact line count therefore also shows that the text has no
// trailing break.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

// A 32-bit top-down bitmap to draw into, selected into a memory DC, filled with `background`.
class Canvas {
public:
    Canvas(int width, int height, COLORREF background) : m_width(width), m_height(height) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        m_bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&m_bits), nullptr, 0);
        m_dc = CreateCompatibleDC(nullptr);
        m_previous = SelectObject(m_dc, m_bitmap);
        HBRUSH brush = CreateSolidBrush(background);
        const RECT all{0, 0, width, height};
        FillRect(m_dc, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas() {
        SelectObject(m_dc, m_previous);
        DeleteDC(m_dc);
        DeleteObject(m_bitmap);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC Dc() const { return m_dc; }
    // The pixel at (x, y) as a COLORREF.
    COLORREF At(int x, int y) const {
        GdiFlush();
        const DWORD bgr = m_bits[y * m_width + x];
        return RGB((bgr >> 16) & 0xFF, (bgr >> 8) & 0xFF, bgr & 0xFF);
    }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    int m_width;
    int m_height;
    HBITMAP m_bitmap = nullptr;
    DWORD* m_bits = nullptr;
    HDC m_dc = nullptr;
    HGDIOBJ m_previous = nullptr;
};

class Win32FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        ASSERT_TRUE(form.CreateHiddenWindow());
    }
    HWND Control(int id) { return GetDlgItem(form.Handle(), id); }

    // The list box's line `index` as the system holds it.
    std::string ShownLine(int index) {
        HWND list = Control(FormIds::ProfileList);
        std::vector<char> text(static_cast<size_t>(SendMessageA(list, LB_GETTEXTLEN, index, 0)) + 1);
        SendMessageA(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
        return text.data();
    }

    FakeDisplayDevice display;
    FakeProcessTable processes;
    FakeFiles files;
    FakeAutostart autostart;
    MainWindow form{Platform{display, processes, nullptr, files, autostart}, ShellSettings{}};
};

TEST_F(Win32FrontEndTest, TheLogKeepsItsLastLinesStampedWithTheUsersDateAndTime) {
    // Past the bound and far past the edit control's default limit of about 30,000 characters; the lines are
    // long enough that the control wraps them, which must not change what counts as a line.
    const int count = LogLineLimit + 537;
    const std::string padding(150, 'x');
    for (int i = 0; i < count; ++i) {
        form.AddLog("Available mode: " + std::to_string(i) + "Hz " + padding);
    }
    const std::vector<std::string> lines = Lines(ControlText(Control(FormIds::Log)));
    ASSERT_EQ(lines.size(), static_cast<size_t>(LogLineLimit));
    char date[128] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, sizeof date);
    const struct {
        size_t line;
        int logged;
    } cases[] = {
        {0, count - LogLineLimit}, {LogLineLimit / 2, count - LogLineLimit / 2}, {LogLineLimit - 1, count - 1}};
    for (const auto& c : cases) {
        const std::string& line = lines[c.line];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind(std::string(date) + " ", 0), 0u);
        const std::string tail = " | Available mode: " + std::to_string(c.logged) + "Hz " + padding;
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    }
}

TEST_F(Win32FrontEndTest, TheListShowsEveryLineInItsOrder) {
    // Bytes the code page may not show (0x81 and 0x8D have no character in cp1252) still take their place.
    const std::vector<std::string> lines = {"game.exe@144", "caf\xe9.exe@60", "\x81\x8d.exe@75", ""};
    form.SetProfileLines(lines);
    EXPECT_EQ(SendMessageA(Control(FormIds::ProfileList), LB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(ShownLine(0), "game.exe@144");
    EXPECT_EQ(ShownLine(1), "caf\xe9.exe@60");
    form.AppendProfileLine("last.exe@120");
    EXPECT_EQ(SendMessageA(Control(FormIds::ProfileList), LB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(ShownLine(4), "last.exe@120");
}

TEST_F(Win32FrontEndTest, DeletingALineLeavesNoneSelected) {
    form.SetProfileLines({"a.exe@60", "b.exe@75", "c.exe@120"});
    SendMessageA(Control(FormIds::ProfileList), LB_SETCURSEL, 1, 0);
    EXPECT_EQ(form.SelectedProfileLine(), 1);
    form.DeleteProfileLine(1);
    EXPECT_EQ(form.SelectedProfileLine(), -1);
    EXPECT_EQ(SendMessageA(Control(FormIds::ProfileList), LB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(ShownLine(0), "a.exe@60");
    EXPECT_EQ(ShownLine(1), "c.exe@120");
}

TEST_F(Win32FrontEndTest, TheStatusBarShowsBothPanels) {
    HWND bar = Control(FormIds::StatusBar);
    char text[256] = {};
    SendMessageA(bar, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "Currently Active Profile:");
    SendMessageA(bar, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "NONE");
    form.SetProfilePanel("game.exe @ 144Hz");
    SendMessageA(bar, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "game.exe @ 144Hz");
    form.SetCaption("Vantrel (v1.02)");
    EXPECT_EQ(ControlText(form.Handle()), "Vantrel (v1.02)");
}

// The Exit item's picture, drawn as the menu draws its item's picture: a bitmap is copied as it is (as Wine
// does), a picture left to the owner is drawn by the window. Around the picture the menu's background stays.
TEST_F(Win32FrontEndTest, TheExitPictureSitsOnTheMenusBackground) {
    HMENU fileMenu = GetSubMenu(GetMenu(form.Handle()), 0);
    ASSERT_NE(fileMenu, nullptr);
    MENUITEMINFOA item{};
    item.cbSize = sizeof item;
    item.fMask = MIIM_BITMAP | MIIM_DATA;
    ASSERT_TRUE(GetMenuItemInfoA(fileMenu, FormIds::Exit, FALSE, &item));
    ASSERT_NE(item.hbmpItem, nullptr) << "the Exit item has no picture";
    const int size = Scaled(16);
    const COLORREF background = GetSysColor(COLOR_MENU);
    Canvas canvas(size, size, background);
    if (item.hbmpItem == HBMMENU_CALLBACK) {
        MEASUREITEMSTRUCT measure{ODT_MENU, 0, FormIds::Exit, 0, 0, item.dwItemData};
        ASSERT_TRUE(SendMessageA(form.Handle(), WM_MEASUREITEM, 0, reinterpret_cast<LPARAM>(&measure)));
        EXPECT_EQ(measure.itemWidth, static_cast<UINT>(size));
        EXPECT_EQ(measure.itemHeight, static_cast<UINT>(size));
        DRAWITEMSTRUCT draw{};
        draw.CtlType = ODT_MENU;
        draw.itemID = FormIds::Exit;
        draw.itemAction = ODA_DRAWENTIRE;
        draw.hwndItem = reinterpret_cast<HWND>(fileMenu);
        draw.hDC = canvas.Dc();
        draw.rcItem = RECT{0, 0, size, size};
        draw.itemData = item.dwItemData;
        ASSERT_TRUE(SendMessageA(form.Handle(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&draw)));
    } else {
        HDC source = CreateCompatibleDC(nullptr);
        HGDIOBJ previous = SelectObject(source, item.hbmpItem);
        BitBlt(canvas.Dc(), 0, 0, size, size, source, 0, 0, SRCCOPY);
        SelectObject(source, previous);
        DeleteDC(source);
    }
    int drawn = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            drawn += canvas.At(x, y) != background;
        }
    }
    // The cross of exit.ico leaves its corners clear.
    for (const POINT corner : {POINT{0, 0}, POINT{size - 1, 0}, POINT{0, size - 1}, POINT{size - 1, size - 1}}) {
        EXPECT_EQ(canvas.At(corner.x, corner.y), background) << "at " << corner.x << "," << corner.y;
    }
    EXPECT_GT(drawn, size * size / 8) << "the picture is not drawn";
    EXPECT_LT(drawn, size * size * 3 / 4) << "the picture covers the menu's background";
}

// The picture of a button keeps a gap of 4 pixels (96 dpi) or more from its caption: the columns of the
// button as drawn hold the picture, then blank ones, then the caption's first letter.
TEST_F(Win32FrontEndTest, ButtonPicturesKeepAGapBeforeTheirCaptions) {
    ShowWindow(form.Handle(), SW_SHOW);
    for (const int id : {FormIds::Add, FormIds::Remove}) {
        SCOPED_TRACE(id);
        HWND button = nullptr;
        for (HWND child = GetWindow(GetDlgItem(form.Handle(), FormIds::Panel), GW_CHILD); child;
             child = GetWindow(child, GW_HWNDNEXT)) {
            if (GetDlgCtrlID(child) == id) {
                button = child;
            }
        }
        ASSERT_NE(button, nullptr);
        RECT client{};
        GetClientRect(button, &client);
        Canvas canvas(client.right, client.bottom, GetSysColor(COLOR_BTNFACE));
        SendMessageA(button, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(canvas.Dc()), PRF_CLIENT | PRF_ERASEBKGND);
        // Inside the edges, a column is ink when any of its pixels is not the button's face (as drawn just
        // inside the edges).
        const int edge = 4;
        const COLORREF face = canvas.At(edge, edge);
        std::vector<bool> ink;
        for (int x = edge; x < canvas.Width() - edge; ++x) {
            bool any = false;
            for (int y = edge; y < canvas.Height() - edge; ++y) {
                any = any || canvas.At(x, y) != face;
            }
            ink.push_back(any);
        }
        const auto first = std::find(ink.begin(), ink.end(), true);
        ASSERT_NE(first, ink.end()) << "nothing drawn";
        const auto pictureEnd = std::find(first, ink.end(), false);
        const auto caption = std::find(pictureEnd, ink.end(), true);
        ASSERT_NE(caption, ink.end()) << "no caption after the picture";
        EXPECT_GE(caption - pictureEnd, Scaled(4)) << "the picture touches its caption";
    }
}

// A Game.exe copy under a name of this run, started with its arguments; ended and removed on destruction.
class StartedCopy {
public:
    StartedCopy(const std::string& name, const std::string& arguments) {
        const std::string game = ExecutableDirectory() + "Game.exe";
        m_path = ExecutableDirectory() + name;
        if (!CopyFileA(game.c_str(), m_path.c_str(), FALSE)) {
            return;
        }
        std::string commandLine = "\"" + m_path + "\" " + arguments;
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        m_started = CreateProcessA(m_path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &m_process) != FALSE;
    }
    ~StartedCopy() {
        if (m_started) {
            TerminateProcess(m_process.hProcess, 0);
            WaitForSingleObject(m_process.hProcess, 10000);
            CloseHandle(m_process.hThread);
            CloseHandle(m_process.hProcess);
        }
        DeleteFileA(m_path.c_str());
    }
    StartedCopy(const StartedCopy&) = delete;
    StartedCopy& operator=(const StartedCopy&) = delete;
    bool Started() const { return m_started; }

private:
    std::string m_path;
    PROCESS_INFORMATION m_process{};
    bool m_started = false;
};

// A program that shows a new top-level window is looked at at once: only the window watch's messages are taken
// from the queue (the tick timer's stay there, unhandled), yet the profile's rate is asked for.
TEST(Win32StartTrigger, ANewWindowSwitchesWithoutATick) {
    FakeDisplayDevice display;
    display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 144)};
    display.Primary.Current = ModeHz(1920, 1080, 60);
    const std::unique_ptr<ProcessTable> processes = OpenProcessTable();
    FakeFiles files;
    FakeAutostart autostart;
    const std::string name = "StartWindow-" + std::to_string(GetCurrentProcessId()) + ".exe";
    ReplaceFileAtomically(files.Directory() + "profiles.prof", name + "@144\r\n");
    ReplaceFileAtomically(files.Directory() + "setup.cfg", "[settings]\r\ndefaultHZ=60\r\n");
    MainWindow form{Platform{display, *processes, nullptr, files, autostart}, ShellSettings{}};
    ASSERT_TRUE(form.CreateHiddenWindow());
    form.Start();

    StartedCopy game(name, "60000 window");
    ASSERT_TRUE(game.Started()) << GetLastError();
    const ULONGLONG end = GetTickCount64() + 60000;
    while (display.ChangedRates().empty() && GetTickCount64() < end) {
        MSG message;
        // NOTE: the hook's callbacks come while the thread looks at its queue, whatever range it asks for.
        if (PeekMessageA(&message, nullptr, NewWindowMessage, NewWindowMessage, PM_REMOVE)) {
            DispatchMessageA(&message);
        } else {
            Sleep(10);
        }
    }
    EXPECT_EQ(display.ChangedRates(), std::vector<int32_t>{144});
}

// The system's word of a display change or of a wake from sleep reaches the rate controller, while a profile's
// program runs and another program has set the display to 75 Hz. Only the message of the case and the window's
// own news are taken from the queue once the profile is in force (the tick timer's stay there, unhandled), so
// the tick's own look at the display plays no part.
TEST(Win32DisplayNews, TheSystemsMessagesReachTheRateController) {
    const struct {
        const char* what;
        UINT message;
        WPARAM wParam;
        const char* logged;
        std::vector<int32_t> changed;  // every rate asked of the display
    } cases[] = {
        {"a mode set by another program",
         WM_DISPLAYCHANGE,
         24,
         "Display FAKE-1 was set to 75Hz by another program: keeping it",
         {144}},
        {"a monitor plugged in",
         WM_DEVICECHANGE,
         DBT_DEVNODES_CHANGED,
         "Display FAKE-1 was set to 75Hz by another program: keeping it",
         {144}},
        {"the automatic wake",
         WM_POWERBROADCAST,
         PBT_APMRESUMEAUTOMATIC,
         "Display FAKE-1 came back at 75Hz: setting 144Hz",
         {144, 144}},
        {"the wake the user brings",
         WM_POWERBROADCAST,
         PBT_APMRESUMESUSPEND,
         "Display FAKE-1 came back at 75Hz: setting 144Hz",
         {144, 144}},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeDisplayDevice display;
        display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 75), ModeHz(1920, 1080, 144)};
        display.Primary.Current = ModeHz(1920, 1080, 60);
        display.Primary.CustomModes = false;
        const std::unique_ptr<ProcessTable> processes = OpenProcessTable();
        FakeFiles files;
        FakeAutostart autostart;
        const std::string name =
            "DisplayNews-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++round) + ".exe";
        ReplaceFileAtomically(files.Directory() + "profiles.prof", name + "@144\r\n");
        ReplaceFileAtomically(files.Directory() + "setup.cfg", "[settings]\r\ndefaultHZ=60\r\n");
        MainWindow form{Platform{display, *processes, nullptr, files, autostart}, ShellSettings{}};
        ASSERT_TRUE(form.CreateHiddenWindow());
        form.Start();

        StartedCopy game(name, "60000");
        ASSERT_TRUE(game.Started()) << GetLastError();
        const auto pump = [](UINT first, UINT last, const std::function<bool()>& done) {
            const ULONGLONG end = GetTickCount64() + 60000;
            while (!done() && GetTickCount64() < end) {
                MSG message;
                if (PeekMessageA(&message, nullptr, first, last, PM_REMOVE)) {
                    DispatchMessageA(&message);
                } else {
                    Sleep(10);
                }
            }
        };
        pump(0, 0, [&] { return !display.ChangedRates().empty(); });
        ASSERT_EQ(display.ChangedRates(), std::vector<int32_t>{144}) << "the profile is in force";

        display.Primary.Current = ModeHz(1920, 1080, 75);
        ASSERT_TRUE(PostMessageA(form.Handle(), c.message, c.wParam, 0));
        const auto logged = [&] {
            for (const std::string& line : Lines(ControlText(GetDlgItem(form.Handle(), FormIds::Log)))) {
                if (line.size() >= std::strlen(c.logged) &&
                    line.compare(line.size() - std::strlen(c.logged), std::string::npos, c.logged) == 0) {
                    return true;
                }
            }
            return false;
        };
        bool taken = false;
        pump(c.message, c.message, [&taken, &c] {
            MSG message;
            if (!taken && PeekMessageA(&message, nullptr, c.message, c.message, PM_REMOVE)) {
                DispatchMessageA(&message);
                taken = true;
            }
            return taken;
        });
        ASSERT_TRUE(taken) << "the message did not come";
        pump(DisplayNewsMessage, DisplayNewsMessage, logged);
        EXPECT_TRUE(logged()) << ControlText(GetDlgItem(form.Handle(), FormIds::Log));
        EXPECT_EQ(display.ChangedRates(), c.changed);
        DestroyWindow(form.Handle());
    }
}
}  // namespace
