/*
 * Shows one message and clears it by polling: `post` sets a deadline and `expire` compares it with
 * the time it is given, so the line stays until a call arrives after that.
 */
#include "preview/PreviewNotice.h"

#include "platform/Uptime.h"
#include "services/ProjectionLanguage.h"
#include "ui/ProjectionPalette.h"
#include "ui/ProjectionTypography.h"

namespace {

constexpr std::uint64_t lifetime = 6'000'000'000;

} // namespace

PreviewNotice::PreviewNotice(QWidget* parent) : PreviewElidedLabel(parent) {
    setObjectName(QStringLiteral("previewNotice"));
    QFont font = ProjectionTypography::font(11, false);
    font.setWeight(QFont::Normal);
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText,
                     ProjectionPalette::color(ProjectionPalette::Name::secondaryText, true));
    setPalette(colours);
}

void PreviewNotice::post(const QString& message) {
    const QString shown = message.isEmpty() ? QString() : localized(message);
    setText(shown);
    setToolTip(shown);
    // An empty message sets a deadline too, which then clears an already empty line.
    deadline = Uptime::nanoseconds() + lifetime;
}

void PreviewNotice::expire(std::uint64_t now) {
    if (deadline != 0 && deadline <= now) {
        // Zero keeps later calls from clearing again.
        deadline = 0;
        // The tool tip keeps the last text.
        clear();
    }
}
