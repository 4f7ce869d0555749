// Face detection per 1280 x 720 camera frame, as the third-person view runs it: the luma plane of
// an NV12 frame with one real face (the astronaut portrait of python3-imageio). Process CPU time
// counts OpenCV's worker threads too.
#include "camera/CameraImage.h"
#include "thirdperson/FaceDetector.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

TrackFrame::Image cameraFrame(bool withFace) {
    // A real room is detailed everywhere: the cat photograph fills the frame.
    QImage picture =
        QImage(
            QStringLiteral("/usr/lib/python3/dist-packages/imageio/resources/images/chelsea.png"))
            .scaled(1280, 720)
            .convertToFormat(QImage::Format_RGB32);
    if (withFace) {
        QPainter painter(&picture);
        painter.drawImage(
            QPoint(380, 100),
            QImage(QStringLiteral(
                "/usr/lib/python3/dist-packages/imageio/resources/images/astronaut.png")));
    }
    return CameraImage::fromImage(picture);
}

void faceDetection(benchmark::State& state) {
    const auto frame = cameraFrame(state.range(0) != 0);
    FaceDetector detector;
    if (!detector.loaded()) {
        state.SkipWithError("cascade not found");
        return;
    }
    std::size_t faces = 0;
    for (auto _ : state) {
        faces = detector.detect(*frame).size();
        benchmark::DoNotOptimize(faces);
    }
    state.counters["faces"] = static_cast<double>(faces);
}

} // namespace

BENCHMARK(faceDetection)
    ->Arg(1)
    ->Arg(0)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
