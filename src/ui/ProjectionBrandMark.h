#pragma once

#include <QPixmap>
#include <QWidget>

// The brand mark, drawn at twice its logical size: resources/onboarding/tavik-light.png on a dark
// appearance, tavik-dark.png on a light one. Shows nothing (and takes no space) when the picture
// is missing.
class ProjectionBrandMark : public QWidget {
    Q_OBJECT
public:
    explicit ProjectionBrandMark(QWidget* parent = nullptr);

    // The picture for the current appearance; null when missing.
    QPixmap picture() const { return image; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static QString resourceName(bool dark);
    void reload();

    QPixmap image;
    bool loadedDark = false;
};
