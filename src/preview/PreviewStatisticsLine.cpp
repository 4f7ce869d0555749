#include "preview/PreviewStatisticsLine.h"

#include "services/ProjectionLanguage.h"
#include "ui/ProjectionTypography.h"

#include <QWindow>
#include <cmath>

namespace {

// From the picture's corner.
constexpr int inset = 8;

} // namespace

PreviewStatisticsLine::PreviewStatisticsLine(QWidget* window) : QLabel(window) {
    // The picture is a native surface, which covers every widget drawn in the window's own
    // backing: the line needs a surface of its own above it. (So its backing is dark rather than
    // see-through: nothing of the picture is behind it to blend with.)
    setAttribute(Qt::WA_NativeWindow);
    setFont(ProjectionTypography::font(12, false));
    setStyleSheet(QStringLiteral("QLabel { color: rgba(255, 255, 255, 235); background: "
                                 "rgba(0, 0, 0, 170); border-radius: 6px; padding: 3px 8px; }"));
    setObjectName(QStringLiteral("statisticsLine"));
    move(inset, inset);
    present(PreviewStatistics{});
    hide();
}

QString PreviewStatisticsLine::format(const PreviewStatistics& statistics) {
    const QString fps = QString::number(std::lround(statistics.framesPerSecond));
    const QString dropped = QString::number(statistics.dropped);
    if (!statistics.latencyMilliseconds) {
        return localized(QStringLiteral("%1 帧/秒 · 延迟 — · 丢帧 %2").arg(fps, dropped));
    }
    const QString latency = QString::number(std::lround(*statistics.latencyMilliseconds));
    return localized(
        QStringLiteral("%1 帧/秒 · 延迟 %2 毫秒 · 丢帧 %3").arg(fps, latency, dropped));
}

void PreviewStatisticsLine::present(const PreviewStatistics& statistics) {
    setText(format(statistics));
    adjustSize();
}

void PreviewStatisticsLine::toggle() {
    setVisible(isHidden());
    if (isVisible()) {
        raise();
        // Clicks on the line are the picture's: its surface lets them through to the one below.
        windowHandle()->setFlag(Qt::WindowTransparentForInput);
    }
}
