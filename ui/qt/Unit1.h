#pragma once

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QSystemTrayIcon>

#include <memory>
#include <string>
#include <vector>

#include "core/Watcher.h"
#include "platform/DisplayDevice.h"
#include "platform/ProcessTable.h"
#include "settings/IniFile.h"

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
class QStatusBar;
class QTimer;
class TForm3;
class THTTPGet;

// Returns the date and time that starts an event-log line: the locale's short date, a space and its long
// time without any time-zone part; the date alone at 00:00:00.
QString LogStamp(const QDateTime& when, const QLocale& locale);

// The main window: the profile list, the event log, the status bar, the tray icon and its menu. It owns the
// watcher and both timers, and is the watcher's view.
class TForm1 : public QMainWindow, public WatcherView {
    Q_OBJECT

public:
    // Opens the platform's display and process table.
    explicit TForm1(QWidget* parent = nullptr);
    TForm1(std::unique_ptr<DisplayDevice> display, std::unique_ptr<ProcessTable> processes, QWidget* parent = nullptr);
    ~TForm1() override;

    DisplayDevice& Display() { return *m_display; }
    QString ProfilePanelText() const;
    QString TrayHint() const;

    // Appends "<date time> | <message>" at the end of the event log.
    void AddLog(const std::string& message) override;
    void AddLog(const QString& message);
    void ShowCurrentProfile(const std::string& exeFile, const std::string& hzText) override;
    void ShowNoProfile() override;

    QString AppVersion;

    QMenuBar* MainMenu1 = nullptr;
    QMenu* F1 = nullptr;
    QAction* E1 = nullptr;
    QAction* S1 = nullptr;
    QAction* A1 = nullptr;

    QFrame* Panel1 = nullptr;
    QPushButton* sBitBtn1 = nullptr;
    QPushButton* sBitBtn2 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;

    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    QSystemTrayIcon* tray = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* Q1 = nullptr;
    QAction* E2 = nullptr;
    THTTPGet* HTTPGet1 = nullptr;

    std::unique_ptr<TIniFile> SettingsFile;
    TForm3* Form3 = nullptr;

private:
    // Declared before the watcher, which holds references to them.
    std::unique_ptr<DisplayDevice> m_display;
    std::unique_ptr<ProcessTable> m_processes;

public:
    Watcher watcher;

public slots:
    void FormCreate();
    void FormCloseQuery(bool& canClose);
    void Timer1Timer();
    void Timer2Timer();
    void sBitBtn1Click();
    void sBitBtn2Click();
    bool ListBox1KeyDown(QKeyEvent* event);
    void E1Click();
    void A1Click();
    void S1Click();
    void PopupMenu1Popup();
    void QuickSwitchClick(QAction* item);
    void HideToTray();
    void RestoreFromTray();
    void HTTPGet1DoneString(const QByteArray& result);
    void JvAppInstances1CmdLineReceived(const QStringList& arguments);
    // Lets the next close request through: the session is ending or the program is quitting.
    void SessionEnding();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildWindow();
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    // The profile list's lines as bytes, in list order.
    std::vector<std::string> ProfileLines() const;
    void SaveProfileList();

    QTimer* m_trayClick = nullptr;
    bool m_inTick = false;
    bool m_sessionEnding = false;
};
