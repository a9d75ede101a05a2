#include "ui/qt/InstanceMessage.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

QByteArray EncodeArguments(const QStringList& arguments) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << arguments;
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), message.data());
    return message + payload;
}

MessageState DecodeArguments(const QByteArray& bytes, QStringList& arguments, qsizetype& used) {
    arguments.clear();
    used = 0;
    if (bytes.size() < 4) {
        return MessageState::Incomplete;
    }
    const quint32 size = qFromBigEndian<quint32>(bytes.constData());
    if (size > kMaxInstanceMessage) {
        return MessageState::Malformed;
    }
    if (bytes.size() - 4 < qsizetype(size)) {
        return MessageState::Incomplete;
    }
    const QByteArray payload = bytes.mid(4, size);
    // Every argument takes at least its 4-byte length, so a count beyond that is malformed; the stream would
    // otherwise reserve room for the whole claimed count before reading a single argument.
    if (payload.size() < 4 || qFromBigEndian<quint32>(payload.constData()) > quint32(payload.size() - 4) / 4) {
        return MessageState::Malformed;
    }
    QDataStream in(payload);
    in.setVersion(QDataStream::Qt_6_0);
    QStringList decoded;
    in >> decoded;
    if (in.status() != QDataStream::Ok) {
        return MessageState::Malformed;
    }
    arguments = std::move(decoded);
    used = 4 + qsizetype(size);
    return MessageState::Complete;
}
