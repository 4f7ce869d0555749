#pragma once

#include "ui/ProjectionContentButton.h"

#include <QColor>

// A rounded pill button in one of three looks, at least 40 pixels tall. Colours follow the
// palette's appearance and the button's state (enabled, pressed, hovered) each time it paints.
class ProjectionPillButton : public ProjectionContentButton {
    Q_OBJECT
public:
    enum class ButtonStyle { primary, secondary, danger };

    // What the pill paints with in its current state; `outline` is invalid when there is none.
    struct Look {
        QColor fill;
        QColor outline;
        QColor title;
    };

    ProjectionPillButton(ButtonStyle style, const QString& title, const QString& symbolName = {},
                         QWidget* parent = nullptr);

    ButtonStyle buttonStyle() const { return style; }
    bool hovered() const { return hover; }

    double titleSize() const { return size; }
    void setTitleSize(double titleSize);

    Look look() const;
    QColor titleColor() const override;

    QSize sizeHint() const override;

protected:
    QFont titleFont() const override;
    void paintBackground(QPainter& painter) override;
    qreal cornerRadius(qreal height) const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ButtonStyle style;
    bool hover = false;
    double size = 14;
};
