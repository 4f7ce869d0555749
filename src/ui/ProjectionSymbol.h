#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

// The small line icons the windows put before button titles and captions, drawn with QPainter
// so they stay crisp at any scale and take the colour of the text beside them. Names follow the
// symbol names the windows use ("qrcode", "chevron.right", ...); an unknown name is a null symbol
// that draws nothing.
class ProjectionSymbol {
public:
    ProjectionSymbol() = default;
    explicit ProjectionSymbol(const QString& name);

    bool isNull() const { return kind == Kind::none; }
    QString name() const;

    // Draws the symbol centred in `bounds`, as large as the square that fits.
    void paint(QPainter& painter, const QRectF& bounds, const QColor& color) const;
    // The symbol as a square pixmap of `size` logical pixels at the given device pixel ratio.
    QPixmap pixmap(int size, const QColor& color, qreal devicePixelRatio) const;

private:
    enum class Kind {
        none,
        playRectangle,
        link,
        stopFill,
        qrcode,
        cameraViewfinder,
        photo,
        chevronRight,
        chevronDown,
        globe,
        laptopComputer,
        arrowClockwise,
    };
    Kind kind = Kind::none;
};
