#pragma once

#include <QByteArray>
#include <vector>

// Annex-B access units encoded with libx264 (baseline, zero latency); the first one carries
// the SPS and PPS in front of its IDR slice. With `loopFilter`, coarsely quantized pictures whose
// block edges the decoder's loop filter smooths, as a phone's hardware encoder sends them.
std::vector<QByteArray> encodeH264(int width, int height, int frames, bool loopFilter = false);
