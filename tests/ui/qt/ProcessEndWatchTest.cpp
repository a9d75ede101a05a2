// The Qt front end's watch for the end of a profile's processes, with real processes and the real event loop.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>

#include "tests/support/RealProcess.h"
#include "ui/qt/ProcessEndWatch.h"

using vantrel_test::RealProcess;

class ProcessEndWatchTest : public QObject {
    Q_OBJECT

private:
    int m_ended = 0;

    // Runs the event loop for `ms` milliseconds.
    static void Run(int ms) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

private slots:
    void init() { m_ended = 0; }

    void tellsOnceWhenTheLastProcessHasEnded() {
        ProcessEndWatch watch([this] { ++m_ended; }, nullptr);
        RealProcess first = RealProcess::WithArgv0("/bin/sleep", "first.exe");
        RealProcess second = RealProcess::WithArgv0("/bin/sleep", "second.exe");
        watch.Watch({static_cast<ProcessId>(first.pid()), static_cast<ProcessId>(second.pid())});

        first.Stop();
        Run(200);
        QCOMPARE(m_ended, 0);  // one of two has ended

        // The end of a process that is killed but not yet reaped counts: it runs no more.
        const pid_t pid = second.pid();
        QElapsedTimer timer;
        timer.start();
        kill(pid, SIGKILL);
        QTRY_COMPARE_WITH_TIMEOUT(m_ended, 1, 2000);
        QVERIFY2(timer.elapsed() < 500, "the end arrived late");
        Run(200);
        QCOMPARE(m_ended, 1);  // once
    }

    void aProcessEndedBeforeTheWatchCountsAtOnce() {
        ProcessEndWatch watch([this] { ++m_ended; }, nullptr);
        RealProcess gone = RealProcess::WithArgv0("/bin/sleep", "gone.exe");
        const auto pid = static_cast<ProcessId>(gone.pid());
        gone.Stop();
        watch.Watch({pid});
        QTRY_COMPARE_WITH_TIMEOUT(m_ended, 1, 2000);
    }

    void aReplacedOrEmptyWatchTellsNothingOfTheOldProcesses() {
        ProcessEndWatch watch([this] { ++m_ended; }, nullptr);
        RealProcess old = RealProcess::WithArgv0("/bin/sleep", "old.exe");
        RealProcess current = RealProcess::WithArgv0("/bin/sleep", "current.exe");
        watch.Watch({static_cast<ProcessId>(old.pid())});
        watch.Watch({static_cast<ProcessId>(current.pid())});
        old.Stop();
        Run(300);
        QCOMPARE(m_ended, 0);
        watch.Watch({});
        current.Stop();
        Run(300);
        QCOMPARE(m_ended, 0);
    }
};

QTEST_GUILESS_MAIN(ProcessEndWatchTest)
#include "ProcessEndWatchTest.moc"
