#include "scrcpy/AudioTone.h"

#include <QtEndian>
#include <cmath>
#include <numbers>

namespace AudioTone {

QByteArray pcm(qint64 first, int frames) {
    QByteArray bytes(frames * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(bytes.data());
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first + i) / sampleRate;
        const auto left = qint16(amplitude * std::sin(2 * std::numbers::pi * leftHz * t));
        const auto right = qint16(amplitude * std::sin(2 * std::numbers::pi * rightHz * t));
        qToLittleEndian(left, out + 4 * i);
        qToLittleEndian(right, out + 4 * i + 2);
    }
    return bytes;
}

} // namespace AudioTone
