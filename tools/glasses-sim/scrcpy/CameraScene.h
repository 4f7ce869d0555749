#pragma once

#include <QImage>
#include <QtGlobal>

// What the glasses' camera sees: a horizon with coloured poles at fixed directions, seen
// through the simulated head motion at the exposure time, and a ball that moves on its own.
namespace CameraScene {

void paint(QImage& image, qint64 exposureMicroseconds);
// The scene as a sensor mounted `orientation` degrees clockwise from upright delivers it:
// `size` in the sensor's orientation, to be turned clockwise by the viewer.
QImage sensorImage(QSize size, int orientation, qint64 exposureMicroseconds);

} // namespace CameraScene
