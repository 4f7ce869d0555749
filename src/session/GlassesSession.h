#pragma once

#include "media/GlassesDisplayMode.h"
#include "media/PhonePreviewEvent.h"
#include "media/TrackFrame.h"
#include "preview/PreviewViewMode.h"
#include "session/SessionTelemetry.h"
#include "session/ShutdownGate.h"
#include "session/StallWatch.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AudioRouting;
class CameraViews;
class CapturePreview;
class DiagnosticsLog;
class FrameSink;
class FrameSlot;
class GlassesFileDrop;
class InputRouting;
class QTimer;
class RecordingControl;
class ScrcpyTrack;

// Everything that talks to the glasses for one pairing's online debug bridge: the screen track
// and its control channel, the sound and the speakers, the camera views, the recording and the
// screenshots, telemetry and stall detection, and the preview window that shows them. It ends
// everything it started, once, in `stop`. Main thread, except the frame sink.
//
// Data path, joined in `connectParts` and `start`:
//   screen track's decoder thread → `frames()` (FrameSlot, lock) → main queue → `frameTaken` →
//   shown frame → CameraViews::composite (with the glasses camera's frames, which its own track
//   pushes into the camera's inbox, or the desktop camera's scene) → the window's renderer
//   queue; at each display tick the recording's picture → its render queue.
//   sound stream's queue → main queue → AudioRouting → the attached RecordingControl (packet
//   sink) and the speakers.
//   window's gestures and keys → CapturePreview::Actions → InputRouting → the track's control
//   channel; files dropped on the window → GlassesFileDrop's worker → adb → notices.
class GlassesSession : public std::enable_shared_from_this<GlassesSession> {
    struct Passkey {};

public:
    // None when the preview window can make no OpenGL 3.3 core / ES 3.0 context; the owner falls
    // back to the external player then.
    static std::shared_ptr<GlassesSession>
    create(bool fullscreen, std::function<void(QString)> status, bool receiverAudio,
           std::function<void(bool)> changeAudio, std::function<void()> disconnect,
           std::function<void(std::optional<QString>)> ended);
    GlassesSession(Passkey, std::unique_ptr<CapturePreview> view,
                   std::function<void(QString)> status, std::function<void(bool)> changeAudio,
                   std::function<void()> disconnect,
                   std::function<void(std::optional<QString>)> ended);
    ~GlassesSession();
    GlassesSession(const GlassesSession&) = delete;
    GlassesSession& operator=(const GlassesSession&) = delete;

    // Once: shows the window and starts the screen track with the debug-bridge tool, the device
    // serial and the server file to push.
    void start(const QString& adb, const QString& target, const QString& server);
    // Ends everything; `completion` runs on the main queue when every part has ended. A second
    // call waits for the first.
    void stop(std::function<void()> completion);
    // The owner's audio switch changed; also once at creation with its `receiverAudio`.
    void setAudioEnabled(bool enabled);
    void setFirstPerson(bool on);
    void setThirdPerson(bool on);
    PreviewViewMode viewMode() const;
    void saveScreenshot();
    void toggleRecording();
    // A recording runs or waits for its sound.
    bool recording() const;
    // The glasses' connection broke: a recording that `stop` then ends says it was cut short.
    void connectionLost();
    // Where a recording finished after `stop` is announced: the window is gone by then and the
    // pairing may be too, so the owner shows it whatever became of either. Main thread.
    std::function<void(QString)> announceAfterStop;

    // The control channel is up: input can reach the glasses.
    bool controlReady() const;
    // The phone's input, through the screen track's control channel.
    void sendPhoneInput(const PhonePreviewEvent& event, std::function<void(bool)> menuReply);
    void releasePhoneTouch();

    CapturePreview& view() const { return *view_; }
    // Where the screen track's decoder hands its frames; any thread.
    FrameSink& frames() const;
    AudioRouting& audio() const { return *audio_; }
    CameraViews& cameras() const { return *cameras_; }

private:
    void connectParts();
    void wireView();
    void frameTaken();
    void refresh();
    void tick();
    void armTimer();
    void watchStall(std::uint64_t now);
    void markReady();
    void showStatus();
    void showViewMode();
    void record(const QString& message);
    void notice(const QString& message);

    // Main thread only, unless noted.
    std::unique_ptr<CapturePreview> view_;
    std::shared_ptr<DiagnosticsLog> log;
    const std::function<void(QString)> updateStatus;
    const std::function<void(bool)> changeAudio;
    const std::function<void()> disconnect;
    const std::function<void(std::optional<QString>)> ended;
    ShutdownGate shutdown;
    std::unique_ptr<AudioRouting> audio_;
    std::unique_ptr<CameraViews> cameras_;
    std::unique_ptr<RecordingControl> recording_;
    std::unique_ptr<InputRouting> input;
    // Shared with the decoder's thread, which pushes into it; it holds the session weakly.
    std::shared_ptr<FrameSlot> slot;
    std::shared_ptr<ScrcpyTrack> track_;
    // Files dropped on the window, sent with the same debug bridge as the track.
    std::unique_ptr<GlassesFileDrop> files;
    GlassesDisplayMode displayMode;
    std::optional<TrackFrame> shown;
    std::unique_ptr<QTimer> timer;
    std::uint64_t nextTick = 0;
    SessionTelemetry telemetry;
    StallWatch stall;
    const std::uint64_t started;
    bool stopped = false;
    bool didReportReady = false;
};
