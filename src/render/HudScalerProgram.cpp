/*
 * Enlarges the HUD with nine filtered reads for the cubic and four at texel centres, which bound
 * the result and decide where a gap must stay clear.
 */
#include "render/ImmersivePrograms.h"

const char* const ImmersivePrograms::hudScaler = R"(
// Outside the HUD there is nothing: transparent, as beyond a finite image.
vec4 hudSample(vec2 point) {
    if (point.x < 0.0 || point.y < 0.0 || point.x > size.x || point.y > size.y) {
        return vec4(0.0);
    }
    return pictureAt(point);
}

vec4 cubicRow(vec2 anchor, vec3 weights, float merge) {
    return hudSample(anchor - vec2(1.0, 0.0)) * weights.x
         + hudSample(anchor + vec2(merge, 0.0)) * weights.y
         + hudSample(anchor + vec2(2.0, 0.0)) * weights.z;
}

vec4 scaleHUD(vec2 destination, vec2 origin, vec2 samplingStep) {
    vec2 pixel = destination * samplingStep + origin - vec2(0.5);
    vec2 anchor = floor(pixel) + vec2(0.5);
    vec2 t = fract(pixel), u = 1.0 - t;
    vec2 before = -0.5 * t * u * u;
    vec2 after = -0.5 * u * t * t;
    vec2 center = 1.0 - before - after;
    vec2 next = t * (0.5 + t * (2.0 - 1.5 * t));
    vec2 merge = next / center;
    vec3 weights = vec3(before.x, center.x, after.x);
    vec4 cubic = cubicRow(anchor - vec2(0.0, 1.0), weights, merge.x) * before.y
               + cubicRow(anchor + vec2(0.0, merge.y), weights, merge.x) * center.y
               + cubicRow(anchor + vec2(0.0, 2.0), weights, merge.x) * after.y;
    vec4 a = hudSample(anchor);
    vec4 b = hudSample(anchor + vec2(1.0, 0.0));
    vec4 c = hudSample(anchor + vec2(0.0, 1.0));
    vec4 d = hudSample(anchor + vec2(1.0, 1.0));
    // Bound the cubic to the local texels to suppress halos on sharp strokes.
    vec4 limited = clamp(cubic, min(min(a, b), min(c, d)), max(max(a, b), max(c, d)));
    vec2 nearestSide = step(vec2(0.5), t);
    vec4 nearest = mix(mix(a, b, nearestSide.x), mix(c, d, nearestSide.x), nearestSide.y);
    vec2 distance = min(t, u);
    float nearCenter = 1.0 - smoothstep(0.16, 0.40, max(distance.x, distance.y));
    float gap = nearCenter * (1.0 - smoothstep(0.0, 0.025, nearest.a));
    limited *= mix(1.0, smoothstep(0.025, 0.065, limited.a), gap);
    return vec4(min(limited.rgb, vec3(limited.a)), limited.a);
}
)";
