// The main window, its commands, the tray menu, the start-up sequence and the error report, driven as a
// user drives them: modal dialogs are answered by pressing their keys and buttons.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/BuildSettings.h"
#include "app/Platform.h"
#include "app/Shell.h"
#include "app/Version.h"
#include "core/DisplayModes.h"
#include "core/Error.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "platform/os/ProcessEndWatch.h"
#include "platform/os/ResumeWatch.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakeProcessTable.h"
#include "tests/support/LogindBed.h"
#include "ui/qt/ErrorReport.h"
#include "ui/qt/HttpGet.h"
#include "ui/qt/InputQuery.h"
#include "ui/qt/MainWindow.h"

namespace {

// What a test saw of one modal dialog.
struct SeenDialog {
    // Titles and contents are copied when the dialog is first met, before its step acts, so they
    // show how it opened and stay readable after it is gone.
    QString Title;
    QString Text;     // a message box's text, or an input box's prompt
    QString Value;    // an input box's text when it opened
    // -1 is no value of the enumeration, whose 0 already means a box without an icon, so it marks
    // a dialog that is not a message box.
    int Icon = -1;    // a message box's icon
    int Buttons = 0;  // a message box's standard buttons
    // Qt::PlainText is 0, so the default has to differ from it for a test of the format to mean
    // something.
    int Format = -1;  // a message box's text format
};

// Answers the modal dialogs that open while it lives, one step per dialog in order; each step must close
// its dialog. A dialog beyond the steps is recorded and rejected, so a test never hangs on it.
class ModalDriver : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    // Polling begins at once, so the driver must exist before the call that opens a dialog: a
    // modal dialog blocks that call in an event loop of its own, and the polls run inside that
    // loop.
    explicit ModalDriver(std::vector<Step> steps = {}) : m_steps(std::move(steps)) { Schedule(); }

    // Holds the dialogs in the order in which they were met, including those beyond the steps, so
    // its size also tells how many opened.
    std::vector<SeenDialog> Seen;
    int Unexpected = 0;

private:
    // A fresh single-shot timer for every poll: Qt never fires a timer again while its previous timeout is
    // still running, and a step that waits inside its dialog must not stop the polls.
    void Schedule() { QTimer::singleShot(10, this, &ModalDriver::Poll); }

    void Poll() {
        // The next poll is arranged before anything else, because the step below may run an event
        // loop for seconds and return late.
        Schedule();
        QWidget* modal = QApplication::activeModalWidget();
        // A dialog that is still hidden is left for a later poll, and one whose step is already
        // running is left to that step.
        if (modal == nullptr || !modal->isVisible() ||
            std::find(m_handling.begin(), m_handling.end(), modal) != m_handling.end()) {
            return;
        }
        // A step may wait inside its dialog; the polls meanwhile leave that dialog to it, but answer any
        // dialog opened on top of it.
        m_handling.push_back(modal);
        SeenDialog seen;
        seen.Title = modal->windowTitle();
        // A dialog of neither kind, such as the frequency dialog, is recorded with its title alone
        // and keeps the defaults for the rest.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            seen.Text = box->text();
            seen.Icon = box->icon();
            seen.Buttons = int(box->standardButtons());
            seen.Format = int(box->textFormat());
        } else if (auto* input = qobject_cast<InputBox*>(modal)) {
            seen.Text = input->Prompt->text();
            seen.Value = input->Edit->text();
        }
        Seen.push_back(seen);
        if (m_next < m_steps.size()) {
            // The index moves on before the step runs. A dialog opened on top of this one during
            // the step is met by a nested poll, which then takes the next step and not this one
            // again.
            m_steps[m_next++](modal);
        } else {
            ++Unexpected;
            // reject() ends a QDialog as a cancelled one; a modal widget of another kind has no
            // such result and is just closed.
            if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                dialog->reject();
            } else {
                modal->close();
            }
        }
        // Nested polls finish before the one that they interrupted, so the last entry is this
        // dialog's own. Taking it off also matters because a later dialog may be created at the
        // same address and would otherwise be ignored.
        m_handling.pop_back();
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    // The dialogs whose steps are running, the innermost last. The pointers are only compared, so
    // an entry may outlive its closed dialog.
    std::vector<QWidget*> m_handling;
};

// The text is taken by value, so the button's own caption stays as it is: "&Yes" gives "Yes". A
// doubled mark disappears entirely.
QString Plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

// Clicks the visible, enabled button of the dialog whose caption (without "&") is `caption`.
void ClickButton(QWidget* dialog, const QString& caption) {
    // The search goes through nested widgets and stops at the first match. Without a match the
    // dialog stays open; the next poll meets it again and, when no steps are left, rejects it and
    // counts it as unexpected, so the test fails instead of hanging.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->isEnabled() && Plain(button->text()) == caption) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    qWarning("no button %s in the dialog", qPrintable(caption));
}

ModalDriver::Step Press(const QString& caption) {
    // The caption is captured by value because the step runs later, when the caller's string may
    // be gone.
    return [caption](QWidget* dialog) { ClickButton(dialog, caption); };
}

ModalDriver::Step Escape() {
    // QDialog takes the Escape key as a rejection, so this answers a dialog as its Cancel does.
    return [](QWidget* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
}

// Replaces the input box's text by typing, then presses OK.
ModalDriver::Step Type(const QString& text) {
    return [text](QWidget* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>();
        // Deleting the selection first is what makes an empty answer possible: typing an empty
        // text sends no keys, and the proposed name would otherwise remain.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        ClickButton(dialog, QStringLiteral("OK"));
    };
}

// Picks `rate` in the frequency dialog's list with the keyboard, then presses OK.
ModalDriver::Step ChooseRate(const QString& rate) {
    return [rate](QWidget* dialog) {
        auto* combo = dialog->findChild<QComboBox*>();
        // Starting from the first entry lets the search reach the whole list, whichever rate the
        // dialog opened with. The count bounds the key presses, so a rate that is not offered ends
        // the walk at the last entry instead of looping for ever.
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < combo->count() && combo->currentText() != rate; ++i) {
            QTest::keyClick(combo, Qt::Key_Down);
        }
        ClickButton(dialog, QStringLiteral("OK"));
    };
}

// The program keeps profiles.prof and setup.cfg in the directory of its executable, which for
// these tests is the directory of the test binary.
QString BesideExe(const char* name) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    // A file that is missing and one that is empty both give no bytes, so a test that must tell
    // them apart also asks whether the file exists.
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return file.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // QVERIFY and QCOMPARE return only from this helper: the failure is recorded, but the caller
    // runs on. The file is opened without text translation, so "\r\n" is written as given, and it
    // is flushed when the object goes.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The caption the start-up sequence gives the window.
const QString kCaption = QStringLiteral("Vantrel (") + QLatin1String(AppVersionText) + QLatin1Char(')');

// The window and the application layer with fake parts whose state the test reads and sets.
struct Rig {
    // Members are destroyed from the last to the first, so the window goes before the shell and
    // the shell before the parts that it was given. Holding them by pointer keeps their addresses
    // when the Rig is moved, which the references between them depend on.
    std::unique_ptr<FakeDisplayDevice> display;
    std::unique_ptr<FakeProcessTable> processes;
    std::unique_ptr<ProcessEndWatch> ends = OpenProcessEndWatch();
    std::unique_ptr<VersionRequest> versions = std::make_unique<VersionRequest>();
    std::unique_ptr<Shell> shell;
    std::unique_ptr<MainWindow> form;
};

// Builds the window on a display at 1920x1080 offering `rates` there (and 75 Hz only at 1280x1024) and starts
// it as the program does.
Rig MakeForm(const std::vector<int32_t>& rates = {60, 75, 144}, int32_t currentHz = 60,
             ShellSettings settings = BuildShellSettings()) {
    Rig rig;
    rig.display = std::make_unique<FakeDisplayDevice>();
    for (const int32_t rate : rates) {
        rig.display->Primary.Modes.push_back(ModeHz(1920, 1080, rate));
    }
    // A rate at another resolution must not be offered for the current one: with rates {60, 144,
    // 100} the tray menu lists no 75Hz.
    rig.display->Primary.Modes.push_back(ModeHz(1280, 1024, 75));
    rig.display->Primary.Current = ModeHz(1920, 1080, currentHz);
    rig.processes = std::make_unique<FakeProcessTable>();
    // The window has to exist before the shell, whose constructor takes it, and the shell before
    // Start, which joins the two. Start also receives the same end watch and version request as
    // the Platform.
    rig.form = std::make_unique<MainWindow>();
    rig.shell = std::make_unique<Shell>(*rig.form,
                                        Platform{*rig.display, *rig.processes, nullptr, SystemFiles(),
                                                 SystemAutostart(), rig.ends.get(), rig.versions.get()},
                                        std::move(settings));
    rig.form->Start(*rig.shell, rig.ends.get(), rig.versions.get());
    return rig;
}

// The event log's messages, without the date and time before " | ".
QStringList LogMessages(const MainWindow& form) {
    QStringList messages;
    const QString text = form.Log->toPlainText();
    // Splitting an empty text gives a list with one empty string, so an empty log is answered
    // separately with no messages.
    if (text.isEmpty()) {
        return messages;
    }
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // "3/7/24 1:05:09 PM | first" becomes "first". The first separator counts, so a message
        // that contains " | " itself stays whole, and a line without one is passed on unchanged.
        const qsizetype bar = line.indexOf(QStringLiteral(" | "));
        messages << (bar < 0 ? line : line.mid(bar + 3));
    }
    return messages;
}

QStringList Items(const QListWidget* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        // These are the texts as shown, which differ from the file's bytes where those could not
        // be decoded.
        items << list->item(i)->text();
    }
    return items;
}

QStringList Texts(const QList<QAction*>& actions) {
    QStringList texts;
    for (const QAction* action : actions) {
        // The accelerator marks are left in, so expectations are written as "E&xit".
        texts << action->text();
    }
    return texts;
}

// The window is out of the way: hidden where a tray exists, minimised where none does.
bool HiddenToTray(const MainWindow& form) {
    // Qt still calls a minimised window visible, so isVisible() alone could not tell that the
    // window is out of the way where no tray exists.
    return QSystemTrayIcon::isSystemTrayAvailable() ? !form.isVisible() : form.isMinimized();
}

}  // namespace

// Records the addresses the desktop is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> Opened;

public slots:
    // QDesktopServices calls this by its name, given as a string when the handler is set, so it
    // has to remain a slot named open that takes a QUrl.
    void open(const QUrl& url) { Opened << url; }
};

// Qt Test runs the private slots in the order in which they are declared, so the test that must
// come last stays at the end. init and cleanup surround each test and each row of its table; a
// slot whose name ends in _data fills the table of the test with the rest of the name. The tests
// share the two files beside the binary and the process environment.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Each test starts with no profile file and quiet settings: no version check, no hiding, default 60 Hz.
    void init() {
        // A run that was killed leaves its files behind, so they are cleared before the test as
        // well as after it. A test that needs other contents writes them before MakeForm, because
        // the files are read while the window starts.
        cleanup();
        WriteAll(BesideExe("setup.cfg"), "[settings]\r\nonline_check=0\r\ntray=0\r\ndefaultHZ=60\r\n");
    }

    void cleanup() {
        // remove_all does not fail on a missing path, which is the usual case for the profile
        // file, and it also takes away a directory of that name.
        std::filesystem::remove_all(BesideExe("profiles.prof").toStdString());
        std::filesystem::remove_all(BesideExe("setup.cfg").toStdString());
    }

    void windowShowsItsCaptionsPanelsAndMenus() {
        // Set before the window is built, so that a matching warning during construction or
        // start-up fails the test too.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("systemTrayWindowChanged")));
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;

        QCOMPARE(rig.shell->AppVersion, std::string(AppVersionText));
        QCOMPARE(form.windowTitle(), kCaption);
        QCOMPARE(form.TrayHint(), kCaption);
        QCOMPARE(form.StatusCaption->text(), QStringLiteral("Currently Active Profile:"));
        QCOMPARE(form.StatusCaption->width(), 140);
        QCOMPARE(form.ProfilePanelText(), QStringLiteral("NONE"));

        QCOMPARE(Texts(form.MenuBar->actions()), QStringList({"File", "Options", "About"}));
        QCOMPARE(Texts(form.FileMenu->actions()), QStringList({"E&xit"}));
        QCOMPARE(form.AddButton->text(), QStringLiteral("&Add"));
        QCOMPARE(form.AddButton->geometry(), QRect(4, 2, 75, 25));
        QCOMPARE(form.RemoveButton->text(), QStringLiteral("&Remove"));
        QCOMPARE(form.RemoveButton->geometry(), QRect(80, 2, 75, 25));
        QCOMPARE(form.LogGroup->title(), QStringLiteral("Log:"));
        QCOMPARE(form.LogGroup->height(), 99);
        QVERIFY(form.Log->isReadOnly());
        QCOMPARE(form.ProfileList->selectionMode(), QAbstractItemView::SingleSelection);

        QCOMPARE(Texts(form.TrayMenu->actions()), QStringList({"Switch to >", "Exit"}));
        // The first tray entry must open the very menu that is refilled at each opening, so the
        // object is compared and not its caption.
        QCOMPARE(form.TrayMenu->actions().first()->menu(), form.QuickSwitchMenu);
        QCOMPARE(form.Tray->contextMenu(), form.TrayMenu);
        // This test's platform has no notification area: the icon stays unshown, without a warning.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(!form.Tray->isVisible());
        // The icon has to be in place even though it is not shown here: a tray needs it at once
        // where there is one.
        QVERIFY(!form.Tray->icon().pixmap(16, 16).isNull());

        // No event loop has run since Start, so neither timer can have fired and both are still
        // seen as they were set up.
        QCOMPARE(form.TickTimer->interval(), 1000);
        QVERIFY(form.TickTimer->isActive());
        QCOMPARE(form.DelayedStartTimer->interval(), 1000);
        QVERIFY(form.DelayedStartTimer->isActive());
    }

    // The status bar's caption panel is 140 pixels wide: in the program's font its text shows whole.
    void statusCaptionFitsItsPanel() {
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QLabel* panel = form.StatusCaption;
        // The text is measured with the label's own font after the window is laid out, and held
        // against the area inside the label's margins, not its full 140 pixels.
        QVERIFY(panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->contentsRect().width());
    }

    // The log scrolls only once its lines no longer fit: no empty row stays below the last line.
    void logScrollsOnlyWhenItsLinesNoLongerFit() {
        // The log works on a window that has no shell and was not started, which keeps start-up
        // messages out of the count.
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // Integer division gives the number of whole lines: a view 70 pixels high with lines of 17
        // holds 4. The check below asks for at least three, since with fewer the test would say
        // little.
        const int fit = form.Log->viewport()->height() / QFontMetrics(form.Log->font()).lineSpacing();
        QVERIFY2(fit >= 3, qPrintable(QString::number(fit)));
        for (int i = 1; i <= fit; ++i) {
            form.AddLog(QStringLiteral("line %1").arg(i));
        }
        QCoreApplication::processEvents();
        QCOMPARE(form.Log->verticalScrollBar()->value(), 0);
        // The block under the top left corner is the first line in view. Block 0 means that
        // nothing has scrolled although the view is full.
        QCOMPARE(form.Log->cursorForPosition(QPoint(1, 1)).blockNumber(), 0);
        form.AddLog(QStringLiteral("one line more"));
        QCoreApplication::processEvents();
        QCOMPARE(form.Log->cursorForPosition(QPoint(1, 1)).blockNumber(), 1);
    }

    void logStampFollowsTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("expected");
        // A day and a month of one digit show which locales pad them: 3/7/24 against 07.03.24. The
        // expected texts rest on the locale data of the Qt in use.
        const QDate day(2024, 3, 7);
        QTest::addRow("midnight shows the date alone") << "en_US" << QDateTime(day, QTime(0, 0, 0)) << "3/7/24";
        QTest::addRow("a second later the time follows")
            << "en_US" << QDateTime(day, QTime(0, 0, 1)) << "3/7/24 12:00:01 AM";
        // The time is dropped by whole seconds, so half a second past midnight still gives the
        // date alone, while 00:00:01 brings the time back.
        QTest::addRow("milliseconds after midnight do not count")
            << "en_US" << QDateTime(day, QTime(0, 0, 0, 500)) << "3/7/24";
        // From here on the rows place the time zone differently in the long time format. Whatever
        // surrounds it, be it brackets, a comma or a blank, has to go with it, while quoted words
        // of the format have to stay.
        QTest::addRow("the time zone is left out") << "en_US" << QDateTime(day, QTime(13, 5, 9)) << "3/7/24 1:05:09 PM";
        QTest::addRow("another locale's formats") << "de_DE" << QDateTime(day, QTime(13, 5, 9)) << "07.03.24 13:05:09";
        QTest::addRow("letters of the time stay")
            << "ja_JP" << QDateTime(day, QTime(13, 5, 9)) << QString::fromUtf8("2024/03/07 13時05分09秒");
        QTest::addRow("quoted texts stay")
            << "fr_CA" << QDateTime(day, QTime(13, 5, 9)) << "2024-03-07 13 h 05 min 09 s";
        QTest::addRow("quoted texts before the zone stay")
            << "bg_BG" << QDateTime(day, QTime(13, 5, 9)) << QString::fromUtf8("7.03.24 г. 13:05:09 ч.");
        QTest::addRow("a zone in parentheses goes with them")
            << "ca_ES" << QDateTime(day, QTime(13, 5, 9)) << "7/3/24 13:05:09";
        QTest::addRow("a zone in brackets goes with them")
            << "yue_HK" << QDateTime(day, QTime(13, 5, 9)) << QString::fromUtf8("2024/3/7 下午1:05:09");
        QTest::addRow("a zone after a comma goes with it")
            << "be_BY" << QDateTime(day, QTime(13, 5, 9)) << "7.03.24 13:05:09";
        QTest::addRow("a leading zone goes with its blank")
            << "my_MM" << QDateTime(day, QTime(13, 5, 9)) << QString::fromUtf8("၀၇-၀၃-၂၄ ၁၃:၀၅:၀၉");
    }

    void logStampFollowsTheLocale() {
        QFETCH(QString, locale);
        QFETCH(QDateTime, when);
        QFETCH(QString, expected);
        // Time and locale are both passed in, so the result does not depend on the clock or on the
        // language of the machine that runs the test.
        QCOMPARE(LogStamp(when, QLocale(locale)), expected);
    }

    void theLogKeepsItsLastLines() {
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;
        // The start-up messages are removed first, since they would count towards the limit.
        form.Log->clear();
        const int count = LogLineLimit + 321;
        for (int i = 0; i < count; ++i) {
            form.AddLog(std::string("line ") + std::to_string(i));
        }
        const QStringList messages = LogMessages(form);
        QCOMPARE(messages.size(), LogLineLimit);
        QCOMPARE(messages.first(), QStringLiteral("line %1").arg(count - LogLineLimit));
        QCOMPARE(messages.last(), QStringLiteral("line %1").arg(count - 1));
    }

    void addLogAppendsStampedLines() {
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;
        form.Log->clear();

        // The clock may reach the next second between the calls, so the stamp is taken on both
        // sides and a line may carry either one.
        const QString before = LogStamp(QDateTime::currentDateTime(), QLocale::system());
        // AddLog takes both std::string and QString, and both forms have to produce the same kind
        // of line.
        form.AddLog(std::string("first"));
        form.AddLog(QStringLiteral("second"));
        const QString after = LogStamp(QDateTime::currentDateTime(), QLocale::system());

        const QStringList lines = form.Log->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0] == before + " | first" || lines[0] == after + " | first", qPrintable(lines[0]));
        QVERIFY2(lines[1] == before + " | second" || lines[1] == after + " | second", qPrintable(lines[1]));
    }

    void addRunsTheInputBoxAndTheFrequencyDialog_data() {
        QTest::addColumn<QByteArray>("existing");  // profiles.prof before; empty: no file
        QTest::addColumn<QString>("exeAnswer");    // typed text, or "<escape>"
        QTest::addColumn<QString>("rateAnswer");   // rate picked, "<escape>", or "<none>" for no dialog
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QByteArray>("file");  // profiles.prof after; empty: no file

        // Cancelling the first box does not cancel the Add: the proposed notepad.exe is taken and
        // the frequency dialog still follows. Only an empty name or a cancelled frequency dialog
        // leaves list and file alone.
        QTest::addRow("Cancel in the input box gives notepad.exe")
            << QByteArray() << "<escape>"
            << "75" << QStringList{"notepad.exe@75"} << QByteArray("notepad.exe@75\r\n");
        // The blank before the name must survive in both the list and the file. The new line goes
        // after the old one, and each ends in "\r\n".
        QTest::addRow("the typed name is appended verbatim after the existing lines")
            << QByteArray("a.exe@100\r\n") << " My Game.exe"
            << "144" << QStringList{"a.exe@100", " My Game.exe@144"} << QByteArray("a.exe@100\r\n My Game.exe@144\r\n");
        QTest::addRow("an empty answer shows no frequency dialog") << QByteArray() << ""
                                                                   << "<none>" << QStringList{} << QByteArray();
        QTest::addRow("Cancel in the frequency dialog writes nothing") << QByteArray() << "game.exe"
                                                                       << "<escape>" << QStringList{} << QByteArray();
    }

    void addRunsTheInputBoxAndTheFrequencyDialog() {
        QFETCH(QByteArray, existing);
        QFETCH(QString, exeAnswer);
        QFETCH(QString, rateAnswer);
        QFETCH(QStringList, expected);
        QFETCH(QByteArray, file);
        if (!existing.isEmpty()) {
            WriteAll(BesideExe("profiles.prof"), existing);
        }
        Rig rig = MakeForm();

        std::vector<ModalDriver::Step> steps{exeAnswer == "<escape>" ? Escape() : Type(exeAnswer)};
        if (rateAnswer != "<none>") {
            steps.push_back(rateAnswer == "<escape>" ? Escape() : ChooseRate(rateAnswer));
        }
        // The driver comes before the click, because the click returns only once the dialogs have
        // been answered.
        ModalDriver driver(steps);
        QTest::mouseClick(rig.form->AddButton, Qt::LeftButton);

        QCOMPARE(driver.Unexpected, 0);
        QCOMPARE(driver.Seen.size(), steps.size());
        QCOMPARE(driver.Seen[0].Title, QStringLiteral("Executable to watch"));
        QCOMPARE(driver.Seen[0].Text, QStringLiteral("exe:"));
        QCOMPARE(driver.Seen[0].Value, QStringLiteral("notepad.exe"));
        QCOMPARE(Items(rig.form->ProfileList), expected);
        // An empty expectation means that no file may have been created; comparing the contents
        // alone would also accept an empty file.
        QCOMPARE(QFile::exists(BesideExe("profiles.prof")), !file.isEmpty());
        QCOMPARE(ReadAll(BesideExe("profiles.prof")), file);
    }

    // Bytes that are not text in the locale's encoding show as replacement characters, but the next save
    // writes back the line's own bytes.
    void eachLineKeepsItsBytesFromLoadToSave_data() {
        QTest::addColumn<bool>("add");  // an Add, else a Remove of the second line
        QTest::addColumn<QByteArray>("file");
        // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so decoding this line loses them,
        // and a save made from the shown text could not bring them back.
        const QByteArray odd("bad\xff\xfe.exe@60");
        QTest::addRow("after an Add") << true << odd + "\r\nb.exe@120\r\ngame.exe@144\r\n";
        QTest::addRow("after a Remove") << false << odd + "\r\n";
    }

    void eachLineKeepsItsBytesFromLoadToSave() {
        QFETCH(bool, add);
        QFETCH(QByteArray, file);
        // The locale's encoding is UTF-8, in which these bytes are no text.
        QCOMPARE(QString::fromLocal8Bit("\xc3\xa4"), QString::fromUtf8("\xc3\xa4"));
        const QByteArray odd("bad\xff\xfe.exe@60");
        WriteAll(BesideExe("profiles.prof"), odd + "\r\nb.exe@120\r\n");
        Rig rig = MakeForm();
        // The list shows the decoded line with its replacement characters, which is what the saved
        // file must not contain.
        QCOMPARE(Items(rig.form->ProfileList), QStringList({QString::fromLocal8Bit(odd), "b.exe@120"}));

        if (add) {
            ModalDriver driver({Type("game.exe"), ChooseRate("144")});
            QTest::mouseClick(rig.form->AddButton, Qt::LeftButton);
            QCOMPARE(driver.Unexpected, 0);
        } else {
            // The second line is removed, so the line with the odd bytes is the one that has to
            // pass through the save.
            rig.form->ProfileList->setCurrentRow(1);
            ModalDriver driver({Press("Yes")});
            QTest::mouseClick(rig.form->RemoveButton, Qt::LeftButton);
            QCOMPARE(driver.Unexpected, 0);
        }
        // Compared as hex, so that a failure prints the bytes themselves and not their replacement
        // characters.
        QCOMPARE(ReadAll(BesideExe("profiles.prof")).toHex(' '), file.toHex(' '));
    }

    void removeWithoutSelectionAsksNothing() {
        WriteAll(BesideExe("profiles.prof"), "a.exe@100\r\n");
        Rig rig = MakeForm();
        // Loading the profiles selects no line, which is the condition under test here.
        QVERIFY(rig.form->ProfileList->selectedItems().isEmpty());

        ModalDriver driver;
        QTest::mouseClick(rig.form->RemoveButton, Qt::LeftButton);
        // Several polls fit into 50 ms, so a dialog that opened after the click would still be
        // recorded.
        QTest::qWait(50);

        QCOMPARE(driver.Seen.size(), size_t(0));
        QCOMPARE(Items(rig.form->ProfileList), QStringList{"a.exe@100"});
    }

    void removeAsksAndOnlyYesDeletes_data() {
        QTest::addColumn<bool>("deleteKey");  // the Delete key in the list instead of the button
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QByteArray>("file");

        // Anything but Yes must leave the file byte for byte as it was, so those rows expect both
        // lines again.
        const QByteArray both("a.exe@100\r\nb.exe@120\r\n");
        QTest::addRow("Delete key then No changes nothing")
            << true << "No" << QStringList{"a.exe@100", "b.exe@120"} << both;
        QTest::addRow("Remove then Cancel changes nothing")
            << false << "Cancel" << QStringList{"a.exe@100", "b.exe@120"} << both;
        QTest::addRow("Delete key then Yes removes the line and saves")
            << true << "Yes" << QStringList{"a.exe@100"} << QByteArray("a.exe@100\r\n");
        QTest::addRow("Remove then Yes removes the line and saves")
            << false << "Yes" << QStringList{"a.exe@100"} << QByteArray("a.exe@100\r\n");
    }

    void removeAsksAndOnlyYesDeletes() {
        QFETCH(bool, deleteKey);
        QFETCH(QString, answer);
        QFETCH(QStringList, expected);
        QFETCH(QByteArray, file);
        WriteAll(BesideExe("profiles.prof"), "a.exe@100\r\nb.exe@120\r\n");
        Rig rig = MakeForm();
        // In a single-selection list, making a row current also selects it. Row 1 is b.exe, so
        // a.exe has to remain after Yes.
        rig.form->ProfileList->setCurrentRow(1);

        ModalDriver driver({Press(answer)});
        // The Delete key in the list and the Remove button have to lead to the same question and
        // the same result.
        if (deleteKey) {
            QTest::keyClick(rig.form->ProfileList, Qt::Key_Delete);
        } else {
            QTest::mouseClick(rig.form->RemoveButton, Qt::LeftButton);
        }

        QCOMPARE(driver.Seen.size(), size_t(1));
        QCOMPARE(driver.Seen[0].Text, QStringLiteral("Delete selected profile?"));
        QCOMPARE(driver.Seen[0].Icon, int(QMessageBox::Question));
        QCOMPARE(driver.Seen[0].Buttons, int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel));
        QCOMPARE(Items(rig.form->ProfileList), expected);
        QCOMPARE(ReadAll(BesideExe("profiles.prof")), file);
    }

    void otherKeysKeepTheListsBehaviour() {
        WriteAll(BesideExe("profiles.prof"), "a.exe@100\r\nb.exe@120\r\n");
        Rig rig = MakeForm();
        rig.form->ProfileList->setCurrentRow(1);

        ModalDriver driver;
        // Up moves from row 1 to row 0 and raises no question, so the handling of Delete leaves
        // the list's own keys working.
        QTest::keyClick(rig.form->ProfileList, Qt::Key_Up);
        QTest::qWait(50);

        QCOMPARE(driver.Seen.size(), size_t(0));
        QCOMPARE(rig.form->ProfileList->currentRow(), 0);
        QCOMPARE(rig.form->ProfileList->count(), 2);
    }

    void trayMenuIsRebuiltAtEachOpening() {
        Rig rig = MakeForm({60, 144, 100});
        MainWindow& form = *rig.form;

        // popup() returns at once, unlike exec(), so the menu is filled as it opens and can be
        // hidden again directly.
        form.TrayMenu->popup(QPoint(20, 20));
        form.TrayMenu->hide();
        // The entries are ordered as text, not as numbers: "100Hz" and "144Hz" come before "60Hz",
        // as "1" sorts before "6".
        QCOMPARE(Texts(form.QuickSwitchMenu->actions()), QStringList({"100Hz", "144Hz", "60Hz"}));

        form.TrayMenu->popup(QPoint(20, 20));
        form.TrayMenu->hide();
        // Opening the menu again must replace the entries; adding to them would give six.
        QCOMPARE(Texts(form.QuickSwitchMenu->actions()), QStringList({"100Hz", "144Hz", "60Hz"}));

        // The mode is added between two openings and nothing announces it, so 75Hz can appear only
        // if the display is asked anew.
        rig.display->Primary.Modes.push_back(ModeHz(1920, 1080, 75));
        form.TrayMenu->popup(QPoint(20, 20));
        form.TrayMenu->hide();
        QCOMPARE(Texts(form.QuickSwitchMenu->actions()), QStringList({"100Hz", "144Hz", "60Hz", "75Hz"}));
    }

    void quickSwitchSetsTheRateAndThePanel_data() {
        QTest::addColumn<QString>("activeExe");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("panel");

        // With no profile the program's name is empty, and the panel keeps the blank before "@".
        QTest::addRow("no profile in force")
            << "" << static_cast<int>(DisplayChangeResult::Successful) << "Frequency was set to: 60Hz"
            << " @ 60Hz";
        QTest::addRow("a profile in force")
            << "game.exe" << static_cast<int>(DisplayChangeResult::Successful) << "Frequency was set to: 60Hz"
            << "game.exe @ 60Hz";
        // BadMode changes the log line, but the panel still shows the rate that was asked for.
        QTest::addRow("a refused rate is only logged")
            << "" << static_cast<int>(DisplayChangeResult::BadMode) << "Frequency 60Hz not supported by monitor!"
            << " @ 60Hz";
    }

    void quickSwitchSetsTheRateAndThePanel() {
        QFETCH(QString, activeExe);
        QFETCH(int, result);
        QFETCH(QString, logLine);
        QFETCH(QString, panel);
        // The display starts at 144 Hz, so that the switch to 60 Hz is a change and not the rate in force.
        Rig rig = MakeForm({60, 144}, 144);
        MainWindow& form = *rig.form;
        if (!activeExe.isEmpty()) {
            const std::string exe = activeExe.toStdString();
            // Puts a profile in force without a process or a profile file. The list of changes is
            // emptied afterwards, so that it holds only what the quick switch asks for.
            rig.shell->rate().ProfileStarted(ProfileStart{exe + "@144", exe, "144", 144});
            rig.display->Changes.clear();
        }
        // Set after the profile has started, so that a refusal meets the quick switch and not the
        // profile's own change.
        rig.display->Result = static_cast<DisplayChangeResult>(result);

        form.TrayMenu->popup(QPoint(20, 20));
        // The entries sort as "144Hz", "60Hz", which puts 60 Hz at index 1. The text is checked
        // before the entry is triggered.
        QAction* item = form.QuickSwitchMenu->actions().at(1);
        QCOMPARE(item->text(), QStringLiteral("60Hz"));
        item->trigger();
        form.TrayMenu->hide();

        // The request is recorded even when the display refuses it, so this holds for the refused
        // row as well.
        QCOMPARE(rig.display->ChangedRates(), std::vector<int32_t>{60});
        QCOMPARE(LogMessages(form).last(), logLine);
        QCOMPARE(form.ProfilePanelText(), panel);
        QCOMPARE(form.TrayHint(), kCaption + "\r\nCurrent profile: " + panel);
        // A quick switch changes the rate but does not end the profile: its program stays the one
        // in force.
        QCOMPARE(rig.shell->rate().ProfileInForce(), !activeExe.isEmpty());
        QCOMPARE(QString::fromStdString(rig.shell->rate().State().Program), activeExe);
    }

    // While the report of a rate that does not convert is open, the ticks go on: the next line applies under
    // it, and no second report is raised for the same line.
    void ticksGoOnWhileARateReportIsOpen() {
        WriteAll(BesideExe("profiles.prof"), "a.exe@x75\r\nb.exe@120\r\n");
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;
        rig.processes->Names = {"a.exe"};

        int ticksUnder = 0;
        std::vector<int32_t> ratesUnder;
        // This step runs inside the open report. It adds b.exe to the running programs and waits
        // 2200 ms, enough for about two ticks of the 1000 ms timer, then notes what they did
        // before it closes the report.
        ModalDriver driver({[&](QWidget* report) {
            const int before = rig.processes->SnapshotCount;
            rig.processes->Names = {"a.exe", "b.exe"};
            QTest::qWait(2200);
            ticksUnder = rig.processes->SnapshotCount - before;
            ratesUnder = rig.display->ChangedRates();
            ClickButton(report, QStringLiteral("OK"));
        }});
        // This tick meets a.exe, whose rate "x75" does not convert, and returns only after the
        // report has been closed. The timer is stopped next, so that the further ticks are those
        // the test makes.
        form.Tick();
        form.TickTimer->stop();

        QCOMPARE(driver.Seen.size(), size_t(1));
        QCOMPARE(driver.Seen[0].Text, QStringLiteral("'x75' is not a valid integer value."));
        // One tick is enough, which leaves room for a slow machine.
        QVERIFY2(ticksUnder >= 1, "the timer's ticks run under the report");
        QCOMPARE(ratesUnder, std::vector<int32_t>{120});

        // Both programs are still running and nothing has changed, so this tick must neither
        // report "x75" again nor set 120 Hz a second time.
        form.Tick();
        QTest::qWait(100);
        QCOMPARE(driver.Seen.size(), size_t(1));
        QCOMPARE(driver.Unexpected, 0);
        QCOMPARE(rig.display->ChangedRates(), std::vector<int32_t>{120});
    }

    void guardedShowsTheStandardReport_data() {
        QTest::addColumn<int>("failure");  // 0 none, 1 AppError, 2 another std::exception, 3 anything else
        QTest::addColumn<QString>("text");
        QTest::addRow("no failure shows nothing") << 0 << "";
        // The shown text ends in a full stop that the AppError's own message lacks, while the
        // standard exception in the next row is shown word for word.
        QTest::addRow("the program's error") << 1 << "Unable to write to /x/setup.cfg.";
        QTest::addRow("a standard exception") << 2 << "List index out of bounds (-1)";
        QTest::addRow("anything else") << 3 << "An unexpected error occurred.";
        // Failure 4 is an AppError too, with markup in its message. The box's plain text format is
        // what keeps the tags from being taken as formatting.
        QTest::addRow("markup stays text") << 4 << "'<b>x</b>' is not a valid integer value.";
    }

    void guardedShowsTheStandardReport() {
        QFETCH(int, failure);
        QFETCH(QString, text);
        ModalDriver driver({Press("OK")});
        bool ranToEnd = false;
        // Guarded catches whatever the function throws, even a value that is no exception object,
        // and reports it by returning false. After a failure the code behind the throw must not
        // have run.
        const bool ok = Guarded([&] {
            if (failure == 1) {
                throw AppError("Unable to write to /x/setup.cfg");
            }
            if (failure == 2) {
                throw std::out_of_range("List index out of bounds (-1)");
            }
            if (failure == 3) {
                throw 42;
            }
            if (failure == 4) {
                throw AppError("'<b>x</b>' is not a valid integer value");
            }
            ranToEnd = true;
        });
        // Gives the driver at least one poll, so that a box shown without a failure would be
        // noticed.
        QTest::qWait(20);

        QCOMPARE(ok, failure == 0);
        QCOMPARE(ranToEnd, failure == 0);
        if (failure == 0) {
            QCOMPARE(driver.Seen.size(), size_t(0));
            return;
        }
        QCOMPARE(driver.Seen.size(), size_t(1));
        QCOMPARE(driver.Seen[0].Title, QStringLiteral("Vantrel"));
        QCOMPARE(driver.Seen[0].Text, text);
        QCOMPARE(driver.Seen[0].Icon, int(QMessageBox::Critical));
        QCOMPARE(driver.Seen[0].Buttons, int(QMessageBox::Ok));
        QCOMPARE(driver.Seen[0].Format, int(Qt::PlainText));
    }

    void delayedStartStep_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("hides");
        QTest::addColumn<bool>("checks");
        QTest::addRow("tray hides, no check") << QByteArray("online_check=0\r\ntray=1\r\n") << true << false;
        QTest::addRow("tray 0 keeps the window") << QByteArray("online_check=0\r\ntray=0\r\n") << false << false;
        // Both settings count as switched on when their keys are missing.
        QTest::addRow("missing keys hide and check") << QByteArray() << true << true;
    }

    void delayedStartStep() {
        QFETCH(QByteArray, settings);
        QFETCH(bool, hides);
        QFETCH(bool, checks);
        // Replaces the quiet file that init wrote. The row's lines follow the section's heading
        // and so belong to [settings].
        WriteAll(BesideExe("setup.cfg"), "[settings]\r\ndefaultHZ=60\r\n" + settings);
        // Nothing listens on this port, so the check ends at once without a result.
        ShellSettings shellSettings = BuildShellSettings();
        shellSettings.UpdateUrl = "http://127.0.0.1:9/info/ver.php?id=14";
        Rig rig = MakeForm({60, 75, 144}, 60, shellSettings);
        MainWindow& form = *rig.form;
        bool started = false;
        // Either outcome proves that a request was made; which of the two arrives does not matter
        // here. Both are connected before the event loop runs and the delayed start can fire.
        connect(form.VersionCheck, &VersionRequest::Error, this, [&] { started = true; });
        connect(form.VersionCheck, &VersionRequest::DoneString, this, [&] { started = true; });
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // The timer turning inactive marks that the step has run. It is set to 1000 ms, so 3000
        // leaves a margin.
        QTRY_VERIFY_WITH_TIMEOUT(!form.DelayedStartTimer->isActive(), 3000);
        QCOMPARE(HiddenToTray(form), hides);
        QCOMPARE(form.isVisible() && !form.isMinimized(), !hides);
        if (checks) {
            QTRY_VERIFY_WITH_TIMEOUT(started, 5000);
        } else {
            // A request would finish later than the step that starts it, so the test waits a
            // little before it concludes that none was made.
            QTest::qWait(100);
            QVERIFY(!started);
            QVERIFY(!form.VersionCheck->Busy());
        }
    }

    void newVersionQuestion_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("answer");  // empty: no question expected
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("shown");  // the available version the question names
        const QByteArray version(AppVersionText);
        QTest::addRow("our own version: nothing happens") << version << "" << false << "";
        QTest::addRow("a new version, Yes opens the page") << QByteArray("v1.03") << "Yes" << true << "v1.03";
        QTest::addRow("a new version, No does nothing more") << QByteArray("v1.03") << "No" << false << "v1.03";
        // The answer is compared byte for byte, so a trailing line break makes even our own
        // version count as new. The question still shows it without the break.
        QTest::addRow("a line break counts as different") << version + "\n"
                                                          << "Cancel" << false << QString::fromLatin1(version);
    }

    void newVersionQuestion() {
        QFETCH(QByteArray, body);
        QFETCH(QString, answer);
        QFETCH(bool, opens);
        QFETCH(QString, shown);
        UrlRecorder recorder;
        const QUrl download(QStringLiteral(VANTREL_DOWNLOAD_URL));
        // Sends the address's scheme to the recorder, so that no real browser opens. The handler
        // has to be removed while the recorder still exists.
        QDesktopServices::setUrlHandler(download.scheme(), &recorder, "open");
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;
        // Hiding the window first gives the check inside the step its meaning: the window must be
        // back on screen by the time the question is asked.
        form.hide();

        bool shownWhenAsked = false;
        std::vector<ModalDriver::Step> steps;
        if (!answer.isEmpty()) {
            steps.push_back([&, answer](QWidget* box) {
                shownWhenAsked = form.isVisible() && !form.isMinimized();
                ClickButton(box, answer);
            });
        }
        ModalDriver driver(steps);
        // Hands over the server's answer directly, so no network is needed, and returns after the
        // question has been answered.
        form.VersionAnswered(body);
        QTest::qWait(20);
        // Comes before the checks, because a failed one returns from the test and would leave the
        // handler pointing at a destroyed recorder.
        QDesktopServices::unsetUrlHandler(download.scheme());

        QCOMPARE(driver.Unexpected, 0);
        QCOMPARE(driver.Seen.size(), steps.size());
        if (!answer.isEmpty()) {
            QVERIFY(shownWhenAsked);
            QCOMPARE(driver.Seen[0].Title, QStringLiteral("Vantrel"));
            QCOMPARE(driver.Seen[0].Icon, int(QMessageBox::Information));
            QCOMPARE(driver.Seen[0].Buttons, int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel));
            QCOMPARE(driver.Seen[0].Text, "New version of Vantrel was found.\r\nAvailable version: " + shown +
                                              "\r\nCurrent version: " + QLatin1String(AppVersionText) +
                                              "\r\n\r\nDo you want to download now?");
        } else {
            // An unchanged version must not bring the hidden window up either.
            QVERIFY(!form.isVisible());
        }
        QCOMPARE(recorder.Opened, opens ? QList<QUrl>{download} : QList<QUrl>{});
    }

    // With no web browser to be found (no xdg-open or browser on the PATH, no BROWSER), Yes shows the download
    // address in a message whose text can be selected and copied. On the offscreen platform, which opens no URL
    // at all, the same holds.
    void newVersionWithNoBrowserShowsTheAddress() {
        const QByteArray path = qgetenv("PATH");
        const bool hadBrowser = qEnvironmentVariableIsSet("BROWSER");
        const QByteArray browser = qgetenv("BROWSER");
        // With an empty search path no browser program can be found by its name. The old value was
        // saved above, since the environment is shared with the tests that follow.
        qputenv("PATH", "");
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;

        Qt::TextInteractionFlags flags;
        // Two dialogs are expected in turn: the question, answered with Yes, and then the message
        // with the address.
        ModalDriver driver({[](QWidget* box) { ClickButton(box, QStringLiteral("Yes")); },
                            [&flags](QWidget* box) {
                                // Qt gives this object name to the label that holds a message
                                // box's text. Its flags are read while the box is open, because
                                // the label goes with it.
                                if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                                    flags = label->textInteractionFlags();
                                }
                                ClickButton(box, QStringLiteral("OK"));
                            }});
        form.VersionAnswered("v1.03");
        QTest::qWait(20);
        // Restored before the checks, because a failed one leaves the test at once and later tests
        // would run with the empty path.
        qputenv("PATH", path);
        if (hadBrowser) {
            qputenv("BROWSER", browser);
        }

        QCOMPARE(driver.Unexpected, 0);
        QCOMPARE(driver.Seen.size(), size_t(2));
        QCOMPARE(driver.Seen[1].Title, QStringLiteral("Vantrel"));
        QCOMPARE(driver.Seen[1].Icon, int(QMessageBox::Information));
        QCOMPARE(driver.Seen[1].Buttons, int(QMessageBox::Ok));
        QCOMPARE(driver.Seen[1].Format, int(Qt::PlainText));
        QCOMPARE(driver.Seen[1].Text,
                 QStringLiteral("No web browser could be opened. The new version is at:\r\n" VANTREL_DOWNLOAD_URL));
        // Both ways of selecting are required, so that the address can be copied with or without a
        // mouse.
        QVERIFY2(flags.testFlag(Qt::TextSelectableByMouse) && flags.testFlag(Qt::TextSelectableByKeyboard),
                 "the address cannot be selected to be copied");
    }

    void secondStartRestoresTheWindow() {
        Rig rig = MakeForm();
        rig.form->show();
        rig.form->HideToTray();
        QVERIFY(HiddenToTray(*rig.form));

        // A hand-over from a second start brings the hidden window back, the same way out of the
        // tray as its icon offers.
        rig.form->HandOverReceived({"--ignored"});
        QVERIFY(rig.form->isVisible());
        QVERIFY(!rig.form->isMinimized());
    }

    void restoringKeepsAMaximisedWindowMaximised() {
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;
        form.showMaximized();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        form.HideToTray();
        QVERIFY(HiddenToTray(form));
        // Restoring must undo the hiding or minimising alone. QWidget::showNormal() would clear
        // the maximised state too and bring the window back at its smaller size.
        form.RestoreFromTray();
        QVERIFY(form.isVisible());
        QVERIFY(!form.isMinimized());
        QVERIFY(form.isMaximized());
    }

    void closeHidesAndTheTrayBringsItBack() {
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // close() gives false because the window refuses the close event and hides instead, so the
        // program goes on running.
        QVERIFY(!form.close());
        QVERIFY(HiddenToTray(form));

        // A double click arrives as a plain click followed by the double click. The menu for the
        // first one therefore has to wait and be called off by the second.
        emit form.Tray->activated(QSystemTrayIcon::Trigger);
        emit form.Tray->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(form.isVisible() && !form.isMinimized());
        // Waits past the longest time in which a second click still counts, so a menu that was
        // only delayed and not called off would be open by now.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QVERIFY2(!form.TrayMenu->isVisible(), "a double click does not open the menu");

        emit form.Tray->activated(QSystemTrayIcon::Trigger);
        // The menu of a single click opens after a delay, hence the repeated check.
        QTRY_VERIFY(form.TrayMenu->isVisible());
        form.TrayMenu->hide();

        // Minimising by the user's own hand leads to the same hidden state as closing.
        form.showMinimized();
        QTRY_VERIFY(HiddenToTray(form));
    }

    // Exit with a profile in force returns the display to the default rate before the program ends, without log
    // lines.
    void exitReturnsTheDisplayWithAProfileInForce() {
        Rig rig = MakeForm({60, 144}, 144);
        MainWindow& form = *rig.form;
        rig.shell->rate().ProfileStarted(ProfileStart{"exitgame.exe@144", "exitgame.exe", "144", 144});
        // Leaves only the changes that Exit makes to be counted. The expected 60 Hz is the default
        // rate from the file that init wrote.
        rig.display->Changes.clear();
        const QStringList logBefore = LogMessages(form);

        // The shot fires once exec() below is running; an exit asked for before that would have no
        // loop to end.
        QTimer::singleShot(0, &form, [&form] { form.ExitAction->trigger(); });
        QTimer safety;
        safety.setSingleShot(true);
        // If Exit does not end the loop, this does after five seconds with code 1, so the
        // comparison with 0 fails and the test does not hang.
        connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        safety.start(5000);
        QCOMPARE(QApplication::exec(), 0);

        QCOMPARE(rig.display->ChangedRates(), std::vector<int32_t>{60});
        QCOMPARE(LogMessages(form), logBefore);
    }

    // logind's word that the machine is awake again reaches the rate controller through the event loop: the
    // display came back at another rate than the profile's, which is put back. Only logind's wake counts: its
    // sleep, and a wake forged from another connection, change nothing.
    void aWakeFromSleepPutsTheProfilesRateBack() {
        vantrel_test::LogindBed bed;
        if (!bed.Missing().empty()) {
            QSKIP(("the logind stand-in needs " + bed.Missing()).c_str());
        }
        // The watch looks up the bus address when it is opened, so the variable is set before that
        // and removed as soon as the watch exists.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bed.BusAddress().c_str(), 1);
        WriteAll(BesideExe("profiles.prof"), "wake.exe@144\r\n");
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;
        rig.processes->Names = {"wake.exe"};
        // Starts the profile: wake.exe is running, and the display goes from 60 to 144 Hz, the one
        // change recorded so far.
        form.Tick();
        // No tick from here on: the display's news comes only through the wake.
        form.TickTimer->stop();
        QCOMPARE(rig.display->ChangedRates(), std::vector<int32_t>{144});
        const std::unique_ptr<ResumeWatch> resumes = OpenResumeWatch();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        QVERIFY(resumes->EventDescriptor() >= 0);
        form.WatchResume(*resumes);

        // The display changes behind the program's back, as after a wake. With the ticks stopped,
        // nothing notices until a signal arrives.
        rig.display->Primary.Current = ModeHz(1920, 1080, 75);
        bed.PrepareForSleep(true);
        bed.PrepareForSleep(false, vantrel_test::LogindBed::From::Other);
        // The two signals need time to cross the bus; an early check would pass before they could
        // do harm.
        QTest::qWait(300);
        QCOMPARE(rig.display->ChangedRates(), std::vector<int32_t>{144});
        bed.PrepareForSleep(false);
        // The same rate is asked for a second time, so the list holds 144 twice. The extra
        // parentheses keep the macro from splitting the list at its comma.
        QTRY_COMPARE_WITH_TIMEOUT(rig.display->ChangedRates(), (std::vector<int32_t>{144, 144}), 20000);
        QCOMPARE(LogMessages(form).last(), QStringLiteral("Display FAKE-1 came back at 75Hz: setting 144Hz"));
    }

    // Runs last: the Exit command ends the application's event loop although the window refuses to close.
    void exitEndsTheEventLoop() {
        Rig rig = MakeForm();
        MainWindow& form = *rig.form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // Here the tray menu's Exit is used, with the window on screen. Qt's own quit() first asks
        // the windows to close and gives up when one refuses, which this window does, so the
        // command has to end the loop in another way.
        QTimer::singleShot(0, &form, [&form] { form.TrayExitAction->trigger(); });
        QTimer safety;
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        safety.start(5000);
        QCOMPARE(QApplication::exec(), 0);
    }
};

// Supplies main(), which creates the QApplication that widgets need and runs the slots. The
// include after it brings in the generated code for the Q_OBJECT classes declared in this source
// file.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
