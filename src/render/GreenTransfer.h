#pragma once

// The recolouring of single-colour green displays, written once in a subset that is valid both
// as GLSL and as C++: the shader embeds `GreenTransfer::glsl`, the CPU side calls
// `GreenTransfer::apply`. Input and output are sRGB-encoded colours; the caller converts to and
// from linear light and handles premultiplied alpha.
#define VISTREL_GREEN_TRANSFER_BODY                                                                \
    float luminance = dot(color, vec3(0.299, 0.587, 0.114));                                       \
    float green = clamp((luminance - 0.03137) / 0.67245, 0.0, 1.0);                                \
    return vec3(0.25, 1.0, 0.369) * green;

#define VISTREL_GREEN_TRANSFER_QUOTE(...) #__VA_ARGS__
#define VISTREL_GREEN_TRANSFER_TEXT(...) VISTREL_GREEN_TRANSFER_QUOTE(__VA_ARGS__)

namespace GreenTransfer {

struct vec3 {
    float r, g, b;
    constexpr vec3(double r, double g, double b) : r(float(r)), g(float(g)), b(float(b)) {}
};

constexpr vec3 operator*(vec3 v, float s) {
    return {v.r * s, v.g * s, v.b * s};
}
constexpr float dot(vec3 a, vec3 b) {
    return a.r * b.r + a.g * b.g + a.b * b.b;
}
constexpr float clamp(float x, float low, float high) {
    return x < low ? low : x > high ? high : x;
}

// Green light for an sRGB colour: black up to luma 8/255, the full tint (0.25, 1.0, 0.369) at
// luma 0.70382 and above.
constexpr vec3 apply(vec3 color) {
    VISTREL_GREEN_TRANSFER_BODY
}

// The same function as GLSL: vec3 greenTransfer(vec3 color).
inline constexpr const char* glsl =
    "vec3 greenTransfer(vec3 color) {\n" VISTREL_GREEN_TRANSFER_TEXT(
        VISTREL_GREEN_TRANSFER_BODY) "\n}\n";

} // namespace GreenTransfer
