// The single-instance rule between real processes: every probe process checks in as the program does.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <memory>
#include <vector>

namespace {

// One probe process; killed when the test lets go of it.
class Probe {
public:
    explicit Probe(const QStringList& arguments, const QProcessEnvironment& environment,
                   const QString& workingDirectory = QString()) {
        m_process.setProcessEnvironment(environment);
        if (!workingDirectory.isEmpty()) {
            m_process.setWorkingDirectory(workingDirectory);
        }
        m_process.start(QStringLiteral(VANTREL_INSTANCE_PROBE), arguments);
    }
    ~Probe() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Returns the next line the probe prints, or an empty text after `ms` without one.
    QString NextLine(int ms = 10000) {
        QElapsedTimer clock;
        clock.start();
        while (!m_process.canReadLine() && clock.elapsed() < ms) {
            if (!m_process.waitForReadyRead(50) && m_process.state() == QProcess::NotRunning) {
                break;
            }
        }
        QString line = QString::fromUtf8(m_process.readLine());
        if (line.endsWith(QLatin1Char('\n'))) {
            line.chop(1);
        }
        return line;
    }
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
};

}  // namespace

class AppInstancesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_runtime;  // the user's runtime directory as the probes see it
    QTemporaryDir m_files;
    QProcessEnvironment m_environment;

    QString Executable(const QString& relative) {
        const QString path = m_files.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.exists()) {
            file.open(QIODevice::WriteOnly);
        }
        return path;
    }

    QStringList RegistryEntries() const {
        return QDir(m_runtime.path()).entryList({QStringLiteral("vantrel-*")}, QDir::System | QDir::Files);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_runtime.isValid());
        QVERIFY(m_files.isValid());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    }

    void init() {
        // Every test starts from an empty registry.
        for (const QString& entry : RegistryEntries()) {
            QFile::remove(QDir(m_runtime.path()).filePath(entry));
        }
    }

    void secondStartHandsOverAndEnds() {
        const QString exe = Executable(QStringLiteral("one/vantrel"));
        Probe first({exe}, m_environment);
        QCOMPARE(first.NextLine(), QStringLiteral("registered"));

        // Only the user can reach the running instance.
        const QStringList entries = RegistryEntries();
        bool sawSocket = false;
        for (const QString& entry : entries) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(QDir(m_runtime.path()).filePath(entry)).constData(), &info), 0);
            if (S_ISSOCK(info.st_mode)) {
                sawSocket = true;
                QCOMPARE(info.st_mode & 077, 0u);
            }
        }
        QVERIFY2(sawSocket, qPrintable(entries.join(' ')));

        // Strangers' malformed messages do not disturb the running instance: a length beyond any command line,
        // and a list that claims more arguments than its bytes can hold.
        const QByteArray malformed[] = {QByteArray("\xff\xff\xff\xffjunk", 8),
                                        QByteArray("\0\0\0\x04\xff\xff\xff\xff", 8)};
        for (const QByteArray& message : malformed) {
            QLocalSocket stranger;
            for (const QString& entry : entries) {
                stranger.connectToServer(QDir(m_runtime.path()).filePath(entry));
                if (stranger.waitForConnected(1000)) {
                    break;
                }
            }
            QCOMPARE(stranger.state(), QLocalSocket::ConnectedState);
            stranger.write(message);
            stranger.waitForBytesWritten(1000);
            QVERIFY(stranger.waitForDisconnected(3000));
            QVERIFY2(!first.process().waitForFinished(300), "the running instance ended");
        }

        QElapsedTimer clock;
        clock.start();
        Probe second({exe, QStringLiteral("--flag"), QStringLiteral("f\u00fcr mich"), QString()}, m_environment);
        QCOMPARE(second.NextLine(), QStringLiteral("handed-over"));
        QVERIFY(second.process().waitForFinished(5000));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(first.NextLine(), QStringLiteral("received --flag|f\u00fcr mich|"));

        // The first instance goes on serving later starts.
        Probe third({exe}, m_environment);
        QCOMPARE(third.NextLine(), QStringLiteral("handed-over"));
        QCOMPARE(first.NextLine(), QStringLiteral("received "));
    }

    void registryFollowsTheExecutablePath_data() {
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("separate");
        QTest::newRow("another folder is its own instance") << QStringLiteral("two/vantrel") << true;
        QTest::newRow("case counts on Linux") << QStringLiteral("one/Vantrel") << true;
        QTest::newRow("a symbolic link names the same file") << QStringLiteral("link/vantrel") << false;
        QTest::newRow("a relative path names the same file") << QStringLiteral("./one/../one/vantrel") << false;
    }

    void registryFollowsTheExecutablePath() {
        QFETCH(QString, second);
        QFETCH(bool, separate);
        const QString exe = Executable(QStringLiteral("one/vantrel"));
        if (second.startsWith(QLatin1String("link/"))) {
            QDir().mkpath(m_files.filePath(QStringLiteral("link")));
            QFile::link(exe, m_files.filePath(second));
        } else if (!second.startsWith(QLatin1String("./"))) {
            Executable(second);
        }

        Probe first({exe}, m_environment);
        QCOMPARE(first.NextLine(), QStringLiteral("registered"));
        Probe other({second}, m_environment, m_files.path());
        QCOMPARE(other.NextLine(), separate ? QStringLiteral("registered") : QStringLiteral("handed-over"));
        if (separate) {
            // Both run side by side, each reachable under its own path.
            QCOMPARE(Probe({exe}, m_environment).NextLine(), QStringLiteral("handed-over"));
            QCOMPARE(first.NextLine(), QStringLiteral("received "));
            QCOMPARE(other.process().state(), QProcess::Running);
        }
    }

    void simultaneousStartsLeaveOne() {
        const QString exe = Executable(QStringLiteral("race/vantrel"));
        for (int round = 0; round < 10; ++round) {
            std::vector<std::unique_ptr<Probe>> probes;
            for (int i = 0; i < 4; ++i) {
                probes.push_back(std::make_unique<Probe>(QStringList{exe}, m_environment));
            }
            int registered = 0;
            int handedOver = 0;
            for (auto& probe : probes) {
                const QString line = probe->NextLine();
                registered += line == QLatin1String("registered");
                handedOver += line == QLatin1String("handed-over");
            }
            QCOMPARE(registered, 1);
            QCOMPARE(handedOver, 3);
        }
    }

    void killedInstanceDoesNotStopTheNextStart() {
        const QString exe = Executable(QStringLiteral("killed/vantrel"));
        {
            Probe first({exe}, m_environment);
            QCOMPARE(first.NextLine(), QStringLiteral("registered"));
            first.process().kill();
            QVERIFY(first.process().waitForFinished(5000));
        }
        // The killed instance's socket file is still there; a killed start also left its lock taken.
        const QStringList left = RegistryEntries();
        QCOMPARE(left.size(), 1);
        {
            Probe locker({QStringLiteral("--lock"), QDir(m_runtime.path()).filePath(left.at(0) + ".lock")},
                         m_environment);
            QCOMPARE(locker.NextLine(), QStringLiteral("locked"));
            locker.process().kill();
            QVERIFY(locker.process().waitForFinished(5000));
        }
        QCOMPARE(RegistryEntries().size(), 2);

        QElapsedTimer clock;
        clock.start();
        Probe next({exe}, m_environment);
        QCOMPARE(next.NextLine(), QStringLiteral("registered"));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        Probe after({exe, QStringLiteral("x")}, m_environment);
        QCOMPARE(after.NextLine(), QStringLiteral("handed-over"));
        QCOMPARE(next.NextLine(), QStringLiteral("received x"));
    }
};

QTEST_GUILESS_MAIN(AppInstancesTest)
#include "AppInstancesTest.moc"
