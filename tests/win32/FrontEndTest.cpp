// The Win32 front end's side of the port, in the test's own process: the log's lines, the profile list as
// shown, the selection after a delete and the profile panel, read back from the real controls.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Platform.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakeFiles.h"
#include "tests/support/FakeProcessTable.h"
#include "ui/win32/MainWindow.h"
#include "ui/win32/Messages.h"

namespace {

std::string ControlText(HWND control) {
    std::vector<char> text(static_cast<size_t>(GetWindowTextLengthA(control)) + 1);
    GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
    return text.data();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

class Win32FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_BAR_CLASSES};
        InitCommonControlsEx(&controls);
        ASSERT_TRUE(form.CreateWindowAndTray());
    }
    HWND Control(int id) { return GetDlgItem(form.Handle(), id); }

    // The list box's line `index` as the system holds it.
    std::string ShownLine(int index) {
        HWND list = Control(IdProfiles);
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

TEST_F(Win32FrontEndTest, TheLogKeepsEveryLineStampedWithTheUsersDateAndTime) {
    // Far past the edit control's default limit of about 30,000 characters.
    const int count = 1500;
    for (int i = 0; i < count; ++i) {
        form.AddLog("Available mode: " + std::to_string(i) + "Hz");
    }
    const std::vector<std::string> lines = Lines(ControlText(Control(IdLog)));
    ASSERT_EQ(lines.size(), static_cast<size_t>(count));
    char date[128] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, sizeof date);
    for (int i : {0, count / 2, count - 1}) {
        SCOPED_TRACE(lines[static_cast<size_t>(i)]);
        EXPECT_EQ(lines[static_cast<size_t>(i)].rfind(std::string(date) + " ", 0), 0u);
        const std::string tail = " | Available mode: " + std::to_string(i) + "Hz";
        ASSERT_GE(lines[static_cast<size_t>(i)].size(), tail.size());
        EXPECT_EQ(lines[static_cast<size_t>(i)].substr(lines[static_cast<size_t>(i)].size() - tail.size()), tail);
    }
}

TEST_F(Win32FrontEndTest, TheListShowsEveryLineInItsOrder) {
    // Bytes the code page may not show (0x81 and 0x8D have no character in cp1252) still take their place.
    const std::vector<std::string> lines = {"game.exe@144", "caf\xe9.exe@60", "\x81\x8d.exe@75", ""};
    form.SetProfileLines(lines);
    EXPECT_EQ(SendMessageA(Control(IdProfiles), LB_GETCOUNT, 0, 0), 4);
    EXPECT_EQ(ShownLine(0), "game.exe@144");
    EXPECT_EQ(ShownLine(1), "caf\xe9.exe@60");
    form.AppendProfileLine("last.exe@120");
    EXPECT_EQ(SendMessageA(Control(IdProfiles), LB_GETCOUNT, 0, 0), 5);
    EXPECT_EQ(ShownLine(4), "last.exe@120");
}

TEST_F(Win32FrontEndTest, DeletingALineLeavesNoneSelected) {
    form.SetProfileLines({"a.exe@60", "b.exe@75", "c.exe@120"});
    SendMessageA(Control(IdProfiles), LB_SETCURSEL, 1, 0);
    EXPECT_EQ(form.SelectedProfileLine(), 1);
    form.DeleteProfileLine(1);
    EXPECT_EQ(form.SelectedProfileLine(), -1);
    EXPECT_EQ(SendMessageA(Control(IdProfiles), LB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(ShownLine(0), "a.exe@60");
    EXPECT_EQ(ShownLine(1), "c.exe@120");
}

TEST_F(Win32FrontEndTest, TheStatusBarShowsBothPanels) {
    HWND bar = Control(IdStatus);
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

}  // namespace
