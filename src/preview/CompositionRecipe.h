#pragma once

#include "track/TrackFrame.h"

#include <QRectF>
#include <QSize>
#include <vector>

// What one composed picture is made of, built on the main thread and executed by the renderer on
// its own GL context (into the window, or offscreen for screenshots and recordings). Coordinates
// are output pixels with the origin at the bottom left, y up.
struct CompositionRecipe {
    enum class Sampling { linear, nearest, sharp };
    // How the picture's colours are changed before placement: green light for single-colour
    // displays, by its kernel or by the simpler colour matrix when the kernel is unavailable.
    enum class Recolour { none, green, greenMatrix };

    // One picture placed in the output; layers are composited in order over opaque black.
    struct Layer {
        TrackFrame::Image image;
        QRectF placement;
        Sampling sampling = Sampling::linear;
        Recolour recolour = Recolour::none;
    };

    QSize output;
    std::vector<Layer> layers;
};
