#pragma once

#include <QImage>
#include <QPainter>
#include <QString>

// Real photographs from Debian's python3-imageio: a portrait with one frontal face, and a cat.
namespace Photos {

inline QImage load(const char* name) {
    return QImage(QStringLiteral("/usr/lib/python3/dist-packages/imageio/resources/images/") +
                  QLatin1String(name));
}

// A 1280 x 720 camera picture: grey, with `photo` drawn with its top left corner at `at`.
inline QImage frame(const QImage& photo, QPoint at) {
    QImage picture(1280, 720, QImage::Format_RGB32);
    picture.fill(QColor(96, 96, 96));
    QPainter painter(&picture);
    painter.drawImage(at, photo);
    return picture;
}

} // namespace Photos
