// The Win32 front end's side of the port, in the test's own process: the log's lines, the profile list's
// bytes, the selection after a delete and the profile panel, read back from the real controls.

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/os/Files.h"
#include "platform/os/ProcessTable.h"
#include "tests/support/FakeDisplayDevice.h"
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

    FakeDisplayDevice display;
    FakeProcessTable processes;
    MainWindow form{display, processes, ShellSettings{}};
};

TEST_F(Win32FrontEndTest, TheLogKeepsItsLastLinesStampedWithTheUsersDateAndTime) {
    // Past the bound and far past the edit control's default limit of about 30,000 characters; the lines are
    // long enough that the control wraps them, which must not change what counts as a line.
    const int count = LogLineLimit + 537;
    const std::string padding(150, 'x');
    for (int i = 0; i < count; ++i) {
        form.AddLog("Available mode: " + std::to_string(i) + "Hz " + padding);
    }
    const std::vector<std::string> lines = Lines(ControlText(Control(IdLog)));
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

TEST_F(Win32FrontEndTest, ProfileLinesKeepTheirOwnBytes) {
    // Bytes the code page may not show (0x81 and 0x8D have no character in cp1252) still come back exactly.
    const std::vector<std::string> lines = {"game.exe@144", "caf\xe9.exe@60", "\x81\x8d.exe@75", ""};
    form.SetProfileLines(lines);
    EXPECT_EQ(form.ProfileLines(), lines);
    EXPECT_EQ(SendMessageA(Control(IdProfiles), LB_GETCOUNT, 0, 0), 4);
    form.AppendProfileLine("last.exe@120");
    ASSERT_EQ(form.ProfileLines().size(), 5u);
    EXPECT_EQ(form.ProfileLines().back(), "last.exe@120");
}

TEST_F(Win32FrontEndTest, DeletingALineLeavesNoneSelected) {
    form.SetProfileLines({"a.exe@60", "b.exe@75", "c.exe@120"});
    SendMessageA(Control(IdProfiles), LB_SETCURSEL, 1, 0);
    EXPECT_EQ(form.SelectedProfileLine(), 1);
    form.DeleteProfileLine(1);
    EXPECT_EQ(form.SelectedProfileLine(), -1);
    EXPECT_EQ(form.ProfileLines(), (std::vector<std::string>{"a.exe@60", "c.exe@120"}));
    EXPECT_EQ(SendMessageA(Control(IdProfiles), LB_GETCOUNT, 0, 0), 2);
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
    MainWindow form{display, *processes, ShellSettings{}};
    ASSERT_TRUE(form.CreateWindowAndTray());
    const std::string name = "StartWindow-" + std::to_string(GetCurrentProcessId()) + ".exe";
    form.SetProfileLines({name + "@144"});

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

}  // namespace
