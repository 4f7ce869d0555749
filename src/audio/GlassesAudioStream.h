#pragma once

#include "audio/GlassesAudioParser.h"
#include "media/GlassesAudioPacket.h"
#include "platform/SerialQueue.h"
#include "server/ScrcpyServer.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QTcpSocket;

// The glasses' sound from a second, audio-only scrcpy server with its own file and forward, which
// its launcher pushes and starts: connects (again every 150 ms until the codec identifier comes)
// and cuts the stream into packets. Everything it starts it ends, once, on
// failure or stop. All state lives on `queue`, and both handlers are called there.
class GlassesAudioStream : public std::enable_shared_from_this<GlassesAudioStream> {
    struct Passkey {};

public:
    static constexpr std::chrono::milliseconds reconnectDelay{150};
    static constexpr std::chrono::milliseconds headerTimeout{7000};

    // `packet` for every packet, in stream order; `failed` at most once, when the stream gives
    // up, never after `stop`.
    static std::shared_ptr<GlassesAudioStream>
    create(QString adb, QString target, QString server,
           std::function<void(GlassesAudioPacket)> packet, std::function<void()> failed);
    GlassesAudioStream(Passkey, QString adb, QString target, QString server,
                       std::function<void(GlassesAudioPacket)> packet,
                       std::function<void()> failed);
    ~GlassesAudioStream();
    GlassesAudioStream(const GlassesAudioStream&) = delete;
    GlassesAudioStream& operator=(const GlassesAudioStream&) = delete;

    // Queues the start sequence; once.
    void start();
    // Queues the release; no handler is called because of it. `released` runs on the queue once
    // the server, the forward and the server file are gone.
    void stop(std::function<void()> released = nullptr);

    const QString scid;
    // Where the server file goes on the glasses.
    QString serverFile() const;

private:
    void runStart();
    void connect();
    void readAvailable(QTcpSocket* connection);
    void disconnected(QTcpSocket* connection);
    void giveUp();
    void release();

    // Destroyed last.
    std::unique_ptr<SerialQueue> queue;
    const std::function<void(GlassesAudioPacket)> packet;
    const std::function<void()> failed;
    // Everything below lives on `queue`. The launcher's port is the forward's.
    const std::shared_ptr<ScrcpyServer> launcher;
    QTcpSocket* link = nullptr;
    GlassesAudioParser parser;
    bool stopped = false;
};
