#pragma once

#include <QSize>

extern "C" {
struct AVFrame;
struct SwsContext;
}

// Decoded 4:2:0 video (planar or NV12) made smaller with swscale's area averaging, as planar
// 4:2:0 with the source's colour signalling. A picture shown smaller than it is gets each output
// pixel from all the source pixels it covers: sampled bilinearly on the GPU instead, fine detail
// such as thin text flickers and breaks up below half size. The scaler context and the output
// frame are kept while sizes and format stay. One thread at a time.
class FrameMinifier {
public:
    FrameMinifier() = default;
    ~FrameMinifier();
    FrameMinifier(const FrameMinifier&) = delete;
    FrameMinifier& operator=(const FrameMinifier&) = delete;

    // `frame` at `size` (smaller in both directions), valid until the next call; none when it
    // cannot be scaled (RgbaConverter::accepts says which frames can).
    const AVFrame* minify(const AVFrame& frame, QSize size);

private:
    struct Kind {
        QSize from;
        int format = -1;
        QSize to;
        bool operator==(const Kind&) const = default;
    };

    SwsContext* context = nullptr;
    AVFrame* output = nullptr;
    Kind kind;
};
