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
    // The face followed so far, and how far from its centre (in normalized units) a face may lie
    // and still be taken for it.
    struct Near {
        QRectF face;
        double reach = 0;
    };

    FaceDetector();
    ~FaceDetector();
    FaceDetector(const FaceDetector&) = delete;
    FaceDetector& operator=(const FaceDetector&) = delete;

    // False when the cascade could not be loaded; every detection then finds nothing.
    bool loaded() const;
    // Bounding boxes normalized to the picture (0 to 1, origin at the bottom left), in the
    // detector's order. With `near`, the picture around that face is searched first, for faces of
    // about its size; the whole picture only when none is found there.
    std::vector<QRectF> detect(const AVFrame& frame,
                               const std::optional<Near>& near = std::nullopt);

private:
    struct Cascade;
    std::unique_ptr<Cascade> cascade;
};
