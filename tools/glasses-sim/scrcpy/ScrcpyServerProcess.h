#pragma once

#include "common/AppProcess.h"
#include "scrcpy/AudioTone.h"
#include "scrcpy/GlassesHud.h"
#include "scrcpy/H264Encoder.h"
#include "scrcpy/ScrcpyServerStandIn.h"
#include "scrcpy/StandInServerOptions.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

class EventsLog;
class QLocalServer;
class QLocalSocket;
class QObject;
class QTimer;
class SerialQueue;

// One running server: listens on its abstract socket, accepts the video, audio and control
// connections in the order a real server does, streams and reads them on its own queue, and
// prints its console lines. Destroying it stops it.
class ScrcpyServerProcess : public AppProcess {
public:
    ScrcpyServerProcess(QString socketPath, StandInServerOptions server,
                        ScrcpyServerStandIn::Options faults, EventsLog& events, AppProcessIO io);
    ~ScrcpyServerProcess() override;

private:
    enum class Role { video, audio, control };

    void start();
    void accept();
    void begin();
    bool openVideo(QSize size);
    void scheduleFrame();
    void sendFrame();
    std::optional<ScrcpyServerStandIn::StreamFault> streamFault() const;
    bool breakStream(ScrcpyServerStandIn::StreamFault fault);
    void resize();
    void sendPoses();
    void readControl();
    void endControl(const QString& reason);
    void print(const QString& level, const QString& text);
    void finish(int status);
    void teardown();

    QString socketPath;
    StandInServerOptions server;
    ScrcpyServerStandIn::Options faults;
    EventsLog& events;
    AppProcessIO io;
    std::unique_ptr<SerialQueue> queue;

    // Everything below lives on `queue`.
    bool stopped = false;
    QObject* root = nullptr;  // parent of the listener, the connections and the timers
    QObject* alive = nullptr; // context of every callback into this object; teardown deletes it
    QLocalServer* listener = nullptr;
    std::vector<Role> roles;
    std::vector<QLocalSocket*> sockets; // accepted so far, in the order of `roles`
    QLocalSocket* video = nullptr;
    QLocalSocket* audio = nullptr;
    QLocalSocket* control = nullptr;
    QByteArray controlPending;

    QTimer* frameTimer = nullptr;
    std::unique_ptr<H264Encoder> encoder;
    GlassesHud hud;
    QSize videoSize;
    int fps = 30;
    quint64 framesStartedAt = 0; // uptime ns of the first frame at the current size
    qint64 framesAtSize = 0;
    int framesSent = 0;
    bool videoStalled = false;
    quint64 videoStartedAt = 0; // uptime ns when the video began

    std::unique_ptr<AudioTone> audioTone;

    QTimer* poseTimer = nullptr;
    qint64 nextPose = 0; // microseconds
};
