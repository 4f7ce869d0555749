/*
 * Turns transport messages into bytes and cuts them back out of a growing receive buffer. take()
 * is called repeatedly on the same buffer: it removes a message only once all of it has arrived
 * and otherwise leaves the bytes for a later call.
 */
#include "adb/AdbMessage.h"

#include <QtEndian>

namespace {

// Generous: the host never sends more than the payload size both sides agreed on.
constexpr quint32 largestAccepted = 1024 * 1024;

quint32 at(const QByteArray& buffer, int offset) {
    return qFromLittleEndian<quint32>(buffer.constData() + offset);
}

} // namespace

QByteArray AdbMessage::encode() const {
    quint32 sum = 0;
    for (const char byte : data) {
        // Plain char may be signed; without the cast a 0xff byte would subtract 1 instead of
        // adding 255.
        sum += static_cast<quint8>(byte);
    }
    const quint32 header[6] = {
        command, arg0, arg1, static_cast<quint32>(data.size()), sum, command ^ 0xffffffffU};
    QByteArray bytes(headerSize, Qt::Uninitialized);
    for (int i = 0; i < 6; ++i) {
        qToLittleEndian(header[i], bytes.data() + 4 * i);
    }
    return bytes + data;
}

AdbMessage::Take AdbMessage::take(QByteArray& buffer, AdbMessage& message) {
    if (buffer.size() < headerSize) {
        return Take::incomplete;
    }
    const quint32 length = at(buffer, 12);
    // Checked before waiting for the data, so a nonsensical length is not waited for.
    if ((at(buffer, 0) ^ 0xffffffffU) != at(buffer, 20) || length > largestAccepted) {
        return Take::corrupt;
    }
    if (buffer.size() < headerSize + static_cast<qsizetype>(length)) {
        return Take::incomplete;
    }
    message.command = at(buffer, 0);
    message.arg0 = at(buffer, 4);
    message.arg1 = at(buffer, 8);
    message.data = buffer.mid(headerSize, length);
    buffer.remove(0, headerSize + length);
    return Take::message;
}
