#include "ui/win32/MainWindow.h"

#include <commctrl.h>
#include <dbt.h>
#include <shellapi.h>

#include "app/LogStamp.h"
#include "ui/win32/FrequencyDialog.h"
#include "ui/win32/InputQuery.h"
#include "ui/win32/Messages.h"
#include "ui/win32/OptionsDialog.h"
#include "ui/win32/Resource.h"
#include "ui/win32/WindowSetUp.h"

namespace {

// The window class and the caption the form gives; the class name is what other tools find the window by.
const std::string MainClass(MainWindowForm.Name);
const std::string Title(MainWindowForm.Caption);

constexpr UINT_PTR TickTimer = 1;          // the watcher, every second for the whole run
constexpr UINT_PTR DelayedStartTimer = 2;  // the delayed start step, once
constexpr UINT_PTR ClickTimer = 4;         // a single click on the tray icon, once no double click follows
constexpr UINT TrayIconId = 1;

// The outer size of the main window at 96 dpi, and the heights of the panel and the log's group box.

// Returns the event log's stamp for now, in the user's formats.
std::string NowStamp() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char date[128] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, sizeof date);
    char time[128] = {};
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, sizeof time);
    return LogStamp(date, time, now.wHour, now.wMinute, now.wSecond);
}

// Cuts a tray hint to what the notification area takes (127 bytes), on a character boundary, ending in "..."
// when cut.
std::string TrayTip(const std::string& hint, std::size_t capacity) {
    if (hint.size() < capacity) {
        return hint;
    }
    const std::size_t room = capacity - 4;
    std::size_t end = 0;
    while (end < hint.size()) {
        const char* next = CharNextA(hint.c_str() + end);
        const auto step = static_cast<std::size_t>(next - (hint.c_str() + end));
        if (step == 0 || end + step > room) {
            break;
        }
        end += step;
    }
    return hint.substr(0, end) + "...";
}

}  // namespace

MainWindow::MainWindow(Platform platform, ShellSettings settings)
    : m_shell(*this, platform, std::move(settings)),
      m_versionRequest(platform.VersionTransport),
      m_endWatch(platform.EndWatch) {}

MainWindow::~MainWindow() {
    RemoveTrayIcon();
    m_options.reset();
    if (m_window) {
        SetWindowLongPtrA(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
}

bool MainWindow::CreateWindowAndTray() {
    RegisterWindowClass(MainClass.c_str(), Proc);
    RegisterPanelClass();
    m_taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
    // The form's client area lies below the menu bar; the frame and the menu bar come around it.
    m_fit = FitInProgramFont(MainWindowForm);
    const FormRect client = FittedClient(MainWindowForm, m_fit);
    const SIZE outer = OuterSize(client.Width, client.Height, WS_OVERLAPPEDWINDOW, WS_EX_CONTROLPARENT, true);
    m_window =
        CreateWindowExA(WS_EX_CONTROLPARENT, MainClass.c_str(), Title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr, GetModuleHandleA(nullptr), this);
    if (!m_window) {
        return false;
    }
    CentreOnScreen(m_window);
    if (m_versionRequest != nullptr) {
        m_versionRequest->PostTo(m_window, VersionAnswerMessage);
    }
    if (m_endWatch != nullptr) {
        m_endWatch->PostTo(m_window, ProcessEndedMessage);
    }
    m_windowWatch = OpenNewWindowWatch(m_window, NewWindowMessage);
    SetTimer(m_window, TickTimer, 1000, nullptr);
    SetTimer(m_window, DelayedStartTimer, 1000, nullptr);
    AddTrayIcon();
    return true;
}

void MainWindow::Start() {
    m_shell.Start();
    m_options = std::make_unique<OptionsDialog>(m_shell);
    m_options->CreateHidden(m_window);
}

int MainWindow::Run() {
    ShowWindow(m_window, SW_SHOWNORMAL);
    UpdateWindow(m_window);
    MSG message;
    BOOL got;
    while ((got = GetMessageA(&message, nullptr, 0, 0)) != 0) {
        if (got == -1) {
            break;
        }
        if (!IsDialogMessageA(m_window, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return got == 0 ? static_cast<int>(message.wParam) : 1;
}

void MainWindow::BuildControls() {
    MenuBar = CreateMenu();
    FormSubmenus submenus;
    AppendFormMenu(MenuBar, MainMenuForm, "", submenus);
    SetMenu(m_window, MenuBar);

    CommandBar =
        CreateFormControl(m_window, MainWindowForm, "Panel1", PanelClass, WS_CLIPSIBLINGS, m_fit, WS_EX_CONTROLPARENT);
    AddButton = CreateFormControl(CommandBar, MainWindowForm, "sBitBtn1", "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, m_fit);
    RemoveButton =
        CreateFormControl(CommandBar, MainWindowForm, "sBitBtn2", "BUTTON", BS_PUSHBUTTON | WS_TABSTOP, m_fit);
    SetButtonPicture(AddButton, IDI_ADD);
    SetButtonPicture(RemoveButton, IDI_REMOVE);

    ProfileList =
        CreateFormControl(m_window, MainWindowForm, "ListBox1", "LISTBOX",
                          LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP, m_fit, WS_EX_CLIENTEDGE);
    SendMessageA(ProfileList, LB_SETITEMHEIGHT, 0, Scaled(13));
    SetWindowSubclass(ProfileList, ListBoxProc, 1, reinterpret_cast<DWORD_PTR>(this));

    LogGroup = CreateFormControl(m_window, MainWindowForm, "GroupBox1", "BUTTON", BS_GROUPBOX, m_fit);
    // The log lies over its frame as a sibling, so that the frame does not have to pass its messages on.
    Log = CreateFormControl(m_window, MainWindowForm, "Memo1", "EDIT",
                            ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, m_fit,
                            WS_EX_CLIENTEDGE);
    SendMessageA(Log, WM_SETFONT, reinterpret_cast<WPARAM>(LogFont()), FALSE);
    // The log keeps its last LogLineLimit lines, however long they are: lift the edit control's default limit of
    // about 30,000 characters, past which new lines would be dropped without a word.
    SendMessageA(Log, EM_SETLIMITTEXT, 0, 0);

    StatusBar = CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, m_window,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(FormIds::StatusBar)),
                                GetModuleHandleA(nullptr), nullptr);
    SendMessageA(StatusBar, WM_SETFONT, reinterpret_cast<WPARAM>(ProgramFont()), FALSE);
    // Panel 0 is 140 wide and panel 1 50; the last panel reaches the right edge, so a long profile still shows.
    int edges[2] = {ScaledPlace(MainWindowForm, "StatusBar1.Panels[0]", m_fit).right, -1};
    SendMessageA(StatusBar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(edges));
    const std::string caption(StatusCaptionText());
    const std::string none(NoProfileText());
    SendMessageA(StatusBar, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>(caption.c_str()));
    SendMessageA(StatusBar, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>(none.c_str()));
    LayOut();
}

void MainWindow::LayOut() {
    if (!StatusBar) {
        return;
    }
    RECT client;
    GetClientRect(m_window, &client);
    const int width = client.right;
    SendMessageA(StatusBar, WM_SIZE, 0, 0);
    RECT status;
    GetWindowRect(StatusBar, &status);
    const int statusHeight = status.bottom - status.top;
    const RECT panelPlace = ScaledPlace(MainWindowForm, "Panel1", m_fit);
    const RECT groupPlace = ScaledPlace(MainWindowForm, "GroupBox1", m_fit);
    const RECT memoPlace = ScaledPlace(MainWindowForm, "Memo1", m_fit);
    const int panel = panelPlace.bottom - panelPlace.top;
    const int log = groupPlace.bottom - groupPlace.top;
    const int logTop = client.bottom - statusHeight - log;
    const int groupWidth = groupPlace.right - groupPlace.left;
    MoveWindow(CommandBar, 0, 0, width, panel, TRUE);
    MoveWindow(ProfileList, 0, panel, width, logTop - panel > 0 ? logTop - panel : 0, TRUE);
    MoveWindow(LogGroup, 0, logTop, width, log, TRUE);
    // The log keeps the form's margins inside its frame.
    MoveWindow(Log, memoPlace.left, logTop + memoPlace.top, width - (groupWidth - (memoPlace.right - memoPlace.left)),
               memoPlace.bottom - memoPlace.top, TRUE);
}

LRESULT CALLBACK MainWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        reinterpret_cast<MainWindow*>(create->lpCreateParams)->m_window = window;
    }
    auto* form = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!form) {
        return DefWindowProcA(window, message, wParam, lParam);
    }
    // No exception may cross the system's frames; the application layer lets none out, so this catches only
    // a failure of the window code itself, shown in the standard error report.
    LRESULT result = 0;
    RunGuarded([&] { result = form->Handle(message, wParam, lParam); },
               [form](const std::string& text) { form->ShowErrorReport(text); });
    return result;
}

LRESULT CALLBACK MainWindow::ListBoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                         DWORD_PTR data) {
    // The Delete key in the list clicks Remove, so exactly the Remove steps run.
    if (message == WM_KEYDOWN && wParam == VK_DELETE) {
        auto* form = reinterpret_cast<MainWindow*>(data);
        PostMessageA(form->m_window, WM_COMMAND, MAKEWPARAM(FormIds::Remove, BN_CLICKED),
                     reinterpret_cast<LPARAM>(form->RemoveButton));
        return 0;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == m_taskbarCreated && m_taskbarCreated != 0) {
        // Explorer restarted: the icon must be added again.
        m_trayAdded = false;
        AddTrayIcon();
        return 0;
    }
    switch (message) {
        case WM_CREATE:
            BuildControls();
            return 0;
        case WM_SIZE:
            LayOut();
            return 0;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            limits->ptMinTrackSize.x = Scaled(200);
            limits->ptMinTrackSize.y = Scaled(200);
            return 0;
        }
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_MEASUREITEM:
            if (MeasureMenuPicture(*reinterpret_cast<MEASUREITEMSTRUCT*>(lParam))) {
                return TRUE;
            }
            break;
        case WM_DRAWITEM:
            if (DrawMenuPicture(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam))) {
                return TRUE;
            }
            break;
        case DM_GETDEFID:
            return 0;
        case ProcessEndedMessage:
            if (m_endWatch && m_endWatch->TakeEnded()) {
                m_shell.ProcessesEnded();
            }
            return 0;
        case NewWindowMessage:
            // A game opens its window at once: the processes are looked at now instead of at the next tick.
            if (m_windowWatch) {
                if (const std::vector<ProcessId> pids = m_windowWatch->TakeNews(); !pids.empty()) {
                    m_shell.LookAt(pids);
                }
            }
            return 0;
        case WM_TIMER:
            switch (wParam) {
                case TickTimer:
                    m_shell.Tick();
                    break;
                case DelayedStartTimer:
                    m_shell.DelayedStart();
                    break;
                case ClickTimer:
                    KillTimer(m_window, ClickTimer);
                    ShowTrayMenu();
                    break;
                default:
                    break;
            }
            return 0;
        case TrayCallbackMessage:
            TrayEvent(static_cast<UINT>(lParam));
            return 0;
        case VersionAnswerMessage:
            if (std::optional<std::string> body =
                    m_versionRequest != nullptr ? m_versionRequest->TakeAnswer() : std::nullopt) {
                m_shell.VersionAnswered(*body);
            }
            return 0;
        case HandOverMessage:
            // Each request of a later start is carried out and answered; a launch's end comes back to the shell.
            if (m_instances != nullptr) {
                for (const InstanceRequest& request : m_instances->TakeArrived()) {
                    const CommandAnswer answer = m_shell.CommandArrived(request.Arguments, request.Id);
                    m_instances->Answer(request.Id, InstanceAnswer{answer.Status, answer.Out, answer.Err}, answer.Held);
                }
                for (const uint64_t launch : m_instances->TakeEnded()) {
                    m_shell.LaunchClosed(launch);
                }
            }
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_MINIMIZE && m_trayAdded) {
                HideToTray();
                return 0;
            }
            break;
        case WM_CLOSE:
            if (m_shell.CloseRequested()) {
                DestroyWindow(m_window);
            }
            return 0;
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_POWERBROADCAST:
            // The AC line or the battery changed: the watcher follows now rather than at the next tick.
            if (wParam == PBT_APMPOWERSTATUSCHANGE) {
                m_shell.PowerSourceChanged();
            }
            // The machine woke from sleep (the automatic wake, then the one a user's input brings): the display
            // may have come back at another mode.
            if (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) {
                m_shell.Resumed();
            }
            return TRUE;
        case WM_DISPLAYCHANGE:
            // Another program, or the system, set a mode; our own changes come here too, sent while the change
            // is still under way in this thread, so the flow is told by a message of our own once it is done.
            TellDisplayChanged();
            return 0;
        case WM_DEVICECHANGE:
            // A monitor plugged in or out shows as a change of the device tree before any mode is set.
            if (wParam == DBT_DEVNODES_CHANGED) {
                TellDisplayChanged();
            }
            return TRUE;
        case DisplayNewsMessage:
            m_displayChangeTold = false;
            m_shell.DisplayChanged(true);
            return 0;
        case WM_ENDSESSION:
            // Only a session that really ends counts: a log-off another program refused goes on as before.
            if (wParam) {
                m_shell.SessionEnd(true);
                RemoveTrayIcon();
            }
            return 0;
        case WM_DESTROY:
            RemoveTrayIcon();
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcA(m_window, message, wParam, lParam);
}

void MainWindow::Command(int id, int code) {
    switch (id) {
        case FormIds::Add:
            if (code == BN_CLICKED) {
                m_shell.AddProfile();
            }
            break;
        case FormIds::Remove:
            if (code == BN_CLICKED) {
                m_shell.RemoveProfile();
            }
            break;
        case FormIds::Exit:
            m_shell.Exit();
            break;
        case FormIds::Options:
            if (m_options) {
                m_options->Show();
            }
            break;
        case FormIds::About:
            m_shell.ShowAbout();
            break;
        default:
            break;
    }
}

void MainWindow::TrayEvent(UINT mouseMessage) {
    switch (mouseMessage) {
        case WM_LBUTTONUP:
            // The menu drops down on a single click; a double click restores the window instead.
            SetTimer(m_window, ClickTimer, GetDoubleClickTime(), nullptr);
            break;
        case WM_LBUTTONDBLCLK:
            KillTimer(m_window, ClickTimer);
            RestoreFromTray();
            break;
        case WM_RBUTTONUP:
            ShowTrayMenu();
            break;
        default:
            break;
    }
}

void MainWindow::ShowTrayMenu() {
    if (m_menuOpen) {
        return;
    }
    m_menuOpen = true;
    const std::vector<QuickSwitchItem> items = m_shell.QuickSwitchItems();
    HMENU TrayMenu = CreatePopupMenu();
    FormSubmenus submenus;
    AppendFormMenu(TrayMenu, TrayMenuForm, "", submenus);
    HMENU QuickSwitchMenu = FormSubmenu(submenus, QuickSwitchMenuItem);
    for (std::size_t i = 0; i < items.size() && FormIds::QuickSwitchFirst + i <= FormIds::QuickSwitchLast; ++i) {
        // The caption stays exactly as built: no accelerator letters.
        MENUITEMINFOA item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
        item.fType = MFT_STRING;
        item.wID = static_cast<UINT>(FormIds::QuickSwitchFirst + i);
        std::string caption = items[i].Caption;
        // NOTE: a menu item reads "&" as the mark of an accelerator letter; doubling it shows it as written.
        std::string shown;
        for (char c : caption) {
            shown += c;
            if (c == '&') {
                shown += '&';
            }
        }
        item.dwTypeData = shown.data();
        InsertMenuItemA(QuickSwitchMenu, static_cast<UINT>(i), TRUE, &item);
    }
    POINT at;
    GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only if the window is in front while it is open.
    SetForegroundWindow(m_window);
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(TrayMenu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, m_window, nullptr));
    PostMessageA(m_window, WM_NULL, 0, 0);
    DestroyMenu(TrayMenu);
    m_menuOpen = false;
    if (chosen == FormIds::TrayExit) {
        m_shell.Exit();
    } else if (chosen >= FormIds::QuickSwitchFirst && chosen - FormIds::QuickSwitchFirst < items.size()) {
        m_shell.SwitchByHand(items[chosen - FormIds::QuickSwitchFirst]);
    }
}

bool MainWindow::AddTrayIcon() {
    if (m_trayAdded) {
        return true;
    }
    NOTIFYICONDATAA icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = m_window;
    icon.uID = TrayIconId;
    icon.uFlags = NIF_ICON | NIF_MESSAGE | NIF_TIP;
    icon.uCallbackMessage = TrayCallbackMessage;
    icon.hIcon = ProgramIcon(GetSystemMetrics(SM_CXSMICON));
    const std::string tip = TrayTip(m_trayHint, sizeof icon.szTip);
    lstrcpynA(icon.szTip, tip.c_str(), sizeof icon.szTip);
    // After TaskbarCreated the icon may still be there (a notification area that did not lose it): then it is
    // updated instead of added.
    m_trayAdded = Shell_NotifyIconA(NIM_ADD, &icon) != FALSE || Shell_NotifyIconA(NIM_MODIFY, &icon) != FALSE;
    return m_trayAdded;
}

void MainWindow::RemoveTrayIcon() {
    if (!m_trayAdded) {
        return;
    }
    NOTIFYICONDATAA icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = m_window;
    icon.uID = TrayIconId;
    Shell_NotifyIconA(NIM_DELETE, &icon);
    m_trayAdded = false;
}

// --- FrontEnd

void MainWindow::AddLog(const std::string& message) {
    const std::string line = (m_logEmpty ? "" : "\r\n") + NowStamp() + " | " + message;
    m_logEmpty = false;
    const int end = GetWindowTextLengthA(Log);
    SendMessageA(Log, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageA(Log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    // NOTE: the control's line messages count wrapped lines, so each logged line's length is kept here.
    m_logLengths.push_back(GetWindowTextLengthA(Log) - end);
    if (m_logLengths.size() > static_cast<size_t>(LogLineLimit)) {
        // The oldest line leaves with the line end after it, which the next line counts as its own.
        const int gone = m_logLengths.front() + 2;
        m_logLengths.pop_front();
        m_logLengths.front() -= 2;
        SendMessageA(Log, EM_SETSEL, 0, gone);
        SendMessageA(Log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
        const int last = GetWindowTextLengthA(Log);
        SendMessageA(Log, EM_SETSEL, static_cast<WPARAM>(last), last);
    }
    SendMessageA(Log, EM_SCROLLCARET, 0, 0);
}

void MainWindow::SetCaption(const std::string& caption) {
    SetWindowTextA(m_window, caption.c_str());
}

void MainWindow::SetProfilePanel(const std::string& text) {
    SendMessageA(StatusBar, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>(text.c_str()));
}

void MainWindow::SetTrayHint(const std::string& hint) {
    m_trayHint = hint;
    if (!m_trayAdded) {
        return;
    }
    NOTIFYICONDATAA icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = m_window;
    icon.uID = TrayIconId;
    icon.uFlags = NIF_TIP;
    const std::string tip = TrayTip(hint, sizeof icon.szTip);
    lstrcpynA(icon.szTip, tip.c_str(), sizeof icon.szTip);
    Shell_NotifyIconA(NIM_MODIFY, &icon);
}

void MainWindow::SetProfileLines(const std::vector<std::string>& lines) {
    SendMessageA(ProfileList, WM_SETREDRAW, FALSE, 0);
    SendMessageA(ProfileList, LB_RESETCONTENT, 0, 0);
    for (const std::string& line : lines) {
        SendMessageA(ProfileList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    SendMessageA(ProfileList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(ProfileList, nullptr, TRUE);
}

void MainWindow::AppendProfileLine(const std::string& line) {
    SendMessageA(ProfileList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

int MainWindow::SelectedProfileLine() {
    const LRESULT index = SendMessageA(ProfileList, LB_GETCURSEL, 0, 0);
    return index == LB_ERR ? -1 : static_cast<int>(index);
}

void MainWindow::DeleteProfileLine(int index) {
    if (index < 0 || index >= SendMessageA(ProfileList, LB_GETCOUNT, 0, 0)) {
        return;
    }
    SendMessageA(ProfileList, LB_DELETESTRING, static_cast<WPARAM>(index), 0);
    SendMessageA(ProfileList, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

std::optional<std::string> MainWindow::InputQuery(const std::string& caption, const std::string& prompt,
                                                  const std::string& text) {
    return InputBox::Ask(m_window, caption, prompt, text);
}

std::optional<int> MainWindow::ChooseFrequency(const std::vector<std::string>& rates, int selected) {
    return FrequencyDialog::Choose(m_window, rates, selected);
}

Answer MainWindow::Ask(QuestionKind kind, const std::string& title, const std::string& text) {
    const UINT icon = kind == QuestionKind::Confirmation ? MB_ICONQUESTION : MB_ICONINFORMATION;
    switch (MessageBoxA(m_window, text.c_str(), title.c_str(), MB_YESNOCANCEL | icon)) {
        case IDYES:
            return Answer::Yes;
        case IDNO:
            return Answer::No;
        default:
            return Answer::Cancel;
    }
}

void MainWindow::ShowMessage(const std::string& title, const std::string& text) {
    MessageBoxA(m_window, text.c_str(), title.c_str(), MB_OK | MB_ICONINFORMATION);
}

void MainWindow::ShowErrorReport(const std::string& text) {
    MessageBoxA(m_window, text.c_str(), Title.c_str(), MB_OK | MB_ICONERROR);
}

// Posts one DisplayNewsMessage for the changes that come before it is handled.
void MainWindow::TellDisplayChanged() {
    if (!m_displayChangeTold) {
        m_displayChangeTold = PostMessageA(m_window, DisplayNewsMessage, 0, 0) != 0;
    }
}

void MainWindow::HideToTray() {
    // Without a notification area the window is minimised instead, so it can still be found.
    ShowWindow(m_window, m_trayAdded ? SW_HIDE : SW_MINIMIZE);
}

void MainWindow::RestoreFromTray() {
    ShowWindow(m_window, IsIconic(m_window) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(m_window);
    BringWindowToTop(m_window);
}

void MainWindow::OpenUrl(const std::string& url) {
    const auto opened =
        reinterpret_cast<INT_PTR>(ShellExecuteA(m_window, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (opened > 32) {
        return;
    }
    // No browser started: the address is shown in a message box, whose text Ctrl+C copies.
    const std::string text = std::string(NoBrowserMessage) + "\r\n" + url;
    MessageBoxA(m_window, text.c_str(), Title.c_str(), MB_OK | MB_ICONINFORMATION);
}

void MainWindow::ProcessMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (!IsDialogMessageA(m_window, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

void MainWindow::StopDelayedStart() {
    KillTimer(m_window, DelayedStartTimer);
}

void MainWindow::Quit() {
    PostQuitMessage(0);
}

void MainWindow::RefreshOptions() {
    if (m_options && IsWindowVisible(m_options->Handle())) {
        m_options->Fill();
    }
}
