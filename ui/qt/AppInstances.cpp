#include "ui/qt/AppInstances.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QtEndian>

#include <optional>

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAckMs = 3000;
constexpr int kLockMs = 10000;
// Arguments of one hand-over; anything larger is not a command line of ours.
constexpr quint32 kMaxMessage = 1 << 20;
constexpr char kAck = '\x06';

// Returns the text that names the registry of an executable: its canonical absolute path, compared
// without regard to case on Windows and exactly elsewhere.
QString RegistryKey(const QString& executablePath) {
    const QFileInfo info(executablePath);
    QString path = info.canonicalFilePath();
    if (path.isEmpty()) {
        path = QDir::cleanPath(info.absoluteFilePath());
    }
#ifdef Q_OS_WIN
    path = QDir::toNativeSeparators(path).toCaseFolded();
#endif
    return path;
}

// Returns the local server name of a registry key: a fixed-length digest, since the path itself may hold
// anything. On Unix the socket lives in the user's runtime directory, which only the user can reach.
QString ServerName(const QString& key) {
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    const QString name = QStringLiteral("vantrel-") + QString::fromLatin1(digest);
#ifdef Q_OS_WIN
    return name;
#else
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    if (dir.isEmpty()) {
        dir = QDir::tempPath();
    }
    return QDir(dir).filePath(name);
#endif
}

// Returns the path of the lock that makes "connect or listen" one step across processes.
QString LockPath(const QString& serverName) {
#ifdef Q_OS_WIN
    return QDir(QDir::tempPath()).filePath(serverName + QStringLiteral(".lock"));
#else
    return serverName + QStringLiteral(".lock");
#endif
}

QByteArray EncodeArguments(const QStringList& arguments) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << arguments;
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), message.data());
    return message + payload;
}

// Hands `arguments` to the instance listening on `socket` and waits briefly for its receipt.
void SendArguments(QLocalSocket& socket, const QStringList& arguments) {
    socket.write(EncodeArguments(arguments));
    if (!socket.waitForBytesWritten(kAckMs)) {
        return;
    }
    if (socket.bytesAvailable() == 0) {
        socket.waitForReadyRead(kAckMs);
    }
    socket.disconnectFromServer();
}

// Returns the arguments of a hand-over once the whole message has arrived on `client`, acknowledges them and
// closes the connection; returns nothing while the message is incomplete or when it is malformed.
std::optional<QStringList> TakeArguments(QLocalSocket& client) {
    if (client.state() != QLocalSocket::ConnectedState || client.bytesAvailable() < 4) {
        return std::nullopt;
    }
    char header[4];
    client.peek(header, sizeof header);
    const quint32 size = qFromBigEndian<quint32>(header);
    if (size > kMaxMessage) {
        client.abort();
        return std::nullopt;
    }
    if (client.bytesAvailable() < 4 + static_cast<qint64>(size)) {
        return std::nullopt;
    }
    client.read(4);
    const QByteArray payload = client.read(size);
    // Every argument takes at least its 4-byte length, so a count beyond that is malformed; the stream would
    // otherwise reserve room for the whole claimed count before reading a single argument.
    if (payload.size() < 4 || qFromBigEndian<quint32>(payload.constData()) > quint32(payload.size() - 4) / 4) {
        client.abort();
        return std::nullopt;
    }
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_6_0);
    QStringList arguments;
    in >> arguments;
    if (in.status() != QDataStream::Ok) {
        client.abort();
        return std::nullopt;
    }
    client.write(&kAck, 1);
    client.disconnectFromServer();  // sends the receipt first
    return arguments;
}

}  // namespace

TJvAppInstances::TJvAppInstances(QObject* parent, QString executablePath)
    : QObject(parent),
      m_key(RegistryKey(executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath)) {}

TJvAppInstances::~TJvAppInstances() = default;

bool TJvAppInstances::Check(const QStringList& arguments) {
    if (m_server != nullptr) {
        return true;
    }
    const QString name = ServerName(m_key);

    // Two starts at the same moment take turns here, so exactly one of them ends up listening.
    QLockFile lock(LockPath(name));
    lock.setStaleLockTime(0);  // a lock is stale only when the process that took it is gone
    const bool locked = lock.tryLock(kLockMs);
    if (!locked) {
        qWarning("single instance: cannot take the lock %s; going on without it", qPrintable(lock.fileName()));
    }

    {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (socket.waitForConnected(kConnectMs)) {
            // NOTE: a connection accepted means a live instance, even one too busy to answer in time.
            SendArguments(socket, arguments);
            return false;
        }
    }

    // Nobody answers: a socket file left by a killed instance is in the way of listening.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name)) {
        qWarning("single instance: cannot listen on %s: %s", qPrintable(name), qPrintable(m_server->errorString()));
        return true;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = m_server->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            const auto read = [this, client] {
                if (const std::optional<QStringList> arguments = TakeArguments(*client)) {
                    emit CmdLineReceived(*arguments);
                }
            };
            connect(client, &QLocalSocket::readyRead, this, read);
            if (client->bytesAvailable() > 0) {
                read();
            }
        }
    });
    return true;
}
