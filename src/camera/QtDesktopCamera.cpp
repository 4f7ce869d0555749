#include "camera/QtDesktopCamera.h"

#include "camera/CameraImage.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QVideoFrame>

namespace {

DesktopCamera::Failure cameraFailure(DesktopCamera::Failure::Kind kind, const QCamera& camera) {
    return {kind, QStringLiteral("QCamera"), static_cast<long>(camera.error())};
}

// The 1280 x 720 format with the highest frame rate, or none; the device's default otherwise.
std::optional<QCameraFormat> preferredFormat(const QCameraDevice& device) {
    std::optional<QCameraFormat> chosen;
    for (const QCameraFormat& format : device.videoFormats()) {
        if (format.resolution() == QSize(1280, 720) &&
            (!chosen || format.maxFrameRate() > chosen->maxFrameRate())) {
            chosen = format;
        }
    }
    return chosen;
}

} // namespace

QtDesktopCamera::~QtDesktopCamera() {
    stop();
}

std::optional<DesktopCamera::Failure> QtDesktopCamera::configure(Handlers handlers) {
    // The machine's own cameras report where they face; an external one reports no position.
    const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
    QCameraDevice device;
    for (const QCameraDevice& input : inputs) {
        if (input.position() != QCameraDevice::UnspecifiedPosition) {
            device = input;
            builtIn_ = true;
            break;
        }
    }
    if (device.isNull()) {
        device = QMediaDevices::defaultVideoInput();
    }
    if (device.isNull()) {
        return Failure{Failure::Kind::noDevice, QStringLiteral("QMediaDevices"), 0};
    }
    camera = std::make_unique<QCamera>(device);
    if (camera->error() != QCamera::NoError) {
        return cameraFailure(Failure::Kind::inputUnavailable, *camera);
    }
    if (const auto format = preferredFormat(device)) {
        camera->setCameraFormat(*format);
    }
    sink = std::make_unique<QVideoSink>();
    session = std::make_unique<QMediaCaptureSession>();
    session->setCamera(camera.get());
    session->setVideoSink(sink.get());
    // The sink reports on the backend's streaming thread; the conversion copies the picture out
    // so the backend's buffer is returned at once (late frames are then simply replaced).
    QObject::connect(
        sink.get(), &QVideoSink::videoFrameChanged, sink.get(),
        [frame = std::move(handlers.frame)](const QVideoFrame& video) {
            if (auto image = CameraImage::fromVideoFrame(video)) {
                frame(std::move(image));
            }
        },
        Qt::DirectConnection);
    QObject::connect(camera.get(), &QCamera::errorOccurred, camera.get(),
                     [camera = camera.get(),
                      error = std::move(handlers.runtimeError)](QCamera::Error, const QString&) {
                         error(cameraFailure(Failure::Kind::notRunning, *camera));
                     });
    return std::nullopt;
}

std::optional<DesktopCamera::Failure> QtDesktopCamera::start() {
    camera->start();
    if (camera->error() != QCamera::NoError) {
        return cameraFailure(Failure::Kind::notRunning, *camera);
    }
    return std::nullopt;
}

void QtDesktopCamera::stop() {
    if (camera) {
        camera->stop();
    }
}
