/*
 * Works out how to warp a camera frame so that it matches where the head points now rather than
 * where it pointed at exposure. `rotation` finds both head orientations in a list of timed poses
 * and returns the turn between them, limited in angle and faded with age. `reproject` weakens that
 * turn until no border shows and projects the image corners through it, and `rectangleToQuad`,
 * `invert` and `apply` express the result as a projective map. No function here keeps state
 * between calls.
 */
#include "immersive/HeadTracking.h"

#include <algorithm>
#include <cmath>

namespace HeadTracking {

namespace {

Vector cross(const Vector& a, const Vector& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot(const Quaternion& a, const Quaternion& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

double length(const Quaternion& q) {
    return std::sqrt(dot(q, q));
}

// sin(x) / x, continuous at 0, so nearly equal rotations interpolate linearly.
double sinc(double x) {
    return std::abs(x) < 1e-12 ? 1.0 : std::sin(x) / x;
}

// Whether the output, zoomed, shows only the inside of the source after rotating by q.
bool covers(const Quaternion& q, Point half, Point focal) {
    // Works backwards: each output corner is turned by the inverse rotation to find the source
    // point it would sample, which must lie within half the width and height of the centre.
    const Quaternion back = inverse(q);
    for (const Point k : {Point{-1, 1}, Point{1, 1}, Point{1, -1}, Point{-1, -1}}) {
        // Dividing by `zoom` is the margin: without rotation a corner samples at 1/1.2, about 0.83
        // of the half size, which leaves about 0.17 for the correction to use.
        const Vector d{k.x * half.x / focal.x / zoom, k.y * half.y / focal.y / zoom, -1};
        const Vector v = rotate(back, d);
        // Keeps the divisor positive when a ray ends up sideways or behind the camera, where
        // dividing by the true depth would blow up or mirror the point.
        const double depth = std::max(-v[2], 0.001);
        if (std::abs(v[0] / depth * focal.x) > half.x ||
            std::abs(v[1] / depth * focal.y) > half.y) {
            return false;
        }
    }
    return true;
}

} // namespace

Quaternion multiply(const Quaternion& p, const Quaternion& q) {
    const Vector pv{p[0], p[1], p[2]};
    const Vector qv{q[0], q[1], q[2]};
    // Hamilton product: rotating by the result applies `q` first and `p` second, so the argument
    // order matters.
    const Vector c = cross(pv, qv);
    return {p[3] * q[0] + q[3] * p[0] + c[0], p[3] * q[1] + q[3] * p[1] + c[1],
            p[3] * q[2] + q[3] * p[2] + c[2],
            p[3] * q[3] - (p[0] * q[0] + p[1] * q[1] + p[2] * q[2])};
}

Quaternion inverse(const Quaternion& q) {
    // The conjugate over the squared length, which also inverts quaternions that are not unit
    // length. A zero quaternion would divide by zero.
    const double n = dot(q, q);
    return {-q[0] / n, -q[1] / n, -q[2] / n, q[3] / n};
}

Quaternion shortest(const Quaternion& q) {
    const double n = length(q);
    if (n == 0) {
        return neutral;
    }
    const double sign = q[3] < 0 ? -1.0 : 1.0;
    return {sign * q[0] / n, sign * q[1] / n, sign * q[2] / n, sign * q[3] / n};
}

Quaternion slerp(const Quaternion& q0, Quaternion q1, double t) {
    // q and -q are the same rotation; flipping one into the other's half makes the blend take the
    // shorter arc.
    if (dot(q0, q1) < 0) {
        for (double& c : q1) {
            c = -c;
        }
    }
    Quaternion difference{};
    Quaternion sum{};
    for (int i = 0; i < 4; ++i) {
        difference[i] = q0[i] - q1[i];
        sum[i] = q0[i] + q1[i];
    }
    // The angle between the two as 4D vectors, which stays accurate for tiny angles where an
    // arccosine of the dot product would not. Perpendicular unit inputs give two lengths of √2, so
    // 2·atan2(√2, √2) = π/2.
    const double theta = 2 * std::atan2(length(difference), length(sum));
    const double s = sinc(theta);
    // Equals sin((1 - t)θ) / sin(θ), written with `sinc` so that θ = 0 gives the plain weights 1 -
    // t and t instead of 0/0.
    const double w0 = (1 - t) * sinc((1 - t) * theta) / s;
    const double w1 = t * sinc(t * theta) / s;
    Quaternion r{};
    for (int i = 0; i < 4; ++i) {
        r[i] = w0 * q0[i] + w1 * q1[i];
    }
    const double n = length(r);
    // Catches a blend that cancels to zero and any NaN or infinity from the inputs.
    if (n == 0 || !std::isfinite(n)) {
        return neutral;
    }
    for (double& c : r) {
        c /= n;
    }
    return r;
}

Quaternion aboutAxis(const Vector& unitAxis, double angle) {
    const double s = std::sin(angle / 2);
    return {unitAxis[0] * s, unitAxis[1] * s, unitAxis[2] * s, std::cos(angle / 2)};
}

double angle(const Quaternion& r) {
    // Gives 0 to π when w is not negative; a negative w would report the long way round, which is
    // why callers pass the result of `shortest`.
    return 2 * std::atan2(std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]), r[3]);
}

Vector axis(const Quaternion& r) {
    // Divides by zero for the identity, so `rotation` checks that the angle exceeds 0.0001 before
    // asking for an axis.
    const double n = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    return {r[0] / n, r[1] / n, r[2] / n};
}

Vector rotate(const Quaternion& q, const Vector& v) {
    const Vector qv{q[0], q[1], q[2]};
    // Expands q·v·q⁻¹ into two cross products; this holds only for a unit `q`.
    const Vector a = cross(qv, v);
    const Vector b = cross(qv, a);
    return {v[0] + 2 * q[3] * a[0] + 2 * b[0], v[1] + 2 * q[3] * a[1] + 2 * b[1],
            v[2] + 2 * q[3] * a[2] + 2 * b[2]};
}

std::optional<Quaternion> rotation(std::int64_t frameTime, const std::vector<GlassesPose>& poses,
                                   std::uint64_t now) {
    // The last test keeps the unsigned subtraction below from wrapping when the newest pose
    // arrived after `now` was sampled.
    if (frameTime <= 0 || poses.empty() || now < poses.back().received) {
        return std::nullopt;
    }
    const GlassesPose& newest = poses.back();
    const std::uint64_t age = now - newest.received;
    if (age >= maximumAge) {
        return std::nullopt;
    }
    const std::int64_t c = newest.timestamp;
    // Pose timestamps and `frameTime` are in µs, unlike `age` in ns: a frame 0.2 s or more behind
    // the newest pose gets no correction.
    if (c - frameTime > 199'999) {
        return std::nullopt;
    }

    // The head at exposure: the pose at that time, or between its two neighbours.
    const auto after = std::find_if(poses.begin(), poses.end(),
                                    [&](const GlassesPose& p) { return p.timestamp >= frameTime; });
    // The frame is newer than every pose. The exposure orientation is only looked up or
    // interpolated, not extrapolated.
    if (after == poses.end()) {
        return std::nullopt;
    }
    Quaternion frame = after->rotation;
    if (after->timestamp != frameTime) {
        if (after == poses.begin()) {
            return std::nullopt;
        }
        const GlassesPose& before = *(after - 1);
        // Over a gap of more than 65 ms the head may have moved in ways a straight blend would
        // miss.
        if (after->timestamp - before.timestamp > 65'000) {
            return std::nullopt;
        }
        // With poses at 10'000 and 20'000 and a frame at 12'500, t is 0.25.
        frame = slerp(before.rotation, after->rotation,
                      double(frameTime - before.timestamp) /
                          double(after->timestamp - before.timestamp));
    }

    // The head now: the newest pose, carried forward along its latest turn for a little while.
    Quaternion current = newest.rotation;
    if (poses.size() >= 2 && age <= 36'000'000) {
        const GlassesPose& previous = poses[poses.size() - 2];
        const std::int64_t dt = c - previous.timestamp;
        if (dt >= 8'000 && dt <= 45'000) {
            // The turn expressed in the head's own axes, so multiplying it onto the right of the
            // newest pose continues the same motion.
            const Quaternion delta =
                shortest(multiply(inverse(previous.rotation), newest.rotation));
            const double alpha = angle(delta);
            if (alpha > 0.0001 && alpha < 0.18) {
                // In µs: the pose's age plus 8 ms, at most 24 ms. At an age of 10 ms this is
                // 18'000; a turn of 0.02 rad over 20'000 µs then predicts 0.018 rad.
                const double horizon = std::min(double(age) / 1000 + 8000, 24000.0);
                const double predicted = std::min(horizon * alpha / double(dt), predictionLimit);
                current = multiply(newest.rotation, aboutAxis(axis(delta), predicted));
            }
        }
    }

    // Applies the exposure orientation, then undoes the current one; equal orientations cancel to
    // the identity.
    const Quaternion r = shortest(multiply(inverse(current), frame));
    const double alpha = angle(r);
    if (alpha <= 0.0001) {
        return r;
    }
    // Fades the correction out instead of dropping it at the age limit: 1 up to 60 ms, 0.5 at 90
    // ms. `age` is below `maximumAge` here, so the subtraction cannot wrap.
    const double strength =
        std::min(double(maximumAge - age) / double(maximumAge - fullStrengthAge), 1.0);
    return aboutAxis(axis(r), std::min(alpha, correctionLimit) * strength);
}

Quad reproject(double width, double height, const Quaternion& correction,
               std::pair<double, double> focal) {
    const Point half{width / 2, height / 2};
    const Point f{focal.first * width, focal.second * height};
    Quaternion r = correction;
    if (!covers(r, half, f)) {
        if (r[3] < 0) {
            for (double& c : r) {
                c = -c;
            }
        }
        // Bisects for the largest share of the turn that still covers the output. `low` holds a
        // share that passes, starting from no turn at all, so using it after seven halvings errs
        // by at most 1/128 towards too little.
        double low = 0;
        double high = 1;
        for (int step = 0; step < 7; ++step) {
            const double mid = (low + high) / 2;
            (covers(slerp(neutral, r, mid), half, f) ? low : high) = mid;
        }
        r = slerp(neutral, r, low);
    }
    Quad quad;
    const Point corners[] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int i = 0; i < 4; ++i) {
        const Vector d{corners[i].x * half.x / f.x, corners[i].y * half.y / f.y, -1};
        const Vector v = rotate(r, d);
        const double depth = std::max(-v[2], 0.001);
        // Zooms about the image centre, matching the division in `covers`. Without rotation, a
        // width of 1000 puts the left and right corners at -100 and 1100.
        quad[i] = {half.x + zoom * v[0] / depth * f.x, half.y + zoom * v[1] / depth * f.y};
    }
    return quad;
}

Homography rectangleToQuad(double width, double height, const Quad& quad) {
    // The unit square's (0,0), (1,0), (1,1), (0,1) are the bottom-left, bottom-right, top-right
    // and top-left corners.
    const Point p0 = quad[3];
    const Point p1 = quad[2];
    const Point p2 = quad[1];
    const Point p3 = quad[0];
    const double dx1 = p1.x - p2.x;
    const double dx2 = p3.x - p2.x;
    const double dx3 = p0.x - p1.x + p2.x - p3.x;
    const double dy1 = p1.y - p2.y;
    const double dy2 = p3.y - p2.y;
    const double dy3 = p0.y - p1.y + p2.y - p3.y;
    double g = 0;
    double h = 0;
    // Both sums are zero exactly when the quad is a parallelogram; the map is then affine and
    // needs no perspective terms.
    if (dx3 != 0 || dy3 != 0) {
        const double den = dx1 * dy2 - dx2 * dy1;
        g = (dx3 * dy2 - dx2 * dy3) / den;
        h = (dx1 * dy3 - dx3 * dy1) / den;
    }
    const double a = p1.x - p0.x + g * p1.x;
    const double b = p3.x - p0.x + h * p3.x;
    const double d = p1.y - p0.y + g * p1.y;
    const double e = p3.y - p0.y + h * p3.y;
    // Square to quad, after scaling the rectangle down to the unit square.
    return {a / width, b / height, p0.x, d / width, e / height, p0.y, g / width, h / height, 1};
}

Homography invert(const Homography& m) {
    // The first three cofactors serve both the determinant and the first column of the inverse. A
    // quad collapsed to a line gives a zero determinant and no finite result.
    const double a = m[4] * m[8] - m[5] * m[7];
    const double b = m[5] * m[6] - m[3] * m[8];
    const double c = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * a + m[1] * b + m[2] * c;
    return {a / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
            b / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
            c / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
}

Point apply(const Homography& h, Point p) {
    // The perspective divide; a common scale on all nine entries cancels out here.
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

} // namespace HeadTracking
