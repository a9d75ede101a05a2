// A process that takes part in the single-instance rule like the program does, for the tests:
//
//   instance-probe KEY-PATH [ARGS...]   checks in under KEY-PATH; prints "handed-over" and ends with 0 when
//                                        another instance runs, else prints "registered", then one line
//                                        "received A|B|..." per hand-over, until stdin closes or it is killed
//   instance-probe --lock FILE          takes a lock file, prints "locked" and waits to be killed
//   instance-probe --nofile N [--hog] KEY-PATH [ARGS...]
//                                        the same as the first form, with at most N file descriptors; with
//                                        --hog, once registered it opens descriptors until none is left and
//                                        prints "hogging", and gives them back on an "r" on stdin
//                                        ("released")
//   instance-probe --squat SOCKET...     another user's process: binds each SOCKET (a path, its folder made
//                                        open to all when missing), prints "squatting", then "got N" for
//                                        every N bytes anyone sends it, until killed
//   instance-probe --send SOCKET [ARGS...]
//                                        hands ARGS over on SOCKET directly; prints "acknowledged" when the
//                                        receipt came, else "unanswered"
#include "ui/qt/AppInstances.h"
#include "ui/qt/InstanceMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <vector>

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

    if (arguments.at(0) == QLatin1String("--squat")) {
        for (const QString& path : arguments.mid(1)) {
            const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
            if (::mkdir(folder.constData(), 0777) == 0) {
                ::chmod(folder.constData(), 0777);
            }
            auto* server = new QLocalServer(&app);
            server->setSocketOptions(QLocalServer::WorldAccessOption);
            QLocalServer::removeServer(path);
            if (!server->listen(path)) {
                Say(QStringLiteral("cannot squat ") + path + QStringLiteral(": ") + server->errorString());
                return 1;
            }
            QObject::connect(server, &QLocalServer::newConnection, [server] {
                while (QLocalSocket* client = server->nextPendingConnection()) {
                    QObject::connect(client, &QLocalSocket::readyRead,
                                     [client] { Say(QStringLiteral("got %1").arg(client->readAll().size())); });
                }
            });
        }
        Say(QStringLiteral("squatting"));
        return app.exec();
    }
    if (arguments.at(0) == QLatin1String("--send")) {
        QLocalSocket socket;
        socket.connectToServer(arguments.value(1));
        if (socket.waitForConnected(2000)) {
            socket.write(EncodeArguments(arguments.mid(2)));
            socket.waitForBytesWritten(2000);
            if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(2000)) {
                Say(QStringLiteral("acknowledged"));
                return 0;
            }
        }
        Say(QStringLiteral("unanswered"));
        return 0;
    }
    if (arguments.at(0) == QLatin1String("--nofile")) {
        const rlimit limit{arguments.value(1).toULong(), arguments.value(1).toULong()};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::perror("setrlimit");
            return 1;
        }
        arguments = arguments.mid(2);
    }
    const bool hog = arguments.value(0) == QLatin1String("--hog");
    if (hog) {
        arguments.removeFirst();
    }

    SingleInstance instances(nullptr, arguments.takeFirst());
    if (!instances.Check(arguments)) {
        Say(QStringLiteral("handed-over"));
        return 0;
    }
    Say(QStringLiteral("registered"));
    QObject::connect(&instances, &SingleInstance::CmdLineReceived,
                     [](const QStringList& received) { Say(QStringLiteral("received ") + received.join('|')); });
    std::vector<int> hogged;
    if (hog) {
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            hogged.push_back(fd);
        }
        Say(QStringLiteral("hogging"));
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input, &hogged] {
        char byte;
        if (read(STDIN_FILENO, &byte, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        } else if (byte == 'r' && !hogged.empty()) {
            for (const int fd : hogged) {
                ::close(fd);
            }
            hogged.clear();
            Say(QStringLiteral("released"));
        }
    });
    return app.exec();
}
