/*
 * Gives a label its own text colour by changing only the WindowText role in a copy of its palette.
 */
#include "ui/ProjectionLabel.h"

#include <QLabel>

QLabel* ProjectionLabel::create(const QString& text, const QFont& font, const QColor& colour,
                                QWidget* parent) {
    auto* made = new QLabel(text, parent);
    made->setFont(font);
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, colour);
    made->setPalette(palette);
    return made;
}
