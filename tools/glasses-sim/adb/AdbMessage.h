#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// One message of the debug-bridge transport: a 24-byte little-endian header (command, two
// arguments, data length, data sum, command ^ 0xffffffff) followed by the data.
struct AdbMessage {
    static constexpr quint32 CNXN = 0x4e584e43;
    static constexpr quint32 AUTH = 0x48545541;
    static constexpr quint32 OPEN = 0x4e45504f;
    static constexpr quint32 OKAY = 0x59414b4f;
    static constexpr quint32 CLSE = 0x45534c43;
    static constexpr quint32 WRTE = 0x45545257;
    // Since this version peers may leave the data sum at 0 and receivers must not check it.
    static constexpr quint32 version = 0x01000001;
    static constexpr quint32 maxPayload = 256 * 1024;
    static constexpr int headerSize = 24;

    quint32 command = 0;
    quint32 arg0 = 0;
    quint32 arg1 = 0;
    QByteArray data;

    QByteArray encode() const;

    enum class Take { message, incomplete, corrupt };
    // Takes the first whole message off the front of buffer into message.
    static Take take(QByteArray& buffer, AdbMessage& message);
};
