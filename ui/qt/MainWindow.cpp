#include "ui/qt/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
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
#include <QSocketNotifier>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "app/LogStamp.h"
#include "ui/qt/ErrorReport.h"
#include "ui/qt/FrequencyDialog.h"
#include "ui/qt/HttpGet.h"
#include "ui/qt/InputQuery.h"
#include "ui/qt/OptionsDialog.h"
#include "ui/qt/StartTriggers.h"
#include "ui/qt/WindowSetUp.h"

namespace {

const QString kTitle = QStringLiteral("Vantrel");
const QString kIconPath = QStringLiteral(":/icons/vantrel.svg");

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

// The list only shows a line; the application layer keeps its bytes.
QListWidgetItem* ProfileItem(const std::string& line) {
    return new QListWidgetItem(Local(line));
}

QString FormText(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The menus and commands a menu form made: each submenu by the name of its item, each command by its id.
struct FormMenus {
    std::vector<std::pair<std::string_view, QMenu*>> Submenus;
    std::vector<std::pair<int, QAction*>> Commands;

    QMenu* Submenu(std::string_view name) const {
        for (const auto& [item, menu] : Submenus) {
            if (item == name) {
                return menu;
            }
        }
        return nullptr;
    }
    QAction* Command(int id) const {
        for (const auto& [item, action] : Commands) {
            if (item == id) {
                return action;
            }
        }
        return nullptr;
    }
};

// Adds to `menu` (the menu bar or a menu) the items of `form` under `parent` (empty: the top level) in their
// order, each with its text and picture; an item that opens a submenu gets one with the items under it.
template <typename Menu>
void AddFormMenu(Menu& menu, std::span<const MenuItemForm> form, std::string_view parent, FormMenus& made) {
    for (const MenuItemForm& item : form) {
        if (item.Parent != parent) {
            continue;
        }
        if (item.Id == -1) {
            QMenu* submenu = menu.addMenu(FormText(item.Text));
            made.Submenus.emplace_back(item.Name, submenu);
            AddFormMenu(*submenu, form, item.Name, made);
            continue;
        }
        QAction* action = item.Picture.empty()
                              ? menu.addAction(FormText(item.Text))
                              : menu.addAction(Picture(std::string(item.Picture).c_str()), FormText(item.Text));
        made.Commands.emplace_back(item.Id, action);
    }
}

}  // namespace

QString LogStamp(const QDateTime& when, const QLocale& locale) {
    const QString date = locale.toString(when.date(), locale.dateFormat(QLocale::ShortFormat));
    const QTime time = when.time();
    const QString shownTime = locale.toString(time, WithoutTimeZone(locale.timeFormat(QLocale::LongFormat)));
    return QString::fromStdString(
        ::LogStamp(date.toStdString(), shownTime.toStdString(), time.hour(), time.minute(), time.second()));
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    InitResources();
    BuildWindow();

    TickTimer = new QTimer(this);
    TickTimer->setInterval(1000);
    DelayedStartTimer = new QTimer(this);
    DelayedStartTimer->setInterval(1000);
}

MainWindow::~MainWindow() {
    delete m_endEvents;  // before the watch closes the descriptor it watches
}

void MainWindow::Start(Shell& shell, ProcessEndWatch* ends, VersionRequest* versions) {
    m_shell = &shell;
    m_endWatch = ends;
    VersionCheck = versions;
    if (m_endWatch != nullptr && m_endWatch->EventDescriptor() >= 0) {
        m_endEvents = new QSocketNotifier(m_endWatch->EventDescriptor(), QSocketNotifier::Read, this);
        connect(m_endEvents, &QSocketNotifier::activated, this, [this] {
            if (m_endWatch->TakeEnded()) {
                m_shell->ProcessesEnded();
            }
        });
    }
    connect(ExitAction, &QAction::triggered, this, &MainWindow::Exit);
    connect(AboutAction, &QAction::triggered, this, &MainWindow::ShowAbout);
    connect(AddButton, &QPushButton::clicked, this, &MainWindow::AddProfile);
    connect(RemoveButton, &QPushButton::clicked, this, &MainWindow::RemoveProfile);
    connect(TrayMenu, &QMenu::aboutToShow, this, &MainWindow::QuickSwitchItems);
    connect(QuickSwitchMenu, &QMenu::triggered, this, &MainWindow::SwitchByHand);
    connect(TrayExitAction, &QAction::triggered, this, &MainWindow::Exit);
    if (VersionCheck != nullptr) {
        // The transfer has ended: only a non-empty body is taken, and goes to the flow.
        const auto ended = [this] {
            if (const std::optional<std::string> body = VersionCheck->TakeAnswer()) {
                m_shell->VersionAnswered(*body);
            }
        };
        connect(VersionCheck, &VersionRequest::DoneString, this, ended);
        connect(VersionCheck, &VersionRequest::Error, this, ended);
    }
    connect(TickTimer, &QTimer::timeout, this, &MainWindow::Tick);
    connect(DelayedStartTimer, &QTimer::timeout, this, &MainWindow::DelayedStart);
    TickTimer->start();
    DelayedStartTimer->start();

    // Log-off and shut-down must not be held up by the close refusal; the display goes back to the default
    // rate when the session ends with a profile in force.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { m_shell->SessionEnd(); });

    m_shell->Start();
}

void MainWindow::WatchStarts(const std::string& storePath) {
    delete m_starts;
    m_starts = new StartTriggers(
        [this](const std::vector<ProcessId>& pids) { pids.empty() ? m_shell->Tick() : m_shell->LookAt(pids); },
        storePath, this);
}

void MainWindow::BuildWindow() {
    UseProgramFont(*this);
    setWindowTitle(kTitle);
    setWindowIcon(QIcon(kIconPath));
    m_fit = FitIn(MainWindowForm, font());

    MenuBar = menuBar();
    FormMenus mainMenu;
    AddFormMenu(*MenuBar, MainMenuForm, {}, mainMenu);
    FileMenu = mainMenu.Submenu("F1");
    ExitAction = mainMenu.Command(FormIds::Exit);
    OptionsAction = mainMenu.Command(FormIds::Options);
    AboutAction = mainMenu.Command(FormIds::About);
    connect(OptionsAction, &QAction::triggered, this, &MainWindow::ShowOptions);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    CommandBar = new QFrame(central);
    CommandBar->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    CommandBar->setFixedHeight(PlaceOf(MainWindowForm, "Panel1", m_fit).height());
    AddButton = new QPushButton(Picture("add"), TextOf(MainWindowForm, "sBitBtn1"), CommandBar);
    AddButton->setGeometry(PlaceOf(MainWindowForm, "sBitBtn1", m_fit));
    RemoveButton = new QPushButton(Picture("remove"), TextOf(MainWindowForm, "sBitBtn2"), CommandBar);
    RemoveButton->setGeometry(PlaceOf(MainWindowForm, "sBitBtn2", m_fit));
    layout->addWidget(CommandBar);

    ProfileList = new QListWidget(central);
    ProfileList->setSelectionMode(QAbstractItemView::SingleSelection);
    ProfileList->installEventFilter(this);
    layout->addWidget(ProfileList, 1);

    // The log fills its frame below the caption, at the margins the form gives; the frame follows the window.
    LogGroup = new QGroupBox(TextOf(MainWindowForm, "GroupBox1"), central);
    LogGroup->setFixedHeight(PlaceOf(MainWindowForm, "GroupBox1", m_fit).height());
    LogGroup->installEventFilter(this);
    Log = new QPlainTextEdit(LogGroup);
    Log->setReadOnly(true);
    Log->setMaximumBlockCount(LogLineLimit);  // each logged line is one block
    Log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No margin inside the document: the lines start at the top and the last one sits at the bottom edge.
    Log->document()->setDocumentMargin(0);
    QPalette memoPalette = Log->palette();
    memoPalette.setColor(QPalette::Base, memoPalette.color(QPalette::Button));
    Log->setPalette(memoPalette);
    layout->addWidget(LogGroup);
    setCentralWidget(central);

    StatusBar = statusBar();
    StatusBar->setFixedHeight(PlaceOf(MainWindowForm, "StatusBar1", m_fit).height());
    StatusCaption = new QLabel(FormText(StatusCaptionText()), StatusBar);
    StatusCaption->setFixedWidth(PlaceOf(MainWindowForm, "StatusBar1.Panels[0]", m_fit).width());
    ProfilePanel = new QLabel(FormText(NoProfileText()), StatusBar);
    ProfilePanel->setMinimumWidth(Fitted(FormRect{0, 0, 50, 0}, m_fit).Width);
    StatusBar->addWidget(StatusCaption);
    StatusBar->addWidget(ProfilePanel, 1);

    // The client size below the menu bar is the form's; the menu bar's height comes on top.
    const FormRect client = FittedClient(MainWindowForm, m_fit);
    resize(client.Width, client.Height + MenuBar->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    TrayMenu = new QMenu(this);
    FormMenus trayMenu;
    AddFormMenu(*TrayMenu, TrayMenuForm, {}, trayMenu);
    QuickSwitchMenu = trayMenu.Submenu(QuickSwitchMenuItem);
    TrayExitAction = trayMenu.Command(FormIds::TrayExit);
    // A menu is a window of its own and takes no font from the main window.
    UseProgramFont(*TrayMenu);
    UseProgramFont(*QuickSwitchMenu);

    // A left click opens the menu once the double-click time has passed without a second click, so that a
    // double click can restore the window instead.
    m_trayClick = new QTimer(this);
    m_trayClick->setSingleShot(true);
    m_trayClick->setInterval(QApplication::doubleClickInterval());
    connect(m_trayClick, &QTimer::timeout, this, [this] { TrayMenu->popup(QCursor::pos()); });

    Tray = new QSystemTrayIcon(windowIcon(), this);
    Tray->setContextMenu(TrayMenu);
    connect(Tray, &QSystemTrayIcon::activated, this, &MainWindow::trayActivated);
    // NOTE: outside X11 (on Wayland) with no notification area to show in, Qt falls back to its X11 icon, which
    // only warns there; on X11 the icon waits for a notification area that starts later.
    if (QGuiApplication::platformName() == QLatin1String("xcb") || QSystemTrayIcon::isSystemTrayAvailable()) {
        Tray->show();
    }
}

QString MainWindow::ProfilePanelText() const {
    return ProfilePanel->text();
}

QString MainWindow::TrayHint() const {
    return Tray->toolTip();
}

void MainWindow::AddLog(const std::string& message) {
    AddLog(Local(message));
}

void MainWindow::AddLog(const QString& message) {
    Log->appendPlainText(LogStamp(QDateTime::currentDateTime(), QLocale::system()) + QStringLiteral(" | ") + message);
}

void MainWindow::SetCaption(const std::string& caption) {
    setWindowTitle(Local(caption));
}

void MainWindow::SetProfilePanel(const std::string& text) {
    ProfilePanel->setText(Local(text));
}

void MainWindow::SetTrayHint(const std::string& hint) {
    Tray->setToolTip(Local(hint));
}

void MainWindow::SetProfileLines(const std::vector<std::string>& lines) {
    ProfileList->clear();
    for (const std::string& line : lines) {
        ProfileList->addItem(ProfileItem(line));
    }
}

void MainWindow::AppendProfileLine(const std::string& line) {
    ProfileList->addItem(ProfileItem(line));
}

int MainWindow::SelectedProfileLine() {
    const QList<QListWidgetItem*> selected = ProfileList->selectedItems();
    return selected.isEmpty() ? -1 : ProfileList->row(selected.first());
}

void MainWindow::DeleteProfileLine(int index) {
    delete ProfileList->takeItem(index);
    ProfileList->clearSelection();
}

std::optional<std::string> MainWindow::InputQuery(const std::string& caption, const std::string& prompt,
                                                  const std::string& text) {
    const std::optional<QString> answer = InputBox::Ask(Local(caption), Local(prompt), Local(text), this);
    if (!answer) {
        return std::nullopt;
    }
    return Bytes(*answer);
}

std::optional<int> MainWindow::ChooseFrequency(const std::vector<std::string>& rates, int selected) {
    FrequencyDialog dialog(rates, selected, this);
    dialog.exec();
    return dialog.Choice();
}

Answer MainWindow::Ask(QuestionKind kind, const std::string& title, const std::string& text) {
    QMessageBox question(kind == QuestionKind::Confirmation ? QMessageBox::Question : QMessageBox::Information,
                         Local(title), Local(text), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    // Questions may carry the server's text: markup in it must not be rendered.
    question.setTextFormat(Qt::PlainText);
    UseProgramFont(question);
    switch (question.exec()) {
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Cancel;
    }
}

void MainWindow::ShowMessage(const std::string& title, const std::string& text) {
    QMessageBox message(QMessageBox::Information, Local(title), Local(text), QMessageBox::Ok, this);
    message.setTextFormat(Qt::PlainText);
    UseProgramFont(message);
    message.exec();
}

void MainWindow::ShowErrorReport(const std::string& text) {
    ::ShowErrorReport(Local(text), this);
}

void MainWindow::OpenUrl(const std::string& url) {
    if (QDesktopServices::openUrl(QUrl(Local(url)))) {
        return;
    }
    // No browser started (none set up, or it failed): the address is shown where it can be selected and copied.
    QMessageBox message(QMessageBox::Information, FormText(MainWindowForm.Caption),
                        FormText(NoBrowserMessage) + QStringLiteral("\r\n") + Local(url), QMessageBox::Ok, this);
    message.setTextFormat(Qt::PlainText);
    message.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    UseProgramFont(message);
    message.exec();
}

void MainWindow::ProcessMessages() {
    QCoreApplication::processEvents();
}

void MainWindow::StopDelayedStart() {
    DelayedStartTimer->stop();
}

void MainWindow::ProgramsSeen(const std::vector<ProcessId>& pids) {
    if (m_starts != nullptr) {
        m_starts->Seen(pids);  // the profile's program runs: its next start is told by its executable's opening
    }
}
void MainWindow::RefreshOptions() {
    if (Options != nullptr && Options->isVisible()) {
        Options->FillLists();
    }
}

void MainWindow::WatchDisplayEvents(int descriptor) {
    if (m_displayEvents != nullptr) {
        // It may be the notifier whose signal runs this call: it is stopped now and deleted later.
        m_displayEvents->setEnabled(false);
        m_displayEvents->deleteLater();
        m_displayEvents = nullptr;
    }
    if (descriptor >= 0 && m_shell != nullptr) {
        m_displayEvents = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(m_displayEvents, &QSocketNotifier::activated, this, [this] { m_shell->DisplayChanged(); });
    }
}

void MainWindow::WatchPowerEvents(int descriptor) {
    if (m_powerEvents != nullptr) {
        // It may be the notifier whose signal runs this call: it is stopped now and deleted later.
        m_powerEvents->setEnabled(false);
        m_powerEvents->deleteLater();
        m_powerEvents = nullptr;
    }
    if (descriptor >= 0 && m_shell != nullptr) {
        m_powerEvents = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(m_powerEvents, &QSocketNotifier::activated, this, [this] { m_shell->PowerSourceChanged(); });
    }
}

void MainWindow::WatchResume(ResumeWatch& resumes) {
    if (resumes.EventDescriptor() < 0 || m_shell == nullptr) {
        return;
    }
    m_resumeEvents = new QSocketNotifier(resumes.EventDescriptor(), QSocketNotifier::Read, this);
    connect(m_resumeEvents, &QSocketNotifier::activated, this, [this, &resumes] {
        if (resumes.TakeResumed()) {
            m_shell->Resumed();
        }
    });
}

void MainWindow::Quit() {
    QCoreApplication::quit();
}

void MainWindow::Tick() {
    m_shell->Tick();
}

void MainWindow::DelayedStart() {
    m_shell->DelayedStart();
}

void MainWindow::AddProfile() {
    m_shell->AddProfile();
}

void MainWindow::RemoveProfile() {
    m_shell->RemoveProfile();
}

void MainWindow::Exit() {
    m_shell->Exit();
}

void MainWindow::ShowAbout() {
    m_shell->ShowAbout();
}

void MainWindow::ShowOptions() {
    Guarded(
        [this] {
            if (Options != nullptr) {
                Options->exec();
            }
        },
        this);
}

// Rebuilds the "Switch to >" submenu from the rates the display offers now; each item carries its rate.
void MainWindow::QuickSwitchItems() {
    QuickSwitchMenu->clear();
    for (const QuickSwitchItem& item : m_shell->QuickSwitchItems()) {
        QAction* action = QuickSwitchMenu->addAction(Local(item.Caption));
        action->setData(item.MilliHz);
    }
}

void MainWindow::SwitchByHand(QAction* item) {
    m_shell->SwitchByHand(QuickSwitchItem{Bytes(item->text()), item->data().toInt()});
}

// Hides the window and its task-bar entry. Without a system tray there would be no way back, so the window is
// minimised instead.
void MainWindow::HideToTray() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
    } else {
        showMinimized();
    }
}

// Shows the window again in the state it left: a maximised window comes back maximised.
void MainWindow::RestoreFromTray() {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void MainWindow::VersionAnswered(const QByteArray& result) {
    m_shell->VersionAnswered(result.toStdString());
}

void MainWindow::HandOverReceived(const QStringList& arguments) {
    Q_UNUSED(arguments);
    m_shell->HandOverReceived();
}

// Every close request hides the window instead, except while the session ends or the program quits.
void MainWindow::CloseRequested(bool& canClose) {
    if (m_shell == nullptr) {
        return;  // not started: a plain window
    }
    canClose = m_shell->CloseRequested();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bool canClose = true;
    CloseRequested(canClose);
    if (canClose) {
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising hides to the tray once the state change has been handled.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable()) {
        QTimer::singleShot(0, this, &MainWindow::HideToTray);
    }
}

// The Delete key in the profile list runs exactly the Remove button's steps; other keys keep the list's own
// behaviour. Returns true when the key was taken.
bool MainWindow::ProfileListKeyDown(QKeyEvent* event) {
    if (event->key() != Qt::Key_Delete) {
        return false;
    }
    RemoveButton->click();
    return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == LogGroup && event->type() == QEvent::Resize) {
        const QRect memo = PlaceOf(MainWindowForm, "Memo1", m_fit);
        const QRect group = PlaceOf(MainWindowForm, "GroupBox1", m_fit);
        Log->setGeometry(memo.left(), memo.top(), LogGroup->width() - (group.width() - memo.width()),
                         LogGroup->height() - (group.height() - memo.height()));
    }
    if (watched == ProfileList && event->type() == QEvent::KeyPress &&
        ProfileListKeyDown(static_cast<QKeyEvent*>(event))) {
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::trayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
        m_trayClick->start();
    } else if (reason == QSystemTrayIcon::DoubleClick) {
        m_trayClick->stop();
        RestoreFromTray();
    }
}
