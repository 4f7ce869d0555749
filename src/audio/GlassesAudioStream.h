#pragma once

#include "audio/GlassesAudioParser.h"
#include "media/GlassesAudioPacket.h"
#include "platform/SerialQueue.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QProcess;
class QTcpSocket;

// The glasses' sound from a second, audio-only scrcpy server: pushes its own server file,
// forwards its own port, launches the server, connects (again every 150 ms until the codec
// identifier comes) and cuts the stream into packets. Everything it starts it ends, once, on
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
    std::optional<QString> command(const QStringList& arguments,
                                   std::chrono::milliseconds deadline) const;
    std::unique_ptr<QProcess> adbProcess(const QStringList& arguments) const;
    void runStart();
    void connect();
    void readAvailable(QTcpSocket* connection);
    void disconnected(QTcpSocket* connection);
    void giveUp();
    void release();

    // Destroyed last, and never on its own thread (see the destructor).
    std::unique_ptr<SerialQueue> queue;
    const QString adb;
    const QString target;
    const QString server;
    const std::function<void(GlassesAudioPacket)> packet;
    const std::function<void()> failed;
    // Everything below lives on `queue`.
    std::unique_ptr<QProcess> process;
    QTcpSocket* link = nullptr;
    std::optional<quint16> port;
    GlassesAudioParser parser;
    bool stopped = false;
};
