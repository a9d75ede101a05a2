// Holds the Qt windows to the forms they are built from: each window's client area at least the form's (and
// the form's exactly when its texts fit the form's places), every control inside its parent, no two controls
// of one parent overlapping, and every text fitting its control in the font the control really uses. Run once
// with the system's fonts and once with a fontconfig set-up that offers DejaVu Sans only
// (VANTREL_EXPECT_FAMILY names the face the run must end up with).
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/Platform.h"
#include "app/Shell.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "settings/IniFile.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakeProcessTable.h"
#include "ui/forms/Forms.h"
#include "ui/qt/FrequencyDialog.h"
#include "ui/qt/InputQuery.h"
#include "ui/qt/MainWindow.h"
#include "ui/qt/OptionsDialog.h"

namespace {

using Widgets = std::map<std::string, QWidget*, std::less<>>;

// The control's text as the test measures it: the font the widget really uses, and the kind's room around it.
Extent NeedInItsFont(const ControlForm& control, const QWidget& widget) {
    const QFontMetricsF metrics(widget.font());
    return TextNeed(control, [&metrics](std::string_view text) {
        return Extent{metrics.horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size()))),
                      metrics.height()};
    });
}

QString Name(std::string_view name) {
    return QString::fromUtf8(name.data(), qsizetype(name.size()));
}

// Checks one window built from `form`: `widgets` are its controls by designer name; its client area is
// `window` below its first `top` pixels (the main window's menu bar).
void CheckWindow(const WindowForm& form, QWidget& window, const Widgets& widgets, int top = 0) {
    const QSize client(window.width(), window.height() - top);
    // A control's place in its parent: the client area or the control the form puts it on.
    const auto placeOf = [&](const ControlForm& control) {
        QWidget* widget = widgets.at(std::string(control.Name));
        if (control.Parent.empty()) {
            return QRect(widget->mapTo(&window, QPoint(0, 0)) - QPoint(0, top), widget->size());
        }
        return QRect(widget->mapTo(widgets.at(std::string(control.Parent)), QPoint(0, 0)), widget->size());
    };
    const QString windowName = Name(form.Name);
    bool textsFitTheForm = true;
    for (const ControlForm& control : form.Controls) {
        const auto found = widgets.find(control.Name);
        QVERIFY2(found != widgets.end(), qPrintable(windowName + ": no widget for " + Name(control.Name)));
        QWidget* widget = found->second;
        const QString what = windowName + "." + Name(control.Name);

        // Inside its parent: the window's client area or the control it sits on.
        const QRect place = placeOf(control);
        const QSize parentSize = control.Parent.empty() ? client : widgets.at(std::string(control.Parent))->size();
        QVERIFY2(place.left() >= 0 && place.top() >= 0 && place.right() < parentSize.width() &&
                     place.bottom() < parentSize.height(),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 leaves its parent of %6x%7")
                                .arg(what)
                                .arg(place.left())
                                .arg(place.top())
                                .arg(place.width())
                                .arg(place.height())
                                .arg(parentSize.width())
                                .arg(parentSize.height())));

        // Its text fits in the font it really uses.
        const Extent need = NeedInItsFont(control, *widget);
        QVERIFY2(need.Width <= place.width() && need.Height <= place.height(),
                 qPrintable(QStringLiteral("%1 \"%2\" needs %3x%4 in %5, has %6x%7")
                                .arg(what, Name(control.Text))
                                .arg(need.Width)
                                .arg(need.Height)
                                .arg(QFontInfo(widget->font()).family())
                                .arg(place.width())
                                .arg(place.height())));
        textsFitTheForm = textsFitTheForm && need.Width <= control.Place.Width && need.Height <= control.Place.Height;

        // No control of the same parent overlaps it.
        for (const ControlForm& other : form.Controls) {
            if (&other == &control || other.Parent != control.Parent) {
                continue;
            }
            QVERIFY2(!place.intersects(placeOf(other)), qPrintable(what + " overlaps " + Name(other.Name)));
        }
    }
    QVERIFY2(client.width() >= form.ClientWidth && client.height() >= form.ClientHeight,
             qPrintable(QStringLiteral("%1 is %2x%3, less than its form")
                            .arg(windowName)
                            .arg(client.width())
                            .arg(client.height())));
    if (textsFitTheForm) {
        QCOMPARE(client, QSize(form.ClientWidth, form.ClientHeight));
    }
}

// Every control of the window uses one face, the one the run expects when it names one.
void CheckFace(const Widgets& widgets) {
    const QString expected = qEnvironmentVariable("VANTREL_EXPECT_FAMILY");
    QString face;
    for (const auto& [name, widget] : widgets) {
        const QString family = QFontInfo(widget->font()).family();
        if (face.isEmpty()) {
            face = family;
        }
        QVERIFY2(family == face, qPrintable(QString::fromStdString(name) + " uses " + family + ", not " + face));
    }
    if (!expected.isEmpty()) {
        QCOMPARE(face, expected);
    }
}

void SetUpDisplay(FakeDisplayDevice& display) {
    display.Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 144)};
    display.Primary.Current = ModeHz(1920, 1080, 60);
}

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT

private slots:
    void mainWindow() {
        MainWindow form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const Widgets widgets = {
            {"Panel1", form.CommandBar},
            {"sBitBtn1", form.AddButton},
            {"sBitBtn2", form.RemoveButton},
            {"ListBox1", form.ProfileList},
            {"GroupBox1", form.LogGroup},
            {"Memo1", form.Log},
            {"StatusBar1", form.StatusBar},
            {"StatusBar1.Panels[0]", form.StatusCaption},
            {"StatusBar1.Panels[1]", form.ProfilePanel},
        };
        // The client area is what lies below the menu bar; the controls' places are taken in it.
        CheckWindow(MainWindowForm, form, widgets, form.MenuBar->height());
        CheckFace(widgets);
        QCOMPARE(QFontInfo(form.TrayMenu->font()).family(), QFontInfo(form.font()).family());
    }

    // The message boxes the main window shows (About, questions, the error report) use the windows' face too.
    void messageBoxesUseTheProgramFont() {
        MainWindow form;
        const QString face = QFontInfo(form.font()).family();
        const std::function<void()> shows[] = {
            [&form] { form.ShowMessage("Vantrel", "Vantrel v1.02"); },
            [&form] { form.Ask(QuestionKind::Confirmation, "Confirm", "Delete selected profile?"); },
            [&form] { form.ShowErrorReport("List index out of bounds (-1)"); },
        };
        for (const auto& show : shows) {
            QStringList families;
            QTimer poll;
            connect(&poll, &QTimer::timeout, [&families] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    for (const QLabel* label : box->findChildren<QLabel*>()) {
                        if (!label->text().isEmpty()) {
                            families << QFontInfo(label->font()).family();
                        }
                    }
                    box->done(0);
                }
            });
            poll.start(20);
            show();
            QVERIFY(!families.isEmpty());
            for (const QString& family : families) {
                QCOMPARE(family, face);
            }
        }
    }

    void frequencyDialog() {
        FrequencyDialog dialog({"60", "144"}, 0);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const Widgets widgets = {{"sLabel1", dialog.RateLabel}, {"sComboBox1", dialog.RateList},
                                 {"sLabel2", dialog.RateUnit},  {"sPanel1", dialog.ButtonBar},
                                 {"sBitBtn2", dialog.OkButton}, {"sBitBtn1", dialog.CancelButton}};
        CheckWindow(FrequencyDialogForm, dialog, widgets);
        CheckFace(widgets);
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        // It opens with the keyboard on the rate list, so the arrow keys choose at once.
        QCOMPARE(dialog.focusWidget(), static_cast<QWidget*>(dialog.RateList));
    }

    void optionsDialog() {
        FakeDisplayDevice display;
        SetUpDisplay(display);
        FakeProcessTable processes;
        MainWindow window;
        Shell shell{window, Platform{display, processes, nullptr, SystemFiles(), SystemAutostart()}, ShellSettings{}};
        QTemporaryDir dir;
        shell.SettingsFile = std::make_unique<TIniFile>(dir.filePath(QStringLiteral("setup.cfg")).toStdString());
        OptionsDialog dialog(shell);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const Widgets widgets = {{"sDisplayLabel", dialog.DisplayLabel},
                                 {"sDisplayList", dialog.DisplayList},
                                 {"sLabel1", dialog.RateLabel},
                                 {"sComboBox1", dialog.RateList},
                                 {"sLabel2", dialog.RateUnit},
                                 {"sLabel3", dialog.BatteryLabel},
                                 {"sComboBox2", dialog.BatteryRateList},
                                 {"sLabel4", dialog.BatteryUnit},
                                 {"sCheckBox1", dialog.OnlineCheckBox},
                                 {"sCheckBox2", dialog.TrayCheckBox},
                                 {"sCheckBox3", dialog.StartWithDesktopBox},
                                 {"sPanel1", dialog.ButtonBar},
                                 {"sBitBtn2", dialog.OkButton}};
        CheckWindow(OptionsDialogForm, dialog, widgets);
        CheckFace(widgets);
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    }

    void inputBox() {
        InputBox box(QStringLiteral("Executable to watch"), QStringLiteral("exe:"), QStringLiteral("notepad.exe"));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const Widgets widgets = {
            {"Prompt", box.Prompt}, {"Edit", box.Edit}, {"OKButton", box.OKButton}, {"CancelButton", box.CancelButton}};
        CheckWindow(InputQueryForm, box, widgets);
        CheckFace(widgets);
    }
};

QTEST_MAIN(LayoutTest)
#include "LayoutTest.moc"
