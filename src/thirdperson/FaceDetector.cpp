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

// The cascade's window: the smallest face it finds, in pixels of the picture it searches.
constexpr int window = 24;
// The whole picture is searched at half the camera's size: the smallest face the tracker keeps
// (0.045 of the width, 58 pixels at 1280) is still above the window there. (At the size where it
// just fills the window the cascade misses faces it finds here.)
constexpr int detectionWidth = 640;
// Boxes narrower than this are dropped by the tracker, so no search looks for smaller ones.
constexpr double smallestFace = 0.045;
// Near the followed face, faces from 1/1.5 to 1.5 times its width are looked for, at the same
// scale as in the whole picture, so both searches find a face in the same place.
constexpr double growth = 1.5;
// The region around the followed face snaps outward to this grid of picture pixels: at half size
// its scaled picture is then exactly that part of the whole one, and a face that holds still is
// searched in the same region every time.
constexpr int grid = 16;

struct Search {
    cv::Rect region; // picture pixels, rows from the top
    double scale = 1;
    int smallest = window;
    int largest = 0; // no bound
};

// The part of the picture that holds every face of the sizes looked for whose centre lies within
// reach of the followed face's centre; none for a region or size range that is empty.
std::optional<Search> around(const FaceDetector::Near& near, int width, int height) {
    const double faceWidth = near.face.width() * width;
    if (!(faceWidth > 0)) {
        return std::nullopt;
    }
    // Centre in pixels; the face's y counts up from the bottom.
    const double cx = near.face.center().x() * width;
    const double cy = (1 - near.face.center().y()) * height;
    const double ex = near.reach * width + growth * faceWidth / 2;
    const double ey = near.reach * height + growth * near.face.height() * height / 2;
    const auto down = [](double v) { return static_cast<int>(std::floor(v / grid)) * grid; };
    const auto up = [](double v) { return static_cast<int>(std::ceil(v / grid)) * grid; };
    const int left = std::max(0, down(cx - ex));
    const int top = std::max(0, down(cy - ey));
    const int right = std::min(width, up(cx + ex));
    const int bottom = std::min(height, up(cy + ey));
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    Search search;
    search.region = cv::Rect(left, top, right - left, bottom - top);
    search.scale = std::min(1.0, static_cast<double>(detectionWidth) / width);
    const double scaledFace = faceWidth * search.scale;
    search.smallest = std::max({window, static_cast<int>(std::ceil(scaledFace / growth)),
                                static_cast<int>(std::ceil(smallestFace * width * search.scale))});
    search.largest = static_cast<int>(std::ceil(scaledFace * growth));
    if (search.largest < search.smallest) {
        return std::nullopt;
    }
    return search;
}

} // namespace

struct FaceDetector::Cascade {
    cv::CascadeClassifier classifier;
    cv::Mat small;

    std::vector<QRectF> find(const cv::Mat& luma, const Search& search) {
        const cv::Rect& region = search.region;
        const cv::Size size(static_cast<int>(std::lround(region.width * search.scale)),
                            static_cast<int>(std::lround(region.height * search.scale)));
        if (size.width < search.smallest || size.height < search.smallest) {
            return {};
        }
        cv::resize(luma(region), small, size, 0, 0, cv::INTER_AREA);
        std::vector<cv::Rect> faces;
        classifier.detectMultiScale(small, faces, 1.1, 4, 0,
                                    cv::Size(search.smallest, search.smallest),
                                    cv::Size(search.largest, search.largest));
        const double sx = static_cast<double>(region.width) / small.cols;
        const double sy = static_cast<double>(region.height) / small.rows;
        const double width = luma.cols;
        const double height = luma.rows;
        std::vector<QRectF> boxes;
        boxes.reserve(faces.size());
        for (const cv::Rect& face : faces) {
            // OpenCV counts rows from the top; the boxes have their origin at the bottom left.
            const double top = region.y + face.y * sy;
            const double h = face.height * sy;
            boxes.emplace_back((region.x + face.x * sx) / width, (height - top - h) / height,
                               face.width * sx / width, h / height);
        }
        return boxes;
    }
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

std::vector<QRectF> FaceDetector::detect(const AVFrame& frame, const std::optional<Near>& near) {
    if (!loaded() || frame.width < 2 || frame.height < 2) {
        return {};
    }
    // Plane 0 of every camera frame is the full-size luma.
    const cv::Mat luma(frame.height, frame.width, CV_8UC1, frame.data[0],
                       static_cast<std::size_t>(frame.linesize[0]));
    if (near) {
        if (const auto search = around(*near, frame.width, frame.height)) {
            std::vector<QRectF> boxes = cascade->find(luma, *search);
            if (!boxes.empty()) {
                return boxes;
            }
        }
    }
    Search whole;
    whole.region = cv::Rect(0, 0, frame.width, frame.height);
    whole.scale = std::min(1.0, static_cast<double>(detectionWidth) / frame.width);
    whole.smallest = std::max(window, static_cast<int>(std::ceil(smallestFace * detectionWidth)));
    return cascade->find(luma, whole);
}
