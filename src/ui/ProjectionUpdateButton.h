#pragma once

#include "ui/ProjectionContentButton.h"

// The update check's button at the window's foot: its title, followed by a red dot in 9 points
// while a newer version is known.
class ProjectionUpdateButton : public ProjectionContentButton {
    Q_OBJECT
public:
    explicit ProjectionUpdateButton(QWidget* parent = nullptr);

    void setBadged(bool badged);
    bool isBadged() const { return badged; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString dot() const { return QStringLiteral("  ●"); }
    QFont dotFont() const;

    bool badged = false;
};
