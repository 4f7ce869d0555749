#pragma once

// GLSL of the camera views' HUD programs, compiled by RecipePainter after its shared colour
// functions (srgbToLinear, linearToSrgb, premultiply, unpremultiply).
namespace ImmersivePrograms {

// `vec4 transparentHUD(vec4 pixel)`: premultiplied linear in and out. Near-black becomes
// transparent; colour models keep their colours, the single-green model draws one green ink
// with the luma as coverage. Uniforms `singleGreen` (0 or 1) and `opacity`.
extern const char* const keyer;

// A fragment program: the keyed HUD (`picture`, linear filtering, `size` in pixels) enlarged by
// a Catmull-Rom bicubic whose two middle taps per axis are one linear tap, clamped to the four
// nearest texels against halos, drawn inside `extent` (x0, y0, x1, y1 in output pixels).
// `origin` and `samplingStep` map output to HUD pixels.
extern const char* const hudScaler;

} // namespace ImmersivePrograms
