#include "thirdperson/ThirdPersonCamera.h"

#include "camera/NewestFrame.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "thirdperson/FaceDetector.h"

#include <algorithm>

namespace {

const QString unavailable = QStringLiteral("电脑摄像头不可用");

} // namespace

std::shared_ptr<ThirdPersonCamera> ThirdPersonCamera::create(std::function<void(QString)> failure,
                                                             DesktopCamera::Factory makeCamera) {
    return std::make_shared<ThirdPersonCamera>(Passkey{}, std::move(failure),
                                               std::move(makeCamera));
}

ThirdPersonCamera::ThirdPersonCamera(Passkey, std::function<void(QString)> failure,
                                     DesktopCamera::Factory makeCamera)
    : failure(std::move(failure)), makeCamera(std::move(makeCamera)),
      captureQueue(std::make_unique<SerialQueue>("com.qorvi.vistrel.third-camera")),
      visionQueue(std::make_unique<SerialQueue>("com.qorvi.vistrel.third-tracking")),
      detector(std::make_unique<FaceDetector>()) {}

ThirdPersonCamera::~ThirdPersonCamera() {
    // The camera's objects belong to the capture queue's thread.
    captureQueue->sync([this] { session.reset(); });
}

void ThirdPersonCamera::start() {
    DesktopCamera::requestAccess([weak = weak_from_this()](bool granted) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (!granted) {
            self->fail(QStringLiteral("请在系统设置中允许投屏 App 使用摄像头"));
            return;
        }
        self->captureQueue->post([weak] {
            if (auto self = weak.lock()) {
                self->configure();
            }
        });
    });
}

void ThirdPersonCamera::configure() {
    {
        const std::lock_guard guard(lock);
        if (closed) {
            return;
        }
    }
    session = makeCamera();
    DesktopCamera::Handlers handlers;
    // Delivery hops to the capture queue, which keeps the newest frame; frames that arrive while
    // it is busy replace each other.
    handlers.frame = [queue = captureQueue.get(), weak = weak_from_this(),
                      inbox = std::make_shared<NewestFrame>()](TrackFrame::Image image) {
        if (inbox->offer(std::move(image))) {
            queue->post([weak, inbox] {
                if (auto self = weak.lock()) {
                    self->receive(inbox->take());
                }
            });
        }
    };
    // A camera that fails while running stops delivering; the preview closes a view whose
    // picture stays away.
    handlers.runtimeError = [](const DesktopCamera::Failure&) {};
    if (const auto problem = session->configure(std::move(handlers))) {
        session.reset();
        fail(unavailable);
        return;
    }
    if (session->start()) {
        session.reset();
        fail(QStringLiteral("电脑摄像头无法启动"));
    }
}

void ThirdPersonCamera::stop() {
    {
        const std::lock_guard guard(lock);
        closed = true;
        frame.reset();
    }
    captureQueue->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            if (self->session) {
                self->session->stop();
            }
        }
    });
}

void ThirdPersonCamera::fail(const QString& message) {
    SerialQueue::main().post([weak = weak_from_this(), message] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        {
            const std::lock_guard guard(self->lock);
            if (self->closed) {
                return;
            }
        }
        self->failure(message);
    });
}

void ThirdPersonCamera::receive(TrackFrame::Image image) {
    if (!image) {
        return;
    }
    const double now = Uptime::seconds();
    std::optional<QRectF> near;
    {
        const std::lock_guard guard(lock);
        if (closed) {
            return;
        }
        frame = image;
        frameTime = now;
        // At most 20 detections a second, never two at once.
        if (detecting || now < nextAnalysis) {
            return;
        }
        detecting = true;
        // Detections keep to a 0.05 s beat rather than waiting 0.05 s after each one: a 30 Hz
        // camera then gets 20 a second, not 15. A beat missed (a slow detection, a gap in the
        // frames) starts a new one.
        nextAnalysis = now - nextAnalysis < 0.05 ? nextAnalysis + 0.05 : now + 0.05;
        // The face this detection may follow, as `detect` will see it: only detections change it.
        near = previous(now);
    }
    visionQueue->post([weak = weak_from_this(), image = std::move(image), now, near] {
        if (auto self = weak.lock()) {
            self->detect(image, now, near);
        }
    });
}

std::optional<QRectF> ThirdPersonCamera::previous(double time) const {
    return face && time - faceTime < 0.65 ? face : std::nullopt;
}

void ThirdPersonCamera::detect(const TrackFrame::Image& image, double time,
                               const std::optional<QRectF>& near) {
    // The followed face is searched for near its last place first.
    const std::vector<QRectF> boxes = detector->detect(*image, near);
    const std::lock_guard guard(lock);
    detecting = false;
    if (closed) {
        return;
    }
    const auto chosen = chooseFace(boxes, previous(time));
    ++tally.detections;
    if (!chosen) {
        // The face ages.
        return;
    }
    const auto prior = face && time - faceTime < 0.4 ? face : std::nullopt;
    face = smooth(*chosen, prior, time - faceTime);
    faceTime = time;
    ++tally.found;
}

std::optional<ThirdPersonCamera::Scene> ThirdPersonCamera::scene(double now) const {
    const std::lock_guard guard(lock);
    if (closed || !frame || now - frameTime >= 0.7) {
        return std::nullopt;
    }
    // Fully opaque within 0.30 s of the last face update, gone at 0.56 s.
    const double opacity = std::clamp((faceTime - now + 0.56) / 0.26, 0.0, 1.0);
    return Scene{frame, frameTime, face, opacity};
}

ThirdPersonCamera::Counts ThirdPersonCamera::counts() const {
    const std::lock_guard guard(lock);
    return tally;
}
