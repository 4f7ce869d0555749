#pragma once

#include <QQuaternion>
#include <QString>
#include <QtGlobal>

// The wearer's simulated head: a slow yaw sway with a little nod, as a function of the glasses'
// clock (microseconds). The camera scene and the pose lines both come from it, so the desktop's
// reprojection can be checked against a known motion.
namespace HeadMotion {

// Yaw (about +y) and pitch (about +x) in radians at a time.
double yaw(qint64 microseconds);
double pitch(qint64 microseconds);
QQuaternion orientation(qint64 microseconds);

// "QORVI_POSE t x y z w" for the orientation at t.
QString poseLine(qint64 microseconds);

// The camera's focal length as multiples of the upright picture's width and height, and its
// line, which gives them for the sensor's own orientation.
constexpr double focalX = 0.785;
constexpr double focalY = 1.396;
QString focalLine(int orientation);

} // namespace HeadMotion
