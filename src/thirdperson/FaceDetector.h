#pragma once

#include <QRectF>
#include <memory>
#include <vector>

struct AVFrame;

// Frontal faces in a camera picture, with OpenCV's Haar cascade on the luma plane. Not
// thread-safe: one detection at a time.
class FaceDetector {
public:
    FaceDetector();
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // False when the cascade could not be loaded; every detection then finds nothing.
    bool loaded() const;
    // Bounding boxes normalized to the picture (0 to 1, origin at the bottom left), in the
    // detector's order.
    std::vector<QRectF> detect(const AVFrame& frame);

private:
    struct Cascade;
    std::unique_ptr<Cascade> cascade;
};
