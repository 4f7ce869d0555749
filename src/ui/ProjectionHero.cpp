/*
 * Builds a card from a picture and a text column in one box layout, and turns that layout between
 * side by side and stacked as the card's width crosses wideWidth. The constructor creates
 * everything once; later changes only adjust direction, margins and size limits through arrange().
 * Text colours and the symbol's pixmap are stored in the labels, so applyColors() has to run again
 * when the palette changes or the card is shown.
 */
#include "ui/ProjectionHero.h"

#include "ui/ProjectionPalette.h"
#include "ui/ProjectionScene.h"
#include "ui/ProjectionTypography.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QResizeEvent>

namespace {

constexpr int cardMargin = 16;
constexpr int captionSymbolSize = 16;
constexpr int widePictureHeight = 210;
constexpr int narrowPictureHeight = 150;

// Plain text format makes the label show any markup in the caller's text literally instead of
// rendering it.
QLabel* wrappingLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Changes one role in a copy of the label's palette, so its other colours stay as they are.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// The labels take `column` as their parent in the initializer list, so `column` has to stay
// declared before them in the class.
ProjectionHero::ProjectionHero(const QString& caption, const QString& captionSymbolName,
                               const QString& title, const QString& subtitle, QWidget* parent)
    : ProjectionCard(parent), body(new QBoxLayout(QBoxLayout::LeftToRight, this)),
      scene(new ProjectionScene(ProjectionScene::Role::picture, this)), column(new QWidget(this)),
      actions(new QVBoxLayout), captionIcon(new QLabel(column)),
      captionText(wrappingLabel(caption, ProjectionTypography::font(13, true), column)),
      titleLabel(wrappingLabel(title, ProjectionTypography::font(26, true), column)),
      subtitleLabel(wrappingLabel(subtitle, ProjectionTypography::font(14, false), column)),
      captionSymbol(captionSymbolName) {
    scene->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* captionRow = new QHBoxLayout;
    captionRow->setSpacing(6);
    captionRow->addWidget(captionIcon);
    captionRow->addWidget(captionText, 1);
    // A hidden widget takes no room in the row, so without a symbol the caption starts at the left
    // edge.
    captionIcon->setVisible(!captionSymbol.isNull());
    captionIcon->setFixedSize(captionSymbolSize, captionSymbolSize);

    actions->setSpacing(10);
    auto* text = new QVBoxLayout(column);
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(8);
    text->addStretch(1);
    text->addLayout(captionRow);
    text->addWidget(titleLabel);
    text->addWidget(subtitleLabel);
    text->addSpacing(8);
    text->addLayout(actions);
    text->addStretch(1);

    body->setContentsMargins(cardMargin, cardMargin, cardMargin + 8, cardMargin);
    body->setSpacing(22);
    body->addWidget(scene, 5);
    body->addWidget(column, 6);
    // Needed although `wide` already starts as true: resizeEvent() calls arrange() only on a
    // change, so a card first laid out at 540 or more would otherwise never get the picture's
    // minimum size.
    arrange(true);
    applyColors();
    // The width offered decides the arrangement, so the wide arrangement's minimum must not hold
    // the card wider than its column.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The layout reparents the widget to the text column, which then owns it. Widgets appear in the
// order of the calls.
void ProjectionHero::addAction(QWidget* widget) {
    actions->addWidget(widget, 0, Qt::AlignLeft);
}

// Both branches set the same properties, so that each undoes the other. Narrow pins the picture at
// 150 high by equal minimum and maximum heights; wide must lift that maximum again for the picture
// to reach 210 or grow with the card.
void ProjectionHero::arrange(bool wideLayout) {
    wide = wideLayout;
    if (wide) {
        body->setDirection(QBoxLayout::LeftToRight);
        body->setStretchFactor(scene, 5);
        body->setContentsMargins(cardMargin, cardMargin, cardMargin + 8, cardMargin);
        scene->setMinimumSize(180, widePictureHeight);
        scene->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        body->setDirection(QBoxLayout::TopToBottom);
        body->setStretchFactor(scene, 0);
        body->setContentsMargins(cardMargin, cardMargin, cardMargin, cardMargin + 6);
        scene->setMinimumSize(0, narrowPictureHeight);
        scene->setMaximumHeight(narrowPictureHeight);
    }
}

// A width of 540 is wide and 539 is narrow. Comparing with `wide` first keeps ordinary resizes
// from setting the layout up again.
void ProjectionHero::resizeEvent(QResizeEvent* event) {
    const bool wantWide = event->size().width() >= wideWidth;
    if (wantWide != wide) {
        arrange(wantWide);
    }
    ProjectionCard::resizeEvent(event);
}

// The symbol's pixmap is made for one colour and one pixel ratio, so it is made anew here along
// with the text colours.
void ProjectionHero::applyColors() {
    using P = ProjectionPalette;
    const bool dark = P::isDark(this);
    const QColor brand = P::color(P::Name::brand, dark);
    setTextColor(captionText, brand);
    setTextColor(titleLabel, P::color(P::Name::text, dark));
    setTextColor(subtitleLabel, P::color(P::Name::secondaryText, dark));
    captionIcon->setPixmap(captionSymbol.pixmap(captionSymbolSize, brand, devicePixelRatioF()));
}

void ProjectionHero::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange ||
        event->type() == QEvent::ApplicationPaletteChange) {
        applyColors();
    }
    ProjectionCard::changeEvent(event);
}

void ProjectionHero::showEvent(QShowEvent* event) {
    applyColors(); // the device pixel ratio is known once the card is on a screen
    ProjectionCard::showEvent(event);
}
