#include "support/CameraFeed.h"

#include "camera/CameraImage.h"

class CameraFeed::Camera : public DesktopCamera {
public:
    explicit Camera(std::shared_ptr<State> state) : state(std::move(state)) {}
    ~Camera() override { stop(); }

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

DesktopCamera::Factory CameraFeed::factory() {
    return [state = state] {
        return std::make_unique<Camera>(state);
    };
}

bool CameraFeed::push(const QImage& image) {
    return push(CameraImage::fromImage(image));
}

bool CameraFeed::push(const TrackFrame::Image& image) {
    std::function<void(TrackFrame::Image)> deliver;
    {
        const std::lock_guard guard(state->lock);
        if (!state->started || state->stopped) {
            return false;
        }
        deliver = state->handlers.frame;
    }
    deliver(image);
    return true;
}

void CameraFeed::failWhileRunning(DesktopCamera::Failure failure) {
    std::function<void(DesktopCamera::Failure)> report;
    {
        const std::lock_guard guard(state->lock);
        report = state->handlers.runtimeError;
    }
    report(failure);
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
