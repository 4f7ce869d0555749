#include "thirdperson/FaceDetector.h"

#include <algorithm>
#include <cmath>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Faces are looked for at half the camera's size: the smallest face the tracker keeps (0.045 of
// the width, 58 pixels at 1280) is still above the cascade's 24-pixel window there, and the
// search costs a quarter.
constexpr int detectionWidth = 640;
// Boxes narrower than this are dropped by the tracker, so the search starts at this size.
constexpr double smallestFace = 0.045;

} // namespace

struct FaceDetector::Cascade {
    cv::CascadeClassifier classifier;
    cv::Mat small;
};

FaceDetector::FaceDetector() : cascade(std::make_unique<Cascade>()) {
    cascade->classifier.load(VISTREL_FACE_CASCADE);
    // Detection has its own queue; OpenCV's worker pool would spread each search over every
    // core, costing more CPU in total for a rate the tracker does not need.
    cv::setNumThreads(1);
}

FaceDetector::~FaceDetector() = default;

bool FaceDetector::loaded() const {
    return !cascade->classifier.empty();
}

std::vector<QRectF> FaceDetector::detect(const AVFrame& frame) {
    std::vector<QRectF> boxes;
    if (!loaded() || frame.width < 2 || frame.height < 2) {
        return boxes;
    }
    // Plane 0 of every camera frame is the full-size luma.
    const cv::Mat luma(frame.height, frame.width, CV_8UC1, frame.data[0],
                       static_cast<std::size_t>(frame.linesize[0]));
    const double scale = std::min(1.0, static_cast<double>(detectionWidth) / frame.width);
    cv::resize(luma, cascade->small, cv::Size(), scale, scale, cv::INTER_AREA);
    std::vector<cv::Rect> faces;
    const int smallest =
        std::max(24, static_cast<int>(std::ceil(smallestFace * cascade->small.cols)));
    cascade->classifier.detectMultiScale(cascade->small, faces, 1.1, 4, 0,
                                         cv::Size(smallest, smallest));
    const double w = cascade->small.cols;
    const double h = cascade->small.rows;
    boxes.reserve(faces.size());
    for (const cv::Rect& face : faces) {
        // OpenCV counts rows from the top; the boxes have their origin at the bottom left.
        boxes.emplace_back(face.x / w, (h - face.y - face.height) / h, face.width / w,
                           face.height / h);
    }
    return boxes;
}
