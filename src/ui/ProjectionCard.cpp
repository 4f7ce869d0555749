/*
 * Paints a rounded panel in palette colours and offers a content column that is created on demand.
 * The padding is held in the card and copied to the column's margins both when the column is
 * created and when the padding changes, so the two calls work in either order.
 */
#include "ui/ProjectionCard.h"

#include "ui/ProjectionPalette.h"

#include <QBoxLayout>
#include <QPainter>

namespace {

constexpr int verticalPadding = 20;

} // namespace

ProjectionCard::ProjectionCard(QWidget* parent) : QWidget(parent) {}

ProjectionCard* ProjectionCard::addCentred(QBoxLayout* layout, int maxWidth) {
    // The expanding card takes the free width first; only beyond its maximum do the two
    // preferred-size spacers share what is left, which centres it.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Created without a parent; it gets one when its row joins a layout that is installed on a
    // widget.
    auto* card = new ProjectionCard;
    card->setMaximumWidth(maxWidth);
    // Only the horizontal policy changes; the vertical one is passed back as it was.
    card->setSizePolicy(QSizePolicy::Expanding, card->sizePolicy().verticalPolicy());
    row->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    row->addWidget(card);
    row->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
    layout->addLayout(row);
    return card;
}

QVBoxLayout* ProjectionCard::column(int spacing) {
    // Later calls return the same layout, so content already added stays, but the spacing of the
    // latest call applies to all of it.
    if (content == nullptr) {
        content = new QVBoxLayout(this);
        applyMargins();
    }
    content->setSpacing(spacing);
    return content;
}

void ProjectionCard::setHorizontalPadding(int newPadding) {
    padding = newPadding;
    applyMargins();
}

void ProjectionCard::applyMargins() {
    // Before the first column() call there is nothing to update; the stored padding is applied
    // once the column exists.
    if (content != nullptr) {
        content->setContentsMargins(padding, verticalPadding, padding, verticalPadding);
    }
}

void ProjectionCard::paintEvent(QPaintEvent*) {
    using P = ProjectionPalette;
    const bool dark = P::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(P::color(P::Name::border, dark), 1));
    painter.setBrush(P::color(P::Name::surface, dark));
    // The half-pixel inset keeps the 1-pixel outline on whole pixels within the widget, where it
    // would otherwise be cut in half at the edges.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius,
                            cornerRadius);
}
