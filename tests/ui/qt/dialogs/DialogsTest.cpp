// The frequency and options dialogs, driven the way users drive them: each dialog runs modally and the test
// acts on it once it is the active modal widget.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/Platform.h"
#include "app/Shell.h"
#include "core/AutostartEntry.h"
#include "core/StartWithDesktop.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "settings/IniFile.h"
#include "settings/Settings.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakeProcessTable.h"
#include "ui/qt/FrequencyDialog.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/OptionsDialog.h"
#include "ui/qt/WindowSetUp.h"

namespace {

// A display at 1920x1080 offering 60, 100 and 144 Hz there (and 75 Hz only at another size).
void SetUpDisplay(FakeDisplayDevice& display) {
    // The modes are listed 60 first, yet the dialogs list them as "100", "144", "60", which is
    // text order. That is why index 2 means 60 Hz and index 1 means 144 Hz throughout these tests.
    // The 75 Hz mode belongs to another size, so it must not turn up in a rate list.
    display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1280, 720, 75), ModeHz(1920, 1080, 100),
                             ModeHz(1920, 1080, 144)};
    display.Primary.Current = ModeHz(1920, 1080, 60);
}

// The rate list of that display, as the application layer hands it to the frequency dialog.
const std::vector<std::string> kRates = {"100", "144", "60"};

// Reads the entries in list order, so a comparison checks their order as well as their texts. An
// empty list gives an empty result.
QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) {
        items << list->itemText(i);
    }
    return items;
}

// Runs `action` on the first modal widget of type T that becomes active.
template <class T>
void WhenModal(std::function<void(T*)> action, bool* seen = nullptr) {
    // Allocated on the heap because WhenModal returns before the caller's exec() starts the loop
    // in which the timer fires. The timer disposes of itself once it has found its widget.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, action, seen] {
        // The cast makes a wait for one type ignore other modal windows. A wait for a QMessageBox
        // can therefore be set while an OptionsDialog is active, and it acts only when the box
        // comes up on top.
        if (auto* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
            // Stopped before the action runs: the action may open a message box with its own event
            // loop, and a running timer would fire again there. Qt holds back a deleteLater()
            // until control returns to the loop that called it, so the timer outlives such a
            // nested loop.
            timer->stop();
            timer->deleteLater();
            if (seen != nullptr) {
                *seen = true;
            }
            action(widget);
        }
    });
    // The timer fires only while an event loop runs, so WhenModal must be called before the exec()
    // or the click that opens the window. Called afterwards, it would come too late, since exec()
    // returns only when the dialog is closed.
    timer->start(10);
}

// Presses a key where the user's keystrokes land: the dialog's focus widget, or the dialog itself.
void PressKey(QWidget* dialog, Qt::Key key) {
    // focusWidget() is null when no child has taken the focus. The key is then sent to the dialog
    // itself, so Enter and Escape are still delivered.
    QWidget* target = dialog->focusWidget() != nullptr ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
}

// Clicks a check box on its indicator, as a user would.
void ClickBox(QCheckBox* box) {
    // mouseClick() aims at the centre of the widget by default. These boxes are 168 pixels wide,
    // so with a short text the centre may lie beyond the label, where a QCheckBox ignores clicks.
    // The style knows where the indicator is, and initFrom() gives it the box's rectangle and
    // layout direction.
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

// Toggles a check box through its accessibility interface, as a screen reader does (AT-SPI's Toggle action):
// the box changes without a click.
void ToggleAccessibly(QCheckBox* box) {
    // The interface belongs to Qt's accessibility cache and must not be deleted here.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
    // QVERIFY returns from this helper only. A failure is recorded and the null pointer is not
    // used, but the calling test carries on with its next step.
    QVERIFY(accessible != nullptr && accessible->actionInterface() != nullptr);
    QVERIFY(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

// Returns the stored text of a key in the settings section, or "<missing>".
std::string Stored(const QString& path, const char* key) {
    // Each call makes a TIniFile of its own on the path instead of asking the one the Shell holds.
    // The default text tells a key that was never written from a stored "0" or "1"; it also comes
    // back when there is no file at all.
    return TIniFile(path.toStdString()).ReadString(SettingsSection, key, "<missing>");
}

}  // namespace

// Qt Test calls the private slots by name: initTestCase() once, then init() and cleanup() around
// every test function and every row of its table. A slot ending in _data fills the table for the
// test of the same name. Most tests follow one pattern: queue an action with WhenModal, block in
// exec() while it runs, then check what it recorded.
class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Frequency dialog.
    void frequencyDialogShowsItsLayout();
    void frequencyOffersTheRatesWithTheGivenOneSelected();
    void frequencyEndings_data();
    void frequencyEndings();
    void frequencyWithDefaultNotOffered();
    void frequencySecondDialogClosedByFrameGivesNothing();

    // Options dialog.
    void optionsShowsItsLayout();
    void optionsFreshFileShowsBothTickedAndWritesNothing();
    void optionsClickWritesAtOnce_data();
    void optionsClickWritesAtOnce();
    void optionsToggledThroughAccessibilityWrites_data();
    void optionsToggledThroughAccessibilityWrites();
    void optionsReopenedShowsBoxesAsLeft();
    void optionsPickedRateBecomesDefault();
    void optionsPickedDisplayRefillsTheRateList();
    void optionsListsFollowTheDisplay();
    void optionsDisplayIdentityFollowsTheMonitor();
    void optionsBatteryListStoresTheBatteryRate();
    void optionsRefusedWriteIsReportedAndUndone_data();
    void optionsRefusedWriteIsReportedAndUndone();
    void optionsStartWithDesktopFollowsTheSystem();
    void optionsStartWithDesktopRefusedIsReportedAndUndone();

    void iconRendersAtTraySizes();

private:
    // The autostart entry goes to this directory's autostart/, never to the user's own.
    QTemporaryDir m_configHome;
    // One timer serves all tests. It fires inside modal loops too, which is what lets it reach a
    // dialog that blocks the test function.
    QTimer m_watchdog;
    QElapsedTimer m_clock;
    // Set by the watchdog and checked in cleanup(), because a QVERIFY inside the timer's lambda
    // would return from the lambda alone.
    bool m_timedOut = false;
};

// A window left open by a fault would hold its modal loop forever; after ten seconds the watchdog closes every
// modal window it finds, so the test ends and fails instead of hanging.
void DialogsTest::initTestCase() {
    InitResources();
    QVERIFY(m_configHome.isValid());
    // Set for the whole process before any test touches the autostart entry. The fixture uses the
    // real SystemAutostart(), so without this the tests would write and remove entries in the
    // configuration of whoever runs them.
    qputenv("XDG_CONFIG_HOME", m_configHome.path().toLocal8Bit());
}

// Gives each test and each table row the same start: no autostart entry, a fresh ten seconds and a
// single watchdog handler.
void DialogsTest::init() {
    // Two removals, because the name may be a directory holding an entry or, after the
    // refused-autostart test, a plain file. The call that does not fit what is there has no
    // effect, and its result is ignored.
    QDir(m_configHome.filePath("autostart")).removeRecursively();
    QFile::remove(m_configHome.filePath("autostart"));
    m_timedOut = false;
    m_clock.start();
    // Drops the handler connected for the previous test. Otherwise each init() would add one more,
    // and by the third test every tick would run three of them.
    m_watchdog.disconnect();
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        if (m_clock.elapsed() < 10000) {
            return;
        }
        // Each tick closes only the topmost modal window. With a message box over a dialog, the
        // box goes at one tick and the dialog at a later one, 100 ms apart.
        if (QWidget* modal = QApplication::activeModalWidget()) {
            m_timedOut = true;
            modal->close();
        }
    });
    m_watchdog.start(100);
}

void DialogsTest::cleanup() {
    m_watchdog.stop();
    // A failure in cleanup() counts against the test that has just run, so the report names the
    // test that hung.
    QVERIFY2(!m_timedOut, "a modal window stayed open until the watchdog closed it");
}

void DialogsTest::frequencyDialogShowsItsLayout() {
    FrequencyDialog dialog(kRates, 2);

    QCOMPARE(dialog.windowTitle(), QString("Frequency "));
    QCOMPARE(dialog.size(), QSize(299, 124));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog, which the fixed
    // positions below depend on.
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(dialog.RateLabel->text(), QString("Select frequency for the profile:"));
    QCOMPARE(dialog.RateUnit->text(), QString("Hz"));
    QVERIFY(!dialog.RateList->isEditable());
    QCOMPARE(dialog.RateList->geometry().topLeft(), QPoint(168, 37));
    // The bar starts at 91 and is 33 high, so it ends at 124, the dialog's bottom edge, and it
    // spans the full width of 299.
    QCOMPARE(dialog.ButtonBar->geometry(), QRect(0, 91, 299, 33));
    QCOMPARE(dialog.OkButton->geometry(), QRect(140, 4, 75, 25));
    QCOMPARE(dialog.CancelButton->geometry(), QRect(218, 4, 75, 25));
    QVERIFY(dialog.OkButton->isDefault());
    // The prompt ends before the list starts, so it is not cut off.
    QVERIFY(dialog.RateLabel->x() + dialog.RateLabel->sizeHint().width() <= dialog.RateList->x());
}

void DialogsTest::frequencyOffersTheRatesWithTheGivenOneSelected() {
    FrequencyDialog dialog(kRates, 2);

    // The lambda only copies values out and the checks follow exec(). A check that failed inside
    // the lambda would return from it before the click on OK and leave the dialog open until the
    // watchdog closed it. Capturing locals by reference works because exec() returns before they
    // go out of scope.
    QStringList shown;
    QString selected;
    WhenModal<FrequencyDialog>([&](FrequencyDialog* d) {
        shown = Items(d->RateList);
        selected = d->RateList->currentText();
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    QCOMPARE(shown, QStringList({"100", "144", "60"}));
    QCOMPARE(selected, QString("60"));
    // Choice() gives an index into the rates passed in, not a rate: "60" is entry 2 of kRates.
    QCOMPARE(dialog.Choice(), std::optional<int>(2));
}

// The ways a user can end the frequency dialog, one for each row of the frequencyEndings table.
enum class Ending { OkButton, EnterKey, CancelButton, EscapeKey, FrameClose };
// Lets Qt Test keep an Ending in a table column and fetch it again; addColumn needs the type to be
// known to the meta-type system.
Q_DECLARE_METATYPE(Ending)

void DialogsTest::frequencyEndings_data() {
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<int>("expected");  // the index chosen, -1 for none
    QTest::addRow("OK gives the selected rate") << Ending::OkButton << 2;
    QTest::addRow("Enter acts as OK") << Ending::EnterKey << 2;
    QTest::addRow("Cancel gives none") << Ending::CancelButton << -1;
    QTest::addRow("Escape acts as Cancel") << Ending::EscapeKey << -1;
    QTest::addRow("closing by the frame gives none") << Ending::FrameClose << -1;
}

void DialogsTest::frequencyEndings() {
    // The names given to QFETCH must match the column names of the _data slot, and the types must
    // match too.
    QFETCH(Ending, ending);
    QFETCH(int, expected);
    FrequencyDialog dialog(kRates, 2);

    WhenModal<FrequencyDialog>([ending](FrequencyDialog* d) {
        switch (ending) {
            case Ending::OkButton:
                QTest::mouseClick(d->OkButton, Qt::LeftButton);
                break;
            case Ending::EnterKey:
                PressKey(d, Qt::Key_Return);
                break;
            case Ending::CancelButton:
                QTest::mouseClick(d->CancelButton, Qt::LeftButton);
                break;
            case Ending::EscapeKey:
                PressKey(d, Qt::Key_Escape);
                break;
            // close() sends the dialog a close event, as the frame's button does, without going
            // through either of the dialog's own buttons.
            case Ending::FrameClose:
                d->close();
                break;
        }
    });
    dialog.exec();

    QVERIFY(!dialog.isVisible());
    // The table holds -1 where no choice is expected, since a plain int column cannot be empty. So
    // -1 becomes nullopt, and 2 becomes an optional holding 2.
    QCOMPARE(dialog.Choice(), expected < 0 ? std::nullopt : std::optional<int>(expected));
}

void DialogsTest::frequencyWithDefaultNotOffered() {
    // An index of -1 stands for a current rate that is not among those offered: the list starts
    // with nothing selected.
    FrequencyDialog dialog(kRates, -1);

    // Each start value is the opposite of what is expected below, for example 0 where -1 must be
    // read. If the lambda never ran, the checks would fail instead of passing by accident.
    int indexAtStart = 0;
    bool okEnabledAtStart = true;
    bool openAfterEnter = false;
    bool okEnabledAfterPick = false;
    WhenModal<FrequencyDialog>([&](FrequencyDialog* d) {
        indexAtStart = d->RateList->currentIndex();
        okEnabledAtStart = d->OkButton->isEnabled();
        // Enter and a click on the disabled OK do nothing while no rate is chosen.
        PressKey(d, Qt::Key_Return);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
        // Read before a rate is picked, because the final click on OK closes the dialog and would
        // hide whether Enter had already closed it.
        openAfterEnter = d->isVisible();
        // Down twice from no selection reaches the second rate, 144.
        d->RateList->setFocus();
        QTest::keyClick(d->RateList, Qt::Key_Down);
        QTest::keyClick(d->RateList, Qt::Key_Down);
        okEnabledAfterPick = d->OkButton->isEnabled();
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    QCOMPARE(indexAtStart, -1);
    QVERIFY(!okEnabledAtStart);
    QVERIFY(openAfterEnter);
    QVERIFY(okEnabledAfterPick);
    QCOMPARE(dialog.Choice(), std::optional<int>(1));
}

// Shows that a choice belongs to its own dialog object. The first dialog ends with 2; the second
// opens on the same index but is closed by the frame, and must give none instead of the earlier 2
// or its own preselected entry.
void DialogsTest::frequencySecondDialogClosedByFrameGivesNothing() {
    FrequencyDialog first(kRates, 2);
    WhenModal<FrequencyDialog>([](FrequencyDialog* d) { QTest::mouseClick(d->OkButton, Qt::LeftButton); });
    first.exec();
    QCOMPARE(first.Choice(), std::optional<int>(2));

    FrequencyDialog second(kRates, 2);
    WhenModal<FrequencyDialog>([](FrequencyDialog* d) { d->close(); });
    second.exec();
    QCOMPARE(second.Choice(), std::nullopt);
}

namespace {

// The parts of an options dialog: a fake display, the main window as the front end, the application layer
// with the watcher at 60 Hz and the settings file at `name` in a fresh directory.
struct OptionsFixture {
    // Members are initialised in the order they are declared, not in the order written here. dir
    // must therefore stay above path, whose value is built from it.
    explicit OptionsFixture(const QString& name = "setup.cfg") : path(dir.filePath(name)) {
        // The Shell is already built when this body runs, so the display gets its modes after
        // that. The tests create their dialog only once the fixture is complete, so its lists are
        // filled from these modes.
        SetUpDisplay(display);
        // Naming the file does not create it: a fresh fixture has no file on disk until a setting
        // is written. A name such as "missing/setup.cfg" points into a directory that does not
        // exist.
        shell.SettingsFile = std::make_unique<TIniFile>(path.toStdString());
        // The rate controller counts in thousandths of a hertz: 60 Hz is 60000 here, and a picked
        // 144 is read back as 144000. The settings file and the lists hold whole hertz.
        shell.rate().SetDefaultRate(60000);
    }

    QTemporaryDir dir;
    QString path;
    FakeDisplayDevice display;
    FakeProcessTable processes;
    MainWindow window;
    // Built from window, display and processes, so it must be declared after them; it is then also
    // destroyed before them. The display and the process table are fakes, but files and autostart
    // are the system's own, so the tests see real writes and real refusals.
    Shell shell{window, Platform{display, processes, nullptr, SystemFiles(), SystemAutostart()}, ShellSettings{}};
    // Refers into shell and is valid only as long as the fixture lives.
    RateController& rate = shell.rate();
};

}  // namespace

void DialogsTest::optionsShowsItsLayout() {
    OptionsFixture f;
    OptionsDialog dialog(f.shell);

    QCOMPARE(dialog.windowTitle(), QString("Options"));
    QCOMPARE(dialog.size(), QSize(176, 238));
    QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    QCOMPARE(dialog.DisplayLabel->text(), QString("Display:"));
    QVERIFY(!dialog.DisplayList->isEditable());
    QCOMPARE(dialog.DisplayList->geometry(), QRect(23, 39, 145, 21));
    QCOMPARE(dialog.RateLabel->text(), QString("Default Frequency:"));
    QCOMPARE(dialog.RateUnit->text(), QString("Hz"));
    QVERIFY(!dialog.RateList->isEditable());
    QCOMPARE(dialog.RateList->geometry().topLeft(), QPoint(23, 83));
    // "On battery:" sits directly below the default rate's row.
    QCOMPARE(dialog.BatteryLabel->text(), QString("On battery:"));
    QCOMPARE(dialog.BatteryUnit->text(), QString("Hz"));
    QVERIFY(!dialog.BatteryRateList->isEditable());
    QCOMPARE(dialog.BatteryRateList->geometry().topLeft(), QPoint(23, 127));
    QCOMPARE(dialog.OnlineCheckBox->text(), QString("Check online for new versions"));
    QCOMPARE(dialog.TrayCheckBox->text(), QString("Minimize to tray"));
    // The three boxes are stacked without gaps, each 17 high: 154, 171 and 188. The last ends at
    // 205, where the button bar starts, and 205 plus 33 gives the dialog's height of 238. A
    // further row would move everything below it.
    QCOMPARE(dialog.OnlineCheckBox->geometry(), QRect(8, 154, 168, 17));
    QCOMPARE(dialog.TrayCheckBox->geometry(), QRect(8, 171, 168, 17));
    QCOMPARE(dialog.StartWithDesktopBox->text(), QString("Start with the desktop"));
    QCOMPARE(dialog.StartWithDesktopBox->geometry(), QRect(8, 188, 168, 17));
    QCOMPARE(dialog.ButtonBar->geometry(), QRect(0, 205, 176, 33));
    QCOMPARE(dialog.OkButton->geometry(), QRect(51, 4, 75, 25));
    // The longer box text fits the dialog's width.
    QVERIFY(dialog.OnlineCheckBox->sizeHint().width() <= dialog.width());
}

void DialogsTest::optionsFreshFileShowsBothTickedAndWritesNothing() {
    OptionsFixture f;
    OptionsDialog dialog(f.shell);

    QStringList shown;
    QString selected;
    bool online = false;
    bool tray = false;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        shown = Items(d->RateList);
        selected = d->RateList->currentText();
        online = d->OnlineCheckBox->isChecked();
        tray = d->TrayCheckBox->isChecked();
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));

    QCOMPARE(shown, QStringList({"100", "144", "60"}));
    QCOMPARE(selected, QString("60"));
    // Neither key exists in a fresh file, so a missing key must read as ticked for both boxes.
    QVERIFY(online);
    QVERIFY(tray);
    // Filling a list or setting a box from code makes Qt emit change signals just as a user's pick
    // does. This check fails if the dialog takes its own set-up for a pick and stores it.
    QVERIFY2(!QFile::exists(f.path), "opening and closing the dialog must not write setup.cfg");
    QCOMPARE(f.rate.DefaultRate(), 60000);
}

void DialogsTest::optionsClickWritesAtOnce_data() {
    // The boxes are numbered, 1 for the online check and 2 for the tray, because no dialog exists
    // yet when the table is filled. The other box's key is there to prove that a click writes its
    // own key alone.
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("otherKey");
    QTest::addRow("Check online for new versions") << 1 << QString(OnlineCheckKey) << QString(TrayKey);
    QTest::addRow("Minimize to tray") << 2 << QString(TrayKey) << QString(OnlineCheckKey);
}

void DialogsTest::optionsClickWritesAtOnce() {
    QFETCH(int, box);
    QFETCH(QString, key);
    QFETCH(QString, otherKey);
    OptionsFixture f;
    OptionsDialog dialog(f.shell);
    // Kept in named strings so that the c_str() pointers used in the lambda stay valid.
    const std::string keyText = key.toStdString();
    const std::string otherText = otherKey.toStdString();

    std::string afterUntick;
    std::string otherAfterUntick;
    std::string afterTick;
    bool ticked = true;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        QCheckBox* target = box == 1 ? d->OnlineCheckBox : d->TrayCheckBox;
        ClickBox(target);
        ticked = target->isChecked();
        // Read while the dialog is still open. This separates a write made by the click from one
        // made when the dialog closes.
        afterUntick = Stored(f.path, keyText.c_str());
        otherAfterUntick = Stored(f.path, otherText.c_str());
        ClickBox(target);
        afterTick = Stored(f.path, keyText.c_str());
        d->close();
    });
    dialog.exec();

    QVERIFY(!ticked);
    QCOMPARE(afterUntick, std::string("0"));
    QCOMPARE(otherAfterUntick, std::string("<missing>"));
    QCOMPARE(afterTick, std::string("1"));
    // Closing through the frame keeps what the clicks wrote.
    QCOMPARE(Stored(f.path, keyText.c_str()), std::string("1"));
}

void DialogsTest::optionsToggledThroughAccessibilityWrites_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<QString>("file");        // the settings file; one in a missing directory refuses every write
    QTest::addColumn<QStringList>("stored");  // the stored value after each of two toggles
    QTest::addColumn<int>("reports");
    QTest::addColumn<bool>("checked");  // what the box shows at the end
    // Both boxes start ticked, so two toggles store "0" and then "1" and leave the box ticked,
    // with no report.
    QTest::addRow("Check online for new versions") << 1 << QString("setup.cfg") << QStringList({"0", "1"}) << 0 << true;
    QTest::addRow("Minimize to tray") << 2 << QString("setup.cfg") << QStringList({"0", "1"}) << 0 << true;
    // Each refused toggle is undone, so the second one starts from a ticked box again. That gives
    // two reports, no stored value either time and a ticked box at the end.
    QTest::addRow("a refused write: one report each, the box put back")
        << 1 << QString("missing/setup.cfg") << QStringList({"<missing>", "<missing>"}) << 2 << true;
}

void DialogsTest::optionsToggledThroughAccessibilityWrites() {
    QFETCH(int, box);
    QFETCH(QString, file);
    QFETCH(QStringList, stored);
    QFETCH(int, reports);
    QFETCH(bool, checked);
    OptionsFixture f(file);
    OptionsDialog dialog(f.shell);
    const char* key = box == 1 ? OnlineCheckKey : TrayKey;

    // Every report is answered and counted: a write done twice, or a loop, would show more.
    int shownReports = 0;
    // A repeating timer instead of WhenModal, which acts once and then goes away: the refused row
    // brings up two message boxes, and each must be answered for the test to go on.
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&shownReports] {
        if (auto* report = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++shownReports;
            report->button(QMessageBox::Ok)->click();
        }
    });
    answer.start(10);
    QStringList seen;
    bool shown = false;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        QCheckBox* target = box == 1 ? d->OnlineCheckBox : d->TrayCheckBox;
        for (int i = 0; i < 2; ++i) {
            ToggleAccessibly(target);
            // Read after each toggle, not just at the end, so that both writes are seen
            // separately.
            seen << QString::fromStdString(Stored(f.path, key));
        }
        shown = target->isChecked();
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    QCOMPARE(seen, stored);
    QCOMPARE(shownReports, reports);
    QCOMPARE(shown, checked);
}

// Runs the same dialog object twice, so the second opening must show what the first one left. The
// untouched tray box stays ticked without ever getting a key in the file.
void DialogsTest::optionsReopenedShowsBoxesAsLeft() {
    OptionsFixture f;
    OptionsDialog dialog(f.shell);

    WhenModal<OptionsDialog>([](OptionsDialog* d) {
        ClickBox(d->OnlineCheckBox);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    bool online = true;
    bool tray = false;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        online = d->OnlineCheckBox->isChecked();
        tray = d->TrayCheckBox->isChecked();
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    QVERIFY(!online);
    QVERIFY(tray);
    QCOMPARE(Stored(f.path, OnlineCheckKey), std::string("0"));
    QCOMPARE(Stored(f.path, TrayKey), std::string("<missing>"));
}

void DialogsTest::optionsPickedRateBecomesDefault() {
    OptionsFixture f;
    OptionsDialog dialog(f.shell);

    WhenModal<OptionsDialog>([](OptionsDialog* d) {
        // Up from 60, the last rate, picks 144.
        d->RateList->setFocus();
        // Moves from index 2 to index 1. The key changes the selection without opening the list,
        // and that alone must store the rate.
        QTest::keyClick(d->RateList, Qt::Key_Up);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    QCOMPARE(Stored(f.path, DefaultHzKey), std::string("144"));
    QCOMPARE(f.rate.DefaultRate(), 144000);
    QVERIFY2(Stored(f.path, OnlineCheckKey) == "<missing>", "picking a rate writes only defaultHZ");
}

void DialogsTest::optionsPickedDisplayRefillsTheRateList() {
    OptionsFixture f;
    DisplayOutput hdmi = FakeDisplayDevice::MakeOutput("id-hdmi", "HDMI-A-1");
    hdmi.MonitorName = "DELL U2720Q";
    hdmi.Modes = {ModeHz(2560, 1440, 50), ModeHz(2560, 1440, 75)};
    hdmi.Current = ModeHz(2560, 1440, 75);
    // Set before the dialog is built, since its list of displays is checked before exec().
    f.display.Others = {hdmi};
    OptionsDialog dialog(f.shell);
    // The entry "Primary" comes first, followed by every output under its own name, so the primary
    // output is listed twice: once by role and once as FAKE-1. A monitor's name is added in
    // brackets when the output has one.
    QCOMPARE(Items(dialog.DisplayList), QStringList({"Primary", "FAKE-1", "HDMI-A-1 (DELL U2720Q)"}));
    QCOMPARE(dialog.DisplayList->currentIndex(), 0);

    QStringList rates;
    QString rate;
    QStringList batteryRates;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        d->DisplayList->setFocus();
        QTest::keyClick(d->DisplayList, Qt::Key_End);
        // Read within the same action, right after the key: both rate lists must be refilled at
        // once, without reopening the dialog.
        rates = Items(d->RateList);
        rate = d->RateList->currentText();
        batteryRates = Items(d->BatteryRateList);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    QCOMPARE(rates, QStringList({"50", "75"}));
    // The default of 60 is not offered on this display, so its current rate of 75 is selected. As
    // the checks below show, picking the display also stores that rate and makes it the default.
    QCOMPARE(rate, QString("75"));
    QCOMPARE(dialog.DisplayList->currentText(), QString("HDMI-A-1 (DELL U2720Q)"));
    QCOMPARE(Stored(f.path, DisplayKey), std::string("HDMI-A-1"));
    QCOMPARE(Stored(f.path, DefaultHzKey), std::string("75"));
    QCOMPARE(f.rate.DefaultRate(), 75000);
    QCOMPARE(batteryRates, QStringList({"Off", "50", "75"}));
}

// The lists are the display's of now: an output plugged in after the dialog was built shows at the next opening,
// and one that goes while the dialog is open leaves its list at once.
void DialogsTest::optionsListsFollowTheDisplay() {
    OptionsFixture f;
    OptionsDialog dialog(f.shell);
    QCOMPARE(Items(dialog.DisplayList), QStringList({"Primary", "FAKE-1"}));

    // Changed after the dialog was built, so exec() has to read the outputs again for the new one
    // to show.
    f.display.Others = {FakeDisplayDevice::MakeOutput("id-hdmi", "HDMI-A-1")};
    QStringList opened;
    QStringList unplugged;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        opened = Items(d->DisplayList);
        f.display.Others.clear();
        d->FillLists();  // what the main window does on the display's news while the dialog is open
        unplugged = Items(d->DisplayList);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();
    QCOMPARE(opened, QStringList({"Primary", "FAKE-1", "HDMI-A-1"}));
    QCOMPARE(unplugged, QStringList({"Primary", "FAKE-1"}));
}

// The chosen monitor, plugged into another connector than the one stored, is shown selected at its new connector,
// not as a missing entry; a pick stores the output's name and the monitor on it.
void DialogsTest::optionsDisplayIdentityFollowsTheMonitor() {
    OptionsFixture f;
    f.display.Primary.Identity = "ACR:0601:77";
    DisplayOutput hdmi = FakeDisplayDevice::MakeOutput("id-hdmi", "HDMI-A-1");
    hdmi.MonitorName = "DELL U2720Q";
    hdmi.Identity = "DEL:A0B4:CN0ABC123";
    f.display.Others = {hdmi};
    // No output is called DP-2, but the identity matches the monitor on HDMI-A-1. The identity
    // must win over the name, which selects entry 2.
    f.rate.SetChosenOutput("DP-2", "DEL:A0B4:CN0ABC123");
    OptionsDialog dialog(f.shell);
    QCOMPARE(Items(dialog.DisplayList), QStringList({"Primary", "FAKE-1", "HDMI-A-1 (DELL U2720Q)"}));
    QCOMPARE(dialog.DisplayList->currentIndex(), 2);

    std::string pickedName;
    std::string pickedIdentity;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        d->DisplayList->setFocus();
        // Up from entry 2 reaches entry 1, FAKE-1. What it stored is read before End moves back to
        // the last entry and overwrites both keys.
        QTest::keyClick(d->DisplayList, Qt::Key_Up);
        pickedName = Stored(f.path, DisplayKey);
        pickedIdentity = Stored(f.path, DisplayIdentityKey);
        QTest::keyClick(d->DisplayList, Qt::Key_End);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    QCOMPARE(pickedName, std::string("FAKE-1"));
    QCOMPARE(pickedIdentity, std::string("ACR:0601:77"));
    QCOMPARE(dialog.DisplayList->currentText(), QString("HDMI-A-1 (DELL U2720Q)"));
    QCOMPARE(Stored(f.path, DisplayKey), std::string("HDMI-A-1"));
    QCOMPARE(Stored(f.path, DisplayIdentityKey), std::string("DEL:A0B4:CN0ABC123"));
    QCOMPARE(f.rate.ChosenIdentity(), std::string("DEL:A0B4:CN0ABC123"));
}

// The battery list shows Off for a file without batteryHZ; a rate picked there is stored at once and followed by
// the watcher, and Off stores 0.
void DialogsTest::optionsBatteryListStoresTheBatteryRate() {
    OptionsFixture f;
    OptionsDialog dialog(f.shell);

    QStringList shown;
    QString selected;
    std::string afterPick;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        shown = Items(d->BatteryRateList);
        selected = d->BatteryRateList->currentText();
        // Down from Off picks 100, the first rate.
        d->BatteryRateList->setFocus();
        // Off is entry 0, so Down reaches "100" and the later Up returns to Off. Going back stores
        // "0" and does not remove the key, so a file in which Off was picked differs from one
        // where the list was never used.
        QTest::keyClick(d->BatteryRateList, Qt::Key_Down);
        afterPick = Stored(f.path, BatteryHzKey);
        QTest::keyClick(d->BatteryRateList, Qt::Key_Up);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    QCOMPARE(shown, QStringList({"Off", "100", "144", "60"}));
    QCOMPARE(selected, QString("Off"));
    QCOMPARE(afterPick, std::string("100"));
    QCOMPARE(Stored(f.path, BatteryHzKey), std::string("0"));
    QCOMPARE(f.rate.BatteryRate(), 0);
    QVERIFY2(Stored(f.path, DefaultHzKey) == "<missing>", "the battery list writes only batteryHZ");
}

void DialogsTest::optionsRefusedWriteIsReportedAndUndone_data() {
    // Check boxes and rate lists are undone in different ways, so each gets a row: the box must be
    // ticked again, and the list must return to 60.
    QTest::addColumn<bool>("pickRate");
    QTest::addRow("check box click") << false;
    QTest::addRow("rate picked") << true;
}

void DialogsTest::optionsRefusedWriteIsReportedAndUndone() {
    QFETCH(bool, pickRate);
    // The settings file's directory does not exist, so every write is refused.
    OptionsFixture f("missing/setup.cfg");
    OptionsDialog dialog(f.shell);

    QString report;
    bool reported = false;
    bool boxChecked = false;
    QString selected;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        // Set before the click or key below, because that is what brings up the report. The outer
        // wait has already stopped its timer, so only this one is polling while the box is open.
        WhenModal<QMessageBox>(
            [&](QMessageBox* box) {
                report = box->windowTitle() + "|" + box->text();
                box->button(QMessageBox::Ok)->click();
            },
            &reported);
        if (pickRate) {
            d->RateList->setFocus();
            // Tries to move from 60 to 144. The refused write must put the list back to 60 and
            // leave the running default at 60000.
            QTest::keyClick(d->RateList, Qt::Key_Up);
        } else {
            ClickBox(d->OnlineCheckBox);
        }
        boxChecked = d->OnlineCheckBox->isChecked();
        selected = d->RateList->currentText();
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    QVERIFY(reported);
    // Only the start is compared, as what follows the path is not fixed by this test.
    QVERIFY2(report.startsWith("Vantrel|Unable to write to " + f.path + ". "), qPrintable(report));
    QVERIFY2(boxChecked, "a refused write leaves the box as the file holds it");
    QCOMPARE(selected, QString("60"));
    QCOMPARE(f.rate.DefaultRate(), 60000);
}

void DialogsTest::iconRendersAtTraySizes() {
    const QIcon icon(":/icons/vantrel.svg");
    QVERIFY(!icon.isNull());
    for (const int size : {16, 22}) {
        const QImage image = icon.pixmap(size, size).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        int opaque = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Counts a pixel as opaque when its alpha is above 128, so faint edge smoothing
                // does not add to the total.
                opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        // More than half of the pixels must be opaque: over 128 of 256 at size 16, and over 242 of
        // 484 at size 22. This catches an icon that loads but draws blank or nearly so.
        QVERIFY2(opaque > size * size / 2, qPrintable(QString("only %1 opaque pixels at %2").arg(opaque).arg(size)));
    }
}

void DialogsTest::optionsStartWithDesktopFollowsTheSystem() {
    OptionsFixture f;
    OptionsDialog dialog(f.shell);
    const QString entry = QString::fromStdString(AutostartLocation());
    // Checked before anything is written or removed. If the entry lay outside the temporary
    // directory, the test would stop here and leave the real one alone.
    QCOMPARE(entry, m_configHome.filePath("autostart/io.github.vantrel.vantrel.desktop"));

    // Off by default; a tick writes the entry for this program and nothing to setup.cfg.
    bool shown = true;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        shown = d->StartWithDesktopBox->isChecked();
        ClickBox(d->StartWithDesktopBox);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();
    QVERIFY2(!shown, "the box starts unticked while no entry exists");
    QFile written(entry);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The whole text is compared, so the entry must start this very test program, whose path
    // ExecutablePath() gives.
    QCOMPARE(written.readAll().toStdString(), AutostartEntryText(ExecutablePath()));
    written.close();
    QVERIFY2(!QFile::exists(f.path), "the box's state is not kept in setup.cfg");

    // Each opening reads the system again: the entry removed behind the dialog's back shows unticked.
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        shown = d->StartWithDesktopBox->isChecked();
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();
    QVERIFY(shown);
    // Removed between two openings of the same dialog object. A box that merely remembered its
    // last state would still show the tick.
    QVERIFY(QFile::remove(entry));
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        shown = d->StartWithDesktopBox->isChecked();
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();
    QVERIFY(!shown);

    // Written from outside, shown ticked; an untick removes it.
    WriteStartWithDesktop(true);
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        shown = d->StartWithDesktopBox->isChecked();
        ClickBox(d->StartWithDesktopBox);
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();
    QVERIFY(shown);
    // Unticking deletes the entry file itself. The system's own answer is checked as well, so the
    // file and ReadStartWithDesktop() must agree.
    QVERIFY(!QFile::exists(entry));
    QVERIFY(!ReadStartWithDesktop());
}

void DialogsTest::optionsStartWithDesktopRefusedIsReportedAndUndone() {
    // A file where the autostart directory belongs refuses the entry, even to root.
    QFile blocker(m_configHome.filePath("autostart"));
    // Opening for writing creates the empty file. Any path below it then fails with ENOTDIR, which
    // does not depend on permissions. init() clears the file away before the next test.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    OptionsFixture f;
    OptionsDialog dialog(f.shell);

    QString report;
    bool reported = false;
    // Starts as true because the box is expected to end unticked; a lambda that never ran would
    // then fail the last check.
    bool boxChecked = true;
    WhenModal<OptionsDialog>([&](OptionsDialog* d) {
        WhenModal<QMessageBox>(
            [&](QMessageBox* box) {
                report = box->windowTitle() + "|" + box->text();
                box->button(QMessageBox::Ok)->click();
            },
            &reported);
        ClickBox(d->StartWithDesktopBox);
        boxChecked = d->StartWithDesktopBox->isChecked();
        QTest::mouseClick(d->OkButton, Qt::LeftButton);
    });
    dialog.exec();

    QVERIFY(reported);
    // The reason is taken from the system's text for ENOTDIR instead of being spelled out, since
    // its wording depends on the C library and the locale.
    QCOMPARE(report, "Vantrel|Cannot create file \"" + QString::fromStdString(AutostartLocation()) + "\". " +
                         QString::fromStdString(std::generic_category().message(ENOTDIR)) + ".");
    QVERIFY2(!boxChecked, "a refused tick puts the box back to what the system holds");
}

// Creates a QApplication, which widgets need, before running the tests. The class with Q_OBJECT is
// defined in a .cpp file, so the generated .moc has to be included after it.
QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
