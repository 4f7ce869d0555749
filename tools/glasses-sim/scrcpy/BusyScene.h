#pragma once

#include <QImage>

// Moving detail behind the HUD that really costs bits, so that the link and the decoder carry
// the bit rate a busy glasses display asks for: a coloured random texture drifting a few pixels
// per frame, with fresh grain in every frame. Only the black background is painted over.
namespace BusyScene {

// `image` is RGB32.
void paint(QImage& image, int frameNumber);

} // namespace BusyScene
