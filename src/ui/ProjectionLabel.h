#pragma once

#include <QString>

class QColor;
class QFont;
class QLabel;
class QWidget;

namespace ProjectionLabel {

// A label in `font` whose text is drawn in `colour`, whatever palette it inherits.
QLabel* create(const QString& text, const QFont& font, const QColor& colour,
               QWidget* parent = nullptr);

} // namespace ProjectionLabel
