#pragma once

#include "media/TrackFrame.h"

// Takes decoded pictures from a frame source (a track's decoder). `push` runs on the source's
// thread; a sink that works elsewhere hands the frame over itself, without blocking the source.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void push(TrackFrame frame) = 0;
};
