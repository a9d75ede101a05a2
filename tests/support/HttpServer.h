#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>

class QTcpSocket;

namespace vantrel_test {

// A small HTTP/1.x server on 127.0.0.1 for tests: it records every request as received and answers each path
// with a configured response, or never answers at all. With ListenTls it speaks https; as a proxy it can open
// tunnels (CONNECT) to servers on 127.0.0.1.
class HttpServer : public QObject {
    Q_OBJECT

public:
    struct Response {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;  // extra header lines, e.g. Location
        bool hang = false;                             // read the request, then send nothing
        // Hostile answers. `streamBytes` > 0: after the head, streams that many bytes of body as fast as the
        // client takes them (no body in memory, so answers of gigabytes are cheap). `trickleMs` > 0: sends
        // the head at once, then the body one byte at a time, one every `trickleMs`. `endlessHeader`: after the status
        // line, one header line that never ends (with `trickleMs`, one that grows by a byte every `trickleMs`).
        qint64 streamBytes = 0;
        bool declareLength = true;  // a streamed body announces its length; otherwise it ends with the connection
        int trickleMs = 0;
        bool endlessHeader = false;
        // After the status line, header lines ("X-A: b") without end.
        bool endlessHeaderLines = false;
        // After a head that declares a chunked body, chunks without end.
        bool endlessChunks = false;
        // With `endlessChunks`: one-byte chunks, each size line carrying a 1,000-byte extension.
        bool chunkExtensions = false;
        // Not empty: these bytes are the whole answer, sent as they are (junk, a broken head).
        QByteArray raw;
        // After the answer, the connection is reset (RST) instead of closed.
        bool reset = false;
        // A CONNECT is answered with a tunnel to the named port on 127.0.0.1 (whatever host it names): the
        // server is a proxy for https.
        bool tunnel = false;
    };

    struct Request {
        QByteArray requestLine;  // e.g. "GET /info/ver.php?id=14 HTTP/1.1"
        QList<QPair<QByteArray, QByteArray>> headers;
        // Returns the value of the first header called `name` (case-insensitive), or a null array.
        QByteArray Header(const QByteArray& name) const;
        bool HasHeader(const QByteArray& name) const { return !Header(name).isNull(); }
    };

    explicit HttpServer(QObject* parent = nullptr);
    ~HttpServer() override;

    // Listens on 127.0.0.1 at `port` (0: a free port). Returns false when the port is taken.
    bool Listen(quint16 port = 0);
    // Listens as Listen does, speaking TLS with `certificate` (its chain after it, as a PEM file holds them) and
    // `key`.
    bool ListenTls(const QList<QSslCertificate>& certificate, const QSslKey& key, quint16 port = 0);
    void Close();
    quint16 Port() const { return m_server.serverPort(); }
    // Returns "http://127.0.0.1:PORT" + `pathAndQuery` ("https://" with TLS).
    QString Url(const QString& pathAndQuery) const;

    // The answer for requests whose path and query are not routed.
    Response Default;
    // Sets the answer for one path and query, e.g. "/info/ver.php?id=14".
    void Route(const QByteArray& target, const Response& response) { m_routes.insert(target, response); }
    // Answers one path and query with a body made when the request comes.
    void LiveRoute(const QByteArray& target, std::function<QByteArray()> body) {
        m_live.insert(target, std::move(body));
    }
    // The connections of clients still open, the one asking included.
    int OpenConnections() const;

    const QList<Request>& Requests() const { return m_requests; }
    // Bytes written to clients so far (heads and bodies), as the sockets report them.
    qint64 BytesSent() const { return m_bytesSent; }

signals:
    void RequestReceived();

private:
    void Serve(QTcpSocket* socket);
    // Keeps an endless or streamed answer going: writes the next chunks while the socket takes them.
    void Feed(QTcpSocket* socket);
    // Closes the connection once what was written has gone out; with `reset`, with a reset (RST).
    void End(QTcpSocket* socket, bool reset);
    // Sends `answer` one byte every `intervalMs`, then closes the connection.
    void Trickle(QTcpSocket* socket, const QByteArray& answer, int intervalMs);
    // Answers a CONNECT with a tunnel to `port` on 127.0.0.1, relaying bytes both ways until either side ends.
    void OpenTunnel(QTcpSocket* socket, quint16 port, const QByteArray& early);

    // Hands each connection over as it comes, as a TLS socket when the server speaks TLS.
    class Listener : public QTcpServer {
    public:
        explicit Listener(HttpServer& owner) : m_owner(owner) {}

    protected:
        void incomingConnection(qintptr descriptor) override;

    private:
        HttpServer& m_owner;
    };

    Listener m_server{*this};
    bool m_tls = false;
    QList<QSslCertificate> m_certificate;
    QSslKey m_key;
    QMap<QByteArray, Response> m_routes;
    QMap<QByteArray, std::function<QByteArray()>> m_live;
    QList<Request> m_requests;
    qint64 m_bytesSent = 0;
};

// Returns a TCP port on 127.0.0.1 on which nothing listens (a connection to it is refused).
quint16 RefusingPort();

}  // namespace vantrel_test
