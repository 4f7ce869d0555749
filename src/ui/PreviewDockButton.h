#pragma once

#include "ui/ProjectionContentButton.h"

#include <QColor>

// A button of the preview's dock: a symbol and a title in one tint, on an optional pill with an
// optional 1-pixel border. Titles on a pill are bold. At least `minimumSize` large.
class PreviewDockButton : public ProjectionContentButton {
    Q_OBJECT
public:
    explicit PreviewDockButton(const QString& title, const QString& symbolName,
                               QWidget* parent = nullptr);

    // An invalid tint means the label colour; an invalid background or border means none.
    void setLook(const QColor& tint, const QColor& pillBackground, const QColor& pillBorder);
    QColor tint() const { return tintColor; }
    QColor pillBackground() const { return background; }
    QColor pillBorder() const { return border; }

    // An on/off button's state as the preview sets it, without it counting as the user's toggle:
    // the preview acts on `toggled`, which both a click and a screen reader's toggle give.
    void setOn(bool on);

    QColor titleColor() const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    QFont titleFont() const override;
    void paintBackground(QPainter& painter) override;

private:
    QColor tintColor;
    QColor background;
    QColor border;
};
