// A stream that stops after its first pictures: the preview says the picture is paused rather
// than still casting, and says casting again as soon as frames come back. Ending rules are the
// track's and the startup timeout's, unchanged.
#include "preview/CapturePreview.h"

namespace {

constexpr std::uint64_t pauseAfter = 2'000'000'000;

} // namespace

void CapturePreview::frameArrived(std::uint64_t now) {
    lastFrameAt = now;
    if (paused) {
        paused = false;
        record(QStringLiteral("stream_resumed"));
        showStatus();
    }
}

void CapturePreview::watchStall(std::uint64_t now) {
    if (paused || !didReportReady || lastFrameAt == 0 || now - lastFrameAt < pauseAfter) {
        return;
    }
    paused = true;
    record(QStringLiteral("stream_paused ms=") + QString::number((now - lastFrameAt) / 1'000'000));
    showStatus();
}
