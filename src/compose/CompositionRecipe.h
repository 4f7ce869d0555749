#pragma once

#include "media/TrackFrame.h"

#include <QRectF>
#include <QSize>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// What one composed picture is made of, built on the main thread and executed by the renderer on
// its own GL context (into the window, or offscreen for screenshots and recordings). Coordinates
// are output pixels with the origin at the bottom left, y up.
struct CompositionRecipe {
    // `hud`: the sharp bicubic HUD upscaler (only when enlarging in both directions).
    enum class Sampling { linear, nearest, sharp, hud };
    // How the picture's colours are changed before placement: green light for single-colour
    // displays, by its kernel or by the simpler colour matrix when the kernel is unavailable.
    enum class Recolour { none, green, greenMatrix };

    // The HUD's black made transparent: light on black, as the see-through display shows it.
    struct Key {
        bool singleGreen = false;
        double opacity = 1;
    };

    // One picture placed in the output; layers are composited in order over opaque black.
    struct Layer {
        TrackFrame::Image image;
        QRectF placement;
        Sampling sampling = Sampling::linear;
        Recolour recolour = Recolour::none;
        // Degrees clockwise that turn the picture upright, applied first.
        int turn = 0;
        // Row-major map from the warped picture to the upright one, in upright pixels (y up);
        // the warped picture keeps the upright one's extent.
        std::optional<std::array<double, 9>> warp = std::nullopt;
        std::optional<Key> key = std::nullopt;
    };

    QSize output;
    std::vector<Layer> layers;
    // When the glasses' frame it shows reached this computer (uptime ns); 0 for none.
    std::uint64_t arrival = 0;
};
