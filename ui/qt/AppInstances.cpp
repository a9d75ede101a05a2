#include "ui/qt/AppInstances.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QtEndian>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "ui/qt/InstanceMessage.h"

namespace {

constexpr int kConnectMs = 1000;
constexpr int kAckMs = 3000;
constexpr int kLockMs = 10000;
// How long accepting rests when the process has no descriptor left to give.
constexpr int kAcceptRetryMs = 100;
// Connections taken per wake-up, so that a flood cannot hold the event loop.
constexpr int kAcceptBatch = 64;
constexpr char kAck = '\x06';
// Descriptors left to the rest of the program (display connection, files, the version request) however many
// connections wait.
constexpr int kDescriptorsForTheRest = 16;

// Returns the text that names the registry of an executable: its canonical absolute path, compared exactly.
QString RegistryKey(const QString& executablePath) {
    const QFileInfo info(executablePath);
    QString path = info.canonicalFilePath();
    if (path.isEmpty()) {
        path = QDir::cleanPath(info.absoluteFilePath());
    }
    return path;
}

// Returns the socket's file name of a registry key: a fixed-length digest, since the path itself may hold
// anything.
QString SocketName(const QString& key) {
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QStringLiteral("vantrel-") + QString::fromLatin1(digest);
}

// True when `path` is a directory of this user's that nobody else may write to, so that nobody else can
// place or replace a socket in it. A link is followed only when `followLink` is set.
bool PrivateDirectory(const QByteArray& path, bool followLink) {
    struct stat info {};
    const int result = followLink ? ::stat(path.constData(), &info) : ::lstat(path.constData(), &info);
    return result == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 022) == 0;
}

// Makes `path` a directory of this user's alone, 0700, creating it when missing. Returns false when the name
// is taken by anything else: another user's directory, a link, a file.
bool MakePrivateDirectory(const QByteArray& path) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        return false;
    }
    return (info.st_mode & 077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

// Returns the directory that holds this user's registries, or an empty text when no private one can be had:
// the runtime directory when it is really the user's own; else a directory named after the user id in the
// temporary directory; else, when another user holds that name, one in the user's cache directory.
QString ChannelDirectory() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && PrivateDirectory(QFile::encodeName(runtime), true)) {
        return runtime;
    }
    const QString temporary = QDir(QDir::tempPath()).filePath(QStringLiteral("vantrel-%1").arg(geteuid()));
    if (MakePrivateDirectory(QFile::encodeName(temporary))) {
        return temporary;
    }
    qWarning("single instance: %s belongs to someone else", qPrintable(temporary));
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache) && PrivateDirectory(QFile::encodeName(cache), true)) {
        const QString own = QDir(cache).filePath(QStringLiteral("vantrel"));
        if (MakePrivateDirectory(QFile::encodeName(own))) {
            return own;
        }
    }
    return QString();
}

// Returns how many descriptors this process may still open, or -1 when that cannot be told.
int DescriptorsLeft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return -1;
    }
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (!fds.exists()) {
        return -1;
    }
    const qint64 open = fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size();
    return int(qBound(qint64(0), qint64(limit.rlim_cur) - open, qint64(1) << 20));
}

// Returns the user id of the process at the other end of a connected local socket.
std::optional<uid_t> PeerUid(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

bool OwnUser(qintptr descriptor) {
    const std::optional<uid_t> uid = PeerUid(descriptor);
    return uid && *uid == geteuid();
}

// Returns the device and inode of `path` itself (not of a link's target), or an empty array.
QByteArray FileIdentity(const QByteArray& path) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        return QByteArray();
    }
    return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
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

}  // namespace

SingleInstance::SingleInstance(QObject* parent, QString executablePath)
    : QObject(parent),
      m_key(RegistryKey(executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath)) {}

SingleInstance::~SingleInstance() {
    if (m_listen >= 0) {
        ::close(m_listen);
        // Only our own socket file goes; a later instance may have replaced it already.
        const QByteArray path = QFile::encodeName(m_path);
        if (!m_identity.isEmpty() && FileIdentity(path) == m_identity) {
            ::unlink(path.constData());
        }
    }
    if (m_spare >= 0) {
        ::close(m_spare);
    }
}

bool SingleInstance::Check(const QStringList& arguments) {
    if (m_listen >= 0) {
        return true;
    }
    const QString directory = ChannelDirectory();
    if (directory.isEmpty()) {
        qWarning("single instance: no directory of this user's own for the registry; running without it");
        return true;
    }
    const QString path = QDir(directory).filePath(SocketName(m_key));

    // Two starts at the same moment take turns here, so exactly one of them ends up listening.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);  // a lock is stale only when the process that took it is gone
    if (!lock.tryLock(kLockMs)) {
        qWarning("single instance: cannot take the lock %s; going on without it", qPrintable(lock.fileName()));
    }

    {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(kConnectMs)) {
            // NOTE: a connection accepted means a live instance, even one too busy to answer in time.
            if (OwnUser(socket.socketDescriptor())) {
                SendArguments(socket, arguments);
                return false;
            }
            // Another user's process got hold of the name: it hears nothing from us, and we take the name.
            qWarning("single instance: %s is held by another user; ignoring it", qPrintable(path));
            socket.abort();
        }
    }

    if (!Listen(path)) {
        qWarning("single instance: cannot listen on %s: %s", qPrintable(path), std::strerror(errno));
    }
    return true;
}

// Listens on a fresh socket file at `path`, replacing what a killed instance left there.
bool SingleInstance::Listen(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.size() >= qsizetype(sizeof address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));

    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0) {
        return false;
    }
    ::unlink(native.constData());
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(native.constData(), 0600) != 0 || ::listen(descriptor, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(descriptor);
        errno = error;
        return false;
    }
    m_listen = descriptor;
    m_path = path;
    m_identity = FileIdentity(native);
    m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Waiting connections never take the descriptors the rest of the program needs.
    if (const int left = DescriptorsLeft(); left >= 0) {
        MaxConnections = qBound(1, left - kDescriptorsForTheRest, MaxConnections);
    }
    m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::AcceptPending);
    return true;
}

// NOTE: QLocalServer closes its socket and removes its file on the first failed accept (out of descriptors,
// for one), which would leave the next start to become a second instance; so the channel accepts by itself
// and keeps listening through every such error.
void SingleInstance::AcceptPending() {
    for (int taken = 0; taken < kAcceptBatch; ++taken) {
        const int descriptor = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor >= 0) {
            if (OwnUser(descriptor)) {
                Adopt(descriptor);
            } else {
                ::close(descriptor);
            }
            continue;
        }
        switch (errno) {
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
                continue;  // that one connection is gone
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                // Out of descriptors: the oldest connection makes room for the newest; with none of our own
                // open, the spare one takes the waiting connection and drops it, so that it does not wake us
                // again and again.
                if (!m_clients.isEmpty()) {
                    Drop(m_clients.first());
                    continue;
                }
                if (m_spare >= 0) {
                    ::close(m_spare);
                    const int dropped = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                    if (dropped >= 0) {
                        ::close(dropped);
                    }
                    m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                    continue;
                }
                m_notifier->setEnabled(false);
                QTimer::singleShot(kAcceptRetryMs, this, [this] { m_notifier->setEnabled(true); });
                return;
            default:
                return;  // EAGAIN: nothing more waits
        }
    }
}

void SingleInstance::Adopt(int descriptor) {
    if (m_clients.size() >= MaxConnections) {
        Drop(m_clients.first());
    }
    auto* client = new QLocalSocket(this);
    if (!client->setSocketDescriptor(descriptor, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(descriptor);
        delete client;
        return;
    }
    // Qt reads no further ahead than one message can reach.
    client->setReadBufferSize(4 + qint64(kMaxInstanceMessage));
    m_clients.append(client);
    // The list never holds a connection that is gone, however it went.
    connect(client, &QObject::destroyed, this, [this, client] { m_clients.removeOne(client); });
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    QTimer::singleShot(IdleMs, client, [this, client] { Drop(client); });
    connect(client, &QLocalSocket::readyRead, client, [this, client] { Read(client); });
    if (client->bytesAvailable() > 0) {
        Read(client);
    }
}

void SingleInstance::Drop(QLocalSocket* client) {
    m_clients.removeOne(client);
    client->abort();
    client->deleteLater();
}

// Takes the hand-over once the whole message has arrived, acknowledges it and closes the connection; drops a
// connection whose bytes are no message of ours.
void SingleInstance::Read(QLocalSocket* client) {
    if (client->state() != QLocalSocket::ConnectedState || client->bytesAvailable() < 4) {
        return;
    }
    char header[4];
    client->peek(header, sizeof header);
    const quint32 size = qFromBigEndian<quint32>(header);
    if (size > kMaxInstanceMessage) {
        Drop(client);
        return;
    }
    if (client->bytesAvailable() < 4 + qint64(size)) {
        return;
    }
    QStringList arguments;
    qsizetype used = 0;
    if (DecodeArguments(client->read(4 + qint64(size)), arguments, used) != MessageState::Complete) {
        Drop(client);
        return;
    }
    m_clients.removeOne(client);
    client->write(&kAck, 1);
    client->disconnectFromServer();  // sends the receipt first
    emit CmdLineReceived(arguments);
}
