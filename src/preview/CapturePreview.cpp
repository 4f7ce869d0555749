/*
 * Builds the preview window for the glasses' picture and sits between its widgets and their owner.
 * Frames come in through present() and go to the GL renderer; pointer, keyboard, drop and dock
 * input goes the other way, out through the callbacks in `actions`. An object is ready for use
 * only when it comes from create(), which fills the window before it connects the input. The hints
 * are drawn from three stored flags, controlReady, pictureShown and fullScreen_, and control of
 * the glasses needs the first two together. close() hides the window and disconnects the glasses'
 * input.
 */
#include "preview/CapturePreview.h"

#include "preview/CentredRow.h"
#include "preview/PreviewDock.h"
#include "preview/PreviewHints.h"
#include "preview/PreviewNotice.h"
#include "preview/PreviewShortcutsSheet.h"
#include "preview/PreviewStatisticsLine.h"
#include "preview/PreviewWindow.h"
#include "render/GLPreviewRenderer.h"
#include "render/GLPreviewView.h"
#include "services/ProjectionLanguage.h"
#include "ui/ProjectionLabel.h"
#include "ui/ProjectionPalette.h"
#include "ui/ProjectionTypography.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

using P = ProjectionPalette;

// The general title, and its part after the glasses' name once that is known.
const QString generalTitle = QStringLiteral("眼镜屏幕 · Qorvi Tavik 无线投屏");
const QString titleAfterName = QStringLiteral("Qorvi Tavik 无线投屏");

} // namespace

// Building takes two stages because the renderer can fail. The constructor makes the window, the
// view and the renderer; only with a renderer does the rest follow, so the other methods may use
// the dock, hints and guide without checking them. Null means that no renderer could be made.
std::unique_ptr<CapturePreview> CapturePreview::create(bool fullscreen) {
    auto view = std::make_unique<CapturePreview>(fullscreen);
    if (!view->renderer_) {
        return nullptr;
    }
    // The container takes ownership of the view and has the window as its parent. From here on the
    // view dies with the window, which is why the destructor lets go of the renderer first.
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

// Calling an empty std::function throws std::bad_function_call, so an action that nobody set is
// skipped here. Actions that take arguments make the same check at their own call.
void CapturePreview::report(const std::function<void()>& action) const {
    if (action) {
        action();
    }
}

void CapturePreview::show() {
    // At this point the flag still holds the mode asked for at creation, unless a full-screen
    // change has rewritten it since.
    if (fullScreen_) {
        window_->showFullScreen();
    } else {
        window_->show();
    }
    window_->raise();
    window_->activateWindow();
}

void CapturePreview::stopRendering() {
    // Ends the busy animation, which QProgressBar runs while its minimum and maximum are both 0.
    spinner->setRange(0, 1);
    renderer_->stop();
}

// Hides the window but keeps it and its widgets alive. Emptying the callbacks stops a late event
// from reaching the owner's actions. Nothing puts them back afterwards: installInput() is called
// from create() alone, so a later show() brings up a window without this input.
void CapturePreview::close() {
    guide_->close();
    window_->hide();
    preview->resized = nullptr;
    preview->handleTouch = nullptr;
    preview->resolveTempleMode = nullptr;
    preview->handleTempleKey = nullptr;
    preview->handleBack = nullptr;
    preview->handleHome = nullptr;
    // Runs after the temple callbacks are emptied, so ending the gesture cannot send a key to the
    // owner.
    preview->resetTempleGesture();
    window_->handleTempleKey = nullptr;
    window_->wakeAssistant = nullptr;
    window_->typeText = nullptr;
    window_->paste = nullptr;
    window_->dropFiles = nullptr;
    window_->resignedKey = nullptr;
}

// Qt counts a minimised window as visible, so both questions are needed.
bool CapturePreview::showing() const {
    return window_->isVisible() && !window_->isMinimized();
}

// The laid-out size in Qt's device-independent units; present() draws by drawableSize() instead.
QSize CapturePreview::pictureBounds() const {
    return preview->geometry().size();
}

QSize CapturePreview::drawableSize() const {
    return preview->drawableSize();
}

// A frame that arrives while the window is hidden or minimised, or while the view has no area, is
// dropped and not kept for later. After the window comes back, the picture changes with the next
// call.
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
    dock->showFirstFrame(firstPersonAvailable);
    // Index 1 is the picture and 0 the waiting indicator, by the order in which configureWindow()
    // adds them.
    pictureArea->setCurrentIndex(1);
    spinner->setRange(0, 1);
}

// Control counts only when the channel is ready and a picture is shown. With ready true and shown
// false, the guide is disabled and controlsGlasses is false, which makes sendKey() drop Back and
// Home.
void CapturePreview::showControl(bool ready, bool shown) {
    controlReady = ready;
    pictureShown = shown;
    hints->enableGuide(ready && shown);
    window_->controlsGlasses = ready && shown;
    if (!(ready && shown)) {
        // A space press begun under control is forgotten here, so it cannot be completed after
        // control is lost.
        window_->spaceDownAt.reset();
    }
    updateGestureHint();
}

// Shares its label with showViewMode(), so this text stays until the view mode next changes.
void CapturePreview::showStatusText(const QString& text) {
    statusLabel->setText(localized(text));
}

// The name is trimmed first: "  Desk " gives "Desk · " and the second title, while a name of
// blanks alone brings back the general title.
void CapturePreview::showGlassesName(const QString& name) {
    const QString shown = name.trimmed();
    window_->setWindowTitle(shown.isEmpty()
                                ? localized(generalTitle)
                                : shown + QStringLiteral(" · ") + localized(titleAfterName));
}

void CapturePreview::showStatistics(const PreviewStatistics& statistics) {
    statisticsLine->present(statistics);
}

void CapturePreview::resetTempleGesture() {
    preview->resetTempleGesture();
}

std::function<void()> CapturePreview::guideCompletion(ProjectionGuide::Action action) {
    return guide_->completion(action);
}

// Pointer gestures of the picture and keys of the window become the user's input actions.
void CapturePreview::installInput() {
    // Each lambda reads `actions` when its event arrives, not now, so the owner can fill them in
    // or replace them after create() has returned. They capture this object, which owns the window
    // they hang on.
    preview->resized = [this] { report(actions.resized); };
    preview->handleTouch = [this](TouchAction action, QPointF point) {
        if (actions.touch) {
            actions.touch(action, point);
        }
    };
    // Pointer swipes go out as swipes, clicks as key presses.
    preview->handleTempleKey = [this](TempleKey key) {
        // The second argument marks a swipe: left and right from the pointer pass true, other keys
        // false. The same left from the keyboard passes false below.
        if (actions.templeKey) {
            actions.templeKey(key, key == TempleKey::left || key == TempleKey::right);
        }
    };
    preview->resolveTempleMode = [this](std::function<void(std::optional<bool>)> reply) {
        if (actions.templeMode) {
            actions.templeMode(std::move(reply));
        } else {
            // With nobody to ask, the reply is given at once as nullopt, so the view is not left
            // waiting for it.
            reply(std::nullopt);
        }
    };
    // The right button's Back goes out as a key press, like the keyboard's.
    preview->handleBack = [this] {
        // The check for templeKey sits inside the lambda, so a held touch and a gesture are ended
        // even when that action is unset.
        sendKey([this] {
            if (actions.templeKey) {
                actions.templeKey(TempleKey::back, false);
            }
        });
    };
    preview->handleHome = [this] { sendKey(actions.home); };
    // Keyboard arrows go out as key presses, not swipes.
    window_->handleTempleKey = [this](TempleKey key) {
        // The held touch ends first, then the gesture, and only then does the key go out, so it
        // does not arrive in the middle of a touch. sendKey() keeps the same order.
        report(actions.releaseTouch);
        preview->resetTempleGesture();
        if (actions.templeKey) {
            actions.templeKey(key, false);
        }
    };
    window_->wakeAssistant = [this] { report(actions.wake); };
    window_->typeText = [this](const QString& text) {
        if (actions.text) {
            actions.text(text);
        }
    };
    window_->paste = [this] {
        const QString text = QGuiApplication::clipboard()->text();
        // A clipboard without text, such as one holding an image, yields an empty string, and
        // nothing is sent.
        if (!text.isEmpty() && actions.paste) {
            actions.paste(text);
        }
    };
    // Handled inside the preview without the owner. The line already exists, since create() calls
    // configureWindow() before this method.
    window_->toggleStatistics = [this] { statisticsLine->toggle(); };
    window_->dropFiles = [this](const QStringList& paths) {
        if (actions.dropFiles) {
            actions.dropFiles(paths);
        }
    };
    window_->dropRefused = [this](const QString& reason) { postNotice(reason); };
    window_->resignedKey = [this] {
        report(actions.releaseTouch);
        preview->resetTempleGesture();
    };
    window_->closeRequested = [this] { report(actions.close); };
}

// The way out for Back and Home from the pointer. It does nothing unless controlsGlasses is set,
// which showControl() decides; otherwise it ends the touch and the gesture before it calls `send`,
// which may be empty.
void CapturePreview::sendKey(const std::function<void()>& send) {
    if (!window_->controlsGlasses) {
        return;
    }
    report(actions.releaseTouch);
    preview->resetTempleGesture();
    report(send);
}

// The window's content: the picture with its waiting indicator above a panel that holds the
// guide, the dock, the hints and the status line with the recording badge and the notice.
void CapturePreview::configureWindow(QWidget* picture) {
    window_->setWindowTitle(localized(generalTitle));
    window_->setMinimumSize(PreviewDock::minimumWindowWidth, 380);
    // Dark whatever the desktop's appearance: the picture area is black, the panel below it
    // the surface colour.
    QPalette dark = window_->palette();
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, P::color(P::Name::text, true));
    dark.setColor(QPalette::Text, P::color(P::Name::text, true));
    dark.setColor(QPalette::Button, P::color(P::Name::surfaceAlt, true));
    dark.setColor(QPalette::ButtonText, P::color(P::Name::text, true));
    dark.setColor(QPalette::Base, P::color(P::Name::surface, true));
    dark.setColor(QPalette::ToolTipBase, P::color(P::Name::surfaceAlt, true));
    dark.setColor(QPalette::ToolTipText, P::color(P::Name::text, true));
    window_->setPalette(dark);
    window_->setAutoFillBackground(true);

    waiting = new QWidget(window_.get());
    auto* waitingColumn = new QVBoxLayout(waiting);
    waitingColumn->setSpacing(9);
    waitingColumn->addStretch();
    spinner = new QProgressBar(waiting);
    // Equal limits of 0 make the bar a busy indicator with no progress value; showFirstFrame() and
    // stopRendering() end that with 0 to 1.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 6);
    spinner->setAccessibleName(QString());
    waitingColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* waitingText = ProjectionLabel::create(localized(QStringLiteral("正在接收眼镜画面…")),
                                                ProjectionTypography::font(14, false),
                                                P::color(P::Name::text, true), waiting);
    waitingColumn->addWidget(waitingText, 0, Qt::AlignHCenter);
    waitingColumn->addStretch();

    QFont statusFont = ProjectionTypography::font(11, false);
    statusFont.setWeight(QFont::DemiBold);
    statusLabel = ProjectionLabel::create(QString(), statusFont, P::color(P::Name::text, true),
                                          window_.get());
    statusLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    notice = new PreviewNotice(window_.get());

    dock = new PreviewDock(window_.get());
    // Needs the dock just made, and comes before any of its buttons can be pressed.
    connectDock();
    hints = new PreviewHints(window_.get());
    hints->openGuide = [this] { showGuide(); };
    hints->openShortcuts = [this] { (new PreviewShortcutsSheet(window_.get()))->open(); };
    guide_ = new ProjectionGuide(window_.get());
    // The guide and the hints take turns in the panel: showGuide() hides the hints, and closing
    // the guide brings them back.
    guide_->onClose = [this] { hints->show(); };

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(12);
    statusRow->addWidget(statusLabel, 0, Qt::AlignVCenter);
    // The dock makes the badge and updates it, but the badge is laid out in this row, so the dock
    // has to exist by now.
    statusRow->addWidget(dock->recordBadge(), 0, Qt::AlignVCenter);
    // The stretch of 1 gives the notice the width that the label and the badge leave over.
    statusRow->addWidget(notice, 1, Qt::AlignVCenter);

    auto* panel = new QWidget(window_.get());
    QPalette surface = panel->palette();
    surface.setColor(QPalette::Window, P::color(P::Name::surface, true));
    panel->setPalette(surface);
    panel->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(12, 8, 12, 7);
    column->setSpacing(5);
    column->addWidget(guide_);
    column->addWidget(dock);
    column->addWidget(hints);
    column->addLayout(centredRow(statusRow));

    pictureArea = new QStackedLayout;
    // The order sets the indexes that showFirstFrame() relies on, and the first widget added to a
    // QStackedLayout becomes the current one, so the waiting indicator shows first.
    pictureArea->addWidget(waiting);
    pictureArea->addWidget(picture);
    auto* content = new QVBoxLayout(window_.get());
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    // With a stretch of 1 against the panel's 0, extra window height goes to the picture.
    content->addLayout(pictureArea, 1);
    content->addWidget(panel);
    // Above the picture, which is made before it.
    statisticsLine = new PreviewStatisticsLine(window_.get());

    // Set only now because the callback uses the dock and the hints, which must exist before a
    // resize can reach it.
    window_->resized = [this] {
        dock->updateLayout();
        updateGestureHint();
    };
    window_->fullScreenChanged = [this](bool isFull) { updateFullscreen(isFull); };
    // Goes straight to the dock, leaving presentedViewMode and the status label untouched.
    dock->presentViewMode(PreviewViewMode{});
    updateGestureHint();
    dock->updateLayout();
}

void CapturePreview::connectDock() {
    // Full screen is the one button handled in this class; the others pass through to the owner's
    // action of the moment, and an unset one does nothing.
    dock->actions = {
        .audio =
            [this](bool on) {
                if (actions.audio) {
                    actions.audio(on);
                }
            },
        .screenshot = [this] { report(actions.screenshot); },
        .record = [this] { report(actions.record); },
        .reveal = [this] { report(actions.reveal); },
        .firstPerson = [this] { report(actions.firstPerson); },
        .thirdPerson = [this] { report(actions.thirdPerson); },
        .fullScreen = [this] { toggleFullscreen(); },
        .end = [this] { report(actions.end); },
    };
}

// Draws from the stored flags and takes no arguments, so a caller has to store its new value
// first, as showControl() and updateFullscreen() do.
void CapturePreview::updateGestureHint() {
    hints->present(controlReady, pictureShown, fullScreen_);
}

// Called when the window reports a change, so fullScreen_, the dock and the hints also follow a
// switch that did not start at the dock's button.
void CapturePreview::updateFullscreen(bool isFull) {
    fullScreen_ = isFull;
    dock->showFullScreen(isFull);
    updateGestureHint();
}

void CapturePreview::toggleFullscreen() {
    // Taken from the window and not flipped from the flag, so an outdated flag cannot reverse the
    // result: a full-screen window gives false. It must be read before the next line changes the
    // window; updateFullscreen() stores the state again when the change is reported.
    fullScreen_ = !window_->isFullScreen();
    window_->toggleFullScreen();
}

// Ends the touch, the space press and the gesture first, so that input begun before the guide
// opened is not completed behind it.
void CapturePreview::showGuide() {
    report(actions.releaseTouch);
    window_->spaceDownAt.reset();
    preview->resetTempleGesture();
    hints->hide();
    // Each opening starts at the first step, wherever the guide was left; render() then draws that
    // step.
    guide_->index = 0;
    guide_->show();
    guide_->render();
}

// Returns true only when the mode differs from the one last presented. The buttons are set before
// that test, so their state is put right even when a repeated mode returns early and leaves the
// status text alone.
bool CapturePreview::showViewMode(PreviewViewMode mode) {
    dock->showViewButtonsOn(mode);
    if (presentedViewMode == mode) {
        return false;
    }
    presentedViewMode = mode;
    dock->presentViewMode(mode);
    // Only the two camera views have a separate text for starting: thirdPerson with starting false
    // gives "第三人称视角 · 电脑摄像头". Any other kind gets the plain projection text, whatever its starting
    // flag says.
    const QString text = mode.kind == PreviewViewMode::immersive
                             ? (mode.starting ? QStringLiteral("第一人称视角 · 正在打开眼镜相机")
                                              : QStringLiteral("第一人称视角 · 眼镜相机"))
                         : mode.kind == PreviewViewMode::thirdPerson
                             ? (mode.starting ? QStringLiteral("第三人称视角 · 启动中")
                                              : QStringLiteral("第三人称视角 · 电脑摄像头"))
                             : QStringLiteral("眼镜画面 · 投屏中");
    statusLabel->setText(localized(text));
    return true;
}

void CapturePreview::showAudio(bool enabled) {
    dock->showAudio(enabled);
}

// This and the recording methods below pass straight to the dock without checking what was shown
// before, so the order of the stages is up to the caller.
void CapturePreview::showRecordingWaiting() {
    dock->showRecordingWaiting();
}

void CapturePreview::showRecordingStarted() {
    dock->showRecordingStarted();
}

void CapturePreview::showRecordingTime(std::uint64_t seconds) {
    dock->showRecordingTime(seconds);
}

void CapturePreview::showRecordingSaving() {
    dock->showRecordingSaving();
}

void CapturePreview::showRecordingIdle(bool enabled) {
    dock->showRecordingIdle(enabled);
}

void CapturePreview::showSaved(const QString& name) {
    dock->showSaved(name);
}

QString CapturePreview::noticeText() const {
    return notice->text();
}

// Also takes the reasons for refused drops, which installInput() sends here.
void CapturePreview::postNotice(const QString& message) {
    notice->post(message);
}

// No timer in this class calls it: the caller supplies the time and decides when to ask.
void CapturePreview::expireNotice(std::uint64_t now) {
    notice->expire(now);
}
