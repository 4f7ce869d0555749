#pragma once

#include <QColor>

class QPalette;
class QWidget;

// The named colours every window shares, in a light and a dark version. Widgets resolve them
// when they paint, from their own palette, so a change of appearance needs only a repaint.
class ProjectionPalette {
public:
    enum class Name { canvas, surface, surfaceAlt, border, brand, text, secondaryText };

    static QColor color(Name name, bool dark);
    static QColor color(Name name, const QWidget* widget);

    // Dark appearance: the palette's window colour has a lightness below one half.
    static bool isDark(const QPalette& palette);
    static bool isDark(const QWidget* widget);

    // An sRGB colour from components in 0...1 (alpha 1 unless given).
    static QColor rgb(double red, double green, double blue, double alpha = 1.0);
    // `from` moved `fraction` of the way towards `to`, component by component.
    static QColor blend(const QColor& from, const QColor& to, double fraction);
};
