// The notice line: one transient message at a time, in the chosen language, with the same text
// as its tool tip. The display tick clears it 6 s after it was posted; a later notice replaces
// an earlier one and restarts the time.
#include "preview/CapturePreview.h"

#include "platform/Uptime.h"
#include "services/ProjectionLanguage.h"
#include "ui/PreviewElidedLabel.h"

namespace {

constexpr std::uint64_t noticeLifetime = 6'000'000'000;

} // namespace

QString CapturePreview::noticeText() const {
    return notice->text();
}

void CapturePreview::postNotice(const QString& message) {
    const QString shown = message.isEmpty() ? QString() : localized(message);
    notice->setText(shown);
    notice->setToolTip(shown);
    noticeDeadline = Uptime::nanoseconds() + noticeLifetime;
}

void CapturePreview::expireNotice(std::uint64_t now) {
    if (noticeDeadline != 0 && noticeDeadline <= now) {
        noticeDeadline = 0;
        // The tool tip keeps the last text.
        notice->clear();
    }
}
