#pragma once

#include "media/TrackFrame.h"

#include <QRectF>
#include <QSizeF>
#include <optional>

// The third-person picture at one moment: the camera frame, the smoothed face (normalized, origin
// at the bottom left) and the HUD's opacity.
struct ThirdPersonScene {
    TrackFrame::Image image;
    double received = 0;
    std::optional<QRectF> face;
    double opacity = 0;

    // Where the HUD of `hudSize` goes when the picture is drawn into `imageRect` and
    // `visibleRect` is what shows: about twice the face's width, a little above its centre,
    // kept inside the visible rectangle; none while the face is not shown.
    std::optional<QRectF> overlay(QSizeF hudSize, const QRectF& imageRect,
                                  const QRectF& visibleRect) const;
    // Same frame, same face and same opacity: nothing to redraw.
    bool operator==(const ThirdPersonScene& other) const;
};
