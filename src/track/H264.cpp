/*
 * Splits Annex-B bytes into NAL units, takes SPS and PPS out of them, and packs such a pair into
 * one of two decoder configurations. Units are held without start codes; each builder adds its own
 * framing.
 */
#include "track/H264.h"

namespace H264 {

std::vector<Range> annexB(QByteArrayView bytes) {
    std::vector<Range> ranges;
    std::optional<qsizetype> begin;
    int zeros = 0;
    const qsizetype count = bytes.size();
    for (qsizetype i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == 0) {
            ++zeros;
            continue;
        }
        // In 00 00 01 67 AA 00 00 00 01 68 the second start code has three zeros, so the units are
        // [3, 5) and [9, 10).
        if (byte == 1 && zeros >= 2) {
            if (begin && *begin < i - zeros) {
                ranges.emplace_back(*begin, i - zeros);
            }
            // A start code at the very end opens no unit.
            if (i == count - 1) {
                return ranges;
            }
            begin = i + 1;
        }
        zeros = 0;
    }
    if (begin && *begin < count) {
        ranges.emplace_back(*begin, count);
    }
    return ranges;
}

bool takeParameterSets(QByteArrayView payload, std::optional<QByteArray>& sps,
                       std::optional<QByteArray>& pps) {
    bool pictures = false;
    for (const auto& [first, last] : annexB(payload)) {
        const QByteArrayView unit = payload.sliced(first, last - first);
        // `annexB` yields no empty unit, so `unit[0]` exists. Its low five bits are the type: 0x67
        // gives 7. A later set replaces an earlier one.
        const int type = static_cast<unsigned char>(unit[0]) & 0x1F;
        if (type == 7) {
            sps = unit.toByteArray();
        } else if (type == 8) {
            pps = unit.toByteArray();
        } else {
            pictures = true;
        }
    }
    return pictures;
}

QByteArray annexBConfiguration(const QByteArray& sps, const QByteArray& pps) {
    const QByteArray start("\0\0\0\1", 4);
    return start + sps + start + pps;
}

std::optional<QByteArray> avcConfiguration(const QByteArray& sps, const QByteArray& pps) {
    // Both sizes must fit the 16-bit length fields below.
    if (sps.size() < 4 || sps.size() > 0xFFFF || pps.isEmpty() || pps.size() > 0xFFFF) {
        return std::nullopt;
    }
    QByteArray record;
    record.append(char(1)).append(sps.mid(1, 3));
    record.append(char(0xFF)); // 4-byte NAL lengths
    record.append(char(0xE1)); // one SPS
    // High byte first: a size of 300 becomes 01 2C.
    record.append(char(sps.size() >> 8)).append(char(sps.size())).append(sps);
    record.append(char(1)); // one PPS
    record.append(char(pps.size() >> 8)).append(char(pps.size())).append(pps);
    return record;
}

} // namespace H264
