#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <vector>

// What the real ffprobe and ffmpeg make of a media file.
namespace MediaProbe {

// ffprobe's -show_format -show_streams as JSON; empty when ffprobe cannot read the file.
QJsonObject probe(const QString& path);
// The stream of a codec type ("video", "audio") in a probe, or an empty object.
QJsonObject stream(const QJsonObject& probe, const QString& type);
// Every decoded picture of the video stream, as ffmpeg turns it into RGB by the matrix the file
// signals, in order, none dropped or repeated.
std::vector<QImage> decodeVideo(const QString& path, QSize size);
// The video packets' presentation and decoding times (s), in file order.
struct Times {
    std::vector<double> pts;
    std::vector<double> dts;
};
Times videoTimes(const QString& path);
// The decoded sound, 48 kHz interleaved stereo, from the file's start.
std::vector<qint16> decodeAudio(const QString& path);
// The strength of `hz` in one channel of interleaved stereo (Goertzel), relative to the
// channel's total power: near 1 for a pure tone of that pitch.
double toneShare(const std::vector<qint16>& pcm, int channel, double hz);

} // namespace MediaProbe
