#pragma once

#include "media/GlassesPose.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// Head-pose and reprojection maths of the first-person view. Quaternions are (x, y, z, w), unit
// length for rotations. The camera looks along -z with x to the right and y up.
namespace HeadTracking {

using Quaternion = std::array<double, 4>;
using Vector = std::array<double, 3>;

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// Corners in the order top-left, top-right, bottom-right, bottom-left (y up).
using Quad = std::array<Point, 4>;

inline constexpr Quaternion neutral{0, 0, 0, 1};

// Newest pose at most this old (ns) for any correction; full strength up to `fullStrengthAge`.
inline constexpr std::uint64_t maximumAge = 120'000'000;
inline constexpr std::uint64_t fullStrengthAge = 60'000'000;
inline constexpr double predictionLimit = 0.06981317007977318; // 4 degrees
inline constexpr double correctionLimit = 0.15707963267948966; // 9 degrees
// The output shows the frame's centre enlarged this much, so a correction reveals no border.
inline constexpr double zoom = 1.2;

Quaternion multiply(const Quaternion& p, const Quaternion& q);
Quaternion inverse(const Quaternion& q);
// Normalized with w >= 0: the same rotation, the shorter way. Zero becomes the identity.
Quaternion shortest(const Quaternion& q);
Quaternion slerp(const Quaternion& q0, Quaternion q1, double t);
Quaternion aboutAxis(const Vector& unitAxis, double angle);
// Angle of a unit rotation with w >= 0, and its axis (undefined for the identity).
double angle(const Quaternion& r);
Vector axis(const Quaternion& r);
Vector rotate(const Quaternion& q, const Vector& v);

// The correction that turns the head's orientation when the frame was exposed (µs, glasses'
// clock) into its orientation now (uptime ns), slightly predicted; none when the poses cannot
// tell.
std::optional<Quaternion> rotation(std::int64_t frameTime, const std::vector<GlassesPose>& poses,
                                   std::uint64_t now);

// Where the corners of a width × height image go when it is warped by `correction` (reduced
// until the zoomed output shows no area outside the image), in pixels from the image's
// bottom-left corner. `focal` is in multiples of the width and height.
Quad reproject(double width, double height, const Quaternion& correction,
               std::pair<double, double> focal);

// Row-major 3 × 3 projective map of the rectangle (0, 0)–(width, height) onto `quad`, and its
// inverse, which a shader applies to find the source point of each output point.
using Homography = std::array<double, 9>;
Homography rectangleToQuad(double width, double height, const Quad& quad);
Homography invert(const Homography& h);
Point apply(const Homography& h, Point p);

} // namespace HeadTracking
