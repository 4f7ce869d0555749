/*
 * Derives the head's pose from a time by two sine waves and keeps no state, so any moment can be
 * asked for in any order. orientation() combines yaw() and pitch(), and poseLine() prints the
 * result.
 */
#include "scrcpy/HeadMotion.h"

#include <cmath>
#include <numbers>

namespace HeadMotion {

double yaw(qint64 microseconds) {
    const double seconds = static_cast<double>(microseconds) / 1e6;
    // The swing is 0.2 rad, about 11.5 degrees, each way over 4 seconds, peaking at 1 s.
    return 0.2 * std::sin(2 * std::numbers::pi * seconds / 4.0);
}

double pitch(qint64 microseconds) {
    const double seconds = static_cast<double>(microseconds) / 1e6;
    return 0.05 * std::sin(2 * std::numbers::pi * seconds / 3.0);
}

QQuaternion orientation(qint64 microseconds) {
    constexpr double degrees = 180.0 / std::numbers::pi;
    const auto aboutY = QQuaternion::fromAxisAndAngle(0, 1, 0, float(yaw(microseconds) * degrees));
    const auto aboutX =
        QQuaternion::fromAxisAndAngle(1, 0, 0, float(pitch(microseconds) * degrees));
    // The right factor acts first: the nod is applied, then the turn about the vertical axis.
    return (aboutY * aboutX).normalized();
}

QString poseLine(qint64 microseconds) {
    const QQuaternion q = orientation(microseconds);
    return QStringLiteral("QORVI_POSE %1 %2 %3 %4 %5")
        .arg(microseconds)
        .arg(double(q.x()), 0, 'f', 6)
        .arg(double(q.y()), 0, 'f', 6)
        .arg(double(q.z()), 0, 'f', 6)
        .arg(double(q.scalar()), 0, 'f', 6);
}

QString focalLine(int orientation) {
    // At 90 or 270 degrees the axes swap, giving 1.396 before 0.785.
    const bool sideways = orientation % 180 != 0;
    return QStringLiteral("QORVI_CAMERA_FOCAL %1 %2")
        .arg(sideways ? focalY : focalX)
        .arg(sideways ? focalX : focalY);
}

} // namespace HeadMotion
