#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FrontEnd.h"
#include "app/Shell.h"
#include "platform/os/ProcessEndWatch.h"
#include "platform/os/ResumeWatch.h"
#include "ui/forms/Forms.h"

class QAction;
class QCloseEvent;
class QDateTime;
class QEvent;
class QFrame;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QListWidget;
class QLocale;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QStatusBar;
class QTimer;
class StartTriggers;
class OptionsDialog;
class VersionRequest;

// The most lines the event log keeps; older lines leave from the top.
inline constexpr int LogLineLimit = 1000;

// Returns the date and time that starts an event-log line: the locale's short date, a space and its long
// time without any time-zone part; the date alone at 00:00:00.
QString LogStamp(const QDateTime& when, const QLocale& locale);

// The main window: the profile list, the event log, the status bar, the tray icon and its menu, and both
// timers. It is the Qt front end's side of the port: each event goes to the application layer's handler of
// the same name, which does its work through the FrontEnd calls below.
class MainWindow : public QMainWindow, public FrontEnd {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Connects the window's events to `shell`, starts both timers and runs the start-up sequence. Until then
    // the window is widgets only: its commands do nothing and a close request closes it. The event loop watches
    // the services of the shell's platform that tell through it: `ends` (its descriptor; the end goes to
    // Shell::ProcessesEnded) and `versions` (its end; the body goes to Shell::VersionAnswered). None: not watched.
    void Start(Shell& shell, ProcessEndWatch* ends = nullptr, VersionRequest* versions = nullptr);
    // Looks at the processes at once, instead of at the next tick, when a program may have started: a new
    // top-level window, or the opening of a profile's program seen before (kept in the file at `storePath`).
    void WatchStarts(const std::string& storePath);
    // Watches `resumes` for the machine's resume from sleep, which goes to Shell::Resumed; after Start. A watch
    // with no descriptor is not watched.
    void WatchResume(ResumeWatch& resumes);
    // The processes of the profile in force, as the application layer watches them for their end: their
    // executables are kept for the start triggers.
    void ProgramsSeen(const std::vector<ProcessId>& pids);

    QString ProfilePanelText() const;
    QString TrayHint() const;

    // FrontEnd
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
    void OpenUrl(const std::string& url) override;
    void ProcessMessages() override;
    void StopDelayedStart() override;
    void WatchPowerEvents(int descriptor) override;
    void WatchDisplayEvents(int descriptor) override;
    void RefreshOptions() override;
    void Quit() override;

    // Appends "<date time> | <message>" at the end of the event log.
    void AddLog(const QString& message);

    QMenuBar* MenuBar = nullptr;
    QMenu* FileMenu = nullptr;
    QAction* ExitAction = nullptr;
    QAction* OptionsAction = nullptr;
    QAction* AboutAction = nullptr;

    QFrame* CommandBar = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QListWidget* ProfileList = nullptr;
    QGroupBox* LogGroup = nullptr;
    QPlainTextEdit* Log = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusCaption = nullptr;
    QLabel* ProfilePanel = nullptr;

    QTimer* TickTimer = nullptr;
    QTimer* DelayedStartTimer = nullptr;
    QSystemTrayIcon* Tray = nullptr;
    QMenu* TrayMenu = nullptr;
    QMenu* QuickSwitchMenu = nullptr;
    QAction* TrayExitAction = nullptr;
    VersionRequest* VersionCheck = nullptr;  // the version request's transport, as given to Start

    OptionsDialog* Options = nullptr;

public slots:
    void CloseRequested(bool& canClose);
    void Tick();
    void DelayedStart();
    void AddProfile();
    void RemoveProfile();
    bool ProfileListKeyDown(QKeyEvent* event);
    void Exit();
    void ShowAbout();
    void ShowOptions();
    void QuickSwitchItems();
    void SwitchByHand(QAction* item);
    void HideToTray() override;
    void RestoreFromTray() override;
    void VersionAnswered(const QByteArray& result);
    void HandOverReceived(const QStringList& arguments);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);

    Shell* m_shell = nullptr;
    QTimer* m_trayClick = nullptr;
    FormFit m_fit;  // how much the window grows so that its texts fit in the font in use
    ProcessEndWatch* m_endWatch = nullptr;
    QSocketNotifier* m_endEvents = nullptr;
    StartTriggers* m_starts = nullptr;
    QSocketNotifier* m_powerEvents = nullptr;
    QSocketNotifier* m_displayEvents = nullptr;
    QSocketNotifier* m_resumeEvents = nullptr;
};
