#pragma once

#include "ui/ProjectionSymbol.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>

// A borderless button: an optional symbol and a title, centred. `horizontalPadding` is added on
// both sides of the natural width, and the content is drawn inside the frame inset by it and
// clipped to the frame; a padding narrower than the focus ring's band is widened to clear it. The
// title is shown as given (callers pass localized text). Subclasses draw a background under the
// content and choose the title's font and colour.
class ProjectionContentButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ProjectionContentButton(const QString& title = {}, const QString& symbolName = {},
                                     QWidget* parent = nullptr);

    // An unknown or empty name removes the symbol.
    void setSymbol(const QString& name);
    ProjectionSymbol symbol() const { return currentSymbol; }

    // The symbol normally leads the title; disclosure buttons put their chevron after it.
    void setSymbolAfterTitle(bool after);
    bool symbolAfterTitle() const { return symbolTrails; }

    void setHorizontalPadding(int padding);
    int horizontalPadding() const { return padding; }

    // The colour the title and symbol are drawn in, for the current state and appearance.
    virtual QColor titleColor() const;
    // A disabled button's title colour in light or dark appearance.
    static QColor disabledTitleColor(bool dark);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Keyboard focus is drawn as a ring in the palette's accent (the brand colour) while the
    // button has focus that the keyboard gave it; a click's focus draws nothing.
    bool showsFocusRing() const { return hasFocus() && keyboardFocus; }

protected:
    virtual QFont titleFont() const;
    // Draws behind the content; the plain button draws nothing.
    virtual void paintBackground(QPainter& painter);
    // The corner radius of the focus ring for a frame of `height`.
    virtual qreal cornerRadius(qreal height) const;
    void paintEvent(QPaintEvent* event) override;
    // Draws the keyboard focus ring over what is painted, when it shows.
    void paintFocusRing(QPainter& painter);
    // How far the content stays from the left and right edges.
    int contentInset() const;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int symbolSide() const;
    QSize contentSize() const;

    ProjectionSymbol currentSymbol;
    bool symbolTrails = false;
    int padding = 0;
    bool keyboardFocus = false;
};
