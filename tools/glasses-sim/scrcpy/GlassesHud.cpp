/*
 * Keeps the state that input changes (the selected item, the open panel, the touch marker) and
 * draws it into a picture on request. key() and touch() only alter that state, and the next
 * paint() shows it. itemRect() is the one source of the launcher's layout: painting, hit testing
 * and the panel's place all derive from it, so they agree for a given display size.
 */
#include "scrcpy/GlassesHud.h"

#include <QPainter>
#include <QTime>
#include <array>

const QColor GlassesHud::ink(140, 255, 170);

namespace {

// Segments a..g of the digits 0-9, bit 0 = a (top), clockwise, bit 6 = g (middle).
constexpr std::array<int, 10> segments = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                          0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// Digits drawn as seven segments, so the picture needs no font (and no GUI application).
void drawDigits(QPainter& painter, const QString& text, QPoint origin, int height) {
    const int width = height / 2;
    const int thickness = std::max(2, height / 10);
    int x = origin.x();
    for (const QChar c : text) {
        if (c == QLatin1Char(':')) {
            painter.drawRect(x, origin.y() + height / 4, thickness, thickness);
            painter.drawRect(x, origin.y() + 3 * height / 4 - thickness, thickness, thickness);
            x += thickness * 3;
            continue;
        }
        // The text may hold only digits and colons: digitValue() is -1 for other characters, which
        // is no index into the table.
        const int bits = segments[static_cast<size_t>(c.digitValue())];
        const int y = origin.y();
        const int half = height / 2;
        const std::array<QRect, 7> rects = {
            QRect(x, y, width, thickness),                           // a
            QRect(x + width - thickness, y, thickness, half),        // b
            QRect(x + width - thickness, y + half, thickness, half), // c
            QRect(x, y + height - thickness, width, thickness),      // d
            QRect(x, y + half, thickness, half),                     // e
            QRect(x, y, thickness, half),                            // f
            QRect(x, y + half - thickness / 2, width, thickness)};   // g
        for (size_t s = 0; s < rects.size(); ++s) {
            // The digit 1 is 0x06, so bits 1 and 2 draw the two strokes on the right.
            if (bits & (1 << s)) {
                painter.drawRect(rects[s]);
            }
        }
        x += width + thickness * 2;
    }
}

} // namespace

QRect GlassesHud::itemRect(int index, QSize size) {
    const int side = size.width() / 6;
    // The gap also stands before the first and after the last item: a width of 480 gives sides of
    // 80 and gaps of 32, with items starting at 32, 144, 256 and 368.
    const int gap = (size.width() - itemCount * side) / (itemCount + 1);
    return QRect(gap + index * (side + gap), size.height() / 2 - side / 2, side, side);
}

QRect GlassesHud::panelRect(QSize size) {
    const QRect first = itemRect(0, size);
    const QRect last = itemRect(itemCount - 1, size);
    const int top = first.bottom() + first.height() / 2;
    return QRect(first.left(), top, last.right() - first.left(), size.height() / 6);
}

void GlassesHud::key(int action, int keycode) {
    // Acting on the press alone makes a press and its release move the selection one step, not
    // two.
    if (action != 0) {
        return;
    }
    switch (keycode) {
    case 21: // DPAD_LEFT
        // Adding itemCount first keeps the remainder from going negative: left from item 0 gives
        // 3.
        selection = (selection + itemCount - 1) % itemCount;
        break;
    case 22: // DPAD_RIGHT
        selection = (selection + 1) % itemCount;
        break;
    case 23: // DPAD_CENTER
    case 66: // ENTER
        panelOpen = true;
        break;
    case 4: // BACK
        panelOpen = false;
        break;
    default:
        break;
    }
}

void GlassesHud::touch(int action, QPoint position, QSize reference, QSize display) {
    // The reference size is a divisor below, so an empty one drops the touch before any state
    // changes.
    if (reference.isEmpty()) {
        return;
    }
    // Multiplying before dividing keeps the precision in integers: x 270 in a picture 540 wide
    // becomes 540 on a display 1080 wide.
    const QPoint point(position.x() * display.width() / reference.width(),
                       position.y() * display.height() / reference.height());
    if (action == 1) {
        touchPoint.reset();
        return;
    }
    touchPoint = point;
    // A move only drags the marker; sliding onto another item does not select it.
    if (action == 0) {
        for (int i = 0; i < itemCount; ++i) {
            if (itemRect(i, display).contains(point)) {
                selection = i;
            }
        }
    }
}

void GlassesHud::paint(QImage& image, int frameNumber) const {
    const QSize size = image.size();
    // This wipes whatever the picture held, so anything drawn behind the HUD has to be painted
    // after this call.
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);

    const int digitHeight = std::max(12, size.height() / 16);
    drawDigits(painter, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")),
               QPoint(size.width() / 10, size.height() / 12), digitHeight);

    for (int i = 0; i < itemCount; ++i) {
        const QRect rect = itemRect(i, size);
        if (i == selection) {
            painter.drawRect(rect);
        } else {
            // The outline needs a pen and no brush; both are put back afterwards because the other
            // shapes rely on a brush without a pen.
            painter.setPen(QPen(ink, std::max(2, size.width() / 160)));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(rect.adjusted(2, 2, -2, -2));
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
        }
    }
    if (panelOpen) {
        painter.drawRect(panelRect(size));
    }
    if (touchPoint) {
        const int radius = std::max(4, size.width() / 24);
        painter.drawEllipse(*touchPoint, radius, radius);
    }
    drawDigits(painter, QString::number(frameNumber).rightJustified(6, QLatin1Char('0')),
               QPoint(size.width() / 10, size.height() - size.height() / 12 - digitHeight),
               digitHeight);
}
