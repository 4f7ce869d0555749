#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

class QPainter;

// The small line icons the windows put before button titles and captions, in the colour of the
// text beside them. Names follow the symbol names the windows use ("qrcode", "chevron.right",
// ...). A few are drawn here with QPainter; the preview's come from the desktop's freedesktop icon
// theme, or from the SVGs in resources/symbols when the theme has none, and are tinted as a
// silhouette so every theme gives the same one-colour look. An unknown name is a null symbol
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
    void paintThemed(QPainter& painter, const QRectF& bounds, const QColor& color) const;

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
        themed,
    };
    Kind kind = Kind::none;
    // The symbol name of a themed symbol.
    QString themed;
};
