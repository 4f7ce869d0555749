#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <vector>

// What the real ffprobe and ffmpeg make of a media file.
namespace MediaProbe {

// ffprobe's -show_format -show_streams as JSON; empty when ffprobe cannot read the file.
QJsonObject probe(const QString& path);
// The stream of a codec type ("video", "audio") in a probe, or an empty object.
QJsonObject stream(const QJsonObject& probe, const QString& type);
// The decoded sound, 48 kHz interleaved stereo, from the file's start.
std::vector<qint16> decodeAudio(const QString& path);
// The strength of `hz` in one channel of interleaved stereo (Goertzel), relative to the
// channel's total power: near 1 for a pure tone of that pitch.
double toneShare(const std::vector<qint16>& pcm, int channel, double hz);

} // namespace MediaProbe
