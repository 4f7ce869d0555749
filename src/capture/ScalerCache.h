#pragma once

#include <QSize>
#include <map>
#include <tuple>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// The recording's swscale contexts, one per (source format, size, range) → (destination format,
// size), made on first use and kept until the cache goes with its recording. Colours are
// converted with one YUV matrix; the destination is always video (limited) range. Used on one
// thread.
class ScalerCache {
public:
    struct Conversion {
        AVPixelFormat from;
        QSize fromSize;
        bool fullRange;
        AVPixelFormat to;
        QSize toSize;
    };

    explicit ScalerCache(AVColorSpace matrix);
    ~ScalerCache();
    ScalerCache(const ScalerCache&) = delete;
    ScalerCache& operator=(const ScalerCache&) = delete;

    // None when swscale cannot do the conversion.
    SwsContext* get(const Conversion& conversion);

private:
    using Key = std::tuple<int, int, int, bool, int, int, int>;

    const int coefficients;
    std::map<Key, SwsContext*> contexts;
};
