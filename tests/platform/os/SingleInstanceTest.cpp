// The single-instance rule between real processes: every probe process checks in as the program does.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

// One probe process; killed when the test lets go of it.
class Probe {
public:
    explicit Probe(const QStringList& arguments, const QProcessEnvironment& environment,
                   const QString& workingDirectory = QString(), const QStringList& launcher = {},
                   const QString& program = QStringLiteral(VANTREL_INSTANCE_PROBE)) {
        m_process.setProcessEnvironment(environment);
        if (!workingDirectory.isEmpty()) {
            m_process.setWorkingDirectory(workingDirectory);
        }
        if (launcher.isEmpty()) {
            m_process.start(program, arguments);
        } else {
            m_process.start(launcher.first(), launcher.mid(1) + arguments);
        }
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

class SingleInstanceTest : public QObject {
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

    // Returns the path of the running instance's socket in the test's runtime directory.
    QString SocketPath() const {
        for (const QString& entry : RegistryEntries()) {
            struct stat info {};
            const QString path = QDir(m_runtime.path()).filePath(entry);
            if (::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode)) {
                return path;
            }
        }
        return QString();
    }

    // Returns the command that runs the probe as the user nobody, from a copy that nobody may run; empty when
    // this test cannot switch users.
    QStringList AsNobody() {
        if (geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
            return {};
        }
        const QString copy = m_open.filePath(QStringLiteral("instance-probe"));
        if (!QFile::exists(copy)) {
            QFile::copy(QStringLiteral(VANTREL_INSTANCE_PROBE), copy);
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                            QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        }
        return {QStringLiteral("setpriv"),
                QStringLiteral("--reuid=65534"),
                QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"),
                QStringLiteral("--"),
                copy};
    }

    QTemporaryDir m_open;  // a folder every user may read, for the probe that runs as nobody

private slots:
    void initTestCase() {
        QVERIFY(m_runtime.isValid());
        QVERIFY(m_files.isValid());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        QVERIFY(m_open.isValid());
        ::chmod(QFile::encodeName(m_open.path()).constData(), 0755);
        // Hundreds of connections at once need more descriptors than the usual soft limit gives.
        rlimit limit{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        limit.rlim_cur = limit.rlim_max;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);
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

    // Launcher: a command asked of the running instance gets its answer; a launch's end reaches the instance
    // however its asker ends, SIGKILL included, and the instance knows the asker's process.
    void launcherEndIsToldHoweverItEnds_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("told") << QStringLiteral("told");
        QTest::newRow("closed") << QStringLiteral("closed");
        QTest::newRow("killed") << QStringLiteral("killed");
    }
    void launcherEndIsToldHoweverItEnds() {
        QFETCH(QString, how);
        const QString exe = Executable(QStringLiteral("launch/vantrel"));
        {
            Probe nobody({QStringLiteral("--ask"), exe, QStringLiteral("--status")}, m_environment);
            QCOMPARE(nobody.NextLine(), QStringLiteral("no instance"));
        }
        Probe first({exe}, m_environment);
        QCOMPARE(first.NextLine(), QStringLiteral("registered"));
        Probe status({QStringLiteral("--ask"), exe, QStringLiteral("--status")}, m_environment);
        QCOMPARE(first.NextLine(), QStringLiteral("received --status"));
        QCOMPARE(status.NextLine(), QStringLiteral("answer 0||"));

        Probe launcher({QStringLiteral("--ask"), exe, QStringLiteral("--rate"), QStringLiteral("144"),
                        QStringLiteral("--"), QStringLiteral("game")},
                       m_environment);
        const QString launch = first.NextLine();
        const QStringList words = launch.split(QLatin1Char(' '));
        QCOMPARE(words.size(), 4);
        QCOMPARE(words[0], QStringLiteral("launch"));
        QCOMPARE(words[3].toLongLong(), launcher.process().processId());
        QCOMPARE(launcher.NextLine(), QStringLiteral("answer 0|held ") + words[1] + QStringLiteral("/|"));
        QCOMPARE(launcher.NextLine(), QStringLiteral("holding"));
        QVERIFY2(!first.process().waitForReadyRead(300), "an end came while the launch runs");
        if (how == QStringLiteral("told")) {
            launcher.process().write("e");
            QCOMPARE(launcher.NextLine(), QStringLiteral("done"));
        } else if (how == QStringLiteral("closed")) {
            launcher.process().closeWriteChannel();
        } else {
            launcher.process().kill();
        }
        QCOMPARE(first.NextLine(), QStringLiteral("ended ") + words[1]);
        QVERIFY(launcher.process().waitForFinished(5000));
        QVERIFY2(!first.process().waitForReadyRead(300), "the end was told twice");

        // The instance goes on answering.
        Probe later({QStringLiteral("--ask"), exe, QStringLiteral("--list-rates")}, m_environment);
        QCOMPARE(first.NextLine(), QStringLiteral("received --list-rates"));
        QCOMPARE(later.NextLine(), QStringLiteral("answer 0||"));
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

    // Another user's process holds the names an attacker can foresee: the shared temporary directory, the
    // runtime directory Qt would fall back to, one named after our user id, or a socket in our own runtime
    // directory. It hears nothing from our start, which runs and serves the next start itself.
    void strangerHoldingTheNameHearsNothing_data() {
        QTest::addColumn<QString>("runtime");  // "": no XDG_RUNTIME_DIR; "shared": the temporary directory
        QTest::newRow("no runtime directory") << QString();
        QTest::newRow("a runtime directory open to all") << QStringLiteral("shared");
        QTest::newRow("a stranger's socket in our own runtime directory") << QStringLiteral("own");
    }

    void strangerHoldingTheNameHearsNothing() {
        QFETCH(QString, runtime);
        const QStringList nobody = AsNobody();
        if (nobody.isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true")) {
                QFAIL("missing under CI: a run as root with setpriv, to start a process as the user nobody");
            }
            QSKIP("needs root and setpriv to start a process as the user nobody");
        }
        const QString exe = Executable(QStringLiteral("squatted/vantrel"));
        // The socket's file name follows from the executable's path alone; an attacker can work it out.
        QString name;
        {
            Probe dry({exe}, m_environment);
            QCOMPARE(dry.NextLine(), QStringLiteral("registered"));
            name = QFileInfo(SocketPath()).fileName();
        }
        QVERIFY(!name.isEmpty());

        QTemporaryDir shared;  // the machine's /tmp as the programs see it
        QTemporaryDir home;
        QVERIFY(shared.isValid() && home.isValid());
        const QByteArray sharedPath = QFile::encodeName(shared.path());
        QCOMPARE(::chmod(sharedPath.constData(), 01777), 0);
        const QString user = QString::fromLocal8Bit(getpwuid(geteuid())->pw_name);
        QStringList squatted = {shared.filePath(name), shared.filePath(QStringLiteral("runtime-%1/").arg(user) + name),
                                shared.filePath(QStringLiteral("vantrel-%1/").arg(geteuid()) + name)};
        QProcessEnvironment environment = m_environment;
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        environment.remove(QStringLiteral("XDG_CACHE_HOME"));
        environment.insert(QStringLiteral("TMPDIR"), shared.path());
        environment.insert(QStringLiteral("HOME"), home.path());
        const QString own = shared.filePath(QStringLiteral("own"));
        if (runtime == QLatin1String("shared")) {
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared.path());
        } else if (runtime == QLatin1String("own")) {
            // Ours, but open while the stranger binds; closed to everyone else before we start.
            QVERIFY(QDir().mkdir(own));
            QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0777), 0);
            squatted = {QDir(own).filePath(name)};
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), own);
        }

        Probe stranger(QStringList{QStringLiteral("--squat")} + squatted, environment, QString(), nobody);
        QCOMPARE(stranger.NextLine(), QStringLiteral("squatting"));
        if (runtime == QLatin1String("own")) {
            QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0700), 0);
        }

        // A command asked before any instance of ours runs finds none, and tells the stranger nothing.
        {
            Probe asker({QStringLiteral("--ask"), exe, QStringLiteral("--status")}, environment);
            QCOMPARE(asker.NextLine(), QStringLiteral("no instance"));
        }
        Probe first({exe, QStringLiteral("secret")}, environment);
        QCOMPARE(first.NextLine(), QStringLiteral("registered"));
        Probe second({exe, QStringLiteral("x")}, environment);
        QCOMPARE(second.NextLine(), QStringLiteral("handed-over"));
        QCOMPARE(first.NextLine(), QStringLiteral("received x"));
        QCOMPARE(stranger.NextLine(300), QString());
        QCOMPARE(stranger.process().state(), QProcess::Running);
    }

    // The running instance takes hand-overs from its own user only.
    void strangersHandOverIsRefused() {
        const QStringList nobody = AsNobody();
        if (nobody.isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true")) {
                QFAIL("missing under CI: a run as root with setpriv, to start a process as the user nobody");
            }
            QSKIP("needs root and setpriv to start a process as the user nobody");
        }
        const QString exe = Executable(QStringLiteral("refused/vantrel"));
        Probe first({exe}, m_environment);
        QCOMPARE(first.NextLine(), QStringLiteral("registered"));
        // Opened to all, as a careless setup might leave it: only the peer check stands in the way.
        const QString socket = SocketPath();
        QCOMPARE(::chmod(QFile::encodeName(m_runtime.path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(socket).constData(), 0777), 0);
        Probe stranger({QStringLiteral("--send"), socket, QStringLiteral("from nobody")}, m_environment, QString(),
                       nobody);
        const QString answer = stranger.NextLine();
        QCOMPARE(::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700), 0);
        QCOMPARE(answer, QStringLiteral("unanswered"));
        QCOMPARE(first.NextLine(300), QString());

        Probe own({QStringLiteral("--send"), socket, QStringLiteral("from us")}, m_environment);
        QCOMPARE(own.NextLine(), QStringLiteral("acknowledged"));
        QCOMPARE(first.NextLine(), QStringLiteral("received from us"));
    }

    // Idle connections by the hundred, also beyond the descriptors the instance may open, neither end the
    // channel nor stand in the way of the next start; they are dropped after a few seconds.
    void idleConnectionsDoNotStopTheHandOver_data() {
        QTest::addColumn<int>("descriptors");
        QTest::newRow("the usual limit of 1024") << 1024;
        QTest::newRow("a limit of 40 descriptors") << 40;
    }

    void idleConnectionsDoNotStopTheHandOver() {
        QFETCH(int, descriptors);
        const QString exe = Executable(QStringLiteral("flooded/vantrel"));
        Probe first({QStringLiteral("--nofile"), QString::number(descriptors), exe}, m_environment);
        QCOMPARE(first.NextLine(), QStringLiteral("registered"));
        const QString socket = SocketPath();
        QVERIFY(!socket.isEmpty());

        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < 1100; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(socket);
        }
        QTest::qWait(1000);

        QElapsedTimer clock;
        clock.start();
        Probe second({exe, QStringLiteral("x")}, m_environment);
        QCOMPARE(second.NextLine(), QStringLiteral("handed-over"));
        QCOMPARE(first.NextLine(), QStringLiteral("received x"));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(first.process().state(), QProcess::Running);

        // The idle ones are let go within a few seconds.
        const auto open = [&] {
            int count = 0;
            for (const auto& connection : idle) {
                count += connection->state() != QLocalSocket::UnconnectedState;
            }
            return count;
        };
        QVERIFY2(QTest::qWaitFor([&] { return open() == 0; }, 10000), qPrintable(QString::number(open())));
        idle.clear();
        Probe third({exe, QStringLiteral("y")}, m_environment);
        QCOMPARE(third.NextLine(), QStringLiteral("handed-over"));
        QCOMPARE(first.NextLine(), QStringLiteral("received y"));
    }

    // An instance with no descriptor left cannot take a hand-over, but keeps listening: once it has
    // descriptors again, the next start reaches it.
    void outOfDescriptorsKeepsListening() {
        const QString exe = Executable(QStringLiteral("exhausted/vantrel"));
        Probe first({QStringLiteral("--nofile"), QStringLiteral("64"), QStringLiteral("--hog"), exe}, m_environment,
                    QString(), {}, QStringLiteral(VANTREL_INSTANCE_PROBE_EXHAUSTED));
        QCOMPARE(first.NextLine(), QStringLiteral("registered"));
        QCOMPARE(first.NextLine(), QStringLiteral("hogging"));
        const QString socket = SocketPath();
        QVERIFY(!socket.isEmpty());

        // Each connection is taken and let go at once, so none keeps waking the instance.
        std::vector<std::unique_ptr<QLocalSocket>> waiting;
        for (int i = 0; i < 5; ++i) {
            waiting.push_back(std::make_unique<QLocalSocket>());
            waiting.back()->connectToServer(socket);
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const auto& connection : waiting) {
                    if (connection->state() != QLocalSocket::UnconnectedState) {
                        return false;
                    }
                }
                return true;
            },
            5000));
        QCOMPARE(first.process().state(), QProcess::Running);

        first.process().write("r");
        QCOMPARE(first.NextLine(), QStringLiteral("released"));
        Probe next({exe, QStringLiteral("y")}, m_environment);
        QCOMPARE(next.NextLine(), QStringLiteral("handed-over"));
        QCOMPARE(first.NextLine(), QStringLiteral("received y"));
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
