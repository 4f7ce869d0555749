#pragma once

#include "camera/DesktopCamera.h"
#include "compose/CompositionRecipe.h"
#include "media/GlassesAudioPacket.h"
#include "media/GlassesDisplayMode.h"
#include "media/GlassesInput.h"
#include "media/TrackFrame.h"
#include "preview/ProjectionGuide.h"
#include "thirdperson/ThirdPersonCamera.h"

#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DiagnosticsLog;
class GlassesAudioOutput;
class GlassesAudioStream;
class ImmersiveCamera;
class GLPreviewRenderer;
class GLPreviewView;
class PreviewDockButton;
class PreviewElidedLabel;
class PreviewRecording;
class PreviewWindow;
class QLabel;
class QColor;
class QHBoxLayout;
class QProgressBar;
class QStackedLayout;
class QTimer;
class QWidget;
class QVBoxLayout;
class ScrcpyTrack;
class SerialQueue;

// The live preview of the glasses' screen: owns the window, the renderer and the screen track,
// takes decoded frames from the decoder's thread, shows the newest one and ends everything it
// started in `stop`. Main thread, except `scheduleFrame`.
class CapturePreview : public std::enable_shared_from_this<CapturePreview> {
    struct Passkey {};

public:
    struct ViewMode {
        enum Kind { immersive, thirdPerson, screen };
        Kind kind = screen;
        bool starting = false;
        bool operator==(const ViewMode&) const = default;
    };

    // None when no OpenGL 3.3 core / ES 3.0 context can be made; the owner falls back to the
    // external player then.
    static std::shared_ptr<CapturePreview>
    create(bool fullscreen, std::function<void(QString)> status, bool receiverAudio,
           std::function<void(bool)> changeAudio, std::function<void()> disconnect,
           std::function<void(std::optional<QString>)> ended);
    CapturePreview(Passkey, bool fullscreen, std::function<void(QString)> status,
                   std::function<void(bool)> changeAudio, std::function<void()> disconnect,
                   std::function<void(std::optional<QString>)> ended);
    ~CapturePreview();
    CapturePreview(const CapturePreview&) = delete;
    CapturePreview& operator=(const CapturePreview&) = delete;

    // Once: shows the window and starts the screen track with the debug-bridge tool, the device
    // serial and the server file to push.
    void start(const QString& adb, const QString& target, const QString& server);
    // Ends everything; `completion` runs on the main queue when every part has ended. A second
    // call waits for the first.
    void stop(std::function<void()> completion);
    // The owner's audio switch changed; also once at creation with its `receiverAudio`.
    void setAudioEnabled(bool enabled);
    // Asks for the first-person view, or leaves it for the screen view.
    void setFirstPerson(bool on);
    // Opens the desktop camera for the third-person view, or closes it for the screen view.
    void setThirdPerson(bool on);
    // The camera the third-person view opens; tests give it theirs.
    DesktopCamera::Factory desktopCamera = DesktopCamera::system;
    ViewMode viewMode() const;

    // What a recording that is running or waiting for sound takes from the audio routing. While
    // one is set the stream runs, whether or not the speakers play it.
    struct RecordingSound {
        // Every packet of the stream, on the main thread; the first one also tells a waiting
        // recording that its sound has come.
        std::function<void(const GlassesAudioPacket&)> packet;
        // The stream gave up: a waiting recording goes on without sound.
        std::function<void()> failed;
    };
    // Set by the record button while a recording waits for sound or runs, cleared when it ends.
    void setRecordingSound(std::optional<RecordingSound> sound);

    // The track's frame report; any thread. A burst collapses into its newest frame.
    void scheduleFrame(TrackFrame frame);

    PreviewWindow& window() const { return *window_; }
    bool fullScreen() const { return fullScreen_; }
    void setFullScreen(bool on) { fullScreen_ = on; }
    bool controlReady() const { return controlReady_; }
    const std::shared_ptr<ScrcpyTrack>& track() const { return track_; }
    GLPreviewRenderer& renderer() const { return *renderer_; }
    ProjectionGuide& guide() const { return *guide_; }

    // The picture of `frame` covering `rect`; `screenPreview` only for the window.
    CompositionRecipe composite(const TrackFrame& frame, QRect rect, bool screenPreview) const;
    // Pixel sizes of screenshots and recordings.
    QSizeF exportSize(const TrackFrame& frame) const;
    QSizeF croppedExportSize(QSizeF size) const;

    // Capture actions, also bound to Shift+Ctrl+S, Shift+Ctrl+R (Shift+Command on macOS).
    void saveScreenshot();
    void toggleRecording();
    void revealCapture();
    // The audio routing's hand-off of each packet, for the recording if one runs.
    void submitRecordingAudio(const GlassesAudioPacket& packet);
    // The last notice shown (empty once it has cleared).
    QString noticeText() const;
    // The glasses' connection broke: a recording that `stop` then ends says it was cut short.
    void connectionLost();
    // Where a recording finished after `stop` is announced: the window is gone by then and the
    // session may be too, so the owner shows it whatever became of either. Main thread.
    std::function<void(QString)> announceAfterStop;
    // A recording runs or waits for its sound.
    bool recording() const { return writer != nullptr || pendingRecording.has_value(); }

private:
    // The hand-off slot shared with the decoder's thread, which must never own the preview.
    struct FrameSlot {
        std::mutex frameLock;
        std::optional<TrackFrame> pendingFrame;
    };
    struct AudioConnection {
        QString adb;
        QString target;
        QString server;
    };

    static void scheduleFrame(const std::shared_ptr<FrameSlot>& slot,
                              const std::weak_ptr<CapturePreview>& preview, TrackFrame frame);
    void takeFrame();
    void refreshPreview();
    void tick();
    // A picture that stops coming is shown as paused until frames come again (main thread).
    void frameArrived(std::uint64_t now);
    void watchStall(std::uint64_t now);
    void armTimer();
    void markReady();
    void showStatus();
    void record(const QString& message);
    // Input (CapturePreviewInput.cpp).
    void installInput();
    void removeInput();
    void handleTouch(TouchAction action, QPointF point);
    void sendTempleKey(TempleKey key, bool asSwipe);
    void wakeAssistant();
    void releaseActiveTouch();
    void resetInputGesture();
    std::function<void()> completion(ProjectionGuide::Action action);
    // The window's content, dock, hints and guide (CapturePreviewDock.cpp).
    void configureWindow(QWidget* picture);
    PreviewDockButton* dockButton(const QString& title, const QString& symbol,
                                  const QString& toolTip);
    void styleDockButton(PreviewDockButton* button, const QColor& tint,
                         const QColor& pillBackground, const QColor& pillBorder);
    void updateDockLayout();
    void updateGestureHint();
    void presentViewMode(ViewMode mode);
    void updateFullscreenButton(bool isFull);
    void toggleImmersive();
    void toggleThirdPerson();
    void toggleFullscreen();
    void endProjection();
    void showGuide();
    // Notices (CapturePreviewNotice.cpp): one line at a time, cleared by the tick after 6 s.
    void postNotice(const QString& message);
    void expireNotice(std::uint64_t now);
    void leaveShutdown();
    void makeImmersiveCamera(const QString& adb, const QString& target, const QString& server);
    void immersiveChanged(const std::optional<QString>& message);
    void immersiveUpkeep(std::uint64_t now);
    void rememberCamera();
    void stopImmersiveCamera();
    void updateViewModePresentation();
    std::optional<CompositionRecipe> firstPerson(const TrackFrame& frame, QRect rect) const;
    // The third-person view (CapturePreviewThirdPerson.cpp).
    void stopThirdPerson();
    void closeThirdPerson();
    void thirdPersonUpkeep();
    std::optional<CompositionRecipe> thirdPersonPicture(const TrackFrame& frame, QRect rect) const;
    // Where the HUD is drawn in the third-person picture, in drawable pixels with y down; none
    // while it is hidden.
    std::optional<QRectF> thirdPersonHud(QSize screen, QSize drawable) const;
    void whenShutdownEmpty(std::function<void()> completion);
    // Audio routing (CapturePreviewAudio.cpp).
    void toggleAudio();
    void updateAudioStream();
    void audioPacket(const GlassesAudioPacket& packet);
    void audioFailed();
    // Ends the speakers' output, logging what it played and lost.
    void dropAudioOutput();

    // Capture (CapturePreviewCapture.cpp).
    void setUpCapture();
    void beginRecording(QUuid id, bool startAudio);
    void finishRecording();
    void restoreRecordButton();
    void captureSaved(const QString& url, const QString& message);
    void feedRecording(std::uint64_t now);

    std::unique_ptr<PreviewWindow> window_;
    GLPreviewView* preview = nullptr;
    std::unique_ptr<GLPreviewRenderer> renderer_;
    QLabel* statusLabel = nullptr;
    QStackedLayout* pictureArea = nullptr;
    QWidget* waiting = nullptr;
    QProgressBar* spinner = nullptr;
    // The dock's rows and the groups they hold; how many groups the upper row has.
    QHBoxLayout* dockUpper = nullptr;
    QHBoxLayout* dockLower = nullptr;
    QWidget* dockLowerContainer = nullptr;
    std::vector<QWidget*> dockGroups;
    int dockSplit = 0;
    PreviewElidedLabel* notice = nullptr;
    std::uint64_t noticeDeadline = 0;
    QLabel* recordBadge = nullptr;
    QLabel* gestureHint = nullptr;
    QLabel* keyboardHint = nullptr;
    ProjectionGuide* guide_ = nullptr;
    QWidget* hintPanel = nullptr;
    PreviewDockButton* audioButton = nullptr;
    PreviewDockButton* screenshotButton = nullptr;
    PreviewDockButton* recordButton = nullptr;
    PreviewDockButton* revealButton = nullptr;
    PreviewDockButton* immersiveButton = nullptr;
    PreviewDockButton* thirdPersonButton = nullptr;
    PreviewDockButton* fullscreenButton = nullptr;
    PreviewDockButton* endButton = nullptr;
    PreviewDockButton* guideButton = nullptr;
    std::shared_ptr<DiagnosticsLog> log;
    std::function<void(QString)> updateStatus;
    std::function<void(std::optional<QString>)> ended;
    std::function<void()> disconnect;
    std::function<void(bool)> changeAudio;
    std::shared_ptr<ScrcpyTrack> track_;
    std::shared_ptr<ImmersiveCamera> immersiveCamera;
    std::shared_ptr<ThirdPersonCamera> thirdPerson;
    // The last scene shown, and when the view was opened (uptime seconds).
    std::optional<ThirdPersonCamera::Scene> thirdScene;
    double thirdStart = 0;
    std::optional<ViewMode> presentedViewMode;
    // What the immersive camera looked like at the last refresh.
    std::optional<std::int64_t> renderedCameraPTS;
    std::optional<std::uint64_t> renderedPoseRevision;
    std::optional<AudioConnection> audioConnection;
    // The audio fields are main-thread only; the stream's handlers hop here and compare
    // `audioGeneration` with the one they were made for.
    std::shared_ptr<GlassesAudioStream> audioStream;
    QUuid audioGeneration = QUuid::createUuid();
    bool audioHasPackets = false;
    std::unique_ptr<GlassesAudioOutput> audioOutput;
    bool audioOutputFailed = false;
    std::optional<RecordingSound> recordingSound;
    bool controlReady_ = false;
    // The glasses coordinates of the desktop's touch that is down, and when the last touch was
    // sent (uptime seconds), for the move rate limit.
    std::optional<TouchPosition> activeTouch;
    double lastMove = 0;
    std::unique_ptr<QTimer> timer;
    std::uint64_t nextTick = 0;
    std::uint64_t lastTick = 0;
    std::uint64_t worstTickGap = 0;
    std::shared_ptr<FrameSlot> slot = std::make_shared<FrameSlot>();
    std::optional<TrackFrame> displayed;
    int receivedFrames = 0;
    std::uint64_t lastTelemetry = 0;
    std::uint64_t started = 0;
    std::uint64_t lastReceive = 0;
    std::uint64_t worstInputGap = 0;
    bool stopped = false;
    bool didReportReady = false;
    // Main thread: when the last decoded frame arrived, and whether the picture counts as paused.
    std::uint64_t lastFrameAt = 0;
    bool paused = false;
    bool fullScreen_ = false;
    GlassesDisplayMode displayMode;
    std::shared_ptr<PreviewRecording> writer;
    std::optional<QUuid> pendingRecording;
    std::uint64_t recordingSince = 0;
    bool finishingRecording = false;
    std::optional<CompositionRecipe> recordingImage;
    std::optional<QString> savedCapture;
    // The running recording is being ended by a broken connection.
    bool recordingCutShort = false;
    // PNG encoding and writing.
    std::unique_ptr<SerialQueue> exportQueue;
    // Asynchronous parts of `stop` still running, and who waits for them.
    int shutdown = 0;
    std::vector<std::function<void()>> shutdownWaiters;
};
