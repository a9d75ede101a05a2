// The version request against a real HTTP server on 127.0.0.1.
#include "app/Version.h"
#include "tests/support/HttpServer.h"
#include "ui/qt/HttpGet.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <iterator>

using vantrel_test::HttpServer;
// Environment variables and their values.
using Environment = QList<QPair<QByteArray, QByteArray>>;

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

// Runs openssl with `arguments` in `dir`; false, with its output, when it fails.
bool OpenSsl(const QString& dir, const QStringList& arguments) {
    QProcess openssl;
    openssl.setWorkingDirectory(dir);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        qWarning("openssl %s: %s", qPrintable(arguments.join(' ')), openssl.readAll().constData());
        return false;
    }
    return true;
}

// Makes the certificates of the https cases in `dir`: an authority (authority.pem) that the cases trust, and
// for each server NAME.pem and NAME.key: "localhost" (localhost and 127.0.0.1), "other" (another name and
// address), "untrusted" (localhost, from an authority nobody trusts) and "expired" (localhost, out of date).
bool MakeCertificates(const QString& dir) {
    const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const auto authority = [&](const QString& name) {
        return OpenSsl(dir, QStringList{"req", "-x509"} + key +
                                QStringList{"-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj",
                                            "/CN=Vantrel test " + name, "-addext", "basicConstraints=critical,CA:TRUE",
                                            "-addext", "keyUsage=critical,keyCertSign"});
    };
    QFile config(dir + "/ca.cnf");
    QFile(dir + "/index.txt").open(QIODevice::WriteOnly);
    if (!config.open(QIODevice::WriteOnly) ||
        config.write("[ca]\ndefault_ca=test\n[test]\ndatabase=index.txt\nnew_certs_dir=.\nserial=serial\n"
                     "default_md=sha256\npolicy=any\nunique_subject=no\n[any]\ncommonName=supplied\n") < 0) {
        return false;
    }
    config.close();
    QFile serial(dir + "/serial");
    if (!serial.open(QIODevice::WriteOnly) || serial.write("01\n") < 0) {
        return false;
    }
    serial.close();
    const auto server = [&](const QString& name, const QString& names, const QString& signer,
                            const QStringList& dates) {
        QFile extensions(dir + "/" + name + ".ext");
        if (!extensions.open(QIODevice::WriteOnly) ||
            extensions.write(("subjectAltName=" + names + "\n").toLatin1()) < 0) {
            return false;
        }
        extensions.close();
        return OpenSsl(dir, QStringList{"req"} + key +
                                QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}) &&
               OpenSsl(dir, QStringList{"ca", "-batch", "-notext", "-config", "ca.cnf", "-cert", signer + ".pem",
                                        "-keyfile", signer + ".key", "-in", name + ".csr", "-out", name + ".pem",
                                        "-extfile", name + ".ext"} +
                                dates);
    };
    const QStringList current = {"-days", "2"};
    return authority("authority") && authority("stranger") &&
           server("localhost", "DNS:localhost,IP:127.0.0.1", "authority", current) &&
           server("other", "DNS:other.invalid,IP:127.0.0.2", "authority", current) &&
           server("untrusted", "DNS:localhost,IP:127.0.0.1", "stranger", current) &&
           server("expired", "DNS:localhost,IP:127.0.0.1", "authority",
                  {"-startdate", "20200101000000Z", "-enddate", "20200102000000Z"});
}

}  // namespace

class HttpGetTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_certificates;

    // Starts `server` on https with the fixture's certificate `name`.
    bool ListenTls(HttpServer& server, const QString& name) {
        const QList<QSslCertificate> chain = QSslCertificate::fromPath(m_certificates.filePath(name + ".pem"));
        QFile keyFile(m_certificates.filePath(name + ".key"));
        if (!keyFile.open(QIODevice::ReadOnly)) {
            return false;
        }
        return server.ListenTls(chain, QSslKey(&keyFile, QSsl::Ec));
    }

private slots:
    void initTestCase() {
        // The tests talk to 127.0.0.1 directly; a proxy of the machine must not stand between.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"}) {
            qunsetenv(name);
        }
        if (qEnvironmentVariableIsSet("VANTREL_TEST_TLS_LIBRARY_CHILD")) {
            return;  // the child without a TLS library makes no certificates (openssl could not run)
        }
        QVERIFY(m_certificates.isValid());
        QVERIFY(MakeCertificates(m_certificates.path()));
        // The test's authority is the whole trust store of the requests here.
        QVERIFY(QDir().mkpath(m_certificates.filePath("no-more")));
        qputenv("SSL_CERT_FILE", m_certificates.filePath("authority.pem").toLocal8Bit());
        qputenv("SSL_CERT_DIR", m_certificates.filePath("no-more").toLocal8Bit());
    }

    void cleanupTestCase() {
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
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

    // Each framing of a body, as a server sends it on its connection, gives the body.
    void framedBodyArrives_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("a body to the connection's end")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\nv1.03") << QByteArray("v1.03");
        QTest::newRow("a chunked body with a trailer")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=1\r\nv1.\r\n2\r\n03\r\n0\r\nX: 1\r\n\r\n")
            << QByteArray("v1.03");
        QTest::newRow("an interim answer first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nv1.03")
            << QByteArray("v1.03");
        QTest::newRow("bytes after the declared length are not the body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv1.03") << QByteArray("v1");
    }

    void framedBodyArrives() {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, body);
        HttpServer server;
        QVERIFY(server.Listen());
        server.Default.raw = raw;

        VersionRequest get;
        get.URL = server.Url(kPath);
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        WaitForEnd(get, done, error);
        QCOMPARE(done.count(), 1);
        QCOMPARE(done.at(0).at(0).toByteArray(), body);
        QCOMPARE(server.Requests().size(), 1);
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

    // Faulty answers: each gives no answer, and each request of a check reaches the server exactly once; a
    // redirect loop stops at the redirect bound shared with the Windows program.
    void faultyAnswerGivesNoAnswerAndIsAskedOnce_data() {
        QTest::addColumn<HttpServer::Response>("response");
        QTest::addColumn<int>("requests");  // exactly

        HttpServer::Response injected;
        injected.status = 302;
        injected.headers = {{"Location", "/x\rX-Injected: 1"}};
        QTest::newRow("a Location with a carriage return and a header line after it") << injected << 1;

        HttpServer::Response loop;
        loop.status = 302;
        loop.headers = {{"Location", kPath}};
        QTest::newRow("a redirect to itself") << loop << 1 + HttpLimits{}.redirects;

        HttpServer::Response junk;
        junk.raw = "JUNK\r\n\r\n";
        QTest::newRow("an answer that is no HTTP") << junk << 1;

        HttpServer::Response closed;
        closed.raw = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nv1.0";
        QTest::newRow("a declared length cut short by the end") << closed << 1;

        HttpServer::Response reset;
        reset.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nv1.0";
        reset.reset = true;
        QTest::newRow("a reset in a body without a length") << reset << 1;

        HttpServer::Response resetAfter;
        resetAfter.body = "v1.03";
        resetAfter.reset = true;
        QTest::newRow("a reset after a whole body without a length") << resetAfter << 1;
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
        QCOMPARE(server.Requests().size(), requests);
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
        // The request as the program's documents give it, and nothing more.
        QCOMPARE(request.requestLine, QByteArray("GET /info/ver.php?id=14 HTTP/1.0"));
        const struct {
            const char* name;
            QByteArray value;
        } headers[] = {
            {"User-Agent", "Vantrel"},       {"Accept", "*/*"},
            {"Pragma", "no-cache"},          {"Host", QByteArray("127.0.0.1:") + QByteArray::number(server.Port())},
            {"Accept-Encoding", "identity"},
        };
        for (const auto& header : headers) {
            QVERIFY2(request.Header(header.name) == header.value,
                     qPrintable(QStringLiteral("%1: %2").arg(header.name, request.Header(header.name))));
        }
        QCOMPARE(request.headers.size(), qsizetype(std::size(headers)));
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
        QCOMPARE(server.Requests().at(1).requestLine, QByteArray("GET /current.txt HTTP/1.0"));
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

    // The proxy of the environment, as the system's proxy settings of a Linux session: which server a request
    // reaches. In `env` and `url`, PROXY stands for the proxy's port and DIRECT for the server's.
    void proxyFromTheEnvironment_data() {
        QTest::addColumn<Environment>("env");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("via");  // "proxy", "direct" or "none"
        using Env = Environment;
        const QString named = QStringLiteral("http://updates.vantrel.invalid/info/ver.php?id=14");
        const QString local = QStringLiteral("http://127.0.0.1:DIRECT/info/ver.php?id=14");
        const QByteArray proxy = "http://127.0.0.1:PROXY";
        QTest::newRow("http_proxy") << Env{{"http_proxy", proxy}} << named << "proxy";
        QTest::newRow("HTTP_PROXY") << Env{{"HTTP_PROXY", proxy}} << named << "proxy";
        QTest::newRow("a user and a path in the proxy's address")
            << Env{{"http_proxy", "http://someone:secret@127.0.0.1:PROXY/"}} << named << "proxy";
        QTest::newRow("a local server is proxied too") << Env{{"http_proxy", proxy}} << local << "proxy";
        QTest::newRow("an empty http_proxy wins over HTTP_PROXY")
            << Env{{"http_proxy", ""}, {"HTTP_PROXY", proxy}} << local << "direct";
        QTest::newRow("https_proxy is not for http") << Env{{"https_proxy", proxy}} << local << "direct";
        QTest::newRow("all_proxy is not taken") << Env{{"all_proxy", proxy}} << local << "direct";
        QTest::newRow("a proxy without a scheme is none")
            << Env{{"http_proxy", "127.0.0.1:PROXY"}} << local << "direct";
        QTest::newRow("a SOCKS proxy: no request")
            << Env{{"http_proxy", "socks5://127.0.0.1:PROXY"}} << local << "none";
        QTest::newRow("no_proxy names the host")
            << Env{{"http_proxy", proxy}, {"no_proxy", "a.invalid, 127.0.0.1"}} << local << "direct";
        QTest::newRow("NO_PROXY names the host and port")
            << Env{{"http_proxy", proxy}, {"NO_PROXY", "127.0.0.1:DIRECT"}} << local << "direct";
        QTest::newRow("no_proxy names another port")
            << Env{{"http_proxy", proxy}, {"no_proxy", "127.0.0.1:1"}} << local << "proxy";
        QTest::newRow("no_proxy holds the network")
            << Env{{"http_proxy", proxy}, {"no_proxy", "127.0.0.0/8"}} << local << "direct";
        QTest::newRow("no_proxy holds another network")
            << Env{{"http_proxy", proxy}, {"no_proxy", "10.0.0.0/8"}} << local << "proxy";
        QTest::newRow("no_proxy of a domain is for the names below it")
            << Env{{"http_proxy", proxy}, {"no_proxy", ".localhost"}}
            << QStringLiteral("http://localhost:DIRECT/info/ver.php?id=14") << "proxy";
        QTest::newRow("no_proxy of *") << Env{{"http_proxy", proxy}, {"no_proxy", "*"}} << local << "direct";
    }

    void proxyFromTheEnvironment() {
        QFETCH(Environment, env);
        QFETCH(QString, url);
        QFETCH(QString, via);
        HttpServer proxy;
        QVERIFY(proxy.Listen());
        proxy.Default.body = "via proxy";
        HttpServer direct;
        QVERIFY(direct.Listen());
        direct.Default.body = "direct";
        const auto ports = [&](QByteArray text) {
            return text.replace("PROXY", QByteArray::number(proxy.Port()))
                .replace("DIRECT", QByteArray::number(direct.Port()));
        };
        for (const auto& [name, value] : env) {
            qputenv(name.constData(), ports(value));
        }

        VersionRequest get;
        get.URL = QString::fromLatin1(ports(url.toLatin1()));
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        WaitForEnd(get, done, error);
        for (const auto& [name, value] : env) {
            qunsetenv(name.constData());
        }

        QCOMPARE(proxy.Requests().size(), via == QLatin1String("proxy") ? 1 : 0);
        QCOMPARE(direct.Requests().size(), via == QLatin1String("direct") ? 1 : 0);
        if (via == QLatin1String("proxy")) {
            // The proxy sees the whole address, and no credentials.
            QCOMPARE(proxy.Requests().at(0).requestLine, "GET " + get.URL.toLatin1() + " HTTP/1.0");
            QVERIFY(!proxy.Requests().at(0).HasHeader("Proxy-Authorization"));
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.at(0).at(0).toByteArray(), QByteArray("via proxy"));
        } else if (via == QLatin1String("direct")) {
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.at(0).at(0).toByteArray(), QByteArray("direct"));
        } else {
            QCOMPARE(error.count(), 1);
        }
    }

    // https with the system's TLS library: the peer must show a certificate the trust store verifies for the
    // host asked for. The test's own authority is the whole trust store (SSL_CERT_FILE) for these requests.
    void httpsTakesOnlyAVerifiedPeer_data() {
        QTest::addColumn<QString>("certificate");  // the server's, of the fixture
        QTest::addColumn<QString>("host");         // as the address names the server
        QTest::addColumn<bool>("delivered");
        QTest::newRow("a certificate for the name") << "localhost"
                                                    << "localhost" << true;
        QTest::newRow("a certificate for the address") << "localhost"
                                                       << "127.0.0.1" << true;
        QTest::newRow("a certificate for another name") << "other"
                                                        << "localhost" << false;
        QTest::newRow("a certificate for another name, asked by address") << "other"
                                                                          << "127.0.0.1" << false;
        QTest::newRow("a certificate of an authority not trusted") << "untrusted"
                                                                   << "localhost" << false;
        QTest::newRow("a certificate out of date") << "expired"
                                                   << "localhost" << false;
    }

    void httpsTakesOnlyAVerifiedPeer() {
        QFETCH(QString, certificate);
        QFETCH(QString, host);
        QFETCH(bool, delivered);
        HttpServer server;
        QVERIFY(ListenTls(server, certificate));
        server.Default.body = "v1.03";

        VersionRequest get;
        get.URL = QStringLiteral("https://%1:%2%3").arg(host).arg(server.Port()).arg(kPath);
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        WaitForEnd(get, done, error);

        QCOMPARE(done.count(), delivered ? 1 : 0);
        QCOMPARE(error.count(), delivered ? 0 : 1);
        // Nothing of the request reaches a server that is not verified.
        QCOMPARE(server.Requests().size(), delivered ? 1 : 0);
        if (delivered) {
            QCOMPARE(done.at(0).at(0).toByteArray(), QByteArray("v1.03"));
            QCOMPARE(server.Requests().at(0).requestLine, QByteArray("GET /info/ver.php?id=14 HTTP/1.0"));
        }
    }

    // Without a TLS library the program can use, an https check fails as a missing connection would, sends
    // nothing, and says why once; http goes on. The child that runs the checks finds a libssl.so.3 without
    // OpenSSL's functions first on its library path.
    void httpsWithoutTheTlsLibrary() {
        if (qEnvironmentVariableIsSet("VANTREL_TEST_TLS_LIBRARY_CHILD")) {
            HttpServer server;
            QVERIFY(server.Listen());
            server.Default.body = "v1.03";
            for (const QString& scheme : {QStringLiteral("https"), QStringLiteral("https"), QStringLiteral("http")}) {
                VersionRequest get;
                get.URL = QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(server.Port()).arg(kPath);
                QSignalSpy done(&get, &VersionRequest::DoneString);
                QSignalSpy error(&get, &VersionRequest::Error);
                get.GetString();
                WaitForEnd(get, done, error);
                QCOMPARE(done.count(), scheme == QLatin1String("http") ? 1 : 0);
            }
            QCOMPARE(server.Requests().size(), 1);
            return;
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(VANTREL_NO_TLS_DIR));
        environment.insert(QStringLiteral("VANTREL_TEST_TLS_LIBRARY_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("httpsWithoutTheTlsLibrary")});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray out = child.readAllStandardOutput();
        const QByteArray err = child.readAllStandardError();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, (out + err).constData());
        QCOMPARE(err.count("no TLS library (libssl.so.3) could be loaded"), 1);
    }

    // Redirects over https keep to https; the bounds of the reader hold for a TLS connection as for any.
    void httpsAnswers_data() {
        QTest::addColumn<HttpServer::Response>("response");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<int>("plainRequests");  // requests that reach the plain http server

        HttpServer::Response redirect;
        redirect.status = 302;
        redirect.headers = {{"Location", "/current.txt"}};
        QTest::newRow("a redirect on the same server") << redirect << true << 0;

        HttpServer::Response down;
        down.status = 302;
        down.headers = {{"Location", "http://127.0.0.1:PLAIN/current.txt"}};
        QTest::newRow("a redirect down to http is not followed") << down << false << 0;

        HttpServer::Response lines;
        lines.endlessHeaderLines = true;
        QTest::newRow("header lines without end") << lines << false << 0;
    }

    void httpsAnswers() {
        QFETCH(HttpServer::Response, response);
        QFETCH(bool, delivered);
        QFETCH(int, plainRequests);
        HttpServer plain;
        QVERIFY(plain.Listen());
        plain.Default.body = "v1.03";
        HttpServer server;
        QVERIFY(ListenTls(server, QStringLiteral("localhost")));
        for (auto& [name, value] : response.headers) {
            value.replace("PLAIN", QByteArray::number(plain.Port()));
        }
        server.Route(kPath, response);
        server.Default.body = "v1.03";

        VersionRequest get;
        get.URL = QStringLiteral("https://localhost:%1%2").arg(server.Port()).arg(kPath);
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        WaitForEnd(get, done, error);

        QCOMPARE(done.count(), delivered ? 1 : 0);
        QCOMPARE(error.count(), delivered ? 0 : 1);
        QCOMPARE(plain.Requests().size(), plainRequests);
        QVERIFY(QTest::qWaitFor([&] { return server.OpenConnections() == 0; }, 2000));
    }

    // https through the environment's proxy goes through a tunnel (CONNECT) to the server, verified as ever.
    void httpsThroughAProxy_data() {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("tunnels");  // the proxy opens the tunnel; else it answers CONNECT as a GET
        QTest::addColumn<bool>("delivered");
        QTest::newRow("https_proxy") << QByteArray("https_proxy") << "localhost" << true << true;
        QTest::newRow("http_proxy serves https too") << QByteArray("http_proxy") << "localhost" << true << true;
        QTest::newRow("a certificate for another name behind it")
            << QByteArray("https_proxy") << "other" << true << false;
        QTest::newRow("a proxy that answers with a body instead of a tunnel")
            << QByteArray("https_proxy") << "localhost" << false << false;
    }

    void httpsThroughAProxy() {
        QFETCH(QByteArray, variable);
        QFETCH(QString, certificate);
        QFETCH(bool, tunnels);
        QFETCH(bool, delivered);
        HttpServer server;
        QVERIFY(ListenTls(server, certificate));
        server.Default.body = "v1.03";
        HttpServer proxy;
        QVERIFY(proxy.Listen());
        proxy.Default.tunnel = tunnels;
        proxy.Default.body = "v1.03";
        qputenv(variable.constData(), QByteArray("http://127.0.0.1:") + QByteArray::number(proxy.Port()));

        VersionRequest get;
        get.URL = QStringLiteral("https://localhost:%1%2").arg(server.Port()).arg(kPath);
        QSignalSpy done(&get, &VersionRequest::DoneString);
        QSignalSpy error(&get, &VersionRequest::Error);
        get.GetString();
        WaitForEnd(get, done, error);
        qunsetenv(variable.constData());

        QCOMPARE(proxy.Requests().size(), 1);
        const QByteArray authority = "localhost:" + QByteArray::number(server.Port());
        QCOMPARE(proxy.Requests().at(0).requestLine, "CONNECT " + authority + " HTTP/1.1");
        QCOMPARE(proxy.Requests().at(0).Header("Host"), authority);
        QCOMPARE(done.count(), delivered ? 1 : 0);
        QCOMPARE(server.Requests().size(), delivered ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(HttpGetTest)
#include "HttpGetTest.moc"
