/*
 * Lines up existing buttons in one fixed-size row and paints a bordered rounded box behind them,
 * in colours that do not follow the palette.
 */
#include "ui/PreviewDockGroup.h"

#include "ui/ProjectionPalette.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

PreviewDockGroup::PreviewDockGroup(const std::vector<QAbstractButton*>& buttons, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 4, 12, 4);
    row->setSpacing(8);
    for (QAbstractButton* button : buttons) {
        // The layout makes the button a child of this group, so the group deletes it with itself.
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PreviewDockGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // The half-pixel inset keeps the 1-pixel border inside the widget.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    painter.fillPath(box, ProjectionPalette::rgb(0.106, 0.122, 0.153));
    painter.setPen(QPen(ProjectionPalette::rgb(0.188, 0.212, 0.251), 1));
    painter.drawPath(box);
}
