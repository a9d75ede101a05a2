#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalSocket;
class QSocketNotifier;

// The single-instance rule: processes started from the same executable path by the same user share one
// registry, a local socket in a directory only that user can reach; the first registers, every later one
// hands its arguments to it and ends. Either end talks only to a process of its own user.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `executablePath` names the registry; by default the running executable's path.
    explicit SingleInstance(QObject* parent = nullptr, QString executablePath = QString());
    ~SingleInstance() override;

    // Returns true when this process is the only instance and now holds the registry (or, when no private
    // place for it can be had, runs without one). Returns false after handing `arguments` to the running
    // instance, which then brings itself to the front.
    bool Check(const QStringList& arguments);

    // A connection that has not brought a whole message after this long is dropped.
    int IdleMs = 3000;
    // At most this many connections are open at once; a new one pushes out the oldest. Lowered when the
    // channel starts listening, so that waiting connections leave descriptors to the rest of the program.
    int MaxConnections = 32;

signals:
    // Emitted in the running instance when a later start hands over its arguments.
    void CmdLineReceived(const QStringList& arguments);

private:
    bool Listen(const QString& path);
    // Accepts what waits on the listening socket, checking each peer.
    void AcceptPending();
    void Adopt(int descriptor);
    void Drop(QLocalSocket* client);
    void Read(QLocalSocket* client);

    QString m_key;
    QString m_path;
    int m_listen = -1;
    int m_spare = -1;       // a descriptor kept in reserve, given up to take and drop a connection when none is left
    QByteArray m_identity;  // device and inode of our socket file, so that only our own file is removed
    QSocketNotifier* m_notifier = nullptr;
    QList<QLocalSocket*> m_clients;  // oldest first
};
