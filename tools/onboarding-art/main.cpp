// Draws the brand marks (tavik-light.png for dark backgrounds, tavik-dark.png for light ones,
// both at twice their logical size) and the background scene glasses-scene.png into the
// folder named on the command line.
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>
#include <tuple>

namespace {

// Frame colour of the glasses in the brand mark and, made translucent, the tint of their lenses.
const QColor brand(0, 150, 255);

// A pair of glasses seen from the front: two rounded lenses, a bridge and short temples.
void drawGlasses(QPainter& painter, const QRectF& box, const QColor& frame, const QColor& lens,
                 qreal stroke) {
    // All positions are fractions of the box, so the shape follows any size or aspect; only the
    // stroke is absolute and must be chosen to suit. Across, 6% margin, 40% lens, 8% gap, 40% lens
    // and 6% margin fill the width. For the mark's box of 36 by 18 at (2, 7), the left lens runs
    // from 4.16 to 18.56 and the right one from 21.44 to 35.84.
    const qreal lensWidth = box.width() * 0.4;
    const qreal lensHeight = box.height() * 0.78;
    const qreal top = box.top() + box.height() * 0.16;
    const QRectF left(box.left() + box.width() * 0.06, top, lensWidth, lensHeight);
    const QRectF right(box.right() - box.width() * 0.06 - lensWidth, top, lensWidth, lensHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(lens);
    // The glass is filled before the frame is stroked, so the frame lies over the edge of the tint
    // instead of being coloured by it.
    for (const QRectF& glass : {left, right}) {
        painter.drawRoundedRect(glass, lensHeight * 0.42, lensHeight * 0.42);
    }
    QPen pen(frame, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (const QRectF& glass : {left, right}) {
        painter.drawRoundedRect(glass, lensHeight * 0.42, lensHeight * 0.42);
    }
    QPainterPath bridge;
    bridge.moveTo(left.right(), top + lensHeight * 0.3);
    // The control point pulls the curve up without lying on it: with ends at 30% of the lens
    // height and the control at 5%, the middle of the bridge sits at 17.5%.
    bridge.quadTo(box.center().x(), top + lensHeight * 0.05, right.left(), top + lensHeight * 0.3);
    painter.drawPath(bridge);
    painter.drawLine(QPointF(left.left(), top + lensHeight * 0.25),
                     QPointF(box.left(), top + lensHeight * 0.12));
    // The painter is left with the frame pen and no brush, so callers set both again before
    // drawing further shapes. The round caps also reach half a stroke beyond the box.
    painter.drawLine(QPointF(right.right(), top + lensHeight * 0.25),
                     QPointF(box.right(), top + lensHeight * 0.12));
}

QImage brandMark(const QColor& wordColor) {
    constexpr qreal scale = 2;
    // The pixels measure 300 by 64, while the scaled painter lets everything below use logical
    // units of 150 by 32.
    QImage image(QSize(150, 32) * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it has to be cleared before anything translucent is
    // drawn on it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);

    QColor lens = brand;
    lens.setAlphaF(0.18f);
    drawGlasses(painter, QRectF(2, 7, 36, 18), brand, lens, 2.2);

    QFont bold(QStringLiteral("DejaVu Sans"));
    // The size is in logical units, so the letters come out at 34 pixels through the painter's
    // scale. If the font is not installed, Qt substitutes another one, and the shapes and widths
    // change with it.
    bold.setPixelSize(17);
    bold.setWeight(QFont::Bold);
    QFont regular = bold;
    regular.setWeight(QFont::Normal);
    const QString first = QStringLiteral("Qorvi");
    const QString second = QStringLiteral(" Tavik");
    QPainterPath word;
    word.addText(QPointF(46, 22.5), bold, first);
    const qreal firstWidth = QFontMetricsF(bold).horizontalAdvance(first);
    // The second word starts where the first one's advance ends, measured with the bold font it is
    // drawn in. The gap between them is the leading space of the text itself; 22.5 is the shared
    // baseline.
    word.addText(QPointF(46 + firstWidth, 22.5), regular, second);
    painter.setPen(Qt::NoPen);
    painter.setBrush(wordColor);
    painter.drawPath(word);
    return image;
}

QImage scene() {
    QImage image(1200, 800, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Soft morning wall and a pale desk.
    QLinearGradient wall(0, 0, 0, 535);
    wall.setColorAt(0, QColor(226, 238, 250));
    wall.setColorAt(1, QColor(240, 236, 246));
    // No fill is needed beforehand: the opaque wall (rows 0 to 534) and desk (535 to 799) together
    // cover all 800 rows.
    painter.fillRect(QRect(0, 0, 1200, 535), wall);
    for (const auto& [x, y, r, color] : {std::tuple{190, 170, 150, QColor(190, 222, 255, 110)},
                                         std::tuple{1010, 140, 190, QColor(214, 206, 246, 110)},
                                         std::tuple{640, 80, 110, QColor(255, 236, 214, 90)}}) {
        QRadialGradient glow(QPointF(x, y), r);
        glow.setColorAt(0, color);
        // The colour reaches zero opacity exactly at the radius of the ellipse drawn with it, so
        // the glow has no visible rim.
        glow.setColorAt(1, QColor(color.red(), color.green(), color.blue(), 0));
        painter.setBrush(glow);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(x, y), r, r);
    }
    QLinearGradient desk(0, 535, 0, 800);
    desk.setColorAt(0, QColor(232, 226, 218));
    desk.setColorAt(1, QColor(218, 210, 200));
    painter.fillRect(QRect(0, 535, 1200, 265), desk);
    // Covers rows 531 to 536 and so hides the seam between wall and desk at 535. It has to be
    // painted after both.
    painter.fillRect(QRect(0, 531, 1200, 6), QColor(214, 206, 196));

    // The laptop: open screen with a small projected HUD, and its base. The subjects are kept
    // close together around the middle so narrow crops still show both.
    painter.save();
    // Everything up to the restore appears 25 higher than its numbers say: the base, which ends at
    // 566, reaches down to 541, just past the desk edge at 535.
    painter.translate(0, -25);
    const QRectF lid(380, 230, 440, 290);
    // The pen is still Qt::NoPen from the glow loop, which keeps the lid and screen free of
    // outlines.
    painter.setBrush(QColor(196, 204, 214));
    painter.drawRoundedRect(lid.adjusted(-10, -10, 10, 6), 18, 18);
    QLinearGradient screen(lid.topLeft(), lid.bottomRight());
    screen.setColorAt(0, QColor(28, 38, 54));
    screen.setColorAt(1, QColor(16, 22, 34));
    painter.setBrush(screen);
    painter.drawRoundedRect(lid, 10, 10);
    // Centred on the lid, whose middle is (600, 375), giving 470 to 730 across and 297 to 453
    // down. The contents are placed relative to this rectangle and move with it.
    const QRectF hud(lid.center().x() - 130, lid.center().y() - 78, 260, 156);
    painter.setBrush(QColor(0, 0, 0));
    painter.drawRoundedRect(hud, 8, 8);
    painter.setPen(QPen(QColor(120, 240, 160), 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(hud.left() + 30, hud.top() + 42),
                     QPointF(hud.left() + 150, hud.top() + 42));
    painter.setPen(QPen(QColor(120, 240, 160, 150), 4, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(hud.left() + 30, hud.top() + 72),
                     QPointF(hud.left() + 210, hud.top() + 72));
    painter.drawLine(QPointF(hud.left() + 30, hud.top() + 96),
                     QPointF(hud.left() + 180, hud.top() + 96));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(120, 240, 160));
    painter.drawEllipse(QPointF(hud.right() - 40, hud.top() + 42), 9, 9);
    painter.setBrush(QColor(0, 150, 255, 200));
    painter.drawRoundedRect(QRectF(hud.left() + 30, hud.bottom() - 40, 80, 18), 9, 9);

    QPainterPath base;
    // The outline mirrors itself about x = 600, the middle of the lid, and ends at its starting
    // point. A change on one side needs its counterpart on the other.
    base.moveTo(330, 540);
    base.lineTo(870, 540);
    base.quadTo(884, 540, 872, 556);
    base.lineTo(864, 566);
    base.lineTo(336, 566);
    base.lineTo(328, 556);
    base.quadTo(316, 540, 330, 540);
    painter.setBrush(QColor(206, 212, 222));
    painter.drawPath(base);
    painter.setBrush(QColor(184, 192, 204));
    painter.drawRoundedRect(QRectF(550, 540, 100, 8), 4, 4);
    painter.restore();

    // The glasses lying on the desk in front, with a soft shadow.
    painter.save();
    painter.translate(0, -45);
    QRadialGradient shadow(QPointF(600, 690), 260);
    shadow.setColorAt(0, QColor(120, 110, 100, 70));
    shadow.setColorAt(1, QColor(120, 110, 100, 0));
    painter.save();
    painter.translate(600, 690);
    painter.scale(1, 0.18);
    painter.setBrush(shadow);
    painter.drawEllipse(QPointF(0, 0), 260, 260);
    painter.restore();
    // This box is much flatter than the mark's, so the same fractions give wide lenses of 144 by
    // 78, from 441.6 to 585.6 and from 614.4 to 758.4.
    drawGlasses(painter, QRectF(420, 600, 360, 100), QColor(52, 62, 78), QColor(160, 210, 255, 120),
                9);
    painter.setPen(QPen(QColor(255, 255, 255, 170), 5, Qt::SolidLine, Qt::RoundCap));
    // The glints use fixed coordinates that fall inside those two lenses, so they must be moved by
    // hand if the box changes.
    painter.drawLine(QPointF(470, 640), QPointF(492, 624));
    painter.drawLine(QPointF(664, 640), QPointF(686, 624));
    painter.restore();

    // A small plant at the side for calm.
    painter.translate(0, -25);
    // The shift above is not undone, since the plant is the last thing drawn with this painter.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(236, 226, 214));
    painter.drawRoundedRect(QRectF(960, 470, 90, 96), 14, 14);
    painter.setBrush(QColor(150, 196, 160));
    for (const auto& [x, y, w, h, angle] :
         {std::tuple{1005.0, 420.0, 34.0, 90.0, -25.0}, std::tuple{1005.0, 410.0, 30.0, 100.0, 8.0},
          std::tuple{1005.0, 425.0, 32.0, 84.0, 34.0}}) {
        painter.save();
        // Moves the origin to the leaf's lower tip, and the ellipse is drawn upwards from there,
        // so rotation swings the leaf about its foot. The first leaf pivots at (1005, 465) and
        // leans left by 25 degrees; positive angles lean right.
        painter.translate(x, y + h / 2);
        painter.rotate(angle);
        painter.drawEllipse(QRectF(-w / 2, -h, w, h));
        painter.restore();
    }
    return image;
}

bool save(const QImage& image, const QString& path) {
    // The format follows from the file suffix. Folders are not created, so the output folder must
    // exist already.
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Has to happen before the application object exists, because that is when Qt loads its
    // platform plugin. The offscreen plugin lets the tool run without a display; a platform set by
    // the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    // Checked after the application is built because Qt takes argc by reference and removes the
    // options it handles itself, such as -platform, leaving just the tool's own arguments to
    // count.
    if (argc != 2) {
        std::fprintf(stderr, "usage: onboarding-art OUTPUT-FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // The chain stops at the first failure: later pictures are then neither drawn nor written,
    // while those already saved stay in the folder.
    const bool written = save(brandMark(Qt::white), folder.filePath("tavik-light.png")) &&
                         save(brandMark(QColor(20, 26, 36)), folder.filePath("tavik-dark.png")) &&
                         save(scene(), folder.filePath("glasses-scene.png"));
    return written ? 0 : 1;
}
