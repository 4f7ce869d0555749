/*
 * Serves file status and file pushes over one stream. received() gathers bytes in incoming and
 * handleRequest() takes whole requests off its front, calling stat(), beginSend() or endSend() or
 * writing the data itself. A push runs from SEND through DATA to DONE with its state in sending,
 * file, sendBytes and sendError; an error on the way is kept in sendError and answered at DONE,
 * while the remaining data is read and dropped. An oversized or unknown request fails at once and
 * ends the stream.
 */
#include "adb/SyncStream.h"

#include "adb/AdbConnection.h"
#include "adb/AdbDaemon.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QtEndian>

namespace {

// A request starts with a four-byte id and a 32-bit little-endian number, which is the body's
// length for requests that have one.
constexpr int requestHeader = 8;
constexpr quint32 pathLimit = 1024;
constexpr quint32 dataLimit = 1024 * 1024;
constexpr quint32 enoent = 2;
constexpr quint32 eacces = 13;
// The file type bits of a POSIX mode, in octal: 0100644 masked with these gives 0100000, a regular
// file.
constexpr quint32 typeMask = 0170000;
constexpr quint32 regularFile = 0100000;
constexpr quint32 directory = 0040000;

void append32(QByteArray& bytes, quint32 value) {
    char buffer[4];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 4);
}

void append64(QByteArray& bytes, quint64 value) {
    char buffer[8];
    qToLittleEndian(value, buffer);
    bytes.append(buffer, 8);
}

quint32 unixPermissions(QFileDevice::Permissions permissions) {
    quint32 bits = 0;
    const std::pair<QFileDevice::Permission, quint32> table[] = {
        {QFileDevice::ReadOwner, 0400}, {QFileDevice::WriteOwner, 0200},
        {QFileDevice::ExeOwner, 0100},  {QFileDevice::ReadGroup, 040},
        {QFileDevice::WriteGroup, 020}, {QFileDevice::ExeGroup, 010},
        {QFileDevice::ReadOther, 04},   {QFileDevice::WriteOther, 02},
        {QFileDevice::ExeOther, 01}};
    for (const auto& [permission, bit] : table) {
        if (permissions.testFlag(permission)) {
            bits |= bit;
        }
    }
    return bits;
}

QFileDevice::Permissions qtPermissions(quint32 mode) {
    QFileDevice::Permissions permissions;
    const std::pair<quint32, QFileDevice::Permissions> table[] = {
        {0400, QFileDevice::ReadOwner | QFileDevice::ReadUser},
        {0200, QFileDevice::WriteOwner | QFileDevice::WriteUser},
        {0100, QFileDevice::ExeOwner | QFileDevice::ExeUser},
        {040, QFileDevice::ReadGroup},
        {020, QFileDevice::WriteGroup},
        {010, QFileDevice::ExeGroup},
        {04, QFileDevice::ReadOther},
        {02, QFileDevice::WriteOther},
        {01, QFileDevice::ExeOther}};
    for (const auto& [bit, permission] : table) {
        if (mode & bit) {
            permissions |= permission;
        }
    }
    return permissions;
}

} // namespace

SyncStream::SyncStream(AdbConnection& connection, quint32 localId, quint32 remoteId,
                       const QString& service)
    : AdbStream(connection, localId, remoteId, service) {}

void SyncStream::open() {
    accept();
}

void SyncStream::received(const QByteArray& data) {
    // Chunks need not match requests: one may hold several requests or part of one, and the rest
    // stays in incoming for the next call.
    incoming += data;
    while (!quit && handleRequest()) {
    }
    if (quit) {
        finish();
        return;
    }
    const auto& stallAfter = connection.daemon.options().stallPushAfterBytes;
    // With a threshold of 100000 and chunks of 65536 data bytes, the first is acknowledged and the
    // second, at 131072, is not. A DONE in the same chunk clears sending first, so a push that is
    // already complete does not stall.
    if (sending && stallAfter && sendBytes >= *stallAfter) {
        // Unacknowledged, the host sends nothing more on this stream.
        if (!stalled) {
            stalled = true;
            connection.daemon.options().events.write(
                QStringLiteral("push_stalled"),
                {{QStringLiteral("path"), sendPath}, {QStringLiteral("bytes"), sendBytes}});
        }
        return;
    }
    acknowledge();
}

bool SyncStream::handleRequest() {
    if (incoming.size() < requestHeader) {
        return false;
    }
    const QByteArray id = incoming.left(4);
    const quint32 length = qFromLittleEndian<quint32>(incoming.constData() + 4);
    // DONE has no body; its number is not a length here, so it is taken before the size checks
    // below.
    if (id == "DONE") {
        incoming.remove(0, requestHeader);
        endSend();
        return true;
    }
    if (id == "QUIT") {
        quit = true;
        return false;
    }
    const bool data = id == "DATA";
    // Checked before waiting for the body, so a huge length cannot make incoming grow while the
    // rest is awaited.
    if (length > (data ? dataLimit : pathLimit)) {
        fail(QStringLiteral("request too large"));
        quit = true;
        return false;
    }
    // Nothing has been removed yet, so the next call reads the same header again.
    if (incoming.size() < requestHeader + static_cast<qsizetype>(length)) {
        return false;
    }
    const QByteArray body = incoming.mid(requestHeader, length);
    incoming.remove(0, requestHeader + length);
    if (data) {
        // Counts the bytes of refused pushes too; the stall threshold and the push event use this
        // number.
        sendBytes += body.size();
        const auto& limit = connection.daemon.options().storageLimitBytes;
        // With a limit of 100, data of 60 and then 60 bytes fails at the second, as 120 > 100.
        // With file empty, later data skips both branches and the first error stands.
        if (sending && file && limit && sendBytes > *limit) {
            // Nothing of a push that does not fit is kept, under any name.
            sendError = sendPath + QStringLiteral(": No space left on device");
            file->cancelWriting();
            file.reset();
        } else if (sending && file && file->write(body) != body.size()) {
            sendError = file->errorString();
            file->cancelWriting();
            file.reset();
        }
    } else if (id == "STAT" || id == "LST2" || id == "STA2") {
        stat(id, QString::fromUtf8(body));
    } else if (id == "SEND") {
        beginSend(QString::fromUtf8(body));
    } else {
        fail(QStringLiteral("unsupported sync request ") + QString::fromLatin1(id));
        quit = true;
        return false;
    }
    return true;
}

void SyncStream::stat(const QByteArray& id, const QString& devicePath) {
    const auto hostPath = connection.daemon.options().sandbox.hostPath(devicePath);
    const QFileInfo info(hostPath.value_or(QString()));
    quint32 error = 0;
    quint32 mode = 0;
    // STAT has no error field, so a refused or absent path shows there as mode 0; the longer reply
    // carries the error number.
    if (!hostPath) {
        error = eacces;
    } else if (!info.exists()) {
        error = enoent;
    } else {
        mode = (info.isDir() ? directory : regularFile) | unixPermissions(info.permissions());
    }
    const quint64 size = error ? 0 : static_cast<quint64>(info.size());
    const qint64 mtime = error ? 0 : info.lastModified().toSecsSinceEpoch();
    QByteArray reply = id;
    if (id == "STAT") {
        append32(reply, mode);
        append32(reply, static_cast<quint32>(size));
        append32(reply, static_cast<quint32>(mtime));
    } else {
        // With the id this makes 72 bytes; the order and width of the fields are the format, as
        // nothing in the reply names them.
        append32(reply, error);
        append64(reply, 0); // device
        append64(reply, 0); // inode
        append32(reply, mode);
        append32(reply, error ? 0 : 1); // links
        append32(reply, 2000);          // the shell user and group
        append32(reply, 2000);
        append64(reply, size);
        append64(reply, static_cast<quint64>(mtime)); // accessed
        append64(reply, static_cast<quint64>(mtime)); // modified
        append64(reply, static_cast<quint64>(mtime)); // changed
    }
    send(reply);
}

void SyncStream::beginSend(const QString& request) {
    // "path,mode" with the mode in decimal; the path itself may hold commas.
    const qsizetype comma = request.lastIndexOf(QLatin1Char(','));
    // "/sdcard/a,b.txt,33188" gives the path "/sdcard/a,b.txt" and mode 33188, which is 0100644.
    sendPath = comma < 0 ? request : request.left(comma);
    sendMode = comma < 0 ? 0644 : request.mid(comma + 1).toUInt();
    sendBytes = 0;
    sendError.clear();
    // Set before the checks, so a refused push still counts as open and its DONE reports
    // sendError, not a DONE without SEND.
    sending = true;
    const auto hostPath = connection.daemon.options().sandbox.hostPath(sendPath);
    if (!hostPath) {
        sendError = sendPath + QStringLiteral(": Permission denied");
        return;
    }
    if ((sendMode & typeMask) != regularFile && (sendMode & typeMask) != 0) {
        // Symbolic links could point out of the sandbox.
        sendError = sendPath + QStringLiteral(": only regular files can be pushed");
        return;
    }
    if (QFileInfo(*hostPath).isDir()) {
        sendError = sendPath + QStringLiteral(": Is a directory");
        return;
    }
    QDir().mkpath(QFileInfo(*hostPath).absolutePath());
    // QSaveFile writes to a temporary file and puts it in place at commit(), so an older file
    // under this name stays until then.
    file = std::make_unique<QSaveFile>(*hostPath);
    if (!file->open(QIODevice::WriteOnly)) {
        sendError = sendPath + QStringLiteral(": ") + file->errorString();
        file.reset();
    }
}

void SyncStream::endSend() {
    if (!sending) {
        fail(QStringLiteral("DONE without SEND"));
        return;
    }
    sending = false;
    if (file && !file->commit()) {
        sendError = sendPath + QStringLiteral(": ") + file->errorString();
    }
    if (file && sendError.isEmpty()) {
        // Done after commit(), when the name holds the new file; the mask drops the type bits, so
        // 0100644 sets 0644.
        QFile::setPermissions(file->fileName(), qtPermissions(sendMode & 0777));
    }
    file.reset();
    connection.daemon.options().events.write(QStringLiteral("push"),
                                             {{QStringLiteral("path"), sendPath},
                                              {QStringLiteral("bytes"), sendBytes},
                                              {QStringLiteral("ok"), sendError.isEmpty()}});
    if (!sendError.isEmpty()) {
        fail(sendError);
        return;
    }
    QByteArray reply("OKAY");
    append32(reply, 0);
    send(reply);
}

void SyncStream::fail(const QString& message) {
    const QByteArray text = message.toUtf8();
    QByteArray reply("FAIL");
    // The length is that of the UTF-8 bytes, which can exceed the number of characters.
    append32(reply, static_cast<quint32>(text.size()));
    send(reply + text);
}
