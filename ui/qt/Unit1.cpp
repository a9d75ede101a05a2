#include "ui/qt/Unit1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <vector>

#include "ui/qt/HttpGet.h"
#include "core/DisplayModes.h"
#include "core/IntConvert.h"
#include "core/Profiles.h"
#include "settings/Settings.h"
#include "ui/qt/ErrorReport.h"
#include "ui/qt/Unit2.h"
#include "ui/qt/Unit3.h"
#include "ui/qt/WindowSetUp.h"

#ifndef VANTREL_UPDATE_URL
#error "VANTREL_UPDATE_URL is set by the build"
#endif
#ifndef VANTREL_DOWNLOAD_URL
#error "VANTREL_DOWNLOAD_URL is set by the build"
#endif
#ifndef VANTREL_ABOUT_TEXT
#error "VANTREL_ABOUT_TEXT is set by the build"
#endif

// The resources live in this static library; registering them here keeps the linker from dropping them.
static void InitResources() {
    Q_INIT_RESOURCE(vantrel);
}

namespace {

const QString kTitle = QStringLiteral("Vantrel");
const QString kIconPath = QStringLiteral(":/icons/vantrel.svg");
const QString kDefaultExe = QStringLiteral("notepad.exe");

// The window's client area; with a classic frame (8 px sides, 31 px caption and bottom) the outer size is
// 381 x 290.
constexpr int kClientWidth = 365;
constexpr int kClientHeight = 251;

// Removes every time-zone field (a run of unquoted "t") from a time format, with what only frames it: the
// blanks and comma before it, and brackets around it ("HH:mm:ss t", "h:mm:ss AP, t", "H:mm:ss (t)", "[t]").
QString WithoutTimeZone(const QString& format) {
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            result += c;
            continue;
        }
        if (quoted || c != QLatin1Char('t')) {
            result += c;
            continue;
        }
        while (i + 1 < format.size() && format[i + 1] == QLatin1Char('t')) {
            ++i;
        }
        bool bracketed = false;
        while (!result.isEmpty()) {
            const QChar last = result.back();
            if (last.isSpace() || last == QLatin1Char(',')) {
                result.chop(1);
            } else if (!bracketed && (last == QLatin1Char('(') || last == QLatin1Char('['))) {
                bracketed = true;
                result.chop(1);
            } else {
                break;
            }
        }
        if (bracketed && i + 1 < format.size() &&
            (format[i + 1] == QLatin1Char(')') || format[i + 1] == QLatin1Char(']'))) {
            ++i;
        }
    }
    return result.trimmed();
}

QString Local(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size()));
}

std::string Bytes(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

}  // namespace

QString LogStamp(const QDateTime& when, const QLocale& locale) {
    const QString date = locale.toString(when.date(), locale.dateFormat(QLocale::ShortFormat));
    const QTime time = when.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0) {
        return date;
    }
    return date + QLatin1Char(' ') + locale.toString(time, WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
}

TForm1::TForm1(QWidget* parent) : TForm1(OpenDisplayDevice(), OpenProcessTable(), parent) {}

TForm1::TForm1(std::unique_ptr<DisplayDevice> display, std::unique_ptr<ProcessTable> processes, QWidget* parent)
    : QMainWindow(parent),
      m_display(std::move(display)),
      m_processes(std::move(processes)),
      watcher(*m_display, *m_processes, *this) {
    InitResources();
    BuildWindow();

    HTTPGet1 = new THTTPGet(this);
    HTTPGet1->URL = QStringLiteral(VANTREL_UPDATE_URL);
    connect(HTTPGet1, &THTTPGet::DoneString, this, &TForm1::HTTPGet1DoneString);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setInterval(1000);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    Timer1->start();
    Timer2->start();

    // Log-off and shut-down, and the Exit command, must not be held up by the close refusal.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { SessionEnding(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TForm1::SessionEnding);

    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::BuildWindow() {
    UseProgramFont(*this);
    setWindowTitle(kTitle);
    setWindowIcon(QIcon(kIconPath));

    MainMenu1 = menuBar();
    F1 = MainMenu1->addMenu(QStringLiteral("File"));
    E1 = F1->addAction(QIcon::fromTheme(QStringLiteral("application-exit")), QStringLiteral("E&xit"));
    S1 = MainMenu1->addAction(QStringLiteral("Options"));
    A1 = MainMenu1->addAction(QStringLiteral("About"));
    connect(E1, &QAction::triggered, this, &TForm1::E1Click);
    connect(S1, &QAction::triggered, this, &TForm1::S1Click);
    connect(A1, &QAction::triggered, this, &TForm1::A1Click);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new QFrame(central);
    Panel1->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    Panel1->setFixedHeight(29);
    sBitBtn1 = new QPushButton(QIcon::fromTheme(QStringLiteral("list-add")), QStringLiteral("&Add"), Panel1);
    sBitBtn1->setGeometry(4, 2, 75, 25);
    sBitBtn2 = new QPushButton(QIcon::fromTheme(QStringLiteral("list-remove")), QStringLiteral("&Remove"), Panel1);
    sBitBtn2->setGeometry(80, 2, 75, 25);
    connect(sBitBtn1, &QPushButton::clicked, this, &TForm1::sBitBtn1Click);
    connect(sBitBtn2, &QPushButton::clicked, this, &TForm1::sBitBtn2Click);
    layout->addWidget(Panel1);

    ListBox1 = new QListWidget(central);
    ListBox1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListBox1->installEventFilter(this);
    layout->addWidget(ListBox1, 1);

    GroupBox1 = new QGroupBox(QStringLiteral("Log:"), central);
    GroupBox1->setFixedHeight(99);
    auto* groupLayout = new QVBoxLayout(GroupBox1);
    groupLayout->setContentsMargins(2, 2, 2, 2);
    Memo1 = new QPlainTextEdit(GroupBox1);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette memoPalette = Memo1->palette();
    memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Button));
    Memo1->setPalette(memoPalette);
    groupLayout->addWidget(Memo1);
    layout->addWidget(GroupBox1);
    setCentralWidget(central);

    StatusBar1 = statusBar();
    StatusPanel0 = new QLabel(QStringLiteral("Currently Active Profile:"), StatusBar1);
    StatusPanel0->setFixedWidth(140);
    StatusPanel1 = new QLabel(QStringLiteral("NONE"), StatusBar1);
    StatusPanel1->setMinimumWidth(50);
    StatusBar1->addWidget(StatusPanel0);
    StatusBar1->addWidget(StatusPanel1, 1);

    resize(kClientWidth, kClientHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    PopupMenu1 = new QMenu(this);
    Q1 = PopupMenu1->addMenu(QStringLiteral("Switch to >"));
    E2 = PopupMenu1->addAction(QStringLiteral("Exit"));
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TForm1::PopupMenu1Popup);
    connect(Q1, &QMenu::triggered, this, &TForm1::QuickSwitchClick);
    connect(E2, &QAction::triggered, this, &TForm1::E1Click);

    // A left click opens the menu once the double-click time has passed without a second click, so that a
    // double click can restore the window instead.
    m_trayClick = new QTimer(this);
    m_trayClick->setSingleShot(true);
    m_trayClick->setInterval(QApplication::doubleClickInterval());
    connect(m_trayClick, &QTimer::timeout, this, [this] { PopupMenu1->popup(QCursor::pos()); });

    tray = new QSystemTrayIcon(windowIcon(), this);
    tray->setContextMenu(PopupMenu1);
    connect(tray, &QSystemTrayIcon::activated, this, &TForm1::trayActivated);
    tray->show();
}

// The start-up sequence. Steps after opening the settings run as one guarded block: an error ends the block
// and is reported, while the window and the timers go on.
void TForm1::FormCreate() {
    AppVersion = QStringLiteral("v1.02");
    setWindowTitle(windowTitle() + QStringLiteral(" (") + AppVersion + QStringLiteral(")"));
    tray->setToolTip(windowTitle());
    SettingsFile = std::make_unique<TIniFile>(SettingsFilePath());

    Guarded(
        [this] {
            std::vector<std::string> lines;
            if (LoadProfiles(ProfileFilePath(), lines)) {
                ListBox1->clear();
                for (const std::string& line : lines) {
                    ListBox1->addItem(Local(line));
                }
            }
            const std::vector<std::string> rates = SplitRateList(GetAvailableFrequencies(Display()));
            AddLog(QStringLiteral("Detecting available modes ..."));
            QCoreApplication::processEvents();
            for (const std::string& rate : rates) {
                AddLog("Available mode: " + rate + "Hz");
            }
            watcher.DefaultHz = SetUpDefaultRate(*SettingsFile, Display(), *this);
        },
        this);
}

QString TForm1::ProfilePanelText() const {
    return StatusPanel1->text();
}

QString TForm1::TrayHint() const {
    return tray->toolTip();
}

void TForm1::AddLog(const std::string& message) {
    AddLog(Local(message));
}

void TForm1::AddLog(const QString& message) {
    Memo1->appendPlainText(LogStamp(QDateTime::currentDateTime(), QLocale::system()) + QStringLiteral(" | ") + message);
}

void TForm1::ShowCurrentProfile(const std::string& exeFile, const std::string& hzText) {
    const QString panel = Local(exeFile) + QStringLiteral(" @ ") + Local(hzText) + QStringLiteral("Hz");
    StatusPanel1->setText(panel);
    tray->setToolTip(windowTitle() + QStringLiteral("\r\nCurrent profile: ") + panel);
}

void TForm1::ShowNoProfile() {
    StatusPanel1->setText(QStringLiteral("NONE"));
}

// The watcher's tick. While the error report of a failed tick is on screen its event loop keeps the timer
// running; those ticks return at once, so reports never pile up, and ticking resumes once it is closed.
void TForm1::Timer1Timer() {
    if (m_inTick) {
        return;
    }
    m_inTick = true;
    Guarded([this] { watcher.Tick(ProfileLines()); }, this);
    m_inTick = false;
}

// The delayed start step, once about a second after start: the version check, then hiding to the tray.
void TForm1::Timer2Timer() {
    Guarded(
        [this] {
            if (SettingsFile->ReadBool(SettingsSection, OnlineCheckKey, true)) {
                HTTPGet1->GetString();
            }
            Timer2->stop();
            if (SettingsFile->ReadBool(SettingsSection, TrayKey, true)) {
                HideToTray();
            }
        },
        this);
}

std::vector<std::string> TForm1::ProfileLines() const {
    std::vector<std::string> lines;
    lines.reserve(size_t(ListBox1->count()));
    for (int i = 0; i < ListBox1->count(); ++i) {
        lines.push_back(Bytes(ListBox1->item(i)->text()));
    }
    return lines;
}

void TForm1::SaveProfileList() {
    SaveProfiles(ProfileFilePath(), ProfileLines());
}

// Add: asks for the executable, then for its rate in a fresh frequency dialog, appends the profile and saves.
void TForm1::sBitBtn1Click() {
    Guarded(
        [this] {
            QInputDialog input(this);
            input.setInputMode(QInputDialog::TextInput);
            input.setWindowTitle(QStringLiteral("Executable to watch"));
            input.setLabelText(QStringLiteral("exe:"));
            input.setTextValue(kDefaultExe);
            const QString answer = input.exec() == QDialog::Accepted ? input.textValue() : kDefaultExe;
            if (answer.isEmpty()) {
                return;
            }

            TForm2 dialog(Display(), watcher.DefaultHz, this);
            dialog.exec();
            if (SelectedFrequency == 0) {
                return;
            }
            ListBox1->addItem(answer + QLatin1Char('@') + QString::number(SelectedFrequency));
            SaveProfileList();
        },
        this);
}

// Remove: deletes the selected profile after asking; only Yes deletes.
void TForm1::sBitBtn2Click() {
    Guarded(
        [this] {
            const QList<QListWidgetItem*> selected = ListBox1->selectedItems();
            if (selected.isEmpty()) {
                return;
            }
            const int row = ListBox1->row(selected.first());
            QMessageBox question(QMessageBox::Question, QStringLiteral("Confirm"),
                                 QStringLiteral("Delete selected profile?"),
                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
            if (question.exec() != QMessageBox::Yes) {
                return;
            }
            delete ListBox1->takeItem(row);
            ListBox1->clearSelection();
            SaveProfileList();
        },
        this);
}

void TForm1::E1Click() {
    SessionEnding();
    QCoreApplication::quit();
}

void TForm1::A1Click() {
    Guarded(
        [this] {
            QString credits = QString::fromUtf8(VANTREL_ABOUT_TEXT);
            credits.replace(QLatin1Char('|'), QLatin1Char('\n'));
            QMessageBox about(QMessageBox::Information, kTitle,
                              kTitle + QLatin1Char(' ') + AppVersion + QStringLiteral("\n\n") + credits,
                              QMessageBox::Ok, this);
            about.setTextFormat(Qt::PlainText);
            about.exec();
        },
        this);
}

void TForm1::S1Click() {
    Guarded(
        [this] {
            if (Form3 != nullptr) {
                Form3->exec();
            }
        },
        this);
}

// Rebuilds the "Switch to >" submenu from the rates the display offers now.
void TForm1::PopupMenu1Popup() {
    Guarded(
        [this] {
            Q1->clear();
            for (const std::string& rate : SplitRateList(GetAvailableFrequencies(Display()))) {
                Q1->addAction(Local(rate) + QStringLiteral("Hz"));
            }
        },
        this);
}

// The manual switch: the rate is the caption's text before its first "H"; the watcher's state is left alone.
void TForm1::QuickSwitchClick(QAction* item) {
    Guarded(
        [this, item] {
            const QString caption = item->text();
            const qsizetype h = caption.indexOf(QLatin1Char('H'));
            QString rateText = h < 0 ? QString() : caption.left(h);
            rateText.remove(QLatin1Char('&'));
            const std::string hzText = Bytes(rateText);
            LogFrequencyResult(*this, SetDisplayFrequency(Display(), StrToInt(hzText)), hzText);
            ShowCurrentProfile(watcher.ActiveExe, hzText);
        },
        this);
}

// Hides the window and its task-bar entry. Without a system tray there would be no way back, so the window is
// minimised instead.
void TForm1::HideToTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

// Shows the window again in the state it left: a maximised window comes back maximised.
void TForm1::RestoreFromTray() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

// The update check's answer: any text other than our own version offers the download page.
void TForm1::HTTPGet1DoneString(const QByteArray& result) {
    Guarded(
        [this, &result] {
            if (result == AppVersion.toLocal8Bit()) {
                return;
            }
            RestoreFromTray();
            QMessageBox question(QMessageBox::Information, kTitle,
                                 QStringLiteral("New version of Vantrel was found.\r\nAvailable version: ") +
                                     QString::fromLocal8Bit(result) + QStringLiteral("\r\nCurrent version: ") +
                                     AppVersion + QStringLiteral("\r\n\r\nDo you want to download now?"),
                                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
            // The server's text is shown as it is: markup in it must not be rendered.
            question.setTextFormat(Qt::PlainText);
            if (question.exec() == QMessageBox::Yes) {
                QDesktopServices::openUrl(QUrl(QStringLiteral(VANTREL_DOWNLOAD_URL)));
            }
        },
        this);
}

void TForm1::JvAppInstances1CmdLineReceived(const QStringList& arguments) {
    Q_UNUSED(arguments);
    RestoreFromTray();
}

void TForm1::SessionEnding() {
    m_sessionEnding = true;
}

// Every close request hides the window instead, except while the session ends or the program quits.
void TForm1::FormCloseQuery(bool& canClose) {
    if (m_sessionEnding || qApp->isSavingSession()) {
        return;
    }
    canClose = false;
    HideToTray();
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    FormCloseQuery(canClose);
    if (canClose) {
        event->accept();
    } else {
        event->ignore();
    }
}

void TForm1::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising hides to the tray once the state change has been handled.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable()) {
        QTimer::singleShot(0, this, &TForm1::HideToTray);
    }
}

// The Delete key in the profile list runs exactly the Remove button's steps; other keys keep the list's own
// behaviour. Returns true when the key was taken.
bool TForm1::ListBox1KeyDown(QKeyEvent* event) {
    if (event->key() != Qt::Key_Delete) {
        return false;
    }
    sBitBtn2->click();
    return true;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ListBox1 && event->type() == QEvent::KeyPress && ListBox1KeyDown(static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::trayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
        m_trayClick->start();
    } else if (reason == QSystemTrayIcon::DoubleClick) {
        m_trayClick->stop();
        RestoreFromTray();
    }
}
