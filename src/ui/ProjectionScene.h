#pragma once

#include <QPixmap>
#include <QWidget>

// The picture resources/onboarding/glasses-scene.png over the canvas colour, scaled to fill
// the widget (cropped, never stretched). As the window's background it is a soft, faded wash of
// the picture's colours that never competes with the content; as the hero's picture it is sharp,
// with rounded corners.
class ProjectionScene : public QWidget {
    Q_OBJECT
public:
    enum class Role { background, picture };

    explicit ProjectionScene(Role role = Role::background, QWidget* parent = nullptr);

    static constexpr qreal pictureRadius = 14;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Role sceneRole;
    QPixmap image;
};
