#pragma once

#include <QRectF>
#include <memory>
#include <optional>
#include <vector>

struct AVFrame;

// Frontal faces in a camera picture, with OpenCV's LBP cascade on the luma plane. Not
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
    // detector's order. With `near` (the face followed so far), the face nearest to it is looked
    // for around it first, and the whole picture is searched only when none is there.
    std::vector<QRectF> detect(const AVFrame& frame,
                               const std::optional<QRectF>& near = std::nullopt);

private:
    struct Cascade;
    std::unique_ptr<Cascade> cascade;
};
