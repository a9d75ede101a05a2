// The end signals reach the program as a call on its event loop, once, after which they act as before.
#include "ui/qt/EndSignals.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <unistd.h>

namespace {

// Returns the handler now set for signal `number`, as a number (the test framework has handlers of its own).
quintptr Handler(int number) {
    struct sigaction action {};
    sigaction(number, nullptr, &action);
    return reinterpret_cast<quintptr>(action.sa_handler);
}

const quintptr Ignored = reinterpret_cast<quintptr>(SIG_IGN);

}  // namespace

class EndSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void signalCallsBackOnTheEventLoop_data() {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }

    void signalCallsBackOnTheEventLoop() {
        QFETCH(int, number);
        QList<int> calls;
        bool onMainThread = false;
        const quintptr before = Handler(number);
        {
            EndSignals ends([&](int received) {
                calls.append(received);
                onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            });
            QVERIFY(ends.Installed());
            QVERIFY(Handler(number) != before);
            QCOMPARE(::kill(getpid(), number), 0);
            QVERIFY(QTest::qWaitFor([&] { return !calls.isEmpty(); }, 5000));
            QTest::qWait(100);
            QCOMPARE(calls, QList<int>{number});
            QVERIFY(onMainThread);
            // From now on a second signal acts as before: in the program, it ends it at once.
            QCOMPARE(Handler(number), before);
        }
        QCOMPARE(Handler(number), before);
    }

    void signalsOfABurstCallBackOnce() {
        int calls = 0;
        EndSignals ends([&](int) { ++calls; });
        QCOMPARE(::kill(getpid(), SIGTERM), 0);
        QCOMPARE(::kill(getpid(), SIGINT), 0);
        QVERIFY(QTest::qWaitFor([&] { return calls > 0; }, 5000));
        QTest::qWait(100);
        QCOMPARE(calls, 1);
    }

    // The handlers go in before any object exists; a signal that comes meanwhile waits for the first one.
    void signalBeforeTheObjectReachesIt() {
        const quintptr before = Handler(SIGTERM);
        QVERIFY(EndSignals::CatchFromNow());
        QVERIFY(Handler(SIGTERM) != before);
        QVERIFY(EndSignals::CatchFromNow());  // a second call changes nothing
        QCOMPARE(::kill(getpid(), SIGTERM), 0);
        QList<int> calls;
        {
            EndSignals ends([&](int received) { calls.append(received); });
            QVERIFY(ends.Installed());
            QVERIFY(QTest::qWaitFor([&] { return !calls.isEmpty(); }, 5000));
            QTest::qWait(100);
            QCOMPARE(calls, QList<int>{SIGTERM});
            // A second object while one reads the signals gets nothing.
            EndSignals second([&](int received) { calls.append(-received); });
            QVERIFY(!second.Installed());
        }
        QCOMPARE(Handler(SIGTERM), before);
    }

    void ignoredSignalStaysIgnored() {
        const quintptr term = Handler(SIGTERM);
        ::signal(SIGHUP, SIG_IGN);
        int calls = 0;
        {
            EndSignals ends([&](int) { ++calls; });
            QCOMPARE(Handler(SIGHUP), Ignored);
            QCOMPARE(::kill(getpid(), SIGHUP), 0);
            QTest::qWait(200);
            QCOMPARE(calls, 0);
            QVERIFY(Handler(SIGTERM) != term);
        }
        QCOMPARE(Handler(SIGHUP), Ignored);
        QCOMPARE(Handler(SIGTERM), term);
        ::signal(SIGHUP, SIG_DFL);
    }
};

QTEST_GUILESS_MAIN(EndSignalsTest)
#include "EndSignalsTest.moc"
