#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// The version request: one HTTP GET whose whole body is delivered as text when it is not empty.
class THTTPGet : public QObject {
    Q_OBJECT

public:
    explicit THTTPGet(QObject* parent = nullptr);

    QString URL;
    QString Agent = QStringLiteral("Vantrel");
    QString AcceptTypes = QStringLiteral("*/*");
    int TimeoutMs = 30000;

    // Starts the transfer and returns at once; ignored while a transfer is running.
    void GetString();
    bool Busy() const { return m_reply != nullptr; }

signals:
    // The transfer ended with a non-empty body (whatever the status code).
    void DoneString(const QByteArray& result);
    // The transfer ended without a body (no connection, an empty body, the time limit).
    void Error();

private:
    QNetworkAccessManager* m_manager = nullptr;
    QNetworkReply* m_reply = nullptr;
};
