#include "preview/CapturePreview.h"

#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"
#include "services/ProjectionLanguage.h"
#include "ui/PreviewDockButton.h"

#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>

std::unique_ptr<CapturePreview> CapturePreview::create(bool fullscreen) {
    auto view = std::make_unique<CapturePreview>(fullscreen);
    if (!view->renderer_) {
        return nullptr;
    }
    view->configureWindow(QWidget::createWindowContainer(view->preview, view->window_.get()));
    view->installInput();
    return view;
}

CapturePreview::CapturePreview(bool fullscreen) : fullScreen_(fullscreen) {
    window_ = std::make_unique<PreviewWindow>();
    // The GL surface is a native child: it only shows once the first frame is there, and the
    // waiting indicator takes its place until then.
    preview = new GLPreviewView(GLPreviewRenderer::surfaceFormat());
    preview->create();
    renderer_ = GLPreviewRenderer::create(*preview);
}

CapturePreview::~CapturePreview() {
    // The renderer draws into the view, which the window owns.
    renderer_.reset();
}

void CapturePreview::report(const std::function<void()>& action) const {
    if (action) {
        action();
    }
}

void CapturePreview::show() {
    if (fullScreen_) {
        window_->showFullScreen();
    } else {
        window_->show();
    }
    window_->raise();
    window_->activateWindow();
}

void CapturePreview::stopRendering() {
    spinner->setRange(0, 1);
    renderer_->stop();
}

void CapturePreview::close() {
    guide_->close();
    window_->hide();
    preview->resized = nullptr;
    preview->handleTouch = nullptr;
    preview->resolveTempleMode = nullptr;
    preview->handleTempleKey = nullptr;
    preview->resetTempleGesture();
    window_->handleTempleKey = nullptr;
    window_->wakeAssistant = nullptr;
    window_->resignedKey = nullptr;
}

bool CapturePreview::showing() const {
    return window_->isVisible() && !window_->isMinimized();
}

QSize CapturePreview::pictureBounds() const {
    return preview->geometry().size();
}

QSize CapturePreview::drawableSize() const {
    return preview->drawableSize();
}

void CapturePreview::present(const CompositionRecipe& recipe) {
    if (!showing()) {
        return;
    }
    const QSize size = preview->drawableSize();
    if (size.width() >= 1 && size.height() >= 1) {
        renderer_->submit(recipe, QRect(QPoint(0, 0), size));
    }
}

void CapturePreview::showFirstFrame(bool firstPersonAvailable) {
    pictureShown = true;
    screenshotButton->setEnabled(true);
    recordButton->setEnabled(true);
    immersiveButton->setEnabled(firstPersonAvailable);
    thirdPersonButton->setEnabled(true);
    pictureArea->setCurrentIndex(1);
    spinner->setRange(0, 1);
}

void CapturePreview::showControl(bool ready, bool shown) {
    controlReady = ready;
    pictureShown = shown;
    guideButton->setEnabled(ready && shown);
    window_->controlsGlasses = ready && shown;
    if (!(ready && shown)) {
        window_->spaceDownAt.reset();
    }
    updateGestureHint();
}

void CapturePreview::showStatusText(const QString& text) {
    statusLabel->setText(localized(text));
}

void CapturePreview::resetTempleGesture() {
    preview->resetTempleGesture();
}

std::function<void()> CapturePreview::guideCompletion(ProjectionGuide::Action action) {
    return guide_->completion(action);
}

// Pointer gestures of the picture and keys of the window become the user's input actions.
void CapturePreview::installInput() {
    preview->resized = [this] { report(actions.resized); };
    preview->handleTouch = [this](TouchAction action, QPointF point) {
        if (actions.touch) {
            actions.touch(action, point);
        }
    };
    // Pointer swipes go out as swipes, clicks as key presses.
    preview->handleTempleKey = [this](TempleKey key) {
        if (actions.templeKey) {
            actions.templeKey(key, key == TempleKey::left || key == TempleKey::right);
        }
    };
    preview->resolveTempleMode = [this](std::function<void(std::optional<bool>)> reply) {
        if (actions.templeMode) {
            actions.templeMode(std::move(reply));
        } else {
            reply(std::nullopt);
        }
    };
    // Keyboard arrows go out as key presses, not swipes.
    window_->handleTempleKey = [this](TempleKey key) {
        report(actions.releaseTouch);
        preview->resetTempleGesture();
        if (actions.templeKey) {
            actions.templeKey(key, false);
        }
    };
    window_->wakeAssistant = [this] { report(actions.wake); };
    window_->resignedKey = [this] {
        report(actions.releaseTouch);
        preview->resetTempleGesture();
    };
    window_->closeRequested = [this] { report(actions.close); };
}
