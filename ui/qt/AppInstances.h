#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// The single-instance rule: processes started from the same executable path share one registry; the first
// registers, every later one hands its arguments to it and ends.
class TJvAppInstances : public QObject {
    Q_OBJECT

public:
    // `executablePath` names the registry; by default the running executable's path.
    explicit TJvAppInstances(QObject* parent = nullptr, QString executablePath = QString());
    ~TJvAppInstances() override;

    // Returns true when this process is the only instance and now holds the registry. Returns false after
    // handing `arguments` to the running instance, which then brings itself to the front.
    bool Check(const QStringList& arguments);

signals:
    // Emitted in the running instance when a later start hands over its arguments.
    void CmdLineReceived(const QStringList& arguments);

private:
    QString m_key;
    QLocalServer* m_server = nullptr;
};
