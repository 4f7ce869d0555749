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
// Faces are looked for at half the camera's size: the smallest face the tracker keeps (0.045 of
// the width, 58 pixels at 1280) is still above the window there.
constexpr int detectionWidth = 640;
// Boxes narrower than this are dropped by the tracker, so no search looks for smaller ones.
constexpr double smallestFace = 0.045;
// Each level of the search pyramid looks for faces 1.1 times as large as the one before; a face
// is where at least 4 windows of nearby sizes and places agree (OpenCV's usual grouping).
constexpr double levelStep = 1.1;
constexpr int agreeing = 4;
// Around the followed face, faces from half to twice its width are looked for within one width
// and height of it.
constexpr double growth = 2;

double distance(QPointF a, QPointF b) {
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

} // namespace

// The search runs the cascade one pyramid level at a time, on the part of each level that the
// region covers, and groups the windows of all levels itself: a window lies in the same place of
// its level whichever region holds it, so a face whose windows lie around its last place comes
// out there exactly where the search of the whole picture finds it. (OpenCV's own pyramid would
// scale each region afresh and place the face a few pixels differently every time.) Around the
// face this costs a tenth of the whole picture.
struct FaceDetector::Cascade {
    cv::CascadeClassifier classifier;
    cv::Mat small;
    // The current picture's pyramid, level k at 1.1^k times smaller than `small`; made as needed.
    std::vector<cv::Mat> levels;

    void take(const cv::Mat& luma) {
        const double scale = std::min(1.0, static_cast<double>(detectionWidth) / luma.cols);
        cv::resize(luma, small, cv::Size(), scale, scale, cv::INTER_AREA);
        levels.clear();
    }

    // Faces from `smallest` to `largest` pixels wide (0: no bound) whose windows lie in `region`,
    // all in pixels of `small` with rows from the top.
    std::vector<cv::Rect> find(const cv::Rect& region, int smallest, int largest) {
        std::vector<cv::Rect> windows;
        double factor = 1;
        for (std::size_t k = 0;; ++k, factor *= levelStep) {
            const int size = cvRound(window * factor);
            const cv::Size levelSize(cvRound(small.cols / factor), cvRound(small.rows / factor));
            if ((largest > 0 && size > largest) || levelSize.width < window ||
                levelSize.height < window) {
                break;
            }
            if (size < smallest) {
                continue;
            }
            if (levels.size() <= k) {
                levels.resize(k + 1);
            }
            if (levels[k].empty()) {
                cv::resize(small, levels[k], levelSize, 0, 0, cv::INTER_LINEAR);
            }
            // The region at this level, from an even column and row: the cascade steps its window
            // two pixels at a time from the part's corner, as it does from the level's. Levels
            // more than twice smaller are searched at every pixel, as OpenCV does, by searching
            // them from the four corners of a two-pixel square.
            const int x0 = static_cast<int>(std::floor(region.x / factor)) & ~1;
            const int y0 = static_cast<int>(std::floor(region.y / factor)) & ~1;
            const int x1 = std::min(
                levelSize.width, static_cast<int>(std::ceil((region.x + region.width) / factor)));
            const int y1 = std::min(
                levelSize.height, static_cast<int>(std::ceil((region.y + region.height) / factor)));
            const int offsets = factor > 2 ? 2 : 1;
            for (int dy = 0; dy < offsets; ++dy) {
                for (int dx = 0; dx < offsets; ++dx) {
                    const cv::Rect part(x0 + dx, y0 + dy, x1 - x0 - dx, y1 - y0 - dy);
                    if (part.width < window || part.height < window) {
                        continue;
                    }
                    std::vector<cv::Rect> found;
                    // One level alone, windows ungrouped.
                    classifier.detectMultiScale(levels[k](part), found, levelStep, 0, 0,
                                                cv::Size(window, window), cv::Size(window, window));
                    for (const cv::Rect& r : found) {
                        windows.emplace_back(cvRound((part.x + r.x) * factor),
                                             cvRound((part.y + r.y) * factor), size, size);
                    }
                }
            }
        }
        cv::groupRectangles(windows, agreeing, 0.2);
        return windows;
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

std::vector<QRectF> FaceDetector::detect(const AVFrame& frame, const std::optional<QRectF>& near) {
    if (!loaded() || frame.width < 2 || frame.height < 2) {
        return {};
    }
    // Plane 0 of every camera frame is the full-size luma.
    cascade->take(cv::Mat(frame.height, frame.width, CV_8UC1, frame.data[0],
                          static_cast<std::size_t>(frame.linesize[0])));
    const double w = cascade->small.cols;
    const double h = cascade->small.rows;
    const int smallest = std::max(window, static_cast<int>(std::ceil(smallestFace * w)));
    // Boxes are normalized with their origin at the bottom left; OpenCV counts rows from the top.
    const auto normalized = [&](const cv::Rect& r) {
        return QRectF(r.x / w, (h - r.y - r.height) / h, r.width / w, r.height / h);
    };
    std::vector<cv::Rect> faces;
    if (near && near->width() > 0 && near->height() > 0) {
        const double faceWidth = near->width() * w;
        const double faceHeight = near->height() * h;
        const cv::Rect region = cv::Rect(cvFloor(near->x() * w - faceWidth),
                                         cvFloor((1 - near->y() - near->height()) * h - faceHeight),
                                         cvCeil(3 * faceWidth), cvCeil(3 * faceHeight)) &
                                cv::Rect(0, 0, cascade->small.cols, cascade->small.rows);
        faces = cascade->find(region,
                              std::max(smallest, static_cast<int>(std::ceil(faceWidth / growth))),
                              static_cast<int>(std::ceil(faceWidth * growth)));
        // The one nearest to the followed face.
        const auto nearest =
            std::min_element(faces.begin(), faces.end(), [&](const cv::Rect& a, const cv::Rect& b) {
                return distance(normalized(a).center(), near->center()) <
                       distance(normalized(b).center(), near->center());
            });
        if (nearest != faces.end()) {
            return {normalized(*nearest)};
        }
    }
    faces = cascade->find(cv::Rect(0, 0, cascade->small.cols, cascade->small.rows), smallest, 0);
    std::vector<QRectF> boxes;
    boxes.reserve(faces.size());
    for (const cv::Rect& face : faces) {
        boxes.push_back(normalized(face));
    }
    return boxes;
}
