#pragma once

#include "compose/CompositionRecipe.h"
#include "media/GlassesInput.h"
#include "preview/PreviewStatistics.h"
#include "preview/PreviewViewMode.h"
#include "preview/ProjectionGuide.h"

#include <QPointF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class GLPreviewRenderer;
class GLPreviewView;
class PreviewDock;
class PreviewHints;
class PreviewNotice;
class PreviewStatisticsLine;
class PreviewWindow;
class QLabel;
class QProgressBar;
class QStackedLayout;
class QWidget;

// The preview window of the glasses' screen: the picture, the dock of buttons, the hints, the
// status line with the recording badge and the notice, and the guide. It draws what it is handed
// and reports what the user asks for through `actions`; it talks to nothing of the glasses.
// Main thread.
class CapturePreview {
public:
    // What the user asks for. Set once by the owner; each may be empty.
    struct Actions {
        // The audio button was switched, to its new state.
        std::function<void(bool)> audio;
        std::function<void()> screenshot;
        std::function<void()> record;
        std::function<void()> reveal;
        // The first-person and third-person buttons were clicked.
        std::function<void()> firstPerson;
        std::function<void()> thirdPerson;
        std::function<void()> end;
        // The window's close button.
        std::function<void()> close;
        // A touch of the picture at `point` (view coordinates).
        std::function<void(TouchAction, QPointF)> touch;
        std::function<void(TempleKey, bool asSwipe)> templeKey;
        // Whether the glasses' temple is in swipe mode; none when it cannot be told.
        std::function<void(std::function<void(std::optional<bool>)>)> templeMode;
        std::function<void()> wake;
        // The middle mouse button: the glasses' Home key.
        std::function<void()> home;
        // Text typed into the picture, to be typed on the glasses.
        std::function<void(QString)> text;
        // Ctrl+V, with this computer's clipboard text: the glasses take it and paste it.
        std::function<void(QString)> paste;
        // Local files dropped on the window, in the order given.
        std::function<void(QStringList)> dropFiles;
        // A touch that is down must be let go (the guide opened, the window lost focus, a key).
        std::function<void()> releaseTouch;
        // The picture's size changed.
        std::function<void()> resized;
    };

    // None when no OpenGL 3.3 core / ES 3.0 context can be made.
    static std::unique_ptr<CapturePreview> create(bool fullscreen);
    explicit CapturePreview(bool fullscreen);
    ~CapturePreview();
    CapturePreview(const CapturePreview&) = delete;
    CapturePreview& operator=(const CapturePreview&) = delete;

    Actions actions;

    void show();
    // Ends drawing and input, closes the guide and hides the window.
    void stopRendering();
    void close();

    PreviewWindow& window() const { return *window_; }
    GLPreviewRenderer& renderer() const { return *renderer_; }
    ProjectionGuide& guide() const { return *guide_; }
    bool fullScreen() const { return fullScreen_; }
    void setFullScreen(bool on) { fullScreen_ = on; }
    // Visible and not minimized.
    bool showing() const;
    // The picture in view coordinates and in drawable pixels.
    QSize pictureBounds() const;
    QSize drawableSize() const;

    // Draws `recipe` into the picture, when the window shows.
    void present(const CompositionRecipe& recipe);
    // The first frame came: the picture replaces the waiting indicator and the capture and view
    // buttons come on (the first-person one only with a glasses camera).
    void showFirstFrame(bool firstPersonAvailable);
    // Whether the glasses can be controlled, once the picture showed.
    void showControl(bool ready, bool shown);
    void showStatusText(const QString& text);
    // The window's title names the glasses; the empty name gives the general title.
    void showGlassesName(const QString& name);
    // The statistics line's figures, about once a second; kept while the line is hidden.
    void showStatistics(const PreviewStatistics& statistics);
    // Whether the mode differs from the one presented before.
    bool showViewMode(PreviewViewMode mode);
    void showAudio(bool enabled);
    void resetTempleGesture();
    std::function<void()> guideCompletion(ProjectionGuide::Action action);

    // The record button's cycle.
    void showRecordingWaiting();
    void showRecordingStarted();
    void showRecordingTime(std::uint64_t seconds);
    void showRecordingSaving();
    void showRecordingIdle(bool enabled);
    // A file was saved: the reveal button shows its name.
    void showSaved(const QString& name);

    // One notice line at a time, cleared by `expireNotice` 6 s after it was posted; the empty
    // text clears it.
    void postNotice(const QString& message);
    void expireNotice(std::uint64_t now);
    QString noticeText() const;

private:
    void installInput();
    // A key or click for the glasses other than the left button's gestures: only while they can
    // be controlled, with any touch let go first.
    void sendKey(const std::function<void()>& send);
    void configureWindow(QWidget* picture);
    void connectDock();
    void updateGestureHint();
    void updateFullscreen(bool isFull);
    void toggleFullscreen();
    void showGuide();
    void report(const std::function<void()>& action) const;

    std::unique_ptr<PreviewWindow> window_;
    GLPreviewView* preview = nullptr;
    std::unique_ptr<GLPreviewRenderer> renderer_;
    QLabel* statusLabel = nullptr;
    QStackedLayout* pictureArea = nullptr;
    QWidget* waiting = nullptr;
    QProgressBar* spinner = nullptr;
    PreviewDock* dock = nullptr;
    PreviewNotice* notice = nullptr;
    PreviewHints* hints = nullptr;
    PreviewStatisticsLine* statisticsLine = nullptr;
    ProjectionGuide* guide_ = nullptr;
    std::optional<PreviewViewMode> presentedViewMode;
    bool controlReady = false;
    bool pictureShown = false;
    bool fullScreen_ = false;
};
