#pragma once

#include "media/GlassesDisplayMode.h"
#include "media/GlassesInput.h"
#include "media/PhonePreviewEvent.h"
#include "media/TrackFrame.h"
#include "platform/SerialQueue.h"
#include "server/ScrcpyServer.h"
#include "track/ScrcpyControl.h"
#include "track/ScrcpyVideoSource.h"
#include "track/TrackDecoder.h"
#include "track/VideoStreamParser.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class GlassesPoseFeed;
class QTcpSocket;

// One scrcpy server session on the glasses for one video source: has its launcher push, forward
// and start the server, connects, and turns the video connection into decoded frames. The screen's
// server also serves a control connection, which it waits for before it sends the stream header.
// Everything it starts it ends, once, on failure or stop. All state lives on `worker`; reports come
// on `worker` except frames (and "decode_slow"), which come from the decoder's thread.
class ScrcpyTrack : public std::enable_shared_from_this<ScrcpyTrack> {
    struct Passkey {};

public:
    struct Handlers {
        std::function<void(TrackFrame)> reportFrame;
        // The one failure of the track, never after stop.
        std::function<void(QString)> reportFailure;
        std::function<void(QString)> reportInfo;
        std::function<void(GlassesDisplayMode)> reportDisplayMode;
        // The screen's control connection is ready (true) or gone for good (false).
        std::function<void(bool)> reportControl;
        // The device name the screen's server sent; empty when it sent none or no valid UTF-8.
        std::function<void(QString)> reportDeviceName;
    };

    static constexpr int maximumAttempts = 30;
    static constexpr std::chrono::milliseconds handshakeTimeout{8000};
    // The server's own end gets this long after its forward is gone.
    static constexpr std::chrono::milliseconds serverSettle{300};
    // Video that flows this long without giving a single picture (no parameter sets, nothing
    // but configuration packets) ends the track as undecodable. A pause in the data of
    // `dataPause` or more starts the count anew: a stalled stream is paused, not broken.
    static constexpr std::chrono::seconds pictureDeadline{10};
    static constexpr std::chrono::seconds dataPause{1};

    // `server` is the local server file; `target` the device serial for adb's -s. A pose feed
    // turns on head tracking in the server and camera time stamps in the stream.
    static std::shared_ptr<ScrcpyTrack> create(QString adb, QString target, QString server,
                                               bool diagnostics, ScrcpyVideoSource source,
                                               std::shared_ptr<GlassesPoseFeed> poseFeed,
                                               Handlers handlers);
    ScrcpyTrack(Passkey, QString adb, QString target, QString server, bool diagnostics,
                ScrcpyVideoSource source, std::shared_ptr<GlassesPoseFeed> poseFeed,
                Handlers handlers);
    ~ScrcpyTrack();
    ScrcpyTrack(const ScrcpyTrack&) = delete;
    ScrcpyTrack& operator=(const ScrcpyTrack&) = delete;

    // Queues the start sequence; once.
    void start();
    // Ends the track; `completion` runs on the worker 0.35 s later, after the server file was
    // removed. Safe after a failure and more than once.
    void stop(std::function<void()> completion);

    // Eight lower-case hexadecimal digits; names the server file and socket of this session.
    const QString scid;
    // Where the server file goes on the glasses.
    QString serverFile() const;

    // Input, callable from any thread, for the control channel. Only the screen's track has a
    // control connection: on any other track, and before it is ready, input does nothing.
    // `didSend` and `readTempleMode`'s completion run on the main queue, `menuReply` on
    // `navigation`.
    void sendTouch(TouchAction action, TouchPosition position);
    void sendTempleKey(TempleKey key, bool asSwipe, std::function<void()> didSend);
    void sendHome();
    void sendText(const QString& text);
    void setClipboard(const QString& text, bool paste);
    void wakeAssistant(std::function<void()> didSend);
    // True when the launcher menu is in front, false when an app is; none when unknown.
    void readTempleMode(std::function<void(std::optional<bool>)> completion);
    void sendPhoneInput(const PhonePreviewEvent& event, std::function<void(bool)> menuReply);
    void releasePhoneTouch();

private:
    void runStart();
    void serverExited(const ScrcpyServer::Exit& exit);
    void connect();
    void receiveAvailable(QTcpSocket* connection);
    void receive(const QByteArray& chunk);
    // False when the data since the last picture has run past `pictureDeadline`; then failed.
    bool yieldsPictures(std::uint64_t now);
    void connectionEnded(QTcpSocket* connection);
    void fail(const QString& message);
    void release();

    // Destroyed last, on whichever thread lets go of the track.
    std::unique_ptr<SerialQueue> worker;
    const QString adb;
    const QString target;
    const QString server;
    const bool diagnostics;
    const ScrcpyVideoSource source;
    const std::shared_ptr<GlassesPoseFeed> poseFeed;
    const Handlers handlers;
    std::uint64_t lastIngress = 0;
    QTcpSocket* reader = nullptr;
    // Pushes, forwards, starts and ends the server; its port is the forward's. Its version is
    // the app's protocol, or once the version a user's own server file names when it refuses
    // that.
    std::shared_ptr<ScrcpyServer> launcher;
    bool stopped = false;
    int attempts = 0;
    bool receivedBytes = false;
    std::unique_ptr<VideoStreamParser> parser;
    std::unique_ptr<TrackDecoder> decoder;
    // Pictures decoded so far; counted on the decoder's thread, read on `worker`.
    const std::shared_ptr<std::atomic<std::uint64_t>> pictures =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    // On `worker`: the count the last chunk saw, and when the current stretch of data without a
    // new picture began (0: none yet).
    std::uint64_t picturesSeen = 0;
    std::uint64_t withoutPictureSince = 0;
    // The screen's control channel, on `worker`; none on any other track. Ends before `worker`
    // and `parser`, which it uses.
    std::unique_ptr<ScrcpyControl> control;
};
