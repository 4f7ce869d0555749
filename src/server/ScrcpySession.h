#pragma once

#include <QString>
#include <optional>

// What every scrcpy server session on the glasses shares: its session id and the local port adb
// chose for its forward.
namespace ScrcpySession {

// Eight lower-case hexadecimal digits of a random number from 1 to 2147483647.
QString makeScid();

// The port printed by "adb forward tcp:0 …". Port 0 is no port: nothing could ever connect to it,
// and the session would wait without a failure.
std::optional<quint16> portNumber(const QString& text);

} // namespace ScrcpySession
