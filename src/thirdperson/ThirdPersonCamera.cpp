/*
 * Runs a desktop camera and follows a face in its pictures. Frames pass over the capture queue to
 * `receive`, which keeps the latest one and now and then posts a detection to the vision queue;
 * the boxes found go back into the tracking state, and `scene` hands out frame and face together.
 * The lock guards the frame, the tracking and `closed`, while `session` is touched only on the
 * capture queue. Once `stop` sets `closed`, frames, results and failure messages still on their
 * way are dropped.
 */
#include "thirdperson/ThirdPersonCamera.h"

#include "camera/NewestFrame.h"
#include "platform/SerialQueue.h"
#include "platform/Uptime.h"
#include "thirdperson/FaceDetector.h"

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
    // The answer may come after this object is gone, so only a weak reference waits for it.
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
        // `stop` may have come while access was being asked for; the camera is then never created.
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
    // A returned value means failure here, as with `configure` above, so the session is dropped
    // before the message goes out.
    if (session->start()) {
        session.reset();
        fail(QStringLiteral("电脑摄像头无法启动"));
    }
}

void ThirdPersonCamera::stop() {
    {
        const std::lock_guard guard(lock);
        // Set before the capture queue gets to stopping the camera, so frames already queued there
        // are refused by `receive`.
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
            // Checked on delivery rather than when posting, so a `stop` in between silences the
            // message.
            if (self->closed) {
                return;
            }
        }
        // Called after the lock is released: the callback may call `stop`, which takes the same
        // lock.
        self->failure(message);
    });
}

void ThirdPersonCamera::receive(TrackFrame::Image image) {
    if (!image) {
        return;
    }
    // This one time stamps the frame, paces the detection and later dates its result, so the
    // face's age counts from the frame, not from the end of the search.
    const double now = Uptime::seconds();
    std::optional<QRectF> near;
    {
        const std::lock_guard guard(lock);
        if (closed) {
            return;
        }
        frame = image;
        frameTime = now;
        // A frame that starts no detection is still stored above and shown, with the face found
        // earlier.
        if (!tracking.begin(now)) {
            return;
        }
        // The face this detection may follow, as `detect` will see it: only detections change it.
        near = tracking.previous(now);
    }
    visionQueue->post([weak = weak_from_this(), image = std::move(image), now, near] {
        if (auto self = weak.lock()) {
            self->detect(image, now, near);
        }
    });
}

void ThirdPersonCamera::detect(const TrackFrame::Image& image, double time,
                               const std::optional<QRectF>& near) {
    // The followed face is searched for near its last place first.
    const std::vector<QRectF> boxes = detector->detect(*image, near);
    // The search above runs without the lock, so `scene` and new frames need not wait for it.
    // After closing, the result can be skipped although `finish` is what permits the next
    // detection, because `receive` then starts none.
    const std::lock_guard guard(lock);
    if (!closed) {
        tracking.finish(boxes, time);
    }
}

std::optional<ThirdPersonCamera::Scene> ThirdPersonCamera::scene(double now) const {
    const std::lock_guard guard(lock);
    // A frame 0.7 s old is no longer given out, so a camera that stops delivering leaves no frozen
    // picture.
    if (closed || !frame || now - frameTime >= 0.7) {
        return std::nullopt;
    }
    // Opacity is worked out for the caller's time, so the face fades even without new detections:
    // 0.43 s after its last update it is (0.56 - 0.43) / 0.26 = 0.5.
    return Scene{frame, frameTime, tracking.face(), tracking.opacity(now)};
}

ThirdPersonCamera::Counts ThirdPersonCamera::counts() const {
    const std::lock_guard guard(lock);
    return tracking.counts();
}
