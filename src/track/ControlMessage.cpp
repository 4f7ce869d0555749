#include "track/ControlMessage.h"

#include <QtEndian>

namespace {

constexpr char injectKeyCode = 0;
constexpr char injectText = 1;
constexpr char injectTouch = 2;
constexpr char setClipboardType = 9;
constexpr int touchLength = 32;
constexpr int keyLength = 14;

QByteArray keyMessage(char action, std::uint32_t keyCode) {
    QByteArray bytes(keyLength, '\0');
    bytes[0] = injectKeyCode;
    bytes[1] = action;
    qToBigEndian(static_cast<quint32>(keyCode), bytes.data() + 2);
    // Bytes 6 to 13: repeat count and meta state, both 0.
    return bytes;
}

// How many of the first `limit` bytes of `utf8` make whole characters: a cut never lands on a
// continuation byte (10xxxxxx).
qsizetype wholeCharacters(QByteArrayView utf8, qsizetype limit) {
    if (utf8.size() <= limit) {
        return utf8.size();
    }
    qsizetype end = limit;
    while (end > 0 && (static_cast<uchar>(utf8[end]) & 0xC0) == 0x80) {
        --end;
    }
    // Only bytes that are no UTF-8 could run back to the start; they are cut where they are.
    return end > 0 ? end : limit;
}

// A 4-byte length, then the bytes.
QByteArray lengthPrefixed(QByteArrayView bytes) {
    QByteArray out(4, Qt::Uninitialized);
    qToBigEndian(static_cast<quint32>(bytes.size()), out.data());
    return out + bytes.toByteArray();
}

} // namespace

QByteArray ControlMessage::touch(TouchAction action, const TouchPosition& position) {
    QByteArray bytes(touchLength, '\0');
    char* data = bytes.data();
    data[0] = injectTouch;
    data[1] = static_cast<char>(action);
    // Bytes 2 to 9: pointer id 0.
    qToBigEndian(position.x, data + 10);
    qToBigEndian(position.y, data + 14);
    qToBigEndian(position.width, data + 18);
    qToBigEndian(position.height, data + 20);
    qToBigEndian(static_cast<quint16>(action == TouchAction::up ? 0 : 0xFFFF), data + 22);
    // Bytes 24 to 31: action button and buttons, both 0.
    return bytes;
}

QByteArray ControlMessage::keyPress(std::uint32_t keyCode) {
    return keyMessage(0, keyCode) + keyMessage(1, keyCode);
}

QByteArray ControlMessage::templePress(TempleKey key) {
    return keyPress(static_cast<std::uint32_t>(key));
}

QByteArray ControlMessage::text(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QByteArray messages;
    for (QByteArrayView rest(utf8); !rest.isEmpty();) {
        const qsizetype length = wholeCharacters(rest, textLimit);
        messages += injectText + lengthPrefixed(rest.first(length));
        rest = rest.sliced(length);
    }
    return messages;
}

QByteArray ControlMessage::setClipboard(const QString& text, std::uint64_t sequence, bool paste) {
    const QByteArray utf8 = text.toUtf8();
    // The header up to the length, which lengthPrefixed adds.
    QByteArray bytes(clipboardHeader - 4, Qt::Uninitialized);
    bytes[0] = setClipboardType;
    qToBigEndian(static_cast<quint64>(sequence), bytes.data() + 1);
    bytes[9] = paste ? 1 : 0;
    return bytes +
           lengthPrefixed(QByteArrayView(utf8).first(wholeCharacters(utf8, clipboardLimit)));
}

QString ControlMessage::name(TouchAction action) {
    switch (action) {
    case TouchAction::down:
        return QStringLiteral("down");
    case TouchAction::up:
        return QStringLiteral("up");
    case TouchAction::move:
        return QStringLiteral("move");
    }
    return {};
}

QString ControlMessage::name(TempleKey key) {
    switch (key) {
    case TempleKey::back:
        return QStringLiteral("back");
    case TempleKey::left:
        return QStringLiteral("left");
    case TempleKey::right:
        return QStringLiteral("right");
    case TempleKey::confirm:
        return QStringLiteral("confirm");
    }
    return {};
}

QString ControlMessage::name(InputOwner owner) {
    return owner == InputOwner::desktop ? QStringLiteral("desktop") : QStringLiteral("phone");
}
