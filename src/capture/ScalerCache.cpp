#include "capture/ScalerCache.h"

extern "C" {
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
    SwsContext* context =
        sws_getContext(c.fromSize.width(), c.fromSize.height(), c.from, c.toSize.width(),
                       c.toSize.height(), c.to, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
        return nullptr;
    }
    // The matrix matters only between RGB and YUV; between two YUV layouts only the range does.
    const int* table = sws_getCoefficients(coefficients);
    sws_setColorspaceDetails(context, table, c.fullRange ? 1 : 0, table, 0, 0, 1 << 16, 1 << 16);
    contexts.emplace(key, context);
    return context;
}
