// vistrel-probe-screen [--seconds N]: glass-to-screen latency of whatever window shows the
// simulated glasses started with `--timecode`, ours or another client's. Finds the time-code
// strip on the X screen once, then reads that one row over and over (XGetImage through xcb,
// well under a millisecond each) and prints
//   screen_latency_ms p50=… p90=… p99=… gaps_over_70ms=… frames=…
// where latency runs from a picture's creation in the simulator (the shared monotonic clock) to
// the first sample that shows it, and a gap is a time over 70 ms between two new pictures.
// Brightness is the brightest channel, so a green display mode does not defeat it.
#include "platform/Uptime.h"
#include "scrcpy/ScreenTimecode.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Row {
    int y;
    ScreenTimecode::Span span;
};

// The brightest channel of each pixel of a ZPixmap reply with 32 bits per pixel.
std::vector<std::uint8_t> brightness(const std::uint8_t* pixels, int count) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count));
    for (int x = 0; x < count; ++x) {
        const std::uint8_t* p = pixels + 4 * x;
        out[std::size_t(x)] = std::max({p[0], p[1], p[2]});
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> readRow(xcb_connection_t* connection, xcb_window_t root,
                                                 int x, int y, int width) {
    const auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x),
                                      std::int16_t(y), std::uint16_t(width), 1, ~0U);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookie, nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> out;
    if (xcb_get_image_data_length(reply) >= 4 * width) {
        out = brightness(xcb_get_image_data(reply), width);
    }
    std::free(reply);
    return out;
}

std::optional<Row> findStrip(xcb_connection_t* connection, xcb_window_t root, int width,
                             int height) {
    for (int y = 0; y < height; ++y) {
        if (const auto row = readRow(connection, root, 0, y, width)) {
            const auto span = ScreenTimecode::find(*row);
            if (span && ScreenTimecode::millisecondsSince(
                            *ScreenTimecode::read(std::vector<std::uint8_t>(
                                row->begin() + span->first, row->begin() + span->last + 1)),
                            Uptime::nanoseconds()) < 10'000) {
                return Row{y, *span};
            }
        }
    }
    return std::nullopt;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * double(values.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: vistrel-probe-screen [--seconds N]\n");
            return 2;
        }
    }
    if (!(seconds > 0)) {
        std::fprintf(stderr, "vistrel-probe-screen: --seconds needs a positive number\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "vistrel-probe-screen: no X display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen->root_depth < 24) {
        std::fprintf(stderr, "vistrel-probe-screen: needs a 24-bit screen\n");
        xcb_disconnect(connection);
        return 1;
    }
    // The window may still be coming up: look for the strip for up to 20 seconds.
    std::optional<Row> strip;
    const std::uint64_t searchEnd = Uptime::nanoseconds() + 20'000'000'000ULL;
    while (!strip && Uptime::nanoseconds() < searchEnd) {
        strip =
            findStrip(connection, screen->root, screen->width_in_pixels, screen->height_in_pixels);
        if (!strip) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
    if (!strip) {
        std::fprintf(stderr, "vistrel-probe-screen: no time-code strip on the screen\n");
        xcb_disconnect(connection);
        return 1;
    }
    std::vector<double> latencies;
    int gaps = 0;
    std::optional<std::uint32_t> last;
    std::uint64_t lastChange = 0;
    std::uint64_t lastRead = Uptime::nanoseconds();
    const std::uint64_t end = lastRead + std::uint64_t(seconds * 1e9);
    while (Uptime::nanoseconds() < end) {
        const int width = strip->span.last - strip->span.first + 1;
        const auto row = readRow(connection, screen->root, strip->span.first, strip->y, width);
        const std::uint64_t now = Uptime::nanoseconds();
        const auto carried = row ? ScreenTimecode::read(*row) : std::nullopt;
        // A time outside the last ten seconds is content that happened to read as a strip.
        if (carried && ScreenTimecode::millisecondsSince(*carried, now) < 10'000) {
            lastRead = now;
            if (carried != last) {
                latencies.push_back(ScreenTimecode::millisecondsSince(*carried, now));
                if (lastChange != 0 && now - lastChange > 70'000'000) {
                    gaps += 1;
                }
                last = carried;
                lastChange = now;
            }
        } else if (now - lastRead > 300'000'000) {
            // The window moved, changed size or went away: look for the strip again.
            if (const auto found = findStrip(connection, screen->root, screen->width_in_pixels,
                                             screen->height_in_pixels)) {
                strip = found;
            }
            lastRead = Uptime::nanoseconds();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    xcb_disconnect(connection);
    if (latencies.empty()) {
        std::fprintf(stderr, "vistrel-probe-screen: the strip never changed\n");
        return 1;
    }
    std::printf("screen_latency_ms p50=%.1f p90=%.1f p99=%.1f gaps_over_70ms=%d frames=%zu\n",
                percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.99),
                gaps, latencies.size());
    return 0;
}
