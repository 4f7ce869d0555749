#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

// The simulated glasses' display: a black screen with light-green elements (a clock, a launcher
// row with one item selected, an opened panel, a touch marker, a frame counter) that follow the
// keys and touches received, so that a viewer of the video can see that input arrived.
class GlassesHud {
public:
    static constexpr int itemCount = 4;
    static const QColor ink;

    // Where launcher item `index` lies on a display of `size`.
    static QRect itemRect(int index, QSize size);
    // Where the panel of the opened item lies.
    static QRect panelRect(QSize size);

    int selected() const { return selection; }
    bool opened() const { return panelOpen; }

    // An Android key event (action 0 = down, 1 = up).
    void key(int action, int keycode);
    // A touch in coordinates of a picture of `reference` size (action 0 down, 1 up, 2 move).
    void touch(int action, QPoint position, QSize reference, QSize display);

    void paint(QImage& image, int frameNumber) const;

private:
    int selection = 0;
    bool panelOpen = false;
    std::optional<QPoint> touchPoint; // display coordinates while a touch is down
};
