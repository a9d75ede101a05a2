#pragma once

#include <QByteArray>
#include <QStringList>

// The hand-over message of the single-instance channel: a 4-byte big-endian length, then the command line's
// arguments as a Qt 6 data stream of a string list.

// Arguments of one hand-over; anything larger is not a command line of ours.
inline constexpr quint32 kMaxInstanceMessage = 1 << 20;

QByteArray EncodeArguments(const QStringList& arguments);

enum class MessageState {
    Incomplete,  // more bytes must come before the message can be read
    Malformed,   // the bytes are no message of ours: the connection is dropped
    Complete,    // `arguments` holds the message's arguments and `used` its length
};

// Reads one hand-over message from the start of `bytes`. Never reserves more than `bytes` can fill.
MessageState DecodeArguments(const QByteArray& bytes, QStringList& arguments, qsizetype& used);
