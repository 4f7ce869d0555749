/*
 * Shows a status text beside a coloured dot in a rounded frame, and hides itself when the text is
 * blank. Construction and setStatus() both go through apply(), which settles the tone, fills the
 * label with the localized text and recolours it. The tone is the caller's or, failing that, is
 * inferred from words in the text. The label draws the text and paintEvent() draws the rest, both
 * using colors() for the same tone and appearance.
 */
#include "ui/ProjectionStatusBadge.h"

#include "services/ProjectionLanguage.h"
#include "ui/ProjectionPalette.h"
#include "ui/ProjectionTypography.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStringList>

namespace {

constexpr int dotLeading = 12;
constexpr int dotSize = 7;
constexpr int dotGap = 8;
constexpr int labelTrailing = 12;
constexpr int labelVertical = 7;
constexpr qreal cornerRadius = 13;

// Matches substrings, so a word counts wherever it stands in a sentence.
bool containsAny(const QString& text, const QStringList& words) {
    for (const QString& word : words) {
        if (text.contains(word)) {
            return true;
        }
    }
    return false;
}

} // namespace

ProjectionStatusBadge::ProjectionStatusBadge(const QString& text, std::optional<Tone> tone,
                                             QWidget* parent)
    : QWidget(parent), label(new QLabel(this)) {
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(ProjectionTypography::font(13, false));
    label->setTextFormat(Qt::PlainText);
    auto* layout = new QHBoxLayout(this);
    // The left margin of 12 + 7 + 8 = 27 keeps the text clear of the dot, which is painted there
    // and is not part of the layout.
    layout->setContentsMargins(dotLeading + dotSize + dotGap, labelVertical, labelTrailing,
                               labelVertical);
    layout->addWidget(label);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    apply(text, tone);
    // Only hides, never shows: making a badge without a parent visible here would open it as a
    // window of its own.
    if (text.trimmed().isEmpty()) {
        hide();
    }
}

// Unlike the constructor, this also shows the badge, so one hidden for a blank text comes back
// with the next real status.
void ProjectionStatusBadge::setStatus(const QString& newText, std::optional<Tone> newTone) {
    apply(newText, newTone);
    setVisible(!newText.trimmed().isEmpty());
}

void ProjectionStatusBadge::apply(const QString& newText, std::optional<Tone> newTone) {
    text = newText;
    // The tone is inferred from the text as passed in, not from the localized label, because
    // inferTone() looks for Chinese words.
    tone = newTone.value_or(inferTone(newText));
    label->setText(localized(newText));
    // The badge itself is what a screen reader lands on; it is named by what it shows.
    setAccessibleName(label->text());
    applyColors();
}

// The label keeps its colour in its own palette and needs it set again, whereas frame and dot are
// resolved on each paint and need only update().
void ProjectionStatusBadge::applyColors() {
    QPalette labelPalette = label->palette();
    labelPalette.setColor(QPalette::WindowText, colors(tone, ProjectionPalette::isDark(this)).text);
    label->setPalette(labelPalette);
    update();
}

QSize ProjectionStatusBadge::sizeHint() const {
    // Measured in a practically unlimited rectangle, so lines end only at line breaks in the text
    // and the widest one counts. A line of 100 pixels gives a width of 100 + 1 + 27 + 12 = 140.
    const QRect lines =
        QFontMetrics(label->font())
            .boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), 0, label->text());
    const int width = lines.width() + 1 + dotLeading + dotSize + dotGap + labelTrailing;
    return {width, heightForWidth(width)};
}

// Lets a layout squeeze a long status to 120 pixels, which leaves 81 for the wrapping text; the
// height is the one needed at that width. A shorter status keeps its full width.
QSize ProjectionStatusBadge::minimumSizeHint() const {
    const int width = qMin(sizeHint().width(), 120);
    return {width, heightForWidth(width)};
}

void ProjectionStatusBadge::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ApplicationPaletteChange) {
        applyColors();
    }
    QWidget::changeEvent(event);
}

void ProjectionStatusBadge::paintEvent(QPaintEvent*) {
    const Colors resolved = colors(tone, ProjectionPalette::isDark(this));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(resolved.border, 1));
    painter.setBrush(resolved.background);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A badge 26 high has a frame of 25 and half-round ends of 12.5; a taller one, with wrapped
    // text, stays at 13.
    const qreal radius = qMin(cornerRadius, frame.height() / 2);
    painter.drawRoundedRect(frame, radius, radius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolved.dot);
    // Centred on the whole height, so with several lines the dot sits beside their middle; a
    // height of 30 puts its top at 11.5.
    painter.drawEllipse(QRectF(dotLeading, (height() - dotSize) / 2.0, dotSize, dotSize));
}

// The order of the tests is the priority, since a text can match several. "连接失败，请重试" holds both 失败
// and 重试 and is danger because that list comes first; "已断开，请重试" is warning, not neutral. Text that
// matches nothing is info.
ProjectionStatusBadge::Tone ProjectionStatusBadge::inferTone(const QString& text) {
    if (text.isEmpty()) {
        return Tone::neutral;
    }
    if (containsAny(text,
                    {QStringLiteral("失败"), QStringLiteral("中断"), QStringLiteral("无法"),
                     QStringLiteral("缺少"), QStringLiteral("找不到"), QStringLiteral("过期")})) {
        return Tone::danger;
    }
    if (containsAny(text, {QStringLiteral("允许"), QStringLiteral("重试"), QStringLiteral("未能"),
                           QStringLiteral("没找到")})) {
        return Tone::warning;
    }
    // Both words are required; either one alone does not make the text a warning.
    if (text.contains(QStringLiteral("请")) && text.contains(QStringLiteral("确认"))) {
        return Tone::warning;
    }
    if (containsAny(text, {QStringLiteral("正在投放"), QStringLiteral("已连接"),
                           QStringLiteral("投屏中")})) {
        return Tone::success;
    }
    if (containsAny(
            text, {QStringLiteral("已结束"), QStringLiteral("已断开"), QStringLiteral("已关闭")})) {
        return Tone::neutral;
    }
    return Tone::info;
}

// These names are fixed and not localized. A value outside the enum gives an empty string.
QString ProjectionStatusBadge::toneName(Tone tone) {
    switch (tone) {
    case Tone::neutral:
        return QStringLiteral("neutral");
    case Tone::info:
        return QStringLiteral("info");
    case Tone::success:
        return QStringLiteral("success");
    case Tone::warning:
        return QStringLiteral("warning");
    case Tone::danger:
        return QStringLiteral("danger");
    }
    return {};
}

// The results are filled in by position, so the values must keep the member order of Colors.
// `pick` takes the light value first. Apart from neutral, each tone has the same dot colour in
// both appearances.
ProjectionStatusBadge::Colors ProjectionStatusBadge::colors(Tone tone, bool dark) {
    using P = ProjectionPalette;
    const auto pick = [dark](const QColor& light, const QColor& darkColor) {
        return dark ? darkColor : light;
    };
    switch (tone) {
    case Tone::neutral:
        return {P::color(P::Name::surfaceAlt, dark), P::color(P::Name::secondaryText, dark),
                P::color(P::Name::secondaryText, dark), P::color(P::Name::border, dark)};
    case Tone::info:
        return {pick(P::rgb(0.839, 0.949, 1), P::rgb(0.031, 0.133, 0.22)),
                pick(P::rgb(0, 0.345, 0.6), P::rgb(0.557, 0.808, 0.957)), P::rgb(0, 0.588, 1),
                pick(P::rgb(0.557, 0.808, 0.957), P::rgb(0.078, 0.298, 0.478))};
    case Tone::success:
        return {pick(P::rgb(0.882, 0.98, 0.886), P::rgb(0.039, 0.141, 0.063)),
                pick(P::rgb(0.071, 0.4, 0.102), P::rgb(0.671, 0.914, 0.678)),
                P::rgb(0.345, 0.914, 0.365),
                pick(P::rgb(0.671, 0.914, 0.678), P::rgb(0.11, 0.341, 0.149))};
    case Tone::warning:
        return {pick(P::rgb(1, 0.957, 0.839), P::rgb(0.161, 0.11, 0.035)),
                pick(P::rgb(0.541, 0.275, 0.043), P::rgb(0.984, 0.847, 0.404)),
                P::rgb(0.886, 0.565, 0.278),
                pick(P::rgb(0.984, 0.847, 0.404), P::rgb(0.349, 0.231, 0.078))};
    case Tone::danger:
        return {pick(P::rgb(1, 0.91, 0.918), P::rgb(0.169, 0.055, 0.078)),
                pick(P::rgb(0.706, 0.137, 0.094), P::rgb(1, 0.62, 0.58)), P::rgb(0.925, 0.329, 0.2),
                pick(P::rgb(0.969, 0.722, 0.69), P::rgb(0.4, 0.125, 0.169))};
    }
    return {};
}
