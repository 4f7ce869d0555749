#pragma once

#include "media/TrackFrame.h"

#include <QImage>
#include <QSize>

class QVideoFrame;

// Camera pictures as the rest of the program takes them: ref-counted AVFrames in NV12 or planar
// 4:2:0 (plane 0 is always the full-resolution luma, which the detectors read directly).
namespace CameraImage {

// A copy of the camera's frame; none when it cannot be mapped or converted.
TrackFrame::Image fromVideoFrame(const QVideoFrame& video);
// Any QImage as an NV12 frame (even size; an odd last row or column is dropped).
TrackFrame::Image fromImage(const QImage& image);
// The frame scaled into `size` as RGB, for drawing in a widget.
QImage toImage(const AVFrame& frame, QSize size);

} // namespace CameraImage
