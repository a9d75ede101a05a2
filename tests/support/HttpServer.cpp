#include "tests/support/HttpServer.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <memory>

namespace vantrel_test {

namespace {

// Codes not listed still need some phrase for a well-formed status line: 503 gives "HTTP/1.1 503
// Status".
QByteArray ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

QByteArray HttpServer::Request::Header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return QByteArray();
}

HttpServer::HttpServer(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            // Close and OpenConnections look for sockets among this object's children. m_server is
            // a plain member, not a child, so without the new parent they would find none.
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
            connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 written) {
                m_bytesSent += written;
                Feed(socket);
            });
            // Deletion is deferred because the signal can come while the socket's own code or a
            // loop over the sockets is still running, as in Close.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

HttpServer::~HttpServer() {
    Close();
}

bool HttpServer::Listen(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

bool HttpServer::ListenTls(const QList<QSslCertificate>& certificate, const QSslKey& key, quint16 port) {
    if (certificate.isEmpty() || key.isNull() || !QSslSocket::supportsSsl()) {
        return false;
    }
    m_tls = true;
    m_certificate = certificate;
    m_key = key;
    return Listen(port);
}

void HttpServer::Listener::incomingConnection(qintptr descriptor) {
    if (!m_owner.m_tls) {
        QTcpServer::incomingConnection(descriptor);
        return;
    }
    auto* socket = new QSslSocket(this);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(m_owner.m_certificate);
    configuration.setPrivateKey(m_owner.m_key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(configuration);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // A client that refuses the certificate ends the handshake; the connection then goes like any other.
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->abort(); });
    socket->startServerEncryption();
    addPendingConnection(socket);
}

void HttpServer::Close() {
    m_server.close();
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        socket->abort();
    }
}

QString HttpServer::Url(const QString& pathAndQuery) const {
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(Port())
        .arg(pathAndQuery);
}

// Reads one request head from `socket` once it is complete, records it and answers it.
void HttpServer::Serve(QTcpSocket* socket) {
    if (auto* upstream = socket->property("upstream").value<QTcpSocket*>()) {
        upstream->write(socket->readAll());
        return;
    }
    QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffer);
    if (socket->property("answered").toBool()) {
        return;
    }
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    socket->setProperty("answered", true);

    Request request;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    request.requestLine = lines.value(0).trimmed();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }
    m_requests.append(request);

    const QByteArray target = request.requestLine.split(' ').value(1);
    Response response = m_routes.value(target, Default);
    if (const auto live = m_live.find(target); live != m_live.end()) {
        response = Response{};
        response.body = (*live)();
    }
    emit RequestReceived();
    if (response.hang) {
        return;
    }
    if (response.tunnel && request.requestLine.startsWith("CONNECT ")) {
        const QByteArray authority = target;
        const quint16 port = authority.mid(authority.lastIndexOf(':') + 1).toUShort();
        OpenTunnel(socket, port, buffer.mid(end + 4));
        return;
    }
    if (!response.raw.isEmpty()) {
        socket->write(response.raw);
        End(socket, response.reset);
        return;
    }
    if (response.endlessHeader) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Filler: ");
        if (response.trickleMs > 0) {
            Trickle(socket, QByteArray(1 << 20, 'a'), response.trickleMs);
            return;
        }
        socket->setProperty("endless", true);
        Feed(socket);
        return;
    }
    if (response.endlessHeaderLines || response.endlessChunks) {
        socket->write(response.endlessChunks ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                             : "HTTP/1.1 200 OK\r\n");
        socket->setProperty("endless", true);
        socket->setProperty("filler",
                            response.endlessChunks ? (response.chunkExtensions ? "extensions" : "chunks") : "lines");
        Feed(socket);
        return;
    }
    if (response.streamBytes > 0) {
        socket->setProperty("toStream", response.streamBytes);
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n";
        if (response.declareLength) {
            head += "Content-Length: " + QByteArray::number(response.streamBytes) + "\r\n";
        }
        socket->write(head + "\r\n");
        Feed(socket);
        return;
    }
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + ReasonPhrase(response.status) +
                        "\r\nContent-Type: text/plain\r\nConnection: close\r\n";
    if (response.status != 204 && !response.reset) {
        answer += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    }
    for (const auto& [key, value] : response.headers) {
        answer += key + ": " + value + "\r\n";
    }
    answer += "\r\n";
    if (response.trickleMs > 0) {
        socket->write(answer);
        Trickle(socket, response.body, response.trickleMs);
        return;
    }
    answer += response.body;
    socket->write(answer);
    End(socket, response.reset);
}

void HttpServer::End(QTcpSocket* socket, bool reset) {
    if (!reset) {
        socket->disconnectFromHost();
        return;
    }
    // Everything written goes out first; then a zero linger makes the close a reset.
    socket->flush();
    socket->waitForBytesWritten(1000);
    const linger abrupt{1, 0};
    ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    socket->abort();
}

void HttpServer::Feed(QTcpSocket* socket) {
    // Small chunks, at most a few of them queued: the server's own memory stays flat however much it sends.
    constexpr qint64 kChunk = 64 * 1024;
    constexpr qint64 kQueued = 4 * kChunk;
    static const QByteArray letters(kChunk, 'a');
    static const QByteArray lines = QByteArray("X-A: b\r\n").repeated(kChunk / 8);
    static const QByteArray chunks = "10000\r\n" + letters + "\r\n";
    static const QByteArray extensions = ("1;" + QByteArray(1000, 'e') + "\r\nx\r\n").repeated(64);
    const QByteArray kind = socket->property("filler").toByteArray();
    const QByteArray& filler = kind == "lines"        ? lines
                               : kind == "chunks"     ? chunks
                               : kind == "extensions" ? extensions
                                                      : letters;
    const bool endless = socket->property("endless").toBool();
    qint64 left = socket->property("toStream").toLongLong();
    if (!endless && left <= 0) {
        return;
    }
    // A TLS socket takes what is written into its encrypted queue at once.
    const auto* tls = qobject_cast<const QSslSocket*>(socket);
    const auto queued = [socket, tls] { return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0); };
    while (socket->state() == QAbstractSocket::ConnectedState && queued() < kQueued && (endless || left > 0)) {
        const qint64 n = endless ? filler.size() : qMin(kChunk, left);
        socket->write(filler.constData(), n);
        left -= n;
    }
    if (!endless) {
        socket->setProperty("toStream", left);
        if (left == 0) {
            socket->disconnectFromHost();
        }
    }
}

void HttpServer::Trickle(QTcpSocket* socket, const QByteArray& answer, int intervalMs) {
    // The timer belongs to the socket and dies with it. The first byte goes out after one interval
    // and the close comes one interval after the last: "abc" at 10 ms ends at about 40 ms.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, answer, sent] {
        if (*sent >= answer.size() || socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(answer.mid((*sent)++, 1));
    });
    timer->start(intervalMs);
}

void HttpServer::OpenTunnel(QTcpSocket* socket, quint16 port, const QByteArray& early) {
    auto* upstream = new QTcpSocket(socket);
    socket->setProperty("upstream", QVariant::fromValue(upstream));
    connect(upstream, &QTcpSocket::connected, socket, [socket, upstream, early] {
        socket->write("HTTP/1.1 200 Connection established\r\n\r\n");
        upstream->write(early);
    });
    connect(upstream, &QTcpSocket::readyRead, socket, [socket, upstream] { socket->write(upstream->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, socket, [socket] { socket->disconnectFromHost(); });
    connect(upstream, &QTcpSocket::errorOccurred, socket,
            [socket](QAbstractSocket::SocketError) { socket->disconnectFromHost(); });
    connect(socket, &QTcpSocket::disconnected, upstream, [upstream] { upstream->disconnectFromHost(); });
    upstream->connectToHost(QHostAddress::LocalHost, port);
}

int HttpServer::OpenConnections() const {
    int open = 0;
    for (const QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        open += socket->state() == QAbstractSocket::ConnectedState;
    }
    return open;
}

quint16 RefusingPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace vantrel_test
