/*
 * Loads one picture at construction and paints it over the canvas colour, cropped to the widget's
 * proportions. The role decides how: a background is shrunk once on loading and enlarged with
 * smoothing on every paint, while a picture keeps its pixels and is clipped to rounded corners. If
 * the picture is not found, the canvas colour alone is painted.
 */
#include "ui/ProjectionScene.h"

#include "platform/Resources.h"
#include "ui/ProjectionPalette.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The backdrop is the picture shrunk this much and smoothly enlarged again: a cheap, strong blur.
constexpr int backdropShrink = 24;
// Where the subjects of the picture sit, as a fraction of its height; crops keep them in view.
constexpr qreal focusHeight = 0.53;

qreal opacityFor(ProjectionScene::Role role, bool dark) {
    if (role == ProjectionScene::Role::picture) {
        return dark ? 0.85 : 1.0;
    }
    return dark ? 0.22 : 0.4;
}

} // namespace

ProjectionScene::ProjectionScene(Role role, QWidget* parent) : QWidget(parent), sceneRole(role) {
    const auto path = Resources::file(QStringLiteral("onboarding/glasses-scene.png"));
    if (!path) {
        return;
    }
    image = QPixmap(*path);
    if (role == Role::background && !image.isNull()) {
        image = image.scaled(image.size() / backdropShrink, Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    }
}

void ProjectionScene::paintEvent(QPaintEvent*) {
    const bool dark = ProjectionPalette::isDark(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (sceneRole == Role::picture) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), pictureRadius, pictureRadius);
        painter.setClipPath(clip);
    }
    // Painted before the opacity is lowered, so the canvas is solid and shows through the faded
    // picture.
    painter.fillRect(rect(), ProjectionPalette::color(ProjectionPalette::Name::canvas, dark));
    if (image.isNull() || width() <= 0 || height() <= 0) {
        return;
    }
    const QSizeF source = QSizeF(image.size());
    // The largest area with the widget's proportions that fits in the picture. For a 1200 by 800
    // picture in a 600 by 200 widget it is 1200 by 400, and its top is 800 * 0.53 - 200 = 224. The
    // bounds keep the area inside the picture.
    const QSizeF cropped = QSizeF(size()).scaled(source, Qt::KeepAspectRatio);
    const qreal top = qBound(0.0, source.height() * focusHeight - cropped.height() / 2,
                             source.height() - cropped.height());
    const QRectF from(QPointF((source.width() - cropped.width()) / 2, top), cropped);
    painter.setOpacity(opacityFor(sceneRole, dark));
    painter.drawPixmap(QRectF(rect()), image, from);
}
