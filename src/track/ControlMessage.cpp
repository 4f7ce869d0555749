#include "track/ControlMessage.h"

#include <QtEndian>

namespace {

constexpr char injectKeyCode = 0;
constexpr char injectTouch = 2;
constexpr int touchLength = 32;
constexpr int keyLength = 14;

QByteArray keyMessage(char action, TempleKey key) {
    QByteArray bytes(keyLength, '\0');
    bytes[0] = injectKeyCode;
    bytes[1] = action;
    qToBigEndian(static_cast<quint32>(key), bytes.data() + 2);
    // Bytes 6 to 13: repeat count and meta state, both 0.
    return bytes;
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

QByteArray ControlMessage::templePress(TempleKey key) {
    return keyMessage(0, key) + keyMessage(1, key);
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
