/*
 * Maps the normalized face box into output coordinates, picks one scale for the HUD from it, then
 * centres the HUD near the face and clamps it to the visible rectangle.
 */
#include "thirdperson/ThirdPersonScene.h"

#include <algorithm>

std::optional<QRectF> ThirdPersonScene::overlay(QSizeF hudSize, const QRectF& imageRect,
                                                const QRectF& visibleRect) const {
    if (!face || !(opacity > 0) || hudSize.width() <= 0 || hudSize.height() <= 0) {
        return std::nullopt;
    }
    // The face in output coordinates (both have y up).
    const QRectF box(imageRect.x() + face->x() * imageRect.width(),
                     imageRect.y() + face->y() * imageRect.height(),
                     face->width() * imageRect.width(), face->height() * imageRect.height());
    if (!box.intersects(visibleRect)) {
        return std::nullopt;
    }
    const double vw = visibleRect.width();
    const double vh = visibleRect.height();
    // The width aims at 2.14 face widths, held between 18 % and 69 % of the visible width: with
    // `vw` 1000, a face 200 wide gives 428, one 400 wide gives 690. The height limit can shrink it
    // further. Staying smaller than the visible rectangle keeps the bounds of both clamps below in
    // order.
    const double s =
        std::min(0.73 * vh / hudSize.height(),
                 std::min(std::max(0.18 * vw, 2.14 * box.width()), 0.69 * vw) / hudSize.width());
    const QSizeF size = hudSize * s;
    // A little above the face's centre, kept inside the visible rectangle.
    const double x = std::clamp(box.center().x(), visibleRect.left() + size.width() / 2,
                                visibleRect.right() - size.width() / 2);
    const double y =
        std::clamp(box.center().y() + 0.24 * box.height(), visibleRect.top() + size.height() / 2,
                   visibleRect.bottom() - size.height() / 2);
    return QRectF(x - size.width() / 2, y - size.height() / 2, size.width(), size.height());
}

// `received` stands for the image: frames are compared by time, not by pixels.
bool ThirdPersonScene::operator==(const ThirdPersonScene& other) const {
    return received == other.received && face == other.face && opacity == other.opacity;
}
