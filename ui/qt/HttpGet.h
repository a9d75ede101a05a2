#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The version request: one HTTP GET whose whole body is delivered as text when it is not empty. A server
// cannot make it hold more than a small answer, nor keep it running: a body beyond `MaxBodyBytes`, a head
// still incomplete after `HeadTimeoutMs` or a transfer still running after `TimeoutMs` ends it at once
// without a result.
class THTTPGet : public QObject {
    Q_OBJECT

public:
    explicit THTTPGet(QObject* parent = nullptr);

    QString URL;
    QString Agent = QStringLiteral("Vantrel");
    QString AcceptTypes = QStringLiteral("*/*");
    // The whole request, from the start to the last byte, however steadily the server sends.
    int TimeoutMs = 30000;
    // The body as received; no encoding is asked for nor decoded, so this is the text's size too.
    qint64 MaxBodyBytes = 64 * 1024;
    // From sending the request to the end of the answer's head (status line and header lines).
    // NOTE: Qt Network buffers a head without any limit of size and offers no hook to count its bytes; it
    // takes a head in one byte at a time (about 1.3 MB/s on a current core), so this time bounds its size too.
    int HeadTimeoutMs = 10000;

    // Starts the transfer and returns at once; ignored while a transfer is running.
    void GetString();
    bool Busy() const { return m_reply != nullptr; }

signals:
    // The transfer ended with a non-empty body (whatever the status code).
    void DoneString(const QByteArray& result);
    // The transfer ended without a body (no connection, an empty body, the time limit).
    void Error();

private:
    // Takes what has arrived of the body; returns false once it has grown beyond the limit.
    bool Drain(QNetworkReply& reply);
    // Ends the running transfer without a result.
    void Abandon();
    void Finished();

    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_reply = nullptr;
    QTimer* m_deadline = nullptr;
    QTimer* m_headDeadline = nullptr;
    QByteArray m_body;
    bool m_abandoned = false;
};
