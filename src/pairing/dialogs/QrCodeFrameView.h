#pragma once

#include <QWidget>

// The white rounded frame around a QR code: white in every appearance, a 1-pixel border in the
// palette's border colour (resolved when it paints, so an appearance change only repaints),
// corner radius 18.
class QrCodeFrameView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeFrameView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
