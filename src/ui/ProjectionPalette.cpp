/*
 * Maps colour names to fixed light and dark values, and decides which of the two applies from the
 * lightness of a palette's window colour. The overloads taking a widget read its current palette
 * on each call and keep nothing.
 */
#include "ui/ProjectionPalette.h"

#include <QPalette>
#include <QWidget>

// Brand is the one name with the same value in both appearances. A value outside the enum gives an
// invalid colour.
QColor ProjectionPalette::color(Name name, bool dark) {
    switch (name) {
    case Name::canvas:
        return dark ? rgb(0.047, 0.055, 0.067) : rgb(0.953, 0.961, 0.969);
    case Name::surface:
        return dark ? rgb(0.09, 0.102, 0.125) : rgb(1, 1, 1);
    case Name::surfaceAlt:
        return dark ? rgb(0.106, 0.118, 0.149) : rgb(0.941, 0.949, 0.961);
    case Name::border:
        return dark ? rgb(0.165, 0.18, 0.22) : rgb(0.894, 0.906, 0.925);
    case Name::brand:
        return rgb(0, 0.588, 1);
    case Name::text:
        return dark ? rgb(1, 1, 1) : rgb(0, 0, 0);
    case Name::secondaryText:
        return dark ? rgb(0.616, 0.639, 0.682) : rgb(0.361, 0.384, 0.42);
    }
    return {};
}

QColor ProjectionPalette::color(Name name, const QWidget* widget) {
    return color(name, isDark(widget));
}

bool ProjectionPalette::isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

// The widget must not be null, since its palette is read unchecked.
bool ProjectionPalette::isDark(const QWidget* widget) {
    return isDark(widget->palette());
}

QColor ProjectionPalette::rgb(double red, double green, double blue, double alpha) {
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

// Alpha is mixed too. A red of 0.941 moved 0.3 of the way to 0.894 becomes about 0.927.
QColor ProjectionPalette::blend(const QColor& from, const QColor& to, double fraction) {
    const auto mix = [fraction](float a, float b) { return float(a + (b - a) * fraction); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}
