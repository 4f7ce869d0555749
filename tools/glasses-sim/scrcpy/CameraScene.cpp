/*
 * Computes the camera picture for one exposure time. Everything in it follows from that time
 * alone, so equal times give equal pictures. sensorImage() has paint() draw the upright scene and
 * then turns the result. paint() takes the head's angles from HeadMotion and projects them with
 * the same focal factors that the focal line reports.
 */
#include "scrcpy/CameraScene.h"

#include "scrcpy/HeadMotion.h"

#include <QPainter>
#include <QTransform>
#include <cmath>
#include <numbers>

namespace CameraScene {

void paint(QImage& image, qint64 exposureMicroseconds) {
    const double width = image.width();
    const double height = image.height();
    const double focalPixelsX = HeadMotion::focalX * width;
    const double focalPixelsY = HeadMotion::focalY * height;
    const double yaw = HeadMotion::yaw(exposureMicroseconds);
    const double pitch = HeadMotion::pitch(exposureMicroseconds);

    QPainter painter(&image);
    // A positive pitch lowers the horizon: the peak of 0.05 rad moves it about 75 pixels in a
    // picture 1080 high.
    const double horizon = height / 2 + std::tan(pitch) * focalPixelsY;
    painter.fillRect(QRectF(0, 0, width, horizon), QColor(90, 140, 210));
    painter.fillRect(QRectF(0, horizon, width, height - horizon), QColor(110, 90, 60));

    // A pole every 10 degrees, coloured by its direction so the sway is easy to follow.
    for (int degrees = -80; degrees <= 80; degrees += 10) {
        // Turning the head to the left (positive yaw about +y) moves the scene to the right.
        const double angle = degrees * std::numbers::pi / 180.0 + yaw;
        // Past 90 degrees the tangent would mirror poles behind the viewer into view, so 81 is the
        // cut.
        if (std::abs(angle) >= std::numbers::pi / 2 * 0.9) {
            continue;
        }
        const double x = width / 2 + std::tan(angle) * focalPixelsX;
        const QColor colour = QColor::fromHsv((degrees + 90) * 2 % 360, 200, 230);
        painter.fillRect(QRectF(x - width / 80, horizon - height / 4, width / 40, height / 2),
                         colour);
    }
    const double seconds = static_cast<double>(exposureMicroseconds) / 1e6;
    const QPointF ball(width / 2 + width / 3 * std::sin(seconds * 1.7),
                       horizon + height / 6 * std::cos(seconds * 2.3));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 250));
    painter.drawEllipse(ball, width / 30, width / 30);
}

QImage sensorImage(QSize size, int orientation, qint64 exposureMicroseconds) {
    // A quarter turn swaps the sides: for a 1080x1920 result the scene is painted at 1920x1080.
    QImage upright(orientation % 180 != 0 ? size.transposed() : size, QImage::Format_RGB32);
    paint(upright, exposureMicroseconds);
    if (orientation % 360 == 0) {
        return upright;
    }
    return upright.transformed(QTransform().rotate(-orientation));
}

} // namespace CameraScene
