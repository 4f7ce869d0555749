/*
 * Lets a test decide which pictures a camera delivers and which of its steps fail. The feed and
 * the cameras its factory makes share one State: configure stores the owner's handlers there,
 * start and stop set flags, and push calls the frame handler when the flags allow. One mutex
 * guards that state; a second guards only the picture that the play thread repeats.
 */
#include "support/CameraFeed.h"

#include "camera/CameraImage.h"

class CameraFeed::Camera : public DesktopCamera {
public:
    explicit Camera(std::shared_ptr<State> state) : state(std::move(state)) {}
    ~Camera() override {
        const std::lock_guard guard(state->lock);
        state->stopped = state->started;
        state->handlers = {};
    }

    std::optional<Failure> configure(Handlers handlers) override {
        const std::lock_guard guard(state->lock);
        if (state->configureFailure) {
            return state->configureFailure;
        }
        state->handlers = std::move(handlers);
        return std::nullopt;
    }
    bool builtIn() const override { return true; }
    std::optional<Failure> start() override {
        const std::lock_guard guard(state->lock);
        if (state->startFailure) {
            return state->startFailure;
        }
        state->started = true;
        return std::nullopt;
    }
    void stop() override {
        const std::lock_guard guard(state->lock);
        if (state->started) {
            state->stopped = true;
        }
    }

private:
    std::shared_ptr<State> state;
};

CameraFeed::CameraFeed() : state(std::make_shared<State>()) {}

CameraFeed::~CameraFeed() {
    pause();
}

void CameraFeed::play(TrackFrame::Image picture) {
    {
        const std::lock_guard guard(playing);
        current = std::move(picture);
    }
    // A running thread takes the new picture on its next round. After pause the joined thread is
    // no longer joinable, so play starts a fresh one.
    if (player.joinable()) {
        return;
    }
    player = std::jthread([this](std::stop_token stop) {
        std::unique_lock lock(playing);
        while (!stop.stop_requested()) {
            const TrackFrame::Image picture = current;
            // Released because push runs the owner's handler, and play must be able to swap the
            // picture meanwhile.
            lock.unlock();
            push(picture);
            lock.lock();
            // The predicate is never true, so the wait lasts 33 ms, or ends at once on a stop
            // request.
            changed.wait_for(lock, stop, std::chrono::milliseconds(33), [] { return false; });
        }
    });
}

void CameraFeed::pause() {
    if (player.joinable()) {
        player.request_stop();
        player.join();
    }
}

DesktopCamera::Factory CameraFeed::factory() {
    return [state = state] { return std::make_unique<Camera>(state); };
}

bool CameraFeed::push(const QImage& image) {
    return push(CameraImage::fromImage(image));
}

bool CameraFeed::push(const TrackFrame::Image& image) {
    // Delivered under the lock, so a camera being destroyed waits for a delivery under way.
    const std::lock_guard guard(state->lock);
    if (!state->started || state->stopped) {
        return false;
    }
    // The mutex is not recursive: a handler that stops its camera or pushes again on this thread
    // would deadlock.
    state->handlers.frame(image);
    return true;
}

void CameraFeed::failWhileRunning(DesktopCamera::Failure failure) {
    const std::lock_guard guard(state->lock);
    state->handlers.runtimeError(failure);
}

void CameraFeed::failConfiguration(DesktopCamera::Failure failure) {
    const std::lock_guard guard(state->lock);
    state->configureFailure = failure;
}

void CameraFeed::failStart(DesktopCamera::Failure failure) {
    const std::lock_guard guard(state->lock);
    state->startFailure = failure;
}

bool CameraFeed::started() const {
    const std::lock_guard guard(state->lock);
    return state->started;
}

bool CameraFeed::stopped() const {
    const std::lock_guard guard(state->lock);
    return state->stopped;
}
