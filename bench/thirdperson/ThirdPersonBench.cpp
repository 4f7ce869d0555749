// vistrel-bench-third-person [--seconds N]: runs the third-person view's own tracking loop
// (ThirdPersonCamera: the capture queue's newest frame, the detection pacing, FaceDetector on the
// tracking queue, face choice and smoothing) for N seconds (20 by default) on a detailed
// 1280 x 720 camera picture (a photograph filling the frame) in which a real face (the astronaut
// portrait of python3-imageio) moves on an ellipse at about 300 pixels a second, delivered 30
// times a second by the tests' camera stand-in. Then prints
//   third_person detections_per_second=… cpu_ms_per_detection=… faces_found_ratio=…
// with the process's whole CPU time (every thread: delivery, both queues, detection) divided by
// the detections run, and the share of detections that found the face to follow. Left out: the
// real camera's driver and its conversion of each picture into a 4:2:0 frame (the pictures are
// made before the clock starts), and the preview's drawing of the scene.
#include "camera/CameraImage.h"
#include "platform/Uptime.h"
#include "support/CameraFeed.h"
#include "support/Photos.h"
#include "support/TestSupport.h"
#include "thirdperson/ThirdPersonCamera.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QPainter>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <numbers>
#include <thread>
#include <vector>

namespace {

// One lap of the wearer's path: a picture for every other camera frame of a 4 s lap.
std::vector<TrackFrame::Image> lap() {
    const QImage room =
        Photos::load("chelsea.png").scaled(1280, 720).convertToFormat(QImage::Format_RGB32);
    const QImage wearer = Photos::load("astronaut.png");
    if (room.isNull() || wearer.isNull()) {
        return {};
    }
    constexpr int positions = 60;
    std::vector<TrackFrame::Image> pictures;
    for (int i = 0; i < positions; ++i) {
        const double angle = 2 * std::numbers::pi * i / positions;
        QImage picture = room;
        QPainter painter(&picture);
        painter.drawImage(QPoint(static_cast<int>(384 + 300 * std::cos(angle)),
                                 static_cast<int>(104 + 80 * std::sin(angle))),
                          wearer);
        painter.end();
        pictures.push_back(CameraImage::fromImage(picture));
    }
    return pictures;
}

double cpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("How long to track."),
                                           QStringLiteral("N"), QStringLiteral("20"));
    parser.addOption(secondsOption);
    parser.addHelpOption();
    parser.process(app);
    const double seconds = parser.value(secondsOption).toDouble();

    const std::vector<TrackFrame::Image> pictures = lap();
    if (pictures.empty()) {
        std::fprintf(stderr, "vistrel-bench-third-person: python3-imageio's photos are missing\n");
        return 1;
    }
    CameraFeed feed;
    QStringList failures;
    const auto camera =
        ThirdPersonCamera::create([&](QString text) { failures << text; }, feed.factory());
    camera->start();
    if (!TestSupport::waitUntil([&] { return feed.started() || !failures.isEmpty(); },
                                std::chrono::seconds(10)) ||
        !failures.isEmpty()) {
        std::fprintf(stderr, "vistrel-bench-third-person: the camera did not start\n");
        return 1;
    }

    // The camera: 30 pictures a second on its own thread, the wearer moving every other one.
    std::atomic<bool> running = true;
    const double cpuStart = cpuSeconds();
    const double start = Uptime::seconds();
    std::thread delivery([&] {
        using Clock = std::chrono::steady_clock;
        auto next = Clock::now();
        for (std::size_t frame = 0; running; ++frame) {
            feed.push(pictures[(frame / 2) % pictures.size()]);
            next += std::chrono::microseconds(33'333);
            std::this_thread::sleep_until(next);
        }
    });
    TestSupport::waitUntil([&] { return Uptime::seconds() - start >= seconds; },
                           std::chrono::seconds(static_cast<long>(seconds) + 10));
    const ThirdPersonCamera::Counts counts = camera->counts();
    const double elapsed = Uptime::seconds() - start;
    const double cpu = cpuSeconds() - cpuStart;
    running = false;
    delivery.join();
    camera->stop();

    if (counts.detections == 0) {
        std::fprintf(stderr, "vistrel-bench-third-person: no detection ran\n");
        return 1;
    }
    const auto detections = static_cast<double>(counts.detections);
    std::printf("third_person detections_per_second=%.1f cpu_ms_per_detection=%.1f "
                "faces_found_ratio=%.3f\n",
                detections / elapsed, 1000 * cpu / detections,
                static_cast<double>(counts.found) / detections);
    return 0;
}
