#pragma once

#include <QRectF>
#include <cstdint>
#include <optional>
#include <vector>

// Which face the third-person view follows and where: paces detections to a 0.05 s beat, picks
// the wearer's face among a detection's boxes, smooths it and lets it age. Not thread-safe: the
// camera calls it under its lock; the detection itself runs outside.
class FaceTracking {
public:
    // Detections run so far, and how many of them found the face to follow.
    struct Counts {
        std::uint64_t detections = 0;
        std::uint64_t found = 0;
    };

    // Whether a frame arriving at `now` (seconds) starts a detection: at most 20 a second, never
    // two at once. A started detection ends with `finish`.
    bool begin(double now);
    // The face a detection started at `time` follows; none once it is 0.65 s old.
    std::optional<QRectF> previous(double time) const;
    // The detection started at `time` found `boxes`.
    void finish(const std::vector<QRectF>& boxes, double time);

    const std::optional<QRectF>& face() const { return face_; }
    // The HUD's opacity at `now`: full within 0.30 s of the last face update, none from 0.56 s.
    double opacity(double now) const;
    Counts counts() const { return tally; }

    // The face to follow among `boxes`: the largest without a previous face, else the nearest
    // one close enough to it; none when the face was lost.
    static std::optional<QRectF> chooseFace(const std::vector<QRectF>& boxes,
                                            const std::optional<QRectF>& previous);
    // `box` eased from `prior` over `elapsed` seconds; large moves follow quickly.
    static QRectF smooth(const QRectF& box, const std::optional<QRectF>& prior, double elapsed);

private:
    std::optional<QRectF> face_;
    double faceTime = 0;
    bool detecting = false;
    double nextAnalysis = 0;
    Counts tally;
};
