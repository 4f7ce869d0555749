#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// An independent reader of the scrcpy video stream, as the real 4.x client reads it in forward
// mode: dummy byte, 64-byte device name, codec id, then size announcements (bit 63), the
// configuration packet (bit 62) and frames, decoded with FFmpeg's own H.264 decoder.
class ScrcpyStreamDecoder {
public:
    struct Frame {
        QImage image;
        qint64 pts = 0;
        std::optional<qint64> exposure; // the 8-byte prefix of frames with bit 60
    };

    explicit ScrcpyStreamDecoder(bool withHeader = true);
    ~ScrcpyStreamDecoder();
    ScrcpyStreamDecoder(const ScrcpyStreamDecoder&) = delete;
    ScrcpyStreamDecoder& operator=(const ScrcpyStreamDecoder&) = delete;

    // Consumes what it can; false once the stream broke its layout (see error).
    bool feed(const QByteArray& bytes);

    QString deviceName;
    QByteArray codec;
    std::vector<QSize> announcedSizes;
    std::vector<Frame> frames;
    QString error;

private:
    bool decode(const QByteArray& accessUnit, qint64 pts, std::optional<qint64> exposure);
    void resetDecoder();

    bool needsHeader;
    QByteArray pending;
    QByteArray configuration;
    AVCodecContext* context = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
};
