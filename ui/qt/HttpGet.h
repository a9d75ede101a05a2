#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "app/UpdateCheck.h"
#include "platform/net/HttpTransport.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The version request's transport in the Qt program: one HTTP GET through Qt Network whose whole body is
// delivered as text when it is not empty. A server cannot make it hold more than a small answer, nor keep it
// running: a body beyond `MaxBodyBytes`, more bytes received than the head, the body and their framing may
// take, a head still incomplete after `HeadTimeoutMs`, more than `MaxRedirects` redirects or more requests sent
// than they allow, or a transfer still running after `TimeoutMs` ends it at once without a result, and its connection
// with it.
class VersionRequest : public QObject, public HttpTransport {
    Q_OBJECT

public:
    explicit VersionRequest(QObject* parent = nullptr);

    QString URL;
    QString Agent = QString::fromLatin1(VersionRequestAgent.data(), qsizetype(VersionRequestAgent.size()));
    QString AcceptTypes = QString::fromLatin1(VersionRequestAccept.data(), qsizetype(VersionRequestAccept.size()));
    // The whole request, from the start to the last byte, however steadily the server sends.
    int TimeoutMs = VersionRequestTimeoutMs;
    // The body as received; no encoding is asked for nor decoded, so this is the text's size too.
    qint64 MaxBodyBytes = qint64(VersionBodyLimit);
    // The answer's head: the status line and the header lines.
    // NOTE: Qt Network buffers a head without any limit and tells nothing about it before it is complete. So
    // the kernel's count of the bytes the connection has received stands in: once more has arrived than a
    // head and a body within their limits can hold, and the head is still not complete, the answer cannot be
    // one we take.
    qint64 MaxHeaderBytes = qint64(VersionHeadLimit);
    // From sending the request to the end of the answer's head, for a head that comes too slowly to pass
    // the size limit.
    int HeadTimeoutMs = 10000;
    // What a chunked body's framing may add to the head and the body.
    qint64 MaxFramingBytes = qint64(HttpLimits{}.framingBytes);
    // The redirects followed, the same bound as the Windows program's.
    int MaxRedirects = HttpLimits{}.redirects;

    // Starts the transfer and returns at once; ignored while a transfer is running.
    void GetString();
    bool Busy() const { return m_reply != nullptr; }

    // HttpTransport: the same request, its end told by DoneString or Error.
    bool Start(const std::string& url, const HttpRequestHeaders& headers, const HttpLimits& limits) override;
    std::optional<std::string> TakeAnswer() override;
    bool Running() const override { return Busy(); }

signals:
    // The transfer ended with a non-empty body (whatever the status code).
    void DoneString(const QByteArray& result);
    // The transfer ended without a body (no connection, an empty body, the time limit).
    void Error();

private:
    // Takes what has arrived of the body; returns false once it has grown beyond the limit.
    bool Drain(QNetworkReply& reply);
    // Ends the running transfer without a result, and its connections at once: Qt's network thread would
    // otherwise go on reading what the server sends.
    void Abandon();
    void Finished();
    // Starts counting the bytes that each new connection receives, for one request on the way (the first or
    // a redirected one).
    void WatchHead();
    // Gives up once a connection has received more than the head, the body and their framing may hold
    // together.
    void CheckHead();
    // Returns the TCP sockets this process has opened since the transfer started.
    std::vector<int> RequestSockets() const;

    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_reply = nullptr;
    QTimer* m_deadline = nullptr;
    QTimer* m_headDeadline = nullptr;
    QTimer* m_headWatch = nullptr;
    std::vector<int> m_socketsBefore;                    // TCP sockets open before the request
    std::vector<std::pair<int, quint64>> m_headSockets;  // the request's sockets and their bytes at its start
    QByteArray m_body;
    bool m_abandoned = false;
    int m_sent = 0;  // the requests sent, redirected and repeated ones included
    std::optional<std::string> m_answer;
};
