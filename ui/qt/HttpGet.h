#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "app/UpdateCheck.h"
#include "platform/net/HttpAnswer.h"
#include "platform/net/HttpTransport.h"

#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

// The version request's transport in the Qt program: the system's transport (OpenHttpTransport: one GET on a
// worker thread over a socket of its own, every byte read within the bounds below) with its end told as Qt
// signals. A whole, non-empty body is delivered as text; a body beyond `MaxBodyBytes`, a head beyond
// `MaxHeaderBytes` or not whole `HeadTimeoutMs` after its request, framing beyond `MaxFramingBytes`, more than
// `MaxRedirects` redirects, a reset, or a transfer still running after `TimeoutMs` ends it without a result,
// and its connection with it. Each request is sent once.
class VersionRequest : public QObject, public HttpTransport {
    Q_OBJECT

public:
    explicit VersionRequest(QObject* parent = nullptr);
    ~VersionRequest() override;

    QString URL;
    QString Agent = QString::fromLatin1(VersionRequestAgent.data(), qsizetype(VersionRequestAgent.size()));
    QString AcceptTypes = QString::fromLatin1(VersionRequestAccept.data(), qsizetype(VersionRequestAccept.size()));
    // The whole request, from the start to the last byte, however steadily the server sends.
    int TimeoutMs = VersionRequestTimeoutMs;
    // The body as received; no encoding is asked for nor decoded, so this is the text's size too.
    qint64 MaxBodyBytes = qint64(VersionBodyLimit);
    // The answer's head: the status line and the header lines.
    qint64 MaxHeaderBytes = qint64(VersionHeadLimit);
    // From sending each request (the first or a redirected one) to the end of its answer's head, for a head
    // that comes too slowly to pass the size limit.
    int HeadTimeoutMs = HttpLimits{}.headMs;
    // What a chunked body's framing may add to the head and the body.
    qint64 MaxFramingBytes = qint64(HttpLimits{}.framingBytes);
    // The redirects followed, the same bound as the Windows program's.
    int MaxRedirects = HttpLimits{}.redirects;

    // Starts the transfer and returns at once; ignored while a transfer is running.
    void GetString();
    bool Busy() const { return m_transport->Running(); }

    // HttpTransport: the same request, its end told by DoneString or Error.
    bool Start(const std::string& url, const HttpRequestHeaders& headers, const HttpLimits& limits) override;
    std::optional<std::string> TakeAnswer() override;
    bool Running() const override { return Busy(); }

signals:
    // The transfer ended with a non-empty body (whatever the status code).
    void DoneString(const QByteArray& result);
    // The transfer ended without a body (no connection, an empty body, a bound passed, the time limit).
    void Error();

private:
    // The system transport's end: takes its answer and tells it.
    void Ended();

    std::unique_ptr<HttpTransport> m_transport;
    QSocketNotifier* m_ends = nullptr;
    std::optional<std::string> m_answer;
};
