#pragma once

#include "media/TrackFrame.h"

#include <vector>

// Pictures that went through real H.264: a moving bright block on a dark background encoded
// with libx264 and decoded with FFmpeg's decoder, as the track would hand them over.
std::vector<TrackFrame::Image> decodedH264Frames(int width, int height, int count);
