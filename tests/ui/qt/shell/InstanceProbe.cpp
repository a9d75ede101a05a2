// A process that takes part in the single-instance rule like the program does, for the tests:
//
//   instance-probe KEY-PATH [ARGS...]   checks in under KEY-PATH; prints "handed-over" and ends with 0 when
//                                        another instance runs, else prints "registered", then one line
//                                        "received A|B|..." per hand-over, until stdin closes or it is killed
//   instance-probe --lock FILE          takes a lock file, prints "locked" and waits to be killed
#include "ui/qt/AppInstances.h"

#include <QCoreApplication>
#include <QLockFile>
#include <QSocketNotifier>

#include <unistd.h>
#include <cstdio>

namespace {

void Say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fputs("usage: instance-probe KEY-PATH [ARGS...] | --lock FILE\n", stderr);
        return 2;
    }
    if (arguments.at(0) == QLatin1String("--lock")) {
        QLockFile lock(arguments.value(1));
        if (!lock.tryLock(0)) {
            return 1;
        }
        Say(QStringLiteral("locked"));
        pause();
        return 0;
    }

    TJvAppInstances instances(nullptr, arguments.takeFirst());
    if (!instances.Check(arguments)) {
        Say(QStringLiteral("handed-over"));
        return 0;
    }
    Say(QStringLiteral("registered"));
    QObject::connect(&instances, &TJvAppInstances::CmdLineReceived,
                     [](const QStringList& received) { Say(QStringLiteral("received ") + received.join('|')); });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char byte;
        if (read(STDIN_FILENO, &byte, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    return app.exec();
}
