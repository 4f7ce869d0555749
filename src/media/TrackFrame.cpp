/*
 * Ties a decoded frame's lifetime to a shared pointer that frees it.
 */
#include "media/TrackFrame.h"

TrackFrame::Image TrackFrame::adopt(AVFrame* frame) {
    return Image(frame, [](const AVFrame* owned) {
        auto* mutableFrame = const_cast<AVFrame*>(owned);
        av_frame_free(&mutableFrame);
    });
}
