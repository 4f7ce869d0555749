#pragma once

#include "media/TrackFrame.h"

#include <QImage>
#include <vector>

// Pictures that went through real H.264: a moving bright block on a dark background encoded
// with libx264 and decoded with FFmpeg's decoder, as the track would hand them over.
std::vector<TrackFrame::Image> decodedH264Frames(int width, int height, int count);
// The same road for pictures of one size: converted to 4:2:0, encoded and decoded.
std::vector<TrackFrame::Image> decodedH264Pictures(const std::vector<QImage>& pictures);
