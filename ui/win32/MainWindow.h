#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FrontEnd.h"
#include "app/Shell.h"
#include "platform/net/HttpTransport.h"
#include "platform/os/NewWindowWatch.h"
#include "platform/os/ProcessEndWatch.h"
#include "platform/os/SingleInstance.h"
#include "ui/forms/Forms.h"

class DisplayDevice;
class PowerSource;
class ProcessTable;
class OptionsDialog;
class StartUpDisplay;

// The most lines the event log keeps; older lines leave from the top.
inline constexpr int LogLineLimit = 1000;

// The main window: the profile list, the event log, the status bar, the tray icon with its menu and both
// timers. It implements the front-end port and hands every event to the application layer.

class MainWindow : public FrontEnd {
public:
    MainWindow(Platform platform, ShellSettings settings);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and its controls, hidden. Returns false when the window could not be made.
    bool CreateHiddenWindow();
    // The start-up sequence. `startUpDisplay`, when given, is the display the shell reads: its shared read ends
    // at the first pass of a message loop (the program's, or a report's or the wait's inside the start-up) and
    // at the end of the sequence. The options dialog is built at its first opening.
    void Start(StartUpDisplay* startUpDisplay = nullptr);
    // Shows the window, adds the tray icon and runs the event loop until Exit; returns the exit code.
    int Run();

    HWND Handle() const { return m_window; }
    // Takes the hand-overs of `instances` at each HandOverMessage; the channel posts that message itself.
    void TakeHandOversFrom(SingleInstance& instances) { m_instances = &instances; }

    // --- FrontEnd
    void AddLog(const std::string& message) override;
    void SetCaption(const std::string& caption) override;
    void SetProfilePanel(const std::string& text) override;
    void SetTrayHint(const std::string& hint) override;
    void SetProfileLines(const std::vector<std::string>& lines) override;
    void AppendProfileLine(const std::string& line) override;
    int SelectedProfileLine() override;
    void DeleteProfileLine(int index) override;
    std::optional<std::string> InputQuery(const std::string& caption, const std::string& prompt,
                                          const std::string& text) override;
    std::optional<int> ChooseFrequency(const std::vector<std::string>& rates, int selected) override;
    Answer Ask(QuestionKind kind, const std::string& title, const std::string& text) override;
    void ShowMessage(const std::string& title, const std::string& text) override;
    void ShowErrorReport(const std::string& text) override;
    void HideToTray() override;
    void RestoreFromTray() override;
    void OpenUrl(const std::string& url) override;
    void ProcessMessages() override;
    void StopDelayedStart() override;
    // Windows tells of power changes through WM_POWERBROADCAST; its power source has no descriptor.
    void WatchPowerEvents(int) override {}
    // The display's changes come as window messages (WM_DISPLAYCHANGE), not on a descriptor.
    void WatchDisplayEvents(int) override {}
    void RefreshOptions() override;
    void Quit() override;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                        DWORD_PTR data);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void BuildControls();
    void LayOut();
    void Command(int id, int code);
    void TrayEvent(UINT mouseMessage);
    void ShowTrayMenu();
    bool AddTrayIcon();
    void RemoveTrayIcon();
    void TellDisplayChanged();

    Shell m_shell;
    std::unique_ptr<OptionsDialog> m_options;
    StartUpDisplay* m_startUpDisplay = nullptr;  // sharing its read until a message loop runs
    // The platform's services that tell through window messages (none: not told).
    HttpTransport* m_versionRequest = nullptr;
    ProcessEndWatch* m_endWatch = nullptr;
    SingleInstance* m_instances = nullptr;

    HWND m_window = nullptr;
    FormFit m_fit;  // how much the form grows so that its texts fit
    HWND CommandBar = nullptr;
    HWND AddButton = nullptr;
    HWND RemoveButton = nullptr;
    HWND ProfileList = nullptr;
    HWND LogGroup = nullptr;
    HWND Log = nullptr;
    HWND StatusBar = nullptr;
    HMENU MenuBar = nullptr;

    bool m_logEmpty = true;
    // The length of each line in the log, in the edit control's characters; every line after the first counts
    // the line end before it.
    std::deque<int> m_logLengths;
    // New top-level windows of other programs: each burst of them looks at the processes at once.
    std::unique_ptr<NewWindowWatch> m_windowWatch;
    std::string m_trayHint = "Vantrel";
    bool m_trayAdded = false;
    UINT m_taskbarCreated = 0;
    bool m_menuOpen = false;
    bool m_displayChangeTold = false;  // a DisplayNewsMessage is on its way
};
