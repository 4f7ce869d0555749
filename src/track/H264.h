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

// Takes the parameter sets of an Annex-B access unit into sps/pps, copying nothing else; true
// when the unit also holds other NAL units (something to decode).
bool takeParameterSets(QByteArrayView payload, std::optional<QByteArray>& sps,
                       std::optional<QByteArray>& pps);

// One SPS and one PPS as an Annex-B run: the decoder's configuration for a stream that is fed
// as it arrives.
QByteArray annexBConfiguration(const QByteArray& sps, const QByteArray& pps);

// The decoder configuration record (avcC, 4-byte lengths) for one SPS and one PPS, or none when
// the SPS is too short to carry profile and level.
std::optional<QByteArray> avcConfiguration(const QByteArray& sps, const QByteArray& pps);

} // namespace H264
