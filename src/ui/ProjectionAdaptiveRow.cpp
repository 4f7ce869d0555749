/*
 * Switches one box layout between horizontal and vertical as the widget is resized. The layout's
 * direction is the only record of the current state, and each resize compares the new width with
 * what the shown children want side by side.
 */
#include "ui/ProjectionAdaptiveRow.h"

#include <QBoxLayout>
#include <QResizeEvent>

ProjectionAdaptiveRow::ProjectionAdaptiveRow(int spacing, QWidget* parent)
    : QWidget(parent), row(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addStretch(1);
}

void ProjectionAdaptiveRow::add(QWidget* widget) {
    // Before the trailing stretch.
    row->insertWidget(row->count() - 1, widget, 0, Qt::AlignLeft);
}

bool ProjectionAdaptiveRow::isStacked() const {
    return row->direction() == QBoxLayout::TopToBottom;
}

// The stretch has no widget and is skipped. isHidden is true only for explicitly hidden children,
// so the sum is also right before the window is first shown.
int ProjectionAdaptiveRow::rowWidth() const {
    int width = 0;
    int shown = 0;
    for (int i = 0; i < row->count(); ++i) {
        if (QWidget* widget = row->itemAt(i)->widget(); widget && !widget->isHidden()) {
            width += widget->sizeHint().width();
            ++shown;
        }
    }
    return width + std::max(0, shown - 1) * row->spacing();
}

// Asks only for the widest single child, not the whole row; otherwise the widget could not be made
// narrow enough to stack.
QSize ProjectionAdaptiveRow::minimumSizeHint() const {
    int width = 0;
    int height = 0;
    for (int i = 0; i < row->count(); ++i) {
        if (QWidget* widget = row->itemAt(i)->widget(); widget && !widget->isHidden()) {
            width = std::max(width, widget->minimumSizeHint().width());
            height = std::max(height, widget->sizeHint().height());
        }
    }
    return {width, height};
}

void ProjectionAdaptiveRow::resizeEvent(QResizeEvent* event) {
    // Children of 100 and 80 with spacing 10 need 190: at 190 they stay side by side, at 189 they
    // stack.
    const auto direction =
        event->size().width() < rowWidth() ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (direction != row->direction()) {
        row->setDirection(direction);
    }
    QWidget::resizeEvent(event);
}
