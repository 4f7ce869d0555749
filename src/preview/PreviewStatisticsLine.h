#pragma once

#include "preview/PreviewStatistics.h"

#include <QLabel>

// The statistics line over the picture's top-left corner: frames a second, latency and frames
// dropped, light text on a dark backing that reads over any picture. Hidden until toggled; it
// keeps the last figures either way. Its text is its accessible name. Main thread.
class PreviewStatisticsLine : public QLabel {
public:
    // Over the picture of `window`, whose top-left corner the picture shares.
    explicit PreviewStatisticsLine(QWidget* window);

    void present(const PreviewStatistics& statistics);
    void toggle();

    // The line's text for `statistics`, in the chosen language.
    static QString format(const PreviewStatistics& statistics);
};
