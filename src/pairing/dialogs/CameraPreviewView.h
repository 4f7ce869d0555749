#pragma once

#include <QImage>
#include <QWidget>

// The scanner's live picture: the newest camera image, fitted into the view over black.
class CameraPreviewView : public QWidget {
public:
    explicit CameraPreviewView(QWidget* parent = nullptr);
    void show(QImage image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image;
};
