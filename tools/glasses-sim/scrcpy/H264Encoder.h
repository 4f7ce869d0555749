#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <memory>
#include <variant>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

// libx264 through libavcodec as the glasses' hardware encoder would be set up for scrcpy:
// baseline profile, zero latency, ultrafast, one i-frame per second, Annex-B output with the
// parameter sets kept apart as the configuration packet.
class H264Encoder {
public:
    struct Packet {
        QByteArray data;
        bool key = false;
    };

    static std::variant<std::unique_ptr<H264Encoder>, QString> open(QSize size, int fps,
                                                                    int bitRate);
    ~H264Encoder();
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    QSize size() const { return frameSize; }
    // The sequence and picture parameter sets, with start codes.
    QByteArray configuration() const;
    // Encodes one picture of size() (any format; converted to RGB32 when needed) taken at pts
    // microseconds; zero latency gives its packet at once.
    std::vector<Packet> encode(const QImage& picture, qint64 pts);

    // Only open() makes encoders; the key keeps the constructor out of reach.
    class Key {
        friend class H264Encoder;
        Key() = default;
    };
    H264Encoder(Key, QSize size);

private:
    QSize frameSize;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* converter = nullptr;
};
