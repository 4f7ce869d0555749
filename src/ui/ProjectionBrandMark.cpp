/*
 * Loads the picture that fits the current appearance and paints it centred and scaled to the
 * widget. The appearance used for the last load is remembered, so a palette change reloads the
 * file only when it crosses between light and dark.
 */
#include "ui/ProjectionBrandMark.h"

#include "platform/Resources.h"
#include "ui/ProjectionPalette.h"

#include <QEvent>
#include <QPainter>

namespace {

constexpr qreal pictureScale = 2;

} // namespace

ProjectionBrandMark::ProjectionBrandMark(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    reload();
}

QString ProjectionBrandMark::resourceName(bool dark) {
    return dark ? QStringLiteral("onboarding/tavik-light.png")
                : QStringLiteral("onboarding/tavik-dark.png");
}

void ProjectionBrandMark::reload() {
    loadedDark = ProjectionPalette::isDark(this);
    const auto path = Resources::file(resourceName(loadedDark));
    // A missing file leaves a null pixmap, which sizeHint and paintEvent both test for.
    image = path ? QPixmap(*path) : QPixmap();
    image.setDevicePixelRatio(pictureScale);
    updateGeometry();
    update();
}

QSize ProjectionBrandMark::sizeHint() const {
    // size() counts the pixmap's real pixels even with a device pixel ratio set, hence the
    // division: 240 x 80 pixels ask for 120 x 40.
    return image.isNull() ? QSize(0, 0) : (QSizeF(image.size()) / pictureScale).toSize();
}

void ProjectionBrandMark::changeEvent(QEvent* event) {
    if ((event->type() == QEvent::PaletteChange ||
         event->type() == QEvent::ApplicationPaletteChange) &&
        ProjectionPalette::isDark(this) != loadedDark) {
        reload();
    }
    QWidget::changeEvent(event);
}

void ProjectionBrandMark::paintEvent(QPaintEvent*) {
    if (image.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF natural = QSizeF(image.size()) / pictureScale;
    // Fits the picture without distortion: a natural 120 x 40 in a 60 x 40 widget becomes 60 x 20,
    // starting at y = 10.
    const QSizeF shown = natural.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2),
                        shown);
    // The source rectangle is in the pixmap's own pixels, so it is not divided by the scale.
    painter.drawPixmap(target, image, QRectF(image.rect()));
}
