#pragma once

#include "ui/PreviewElidedLabel.h"

#include <cstdint>

// The notice line: one transient message at a time, in the chosen language, with the same text
// as its tool tip. `expire` clears it 6 s after it was posted; a later notice replaces an
// earlier one and restarts the time. Main thread.
class PreviewNotice : public PreviewElidedLabel {
public:
    explicit PreviewNotice(QWidget* parent);

    // The empty text clears the line.
    void post(const QString& message);
    // Clears the line once its time is up at `now` (uptime nanoseconds).
    void expire(std::uint64_t now);

private:
    // Uptime nanoseconds; 0 when nothing waits to be cleared.
    std::uint64_t deadline = 0;
};
