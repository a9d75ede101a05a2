// The update check through the main window, against a real HTTP server on 127.0.0.1: the request, the
// comparison with the program's version, the question and the download page.
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>
#include <string>

#include "app/BuildSettings.h"
#include "app/Platform.h"
#include "app/Shell.h"
#include "app/Version.h"
#include "platform/net/HttpTransport.h"
#include "platform/os/Autostart.h"
#include "platform/os/Files.h"
#include "tests/support/FakeDisplayDevice.h"
#include "tests/support/FakeProcessTable.h"
#include "tests/support/HttpServer.h"
#include "ui/qt/HttpGet.h"
#include "ui/qt/MainWindow.h"

using vantrel_test::HttpServer;

namespace {

// Each test sets a canned answer on a local HttpServer, has MakeForm build a hidden window whose
// version address leads there, and triggers the check with DelayedStart or the window's own timer.
// While the event loop runs, DialogAnswerer clicks a button of the modal question and
// BrowserRecorder catches the addresses opened. Settle waits until transfer and dialog are over,
// and then the assertions read what server, answerer and recorder noted. The settings and profile
// files beside the executable are shared by the tests, so init resets them before each one, and a
// test that needs other settings must write them before MakeForm.
const QByteArray kVersion(AppVersionText);
// The running version is joined in here while %1 stays open, so kQuestion.arg("v1.03") gives the
// whole expected text, compared exactly, line breaks included.
const QString kQuestion =
    QStringLiteral("New version of Vantrel was found.\r\nAvailable version: %1\r\nCurrent version: ") +
    QLatin1String(kVersion) + QStringLiteral("\r\n\r\nDo you want to download now?");

// Answers the first modal message box that opens with `button`, noting what it showed.
class DialogAnswerer : public QObject {
    Q_OBJECT

public:
    // Polling starts at construction, so create the answerer before the event loop can open the
    // question. The timer also fires in the loop that a modal dialog runs. `window` is not owned:
    // declare the answerer after the form, so that it is destroyed first.
    DialogAnswerer(QMessageBox::StandardButton button, const QWidget* window) : m_button(button), m_window(window) {
        connect(&m_poll, &QTimer::timeout, this, &DialogAnswerer::Poll);
        m_poll.start(20);
    }

    // Counts boxes, not polls. The fields below describe the last box answered and keep their
    // defaults while this is 0.
    int Shown = 0;
    QString Text;
    QString Title;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    Qt::TextFormat Format = Qt::AutoText;
    QMessageBox::StandardButtons Buttons;
    bool WindowVisible = false;

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The cast also gives null for a modal widget that is no message box. A box that is still
        // closing at the next poll is the one in m_answered and is not counted twice.
        if (box == nullptr || box == m_answered) {
            return;
        }
        // Everything is noted before the click, because the click closes the box and may let its
        // owner destroy it.
        m_answered = box;
        ++Shown;
        Text = box->text();
        Title = box->windowTitle();
        Icon = box->icon();
        Format = box->textFormat();
        Buttons = box->standardButtons();
        WindowVisible = m_window->isVisible();
        if (QAbstractButton* button = box->button(m_button)) {
            button->click();
        } else {
            // A box without the wanted button is dismissed, or it would stay open and Settle would
            // run into its time limit.
            box->reject();
        }
    }

    QTimer m_poll;
    QMessageBox::StandardButton m_button;
    const QWidget* m_window;
    // Becomes null when the box is deleted, so a later box at the same address still counts as
    // new.
    QPointer<QMessageBox> m_answered;
};

// Records the addresses the program hands to the desktop's browser.
class BrowserRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> Opened;

public slots:
    // setUrlHandler finds this slot by its name as a string, so renaming it breaks the recording
    // without a compile error.
    void Open(const QUrl& url) { Opened.append(url); }
};

std::unique_ptr<FakeDisplayDevice> Display60And144() {
    auto display = std::make_unique<FakeDisplayDevice>();
    display->Primary.Modes = {ModeHz(1920, 1080, 60), ModeHz(1920, 1080, 144)};
    display->Primary.Current = ModeHz(1920, 1080, 60);
    return display;
}

// The program's transport with a shorter deadline of the test's own, so that a server that hangs is given up
// soon: the request's other bounds, its headers and its address stay the program's.
class ShortDeadline : public HttpTransport {
public:
    explicit ShortDeadline(VersionRequest& transport) : m_transport(transport) {}
    // Read at each Start, so a test can change it after MakeForm as long as it does so before the
    // delayed step.
    int TimeoutMs = 3000;

    bool Start(const std::string& url, const HttpRequestHeaders& headers, const HttpLimits& limits) override {
        // The caller's limits are copied and only the total time is replaced.
        HttpLimits shorter = limits;
        shorter.totalMs = TimeoutMs;
        return m_transport.Start(url, headers, shorter);
    }
    std::optional<std::string> TakeAnswer() override { return m_transport.TakeAnswer(); }
    bool Running() const override { return m_transport.Running(); }

private:
    VersionRequest& m_transport;
};

// The main window and the application layer, built as the program builds them.
struct Program {
    // The parts live behind pointers because the shell and the transport keep references to them:
    // moving a Program out of MakeForm must not change their addresses. Members are destroyed from
    // last to first, so the window goes before the shell, and the wrapper before the request it
    // wraps.
    std::unique_ptr<FakeDisplayDevice> display = Display60And144();
    std::unique_ptr<FakeProcessTable> processes = std::make_unique<FakeProcessTable>();
    std::unique_ptr<VersionRequest> versions = std::make_unique<VersionRequest>();
    std::unique_ptr<ShortDeadline> transport = std::make_unique<ShortDeadline>(*versions);
    std::unique_ptr<Shell> shell;
    std::unique_ptr<MainWindow> window;

    // Lets a test write form->DelayedStart() for the window and form.transport for the parts.
    MainWindow* operator->() const { return window.get(); }
    MainWindow& operator*() const { return *window; }
    MainWindow* get() const { return window.get(); }
};

// Returns the form's own version address with the host and port of `server`: the path and query stay the
// program's.
QString OnServer(const QString& url, const HttpServer& server) {
    QUrl redirected(url);
    // The scheme is set as well, since the test server speaks plain HTTP whatever the program's
    // own address uses.
    redirected.setScheme(QStringLiteral("http"));
    redirected.setHost(QStringLiteral("127.0.0.1"));
    redirected.setPort(server.Port());
    return redirected.toString();
}

}  // namespace

class MainWindowUpdateCheckTest : public QObject {
    Q_OBJECT

private:
    // Folder and name are joined without a separator, so ExecutableDirectory() has to end in one.
    QString m_settings = QString::fromStdString(ExecutableDirectory()) + QStringLiteral("setup.cfg");
    QString m_profiles = QString::fromStdString(ExecutableDirectory()) + QStringLiteral("profiles.prof");
    BrowserRecorder m_browser;

    void WriteSettings(const QByteArray& text) {
        QFile file(m_settings);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // Builds the main window as the program does (never shown: it starts out in the tray), pointed at
    // `server`.
    static Program MakeForm(const HttpServer& server, bool keepTimer2 = false) {
        ShellSettings settings = BuildShellSettings();
        // The port is read here, so the server must already be listening when MakeForm is called.
        settings.UpdateUrl = OnServer(QString::fromStdString(settings.UpdateUrl), server).toStdString();
        Program form;
        form.window = std::make_unique<MainWindow>();
        form.shell = std::make_unique<Shell>(*form.window,
                                             Platform{*form.display, *form.processes, nullptr, SystemFiles(),
                                                      SystemAutostart(), nullptr, form.transport.get()},
                                             settings);
        // The window gets the same VersionRequest that the shell reaches through ShortDeadline, so
        // both work on one transfer.
        form->Start(*form.shell, nullptr, form.versions.get());
        if (!keepTimer2) {
            form->DelayedStartTimer->stop();  // the tests run the delayed step themselves
        }
        return form;
    }

    // Runs the event loop until the transfer has ended and no dialog is open, then a little longer so that a
    // late dialog or a second request would show.
    static void Settle(MainWindow& form) {
        // Busy() is also false before a transfer has begun, so tests that expect a request first
        // wait for it at the server. The 15 s leave ample room for the 3 s deadline.
        QVERIFY(QTest::qWaitFor(
            [&] { return !form.VersionCheck->Busy() && QApplication::activeModalWidget() == nullptr; }, 15000));
        QTest::qWait(500);
    }

private slots:
    void initTestCase() {
        // A proxy set in the environment could otherwise take the request away from the local
        // server.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(name);
        }
        // Both schemes go to the recorder, so no test starts a real browser.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "Open");
    }

    void init() {
        QFile::remove(m_profiles);
        // online_check is left out on purpose: the check runs without it, as most tests here need.
        WriteSettings("[settings]\ndefaultHZ=60\ntray=0\n");
        m_browser.Opened.clear();
    }

    void cleanupTestCase() {
        QFile::remove(m_settings);
        QFile::remove(m_profiles);
        // The handlers point at m_browser, which goes away with this object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void answerDecidesTheQuestion_data() {
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("asks");
        QTest::addColumn<QByteArray>("shown");  // the available version the question names
        const QByteArray markup("<b>v1.03</b><img src=\"file:///etc/passwd\">");
        // Differs from the program's version in its first character only, to show that the
        // comparison is exact.
        const QByteArray otherCase = "V" + kVersion.mid(1);
        QTest::newRow("our own version: nothing happens") << false << 200 << kVersion << false << QByteArray();
        QTest::newRow("a newer version asks") << false << 200 << QByteArray("v1.03") << true << QByteArray("v1.03");
        // The raw body is compared, line break included, while the question shows the cleaned
        // text. So it names the very version that is already running.
        QTest::newRow("a line break makes it different") << false << 200 << kVersion + "\n" << true << kVersion;
        QTest::newRow("case counts") << false << 200 << otherCase << true << otherCase;
        QTest::newRow("a 404 with a version still asks")
            << false << 404 << QByteArray("v1.03") << true << QByteArray("v1.03");
        QTest::newRow("markup in the answer is shown as text") << false << 200 << markup << true << markup;
        // The first line has 154 characters: 150 x, the escape character and "[2J". It is cut to
        // 100 x plus "...", and "more" is on the second line and never shown.
        QTest::newRow("only the first line, cleaned and cut, is shown")
            << false << 200 << QByteArray(150, 'x') + "\x1b[2J\nmore" << true << QByteArray(100, 'x') + "...";
        QTest::newRow("an empty body: nothing") << false << 200 << QByteArray() << false << QByteArray();
        QTest::newRow("a refused connection: nothing") << true << 200 << QByteArray("v1.03") << false << QByteArray();
    }

    void answerDecidesTheQuestion() {
        QFETCH(bool, refuse);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, asks);
        QFETCH(QByteArray, shown);

        HttpServer server;
        QVERIFY(server.Listen(refuse ? vantrel_test::RefusingPort() : 0));
        server.Default.status = status;
        server.Default.body = body;
        auto form = MakeForm(server);
        if (refuse) {
            // Closed only now, because MakeForm needed the port. From here on a connection to it
            // is refused.
            server.Close();
        }
        QVERIFY(!form->isVisible());

        DialogAnswerer answerer(QMessageBox::No, form.get());
        form->DelayedStart();
        // A refused connection leaves no request to wait for, so that row goes straight on to
        // Settle.
        QVERIFY(QTest::qWaitFor([&] { return refuse || server.Requests().size() == 1; }, 10000));
        Settle(*form);

        QCOMPARE(server.Requests().size(), refuse ? 0 : 1);
        QCOMPARE(answerer.Shown, asks ? 1 : 0);
        // The window starts hidden and only the question brings it up, so its visibility must
        // match `asks`.
        QCOMPARE(form->isVisible(), asks);
        if (asks) {
            QCOMPARE(answerer.Text, kQuestion.arg(QString::fromLatin1(shown)));
            QCOMPARE(answerer.Title, QStringLiteral("Vantrel"));
            QCOMPARE(answerer.Icon, QMessageBox::Information);
            QCOMPARE(answerer.Format, Qt::PlainText);
            QCOMPARE(answerer.Buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            QVERIFY2(answerer.WindowVisible, "the window is shown before the question");
        }
        QVERIFY(m_browser.Opened.isEmpty());
    }

    void requestOfTheDelayedStep() {
        HttpServer server;
        QVERIFY(server.Listen());
        // The program's own version opens no dialog, so this test needs no answerer.
        server.Default.body = kVersion;
        auto form = MakeForm(server);
        form->DelayedStart();
        QVERIFY(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 10000));
        Settle(*form);

        QCOMPARE(server.Requests().size(), 1);
        const HttpServer::Request& request = server.Requests().at(0);
        QCOMPARE(request.requestLine, QByteArray("GET /info/ver.php?id=14 HTTP/1.0"));
        QCOMPARE(request.Header("User-Agent"), QByteArray("Vantrel"));
        QCOMPARE(request.Header("Accept"), QByteArray("*/*"));
        QVERIFY(!request.HasHeader("Authorization"));
        QVERIFY(!request.HasHeader("Cookie"));
    }

    void onlyYesOpensTheDownloadPage_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("opens");
        QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
        QTest::newRow("No") << int(QMessageBox::No) << false;
        QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false;
    }

    void onlyYesOpensTheDownloadPage() {
        QFETCH(int, button);
        QFETCH(bool, opens);
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default.body = "v1.03";
        auto form = MakeForm(server);

        DialogAnswerer answerer(QMessageBox::StandardButton(button), form.get());
        form->DelayedStart();
        // Shown is raised before the button is clicked, so the answer has not taken effect yet
        // when this wait ends. Settle gives it time to.
        QVERIFY(QTest::qWaitFor([&] { return answerer.Shown == 1; }, 10000));
        Settle(*form);

        QCOMPARE(m_browser.Opened.size(), opens ? 1 : 0);
        if (opens) {
            QCOMPARE(m_browser.Opened.at(0), QUrl(QStringLiteral(VANTREL_DOWNLOAD_URL)));
        }
    }

    void onlineCheckOffSendsNothing() {
        WriteSettings("[settings]\ndefaultHZ=60\ntray=0\nonline_check=0\n");
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default.body = "v1.03";
        auto form = MakeForm(server);
        form->DelayedStart();
        // There is no event to wait for when nothing should happen, so a fixed time has to pass.
        QTest::qWait(1500);
        QCOMPARE(server.Requests().size(), 0);
        QVERIFY(!form->VersionCheck->Busy());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void delayedStepRunsOnceAboutASecondAfterStart() {
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default.body = kVersion;
        QElapsedTimer clock;
        // Started before MakeForm, because the delay begins inside it, when the window is started.
        clock.start();
        auto form = MakeForm(server, true);

        QVERIFY(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 10000));
        const qint64 elapsed = clock.elapsed();
        // The range is wide around one second, to allow for timer tolerance and a slow machine.
        QVERIFY2(elapsed >= 800 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        // Long enough for a repeating timer of about a second to fire again and send a second
        // request.
        QTest::qWait(2500);
        QCOMPARE(server.Requests().size(), 1);
        QVERIFY(!form->DelayedStartTimer->isActive());
    }

    void hangingServerEndsSilently() {
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default.hang = true;
        auto form = MakeForm(server);
        form.transport->TimeoutMs = 500;
        DialogAnswerer answerer(QMessageBox::No, form.get());
        form->DelayedStart();
        QVERIFY(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 10000));
        // The request has arrived but gets no answer, so the transfer stays busy until the 500 ms
        // are over.
        QVERIFY(form->VersionCheck->Busy());
        Settle(*form);
        QCOMPARE(answerer.Shown, 0);
        QVERIFY(!form->isVisible());
        // Still one request: giving up does not lead to another try.
        QCOMPARE(server.Requests().size(), 1);
    }
};

// Creates the QApplication that the windows need. The .moc include below is required because the
// Q_OBJECT classes are defined in this source file.
QTEST_MAIN(MainWindowUpdateCheckTest)
#include "MainWindowUpdateCheckTest.moc"
