#pragma once

#include "media/GlassesInput.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

// The scrcpy control messages the desktop writes to the glasses, integers big-endian.
namespace ControlMessage {

// The Android key code of Home.
constexpr std::uint32_t homeKeyCode = 3;
// The server reads at most this many UTF-8 bytes of one inject-text message.
constexpr int textLimit = 300;
// The largest control message the server reads; a set-clipboard message's text fills it after
// its header of type, sequence, paste flag and length.
constexpr int messageLimit = 1 << 18;
constexpr int clipboardHeader = 14;
constexpr int clipboardLimit = messageLimit - clipboardHeader;

// 32 bytes: type 2 (inject touch), action, pointer id 0, x, y, width, height, pressure (full
// while down, 0 for up), action button 0, buttons 0.
QByteArray touch(TouchAction action, const TouchPosition& position);
// 28 bytes, one write: key down then key up (type 0, action, key code, repeat 0, meta state 0).
QByteArray keyPress(std::uint32_t keyCode);
QByteArray templePress(TempleKey key);
// Inject-text messages (type 1, length, UTF-8) for the whole text, one after another: each holds
// at most `textLimit` bytes and ends at a character boundary. Empty for an empty text.
QByteArray text(const QString& text);
// Type 9, the sequence (the glasses acknowledge a non-zero one), the paste flag (paste into the
// focused field once set), length and UTF-8; text beyond `clipboardLimit` bytes is cut off at a
// character boundary.
QByteArray setClipboard(const QString& text, std::uint64_t sequence, bool paste);

// The names the input information lines use.
QString name(TouchAction action);
QString name(TempleKey key);
QString name(InputOwner owner);

} // namespace ControlMessage
