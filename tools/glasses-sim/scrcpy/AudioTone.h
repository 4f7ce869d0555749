#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

class EventsLog;
class QLocalSocket;
class QTimer;
struct StandInServerOptions;

// The glasses' playback as the audio connection of a scrcpy server carries it: a steady sine on
// each channel (the right one at 1.5 times the left pitch, so a swapped or mono path shows),
// 48 kHz stereo signed 16-bit little-endian, sent in 10 ms packets at the pace of real time.
// Lives on its server's queue; ending it writes "audio_stop".
class AudioTone {
public:
    static constexpr int sampleRate = 48000;
    static constexpr double leftHz = 440.0;
    static constexpr double rightHz = 660.0;
    // Peak amplitude as a fraction of full scale.
    static constexpr double defaultLevel = 8000.0 / 32768.0;

    enum class Fault {
        none,
        codec,      // announces "opus" instead of raw
        packetSize, // a few good packets, then one of 6 bytes
        lateHeader, // the codec identifier only after 8 s
        exit,       // the audio server exits 1 before it serves anything
    };
    struct Options {
        double hz = leftHz;
        double level = defaultLevel;
        Fault fault = Fault::none;
    };
    static std::optional<Fault> faultNamed(const QString& name);

    // `frames` stereo frames starting at frame number `first` since the tone began.
    static QByteArray pcm(qint64 first, int frames, double hz = leftHz,
                          double level = defaultLevel);

    // Starts sending on `socket` (the server's audio connection), header first.
    AudioTone(QLocalSocket& socket, const StandInServerOptions& server, Options options,
              EventsLog& events);
    ~AudioTone();
    AudioTone(const AudioTone&) = delete;
    AudioTone& operator=(const AudioTone&) = delete;

private:
    void sendHeader();
    void send();

    QLocalSocket& socket;
    const StandInServerOptions& server;
    const Options options;
    EventsLog& events;
    std::unique_ptr<QTimer> timer;
    quint64 startedAt = 0; // uptime ns of the first frame
    qint64 framesSent = 0;
    int packetsSent = 0;
};
