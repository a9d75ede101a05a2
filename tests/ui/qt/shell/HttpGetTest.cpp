// The version request against a real HTTP server on 127.0.0.1.
#include "app/Version.h"
#include "tests/support/HttpServer.h"
#include "ui/qt/HttpGet.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using vantrel_test::HttpServer;

Q_DECLARE_METATYPE(HttpServer::Response)

namespace {

constexpr char kPath[] = "/info/ver.php?id=14";

// Waits until the transfer has ended one way or the other and then a little longer, so that a second
// signal or a retry would show.
void WaitForEnd(const VersionRequest& get, const QSignalSpy& done, const QSignalSpy& error) {
    QVERIFY(QTest::qWaitFor([&] { return done.count() + error.count() > 0; }, 10000));
    QVERIFY(!get.Busy());
    QTest::qWait(200);
}

// Returns this process's peak resident set size in KiB (VmHWM), or -1 when it cannot be read.
qint64 PeakRssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current resident size.
bool ResetPeakRss() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Notes the longest time between two ticks of a 10 ms timer: how long the event loop was held up.
class LoopWatch {
public:
    LoopWatch() {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = qMax(m_longest, m_clock.restart()); });
        m_clock.start();
        m_timer.start();
    }
    qint64 LongestGapMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

}  // namespace

class HttpGetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The tests talk to 127.0.0.1 directly; a proxy of the machine must not stand between.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            qunsetenv(name);
        }
    }

    void resultFollowsBody_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("the current version text") << 200 << QByteArray(AppVersionText) << true;
        QTest::newRow("a line break is part of the text") << 200 << QByteArray(AppVersionText) + "\r\n" << true;
        QTest::newRow("a newer version") << 200 << QByteArray("v1.03") << true;
        QTest::newRow("a 404 with a body still counts") << 404 << QByteArray("v1.03") << true;
        QTest::newRow("a 500 with a body still counts") << 500 << QByteArray("oops") << true;
        QTest::newRow("a 401 is not answered with credentials") << 401 << QByteArray("denied") << true;
        QTest::newRow("an empty body is a failure") << 200 << QByteArray() << false;
        QTest::newRow("no content is a failure") << 204 << QByteArray() << false;
        QTest::newRow("a 404 without a body is a failure") << 404 << QByteArray() << false;
        QTest::newRow("bytes beyond 8 bits arrive unchanged") << 200 << QByteArray("v1.03 \xe9\xff\x00z", 10) << true;
    }

    void resultFollowsBody() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, delivered);

        HttpServer server;
        QVERIFY(server.Listen());
        server.Default.status = status;
        server.Default.body = body;
        if (status == 401) {
            server.Default.headers = {{"WWW-Authenticate", "Basic realm=\"vantrel\""}};
        }

        VersionRequest get;
        get.URL = server.Url(kPath);
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        QVERIFY(get.Busy());
        WaitForEnd(get, done, error);

        QCOMPARE(server.Requests().size(), 1);
        QCOMPARE(done.count() + error.count(), 1);
        QCOMPARE(done.count(), delivered ? 1 : 0);
        if (delivered) {
            QCOMPARE(done.at(0).at(0).toByteArray(), body);
        }
        QVERIFY(!server.Requests().at(0).HasHeader("Authorization"));
    }

    void bodyUpToTheLimitArrives_data() {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("64 KiB exactly") << qsizetype(64 * 1024) << true;
        QTest::newRow("one byte more") << qsizetype(64 * 1024 + 1) << false;
    }

    void bodyUpToTheLimitArrives() {
        QFETCH(qsizetype, size);
        QFETCH(bool, delivered);
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default.body = QByteArray(size, 'v');

        VersionRequest get;
        get.URL = server.Url(kPath);
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        WaitForEnd(get, done, error);
        QCOMPARE(done.count(), delivered ? 1 : 0);
        QCOMPARE(error.count(), delivered ? 0 : 1);
        if (delivered) {
            QCOMPARE(done.at(0).at(0).toByteArray(), server.Default.body);
        }
    }

    // Answers that would hold the program's memory, a core or the request itself: each ends the transfer
    // soon, once, without a result, reading little of what the server offers, while the event loop runs on.
    void hostileAnswerEndsWithoutResult_data() {
        QTest::addColumn<HttpServer::Response>("response");
        QTest::addColumn<int>("limitMs");  // the request's deadline in this case
        QTest::addColumn<int>("headMs");   // the time its head may take
        QTest::addColumn<int>(
            "endsMs");  // it ends before this: soon after a size limit is passed, else at a time limit

        HttpServer::Response declared;
        declared.streamBytes = qint64(2) << 30;
        QTest::newRow("2 GiB announced") << declared << 30000 << 10000 << 3000;

        HttpServer::Response undeclared;
        undeclared.streamBytes = qint64(200) << 20;
        undeclared.declareLength = false;
        QTest::newRow("200 MiB to the end of the connection") << undeclared << 30000 << 10000 << 3000;

        HttpServer::Response compressed;
        compressed.body = qCompress(QByteArray(8 << 20, 'v'), 9).mid(4);  // a zlib stream, as "deflate" is
        compressed.headers = {{"Content-Encoding", "deflate"}};
        QTest::newRow("8 MiB packed into a few KiB") << compressed << 30000 << 10000 << 3000;

        HttpServer::Response trickle;
        trickle.body = QByteArray(1000, 'v');
        trickle.trickleMs = 20;
        QTest::newRow("one byte every 20 ms") << trickle << 1500 << 10000 << 2500;

        HttpServer::Response header;
        header.endlessHeader = true;
        QTest::newRow("a header line without end") << header << 30000 << 10000 << 3000;

        HttpServer::Response lines;
        lines.endlessHeaderLines = true;
        QTest::newRow("header lines without end") << lines << 30000 << 10000 << 3000;

        HttpServer::Response extensions;
        extensions.endlessChunks = true;
        extensions.chunkExtensions = true;
        QTest::newRow("one-byte chunks with 1,000-byte extensions") << extensions << 30000 << 10000 << 3000;

        HttpServer::Response slowHeader;
        slowHeader.endlessHeader = true;
        slowHeader.trickleMs = 20;
        QTest::newRow("a header line growing by a byte every 20 ms") << slowHeader << 30000 << 1500 << 2500;
    }

    void hostileAnswerEndsWithoutResult() {
        QFETCH(HttpServer::Response, response);
        QFETCH(int, limitMs);
        QFETCH(int, headMs);
        QFETCH(int, endsMs);
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default = response;

        VersionRequest get;
        get.URL = server.Url(kPath);
        get.TimeoutMs = limitMs;
        get.HeadTimeoutMs = headMs;
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        QVERIFY(ResetPeakRss());
        const qint64 peakBefore = PeakRssKiB();
        QElapsedTimer clock;
        clock.start();
        LoopWatch loop;
        get.GetString();
        QVERIFY(QTest::qWaitFor([&] { return done.count() + error.count() > 0; }, limitMs + 5000));
        const qint64 took = clock.elapsed();
        QTest::qWait(200);

        QCOMPARE(done.count(), 0);
        QCOMPARE(error.count(), 1);
        QVERIFY(!get.Busy());
        QVERIFY2(took < endsMs, qPrintable(QString::number(took)));
        QVERIFY2(server.BytesSent() < (qint64(32) << 20), qPrintable(QString::number(server.BytesSent())));
        const qint64 grewKiB = PeakRssKiB() - peakBefore;
        QVERIFY2(grewKiB < 24 * 1024, qPrintable(QString::number(grewKiB)));
        QVERIFY2(loop.LongestGapMs() < 1000, qPrintable(QString::number(loop.LongestGapMs())));
        // The request itself has ended, not only its reply: the connection is closed, and nothing more is read.
        QVERIFY2(QTest::qWaitFor([&] { return server.OpenConnections() == 0; }, 2000),
                 qPrintable(QString::number(server.OpenConnections())));
        QCOMPARE(server.Requests().size(), 1);
    }

    // Hostile answers that were once taken or asked for again: each gives no answer, and a check asks the server
    // no more often than the redirect bound shared with the Windows program lets it.
    // NOTE: Qt Network sends a request again by itself when a connection ends before or right after an answer
    // (up to three times); within the bound that can still show as more than one request per step.
    void faultyAnswerGivesNoAnswerAndIsAskedOnce_data() {
        QTest::addColumn<HttpServer::Response>("response");
        QTest::addColumn<int>("requests");  // at most

        HttpServer::Response injected;
        injected.status = 302;
        injected.headers = {{"Location", "/x\rX-Injected: 1"}};
        QTest::newRow("a Location with a carriage return and a header line after it") << injected << 1;

        HttpServer::Response loop;
        loop.status = 302;
        loop.headers = {{"Location", kPath}};
        // NOTE: Qt Network may send a hop again on a new connection without telling (seen under the sanitizers),
        // so each of the 1 + redirects hops may reach the server twice; before the bound it was 51 requests.
        QTest::newRow("a redirect to itself") << loop << 2 * (1 + HttpLimits{}.redirects);
    }

    void faultyAnswerGivesNoAnswerAndIsAskedOnce() {
        QFETCH(HttpServer::Response, response);
        QFETCH(int, requests);
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default = response;

        VersionRequest get;
        get.URL = server.Url(kPath);
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        WaitForEnd(get, done, error);
        QTest::qWait(500);  // a request sent again would arrive meanwhile
        QCOMPARE(done.count(), 0);
        QCOMPARE(error.count(), 1);
        QVERIFY2(!server.Requests().isEmpty() && server.Requests().size() <= requests,
                 qPrintable(QString::number(server.Requests().size())));
        for (const HttpServer::Request& request : server.Requests()) {
            QVERIFY2(!request.HasHeader("X-Injected"), request.requestLine.constData());
        }
    }

    void requestAsTheServerSeesIt() {
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default.body = AppVersionText;

        VersionRequest get;
        // Credentials in the address are never sent.
        get.URL = QStringLiteral("http://someone:secret@127.0.0.1:%1%2").arg(server.Port()).arg(kPath);
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        WaitForEnd(get, done, error);

        QCOMPARE(server.Requests().size(), 1);
        const HttpServer::Request& request = server.Requests().at(0);
        // The request as the program's documents give it; Qt Network speaks HTTP/1.1 only and always adds
        // Accept-Language, the two departures the README names.
        QCOMPARE(request.requestLine, QByteArray("GET /info/ver.php?id=14 HTTP/1.1"));
        const struct {
            const char* name;
            QByteArray value;
        } headers[] = {
            {"User-Agent", "Vantrel"},       {"Accept", "*/*"},
            {"Pragma", "no-cache"},          {"Host", QByteArray("127.0.0.1:") + QByteArray::number(server.Port())},
            {"Accept-Encoding", "identity"}, {"Connection", "close"},
        };
        for (const auto& header : headers) {
            QVERIFY2(request.Header(header.name) == header.value,
                     qPrintable(QStringLiteral("%1: %2").arg(header.name, request.Header(header.name))));
        }
        const QList<QByteArray> allowed = {"user-agent",      "accept",     "pragma",         "host",
                                           "accept-encoding", "connection", "accept-language"};
        for (const auto& [name, value] : request.headers) {
            QVERIFY2(allowed.contains(name.toLower()), name.constData());
        }
        QCOMPARE(done.count(), 1);
    }

    void followsRedirectsWithoutCookies() {
        HttpServer server;
        QVERIFY(server.Listen());
        HttpServer::Response moved;
        moved.status = 302;
        moved.headers = {{"Location", "/current.txt"}, {"Set-Cookie", "session=abc; Path=/"}};
        server.Route(kPath, moved);
        server.Default.body = "v1.03";

        VersionRequest get;
        get.URL = server.Url(kPath);
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        WaitForEnd(get, done, error);

        QCOMPARE(server.Requests().size(), 2);
        QCOMPARE(server.Requests().at(1).requestLine, QByteArray("GET /current.txt HTTP/1.1"));
        QVERIFY(!server.Requests().at(1).HasHeader("Cookie"));
        QCOMPARE(server.Requests().at(1).Header("User-Agent"), QByteArray("Vantrel"));
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toByteArray(), QByteArray("v1.03"));
    }

    void refusedConnectionFailsOnceWithoutRetry() {
        const quint16 port = vantrel_test::RefusingPort();
        VersionRequest get;
        get.URL = QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(kPath);
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        QVERIFY(QTest::qWaitFor([&] { return error.count() > 0; }, 10000));

        // A server that appears on the port afterwards sees no second attempt.
        HttpServer late;
        QVERIFY(late.Listen(port));
        late.Default.body = "v1.03";
        QTest::qWait(1500);
        QCOMPARE(late.Requests().size(), 0);
        QCOMPARE(error.count(), 1);
        QCOMPARE(done.count(), 0);
    }

    void secondStartWhileBusyIsIgnored() {
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default.hang = true;

        VersionRequest get;
        get.URL = server.Url(kPath);
        get.TimeoutMs = 60000;
        get.GetString();
        QVERIFY(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 10000));
        get.GetString();
        get.GetString();
        QTest::qWait(300);
        QVERIFY(get.Busy());
        QCOMPARE(server.Requests().size(), 1);
    }

    void hangingServerEndsAfterTheTimeLimit() {
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default.hang = true;

        VersionRequest get;
        get.URL = server.Url(kPath);
        get.TimeoutMs = 400;
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        QElapsedTimer clock;
        clock.start();
        get.GetString();
        QVERIFY(QTest::qWaitFor([&] { return error.count() > 0; }, 10000));
        QVERIFY2(clock.elapsed() >= 350, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!get.Busy());
        QTest::qWait(200);
        QCOMPARE(done.count(), 0);
        QCOMPARE(error.count(), 1);
        QCOMPARE(server.Requests().size(), 1);
    }

    void usesTheSystemProxy() {
        // The system configuration on Linux is the environment; the proxy sees the absolute address.
        HttpServer proxy;
        QVERIFY(proxy.Listen());
        proxy.Default.body = "v1.03";
        qputenv("http_proxy", QStringLiteral("http://127.0.0.1:%1").arg(proxy.Port()).toLatin1());

        VersionRequest get;
        get.URL = QStringLiteral("http://updates.vantrel.invalid/info/ver.php?id=14");
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        WaitForEnd(get, done, error);
        qunsetenv("http_proxy");

        QCOMPARE(proxy.Requests().size(), 1);
        QCOMPARE(proxy.Requests().at(0).requestLine,
                 QByteArray("GET http://updates.vantrel.invalid/info/ver.php?id=14 HTTP/1.1"));
        QCOMPARE(done.count(), 1);
    }
};

QTEST_GUILESS_MAIN(HttpGetTest)
#include "HttpGetTest.moc"
