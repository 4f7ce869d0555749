#include "capture/ScalerCache.h"

#include <cstdint>
#include <utility>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

ScalerCache::ScalerCache(AVColorSpace matrix)
    : coefficients(matrix == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601) {}

ScalerCache::~ScalerCache() {
    for (auto& [key, context] : contexts) {
        sws_freeContext(context);
    }
}

SwsContext* ScalerCache::get(const Conversion& c) {
    const Key key{c.from, c.fromSize.width(), c.fromSize.height(), c.fullRange,
                  c.to,   c.toSize.width(),   c.toSize.height()};
    if (const auto found = contexts.find(key); found != contexts.end()) {
        return found->second;
    }
    SwsContext* context = sws_alloc_context();
    if (context == nullptr) {
        return nullptr;
    }
    // The ranges are set before the context is made: a same-size copy between two YUV layouts
    // otherwise takes a shortcut that keeps the source's range.
    const std::pair<const char*, std::int64_t> options[] = {
        {"srcw", c.fromSize.width()}, {"srch", c.fromSize.height()}, {"src_format", c.from},
        {"dstw", c.toSize.width()},   {"dsth", c.toSize.height()},   {"dst_format", c.to},
        {"sws_flags", SWS_BILINEAR},  {"src_range", c.fullRange},    {"dst_range", 0},
    };
    for (const auto& [name, value] : options) {
        av_opt_set_int(context, name, value, 0);
    }
    if (sws_init_context(context, nullptr, nullptr) < 0) {
        sws_freeContext(context);
        return nullptr;
    }
    // The matrix matters only between RGB and YUV.
    const int* table = sws_getCoefficients(coefficients);
    sws_setColorspaceDetails(context, table, c.fullRange ? 1 : 0, table, 0, 0, 1 << 16, 1 << 16);
    contexts.emplace(key, context);
    return context;
}
