#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>
#include <utility>
#include <vector>

// H.264 byte-stream helpers for the track.
namespace H264 {

// Half-open byte range [first, second) of one NAL unit.
using Range = std::pair<qsizetype, qsizetype>;

// The NAL units of an Annex-B run, start codes excluded. Bytes before the first start code and
// the zeros in front of each start code belong to no unit.
std::vector<Range> annexB(QByteArrayView bytes);

// Turns an Annex-B access unit into a sample of 4-byte length-prefixed NAL units. Parameter sets
// are taken into sps/pps and never enter the sample; a configuration packet contributes nothing
// else. An empty result means there is nothing to decode.
QByteArray prepareAccessUnit(QByteArrayView payload, bool configuration,
                             std::optional<QByteArray>& sps, std::optional<QByteArray>& pps);

// The decoder configuration record (avcC, 4-byte lengths) for one SPS and one PPS, or none when
// the SPS is too short to carry profile and level.
std::optional<QByteArray> avcConfiguration(const QByteArray& sps, const QByteArray& pps);

} // namespace H264
