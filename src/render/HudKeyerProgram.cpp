/*
 * Keys the HUD by brightness, measuring it on sRGB-encoded values but blending in linear light.
 */
#include "render/ImmersivePrograms.h"

// Colour is unpremultiplied first, so a pixel's own alpha does not darken it below the key, and is
// multiplied back in at the end. In the green branch coverage is full from luma 0.593 up, and the
// curve lifts the middle while keeping both ends: 0.5 becomes 0.5875.
const char* const ImmersivePrograms::keyer = R"(
uniform float singleGreen;
uniform float opacity;

vec4 unpremultiply(vec4 p) { return p.a > 0.0 ? vec4(p.rgb / p.a, p.a) : vec4(0.0); }
vec4 premultiply(vec4 p) { return vec4(p.rgb * p.a, p.a); }

vec4 transparentHUD(vec4 pixel) {
    vec3 color = clamp(unpremultiply(pixel).rgb, 0.0, 1.0);
    vec3 signal = linearToSrgb(color);
    float peak = max(max(signal.r, signal.g), signal.b);
    if (singleGreen < 0.5) {
        // Treat near-black as transparent without changing the hue or
        // intensity of colors that pass the key.
        float coverage = smoothstep(0.055, 0.19, peak);
        return premultiply(vec4(color, coverage * opacity * pixel.a));
    }
    if (peak <= 0.09) return vec4(0.0);
    float luma = dot(signal, vec3(0.299, 0.587, 0.114));
    float strength = clamp((luma - 0.03137) / 0.67245, 0.0, 1.0);
    // A broad ramp keeps the partial coverage encoded in fine green glyphs.
    float coverage = clamp((strength - 0.075) / 0.76, 0.0, 1.0);
    coverage *= 1.35 - 0.35 * coverage;
    vec3 ink = srgbToLinear(vec3(0.25, 1.0, 0.369));
    return premultiply(vec4(ink, coverage * opacity * pixel.a));
}
)";
