#pragma once

#include <QByteArray>
#include <QtGlobal>

// The glasses' playback: a steady sine on each channel (a different pitch left and right, so a
// swapped or mono path shows), 48 kHz stereo signed 16-bit little-endian.
namespace AudioTone {

constexpr int sampleRate = 48000;
constexpr double leftHz = 440.0;
constexpr double rightHz = 660.0;
constexpr int amplitude = 8000;

// `frames` stereo frames starting at frame number `first` since the tone began.
QByteArray pcm(qint64 first, int frames);

} // namespace AudioTone
