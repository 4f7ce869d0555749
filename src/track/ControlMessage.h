#pragma once

#include "media/GlassesInput.h"

#include <QByteArray>
#include <QString>

// The scrcpy control messages the desktop writes to the glasses, integers big-endian.
namespace ControlMessage {

// 32 bytes: type 2 (inject touch), action, pointer id 0, x, y, width, height, pressure (full
// while down, 0 for up), action button 0, buttons 0.
QByteArray touch(TouchAction action, const TouchPosition& position);
// 28 bytes, one write: key down then key up (type 0, action, key code, repeat 0, meta state 0).
QByteArray templePress(TempleKey key);

// The names the input information lines use.
QString name(TouchAction action);
QString name(TempleKey key);
QString name(InputOwner owner);

} // namespace ControlMessage
