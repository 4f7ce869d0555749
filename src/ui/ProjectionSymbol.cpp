/*
 * Turns a symbol name into a small one-colour icon, painted at a requested size. The constructor
 * sorts each name into one of two routes: shapes drawn here with vector calls, and icons looked up
 * in the desktop's theme with an SVG from the resources as fallback. Both pixmap() and outside
 * callers go through paint(), which handles the drawn shapes itself and hands themed names to
 * paintThemed(). Themed icons share one cache keyed by name, while tinting happens anew on each
 * paint, so one cached icon serves every colour and size.
 */
#include "ui/ProjectionSymbol.h"

#include "platform/Resources.h"

#include <QHash>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <array>
#include <utility>

namespace {

// Symbol names and their kinds, in the order of the enum (none excluded).
constexpr std::array names{
    "play.rectangle", "link",         "stop.fill", "qrcode",         "camera.viewfinder", "photo",
    "chevron.right",  "chevron.down", "globe",     "laptopcomputer", "arrow.clockwise",
};

// Symbols taken from the icon theme: our name and the freedesktop name that stands for it. Each
// has a fallback in resources/symbols/<our name>.svg.
constexpr std::array<std::pair<const char*, const char*>, 18> themedNames{{
    {"camera", "camera-photo-symbolic"},
    {"record.circle", "media-record-symbolic"},
    {"stop.circle.fill", "media-playback-stop-symbolic"},
    {"folder", "folder-symbolic"},
    {"viewfinder", "camera-video-symbolic"},
    {"person.crop.rectangle", "camera-web-symbolic"},
    {"arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic"},
    {"arrow.down.right.and.arrow.up.left", "view-restore-symbolic"},
    {"questionmark.circle", "help-browser-symbolic"},
    {"hourglass", "content-loading-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"checkmark.circle", "object-select-symbolic"},
    {"arrow.left.and.right", "object-flip-horizontal-symbolic"},
    {"return", "input-keyboard-symbolic"},
    {"arrow.uturn.backward", "edit-undo-symbolic"},
    {"mic", "audio-input-microphone-symbolic"},
    {"speaker.wave.2", "audio-volume-high-symbolic"},
    {"speaker.slash", "audio-volume-muted-symbolic"},
}};

// Looked up once per name; painting happens on the main thread only.
QIcon themedIcon(const QString& name) {
    static QHash<QString, QIcon> icons;
    // A name that found neither a file nor a theme entry is cached too, as a null icon, so a miss
    // does not search the resources again.
    if (const auto found = icons.constFind(name); found != icons.constEnd()) {
        return *found;
    }
    // The fallback has to be loaded before the theme is asked, because fromTheme() takes it as an
    // argument; without a file it stays a null icon.
    QIcon fallback;
    if (const auto file =
            Resources::file(QStringLiteral("symbols/") + name + QStringLiteral(".svg"))) {
        fallback = QIcon(*file);
    }
    for (const auto& [ours, theme] : themedNames) {
        if (name == QLatin1String(ours)) {
            return icons[name] = QIcon::fromTheme(QLatin1String(theme), fallback);
        }
    }
    return icons[name] = fallback;
}

} // namespace

// The position in `names` plus one is the enum value, since `none` takes 0: "qrcode" is at index 3
// and becomes Kind(4). Inserting a name without its enum value at the same place shifts every
// later symbol. A name in neither table leaves the kind at `none`.
ProjectionSymbol::ProjectionSymbol(const QString& name) {
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (name == QLatin1String(names[index])) {
            kind = Kind(index + 1);
            return;
        }
    }
    for (const auto& entry : themedNames) {
        if (name == QLatin1String(entry.first)) {
            kind = Kind::themed;
            themed = name;
            return;
        }
    }
}

// Reverses the constructor's index + 1. Themed symbols must be answered first, as their kind has
// no entry in `names`; a null symbol gives an empty string.
QString ProjectionSymbol::name() const {
    if (kind == Kind::themed) {
        return themed;
    }
    return isNull() ? QString() : QString::fromLatin1(names[std::size_t(kind) - 1]);
}

QPixmap ProjectionSymbol::pixmap(int size, const QColor& color, qreal devicePixelRatio) const {
    // Size 16 at ratio 1.5 makes 24 real pixels; the minimum of 1 avoids a null pixmap, which
    // could not be painted on.
    const int side = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(side, side);
    // Set before the painter opens, so paint() can work in logical units from 0 to `size` while
    // filling all the real pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paint(painter, QRectF(0, 0, size, size), color);
    return pixmap;
}

void ProjectionSymbol::paint(QPainter& painter, const QRectF& bounds, const QColor& color) const {
    if (isNull()) {
        return;
    }
    if (kind == Kind::themed) {
        paintThemed(painter, bounds, color);
        return;
    }
    // Every symbol is drawn on a 24 × 24 grid with a 2-unit stroke, then scaled to the bounds.
    const qreal side = qMin(bounds.width(), bounds.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The offset is in the caller's units, so it comes before the scaling. Bounds of 40 × 20 at
    // the origin give side 20, a grid starting at (10, 0) and a scale of 20/24, which thins the
    // 2-unit stroke to about 1.67.
    painter.translate(bounds.center().x() - side / 2, bounds.center().y() - side / 2);
    painter.scale(side / 24.0, side / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    switch (kind) {
    case Kind::none:
    case Kind::themed:
        break;
    case Kind::playRectangle: {
        painter.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 3, 3);
        QPainterPath triangle;
        triangle.moveTo(10, 8.5);
        triangle.lineTo(15.5, 12);
        triangle.lineTo(10, 15.5);
        triangle.closeSubpath();
        painter.setBrush(color);
        // The thin round-joined outline softens the corners of the filled triangle.
        painter.setPen(QPen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(triangle);
        break;
    }
    case Kind::link: {
        // Two chain links, tilted, overlapping in the middle.
        painter.translate(12, 12);
        // Around the centre the links span -10 to 1 and -1 to 10, so they share 2 units.
        painter.rotate(-45);
        painter.drawRoundedRect(QRectF(-10, -3.5, 11, 7), 3.5, 3.5);
        painter.drawRoundedRect(QRectF(-1, -3.5, 11, 7), 3.5, 3.5);
        break;
    }
    case Kind::stopFill:
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(5, 5, 14, 14), 2.5, 2.5);
        break;
    case Kind::qrcode: {
        pen.setWidthF(1.8);
        painter.setPen(pen);
        for (const QPointF corner : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
            // Reset on every turn, or the second and third frames would be filled with the brush
            // left by the previous dot.
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(corner, QSizeF(7, 7)), 1.5, 1.5);
            painter.setBrush(color);
            painter.drawRect(QRectF(corner + QPointF(2.5, 2.5), QSizeF(2, 2)));
        }
        // Without an outline the cells keep their exact 2.5 units and stay apart.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (const QPointF cell : {QPointF(14, 14), QPointF(18.5, 14), QPointF(16.25, 16.5),
                                   QPointF(14, 19), QPointF(18.5, 19)}) {
            painter.drawRect(QRectF(cell, QSizeF(2.5, 2.5)));
        }
        break;
    }
    case Kind::cameraViewfinder: {
        // Corner brackets around a small camera.
        QPainterPath brackets;
        // Each row is a corner and the direction of its arms: {21, 3, -1, 1} runs from (21, 8)
        // through (21, 3) to (16, 3).
        for (const auto& [x, y, dx, dy] : std::array<std::array<qreal, 4>, 4>{
                 {{3, 3, 1, 1}, {21, 3, -1, 1}, {3, 21, 1, -1}, {21, 21, -1, -1}}}) {
            brackets.moveTo(x, y + 5 * dy);
            brackets.lineTo(x, y);
            brackets.lineTo(x + 5 * dx, y);
        }
        painter.drawPath(brackets);
        pen.setWidthF(1.6);
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(7, 9, 10, 7.5), 1.8, 1.8);
        painter.drawEllipse(QPointF(12, 12.75), 2, 2);
        painter.drawLine(QPointF(10, 9), QPointF(10.8, 7.6));
        painter.drawLine(QPointF(10.8, 7.6), QPointF(13.2, 7.6));
        painter.drawLine(QPointF(13.2, 7.6), QPointF(14, 9));
        break;
    }
    case Kind::photo: {
        painter.drawRoundedRect(QRectF(2.5, 4.5, 19, 15), 3, 3);
        QPainterPath hills;
        hills.moveTo(3.5, 17.5);
        hills.lineTo(9, 11.5);
        hills.lineTo(13, 15.5);
        hills.lineTo(15.5, 13);
        hills.lineTo(20.5, 17.5);
        painter.drawPath(hills);
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(16, 9), 1.8, 1.8);
        break;
    }
    case Kind::chevronRight:
        // The temporary array lives until the end of the full statement, so its data pointer is
        // valid during the call.
        painter.drawPolyline(
            std::array{QPointF(9, 5.5), QPointF(15.5, 12), QPointF(9, 18.5)}.data(), 3);
        break;
    case Kind::chevronDown:
        painter.drawPolyline(
            std::array{QPointF(5.5, 9), QPointF(12, 15.5), QPointF(18.5, 9)}.data(), 3);
        break;
    case Kind::globe: {
        pen.setWidthF(1.7);
        painter.setPen(pen);
        painter.drawEllipse(QPointF(12, 12), 9, 9);
        painter.drawEllipse(QPointF(12, 12), 4, 9);
        painter.drawLine(QPointF(3, 12), QPointF(21, 12));
        // At this height the circle reaches from about 4.2 to 19.8, so the line ends just inside
        // its stroke.
        painter.drawLine(QPointF(4.6, 7.5), QPointF(19.4, 7.5));
        painter.drawLine(QPointF(4.6, 16.5), QPointF(19.4, 16.5));
        break;
    }
    case Kind::laptopComputer:
        painter.drawRoundedRect(QRectF(4.5, 5, 15, 10.5), 1.8, 1.8);
        painter.drawLine(QPointF(1.5, 19), QPointF(22.5, 19));
        break;
    case Kind::arrowClockwise: {
        // Most of a circle, open at the top right, with the arrowhead at its end; one path, so
        // the overlap is not painted twice.
        QPainterPath arrow;
        // Angles run counter-clockwise from three o'clock: 60° plus 300° leaves the gap between 0°
        // and 60°. The arc's 60° point is about (16, 5.1), where the arrowhead has its tip.
        arrow.arcMoveTo(QRectF(4, 4, 16, 16), 60);
        arrow.arcTo(QRectF(4, 4, 16, 16), 60, 300);
        arrow.moveTo(14.5, 2.5);
        arrow.lineTo(16, 5.1);
        arrow.lineTo(13.2, 6.8);
        painter.drawPath(arrow);
        break;
    }
    }
    painter.restore();
}

void ProjectionSymbol::paintThemed(QPainter& painter, const QRectF& bounds,
                                   const QColor& color) const {
    const qreal side = qMin(bounds.width(), bounds.height());
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int pixels = qMax(1, qRound(side * ratio));
    // `pixels` already includes the device ratio, so 1.0 is passed to keep it from being applied
    // twice.
    QPixmap shape = themedIcon(themed).pixmap(QSize(pixels, pixels), 1.0);
    if (shape.isNull()) {
        return;
    }
    // The icon's coverage in the one colour asked for, whatever colours the theme drew it in.
    QPainter tint(&shape);
    // SourceIn keeps the pixmap's alpha and replaces its colour. Painting detaches `shape` from
    // any shared copy, so the cached icon keeps its own colours.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(shape.rect(), color);
    tint.end();
    shape.setDevicePixelRatio(ratio);
    // Taken from the pixmap received, which may be smaller than requested: 24 pixels at ratio 2
    // are drawn 12 units wide and centred, not stretched.
    const QSizeF size = QSizeF(shape.size()) / ratio;
    painter.drawPixmap(QRectF(bounds.center() - QPointF(size.width(), size.height()) / 2, size),
                       shape, QRectF(shape.rect()));
}
