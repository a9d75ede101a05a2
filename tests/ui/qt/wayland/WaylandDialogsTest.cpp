// The Qt program on a real Wayland compositor (mutter): it starts without a word on standard error, and its
// fixed-size dialogs offer a close button only: their own title bar, no frame that could minimise or maximise.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

#include "ui/qt/FrequencyDialog.h"
#include "ui/qt/InputQuery.h"
#include "ui/qt/WindowSetUp.h"

// One test shows each fixed-size dialog inside this process, checks its window flags and title
// bar, and closes it with the frame's own button. The other runs a copy of the real program as a
// child process with its own settings file and expects it to keep running and to leave standard
// error empty. Both need a Wayland session, which initTestCase checks first: if that fails, QtTest
// skips the rest.
class WaylandDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("wayland")); }

    void fixedDialogsOfferOnlyTheirClose_data() {
        QTest::addColumn<int>("which");
        QTest::addRow("frequency dialog") << 0;
        QTest::addRow("input box") << 1;
    }

    void fixedDialogsOfferOnlyTheirClose() {
        QFETCH(int, which);
        std::unique_ptr<QDialog> dialog;
        if (which == 0) {
            dialog = std::make_unique<FrequencyDialog>(std::vector<std::string>{"60", "144"}, 1);
        } else {
            dialog = std::make_unique<InputBox>(QStringLiteral("Executable to watch"), QStringLiteral("exe:"),
                                                QStringLiteral("notepad.exe"));
        }
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));

        const Qt::WindowFlags flags = dialog->windowFlags();
        QVERIFY(flags.testFlag(Qt::FramelessWindowHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QVERIFY(HasOwnTitleBar(*dialog));
        // The frame's only button is close, which takes the close box's path: no answer.
        auto* close = dialog->findChild<QToolButton*>(QStringLiteral("CloseButton"));
        QVERIFY(close != nullptr);
        close->click();
        // Retries for a while, since the dialog may be hidden only after the event loop has run.
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        // The cast gives null for the input box, which has no Choice() to check.
        if (auto* form2 = dynamic_cast<FrequencyDialog*>(dialog.get())) {
            QVERIFY(!form2->Choice().has_value());
        }
    }

    void programStartsWithoutWarnings() {
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("vantrel"));
        // The program runs from a copy in a temporary folder, so that it finds the setup.cfg
        // written next to it. online_check=0 in there keeps the run off the network.
        QVERIFY(QFile::copy(QStringLiteral(VANTREL_PROGRAM), exe));
        QFile setup(dir.filePath(QStringLiteral("setup.cfg")));
        QVERIFY(setup.open(QIODevice::WriteOnly));
        setup.write("[settings]\r\nonline_check=0\r\ntray=0\r\n");
        setup.close();

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        program.setProcessEnvironment(env);
        program.start(exe, {});
        QVERIFY(program.waitForStarted());
        // Gives late start-up messages time to appear, and a program that crashes early time to
        // end before its state is checked.
        QTest::qWait(3000);
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();  // ends it as Exit does
        QVERIFY(program.waitForFinished(10000));
        // Read only after the process has ended, so warnings printed while it shuts down count
        // too. A failure shows the text itself.
        const QByteArray errors = program.readAllStandardError();
        QVERIFY2(errors.isEmpty(), errors.constData());
    }
};

QTEST_MAIN(WaylandDialogsTest)
#include "WaylandDialogsTest.moc"
