#pragma once

#include <QImage>
#include <QtGlobal>

// What the glasses' camera sees: a horizon with coloured poles at fixed directions, seen
// through the simulated head motion at the exposure time, and a ball that moves on its own.
namespace CameraScene {

void paint(QImage& image, qint64 exposureMicroseconds);

} // namespace CameraScene
