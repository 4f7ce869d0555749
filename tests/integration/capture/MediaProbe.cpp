/*
 * Runs ffprobe and ffmpeg as child processes and turns their standard output into Qt and standard
 * types: JSON for streams and packets, raw bytes for pictures and sound. A function that takes a
 * path starts its own process and blocks until it ends, for up to 60 s. When the time runs out the
 * result is empty, so a caller should check for content first. toneShare() runs no tool; it
 * measures samples such as decodeAudio() returns.
 */
#include "MediaProbe.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <cmath>
#include <cstring>
#include <numbers>

namespace MediaProbe {

QJsonObject probe(const QString& path) {
    QProcess ffprobe;
    // -count_packets makes ffprobe read through the file and add the number of packets it found to
    // each stream.
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                   QStringLiteral("json"), QStringLiteral("-show_format"),
                   QStringLiteral("-show_streams"), QStringLiteral("-count_packets"), path});
    if (!ffprobe.waitForFinished(60'000) || ffprobe.exitCode() != 0) {
        return {};
    }
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

QJsonObject stream(const QJsonObject& probe, const QString& type) {
    // With several streams of the type, the first in ffprobe's order is returned.
    for (const QJsonValue& value : probe.value(QStringLiteral("streams")).toArray()) {
        if (value.toObject().value(QStringLiteral("codec_type")).toString() == type) {
            return value.toObject();
        }
    }
    return {};
}

std::vector<QImage> decodeVideo(const QString& path, QSize size) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                  QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-fps_mode"),
                  QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("rgb24"), QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60'000)) {
        return {};
    }
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    // rgb24 has three bytes a pixel and no row padding, so a picture of 640 by 480 takes 921,600
    // bytes. The raw output carries no dimensions: `size` must be the video's own and not empty,
    // or the pictures would be cut in the wrong places.
    const qsizetype picture = qsizetype{size.width()} * size.height() * 3;
    std::vector<QImage> pictures;
    for (qsizetype at = 0; at + picture <= bytes.size(); at += picture) {
        // This QImage only refers to the bytes, so copy() is needed for the picture to outlive
        // them. The row length is passed because QImage otherwise expects rows aligned to four
        // bytes.
        pictures.push_back(QImage(reinterpret_cast<const uchar*>(bytes.constData() + at),
                                  size.width(), size.height(), size.width() * 3,
                                  QImage::Format_RGB888)
                               .copy());
    }
    return pictures;
}

Times videoTimes(const QString& path) {
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("v"), QStringLiteral("-show_entries"),
                   QStringLiteral("packet=pts_time,dts_time"), QStringLiteral("-print_format"),
                   QStringLiteral("json"), path});
    if (!ffprobe.waitForFinished(60'000) || ffprobe.exitCode() != 0) {
        return {};
    }
    Times times;
    const QJsonObject probe = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    for (const QJsonValue& packet : probe.value(QStringLiteral("packets")).toArray()) {
        // ffprobe writes times as strings. A missing one becomes 0, so both lists keep one entry
        // per packet.
        times.pts.push_back(
            packet.toObject().value(QStringLiteral("pts_time")).toString().toDouble());
        times.dts.push_back(
            packet.toObject().value(QStringLiteral("dts_time")).toString().toDouble());
    }
    return times;
}

std::vector<qint16> decodeAudio(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                  QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ac"),
                  QStringLiteral("2"), QStringLiteral("-ar"), QStringLiteral("48000"),
                  QStringLiteral("-")});
    if (!ffmpeg.waitForFinished(60'000)) {
        return {};
    }
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    // Two bytes make a sample, and an odd last byte is dropped. The little-endian samples are
    // copied as they are, which suits a little-endian host.
    std::vector<qint16> pcm(static_cast<std::size_t>(bytes.size()) / 2);
    std::memcpy(pcm.data(), bytes.constData(), pcm.size() * 2);
    return pcm;
}

// Passes once over the samples and keeps only the last two filter states. `channel` is 0 or 1, the
// offset within a frame, and the samples must be at 48 kHz, the rate decodeAudio() asks for.
double toneShare(const std::vector<qint16>& pcm, int channel, double hz) {
    const std::size_t frames = pcm.size() / 2;
    if (frames == 0) {
        return 0;
    }
    // The angle the tone advances per sample: 1000 Hz gives about 0.131 radians, a full turn every
    // 48 samples.
    const double w = 2 * std::numbers::pi * hz / 48000;
    double s1 = 0, s2 = 0, power = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = pcm[2 * i + channel];
        power += x * x;
        const double s = x + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // For a sine of amplitude 1000 over 48,000 frames, magnitude is 24,000,000 squared, or
    // 5.76e14. Power is 2.4e10, and times 24,000 that is 5.76e14 again, so the share is 1. Silence
    // has no power and gives 0 instead of a division by zero.
    const double magnitude = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    // A pure sine of N samples gives magnitude (A N / 2)^2 and power A^2 N / 2.
    return power > 0 ? magnitude / (power * static_cast<double>(frames) / 2) : 0;
}

} // namespace MediaProbe
