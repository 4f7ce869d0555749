#pragma once

// GLSL of the camera views' HUD programs, compiled by RecipePainter into its layer program
// after its shared colour functions (srgbToLinear, linearToSrgb).
namespace ImmersivePrograms {

// `vec4 transparentHUD(vec4 pixel)`: premultiplied linear in and out. Near-black becomes
// transparent; colour models keep their colours, the single-green model draws one green ink
// with the luma as coverage. Uniforms `singleGreen` (0 or 1) and `opacity`.
extern const char* const keyer;

// `vec4 scaleHUD(vec2 destination, vec2 origin, vec2 samplingStep)`: the HUD enlarged by a
// Catmull-Rom bicubic whose two middle taps per axis are one linearly filtered tap, clamped to
// the four nearest texels against halos, with thin gaps kept open. `origin` and `samplingStep`
// map output to HUD pixels. Needs `vec4 pictureAt(vec2 point)` (premultiplied linear at a HUD
// point, filtered linearly) and `uniform vec2 size` (the HUD's pixels) before it.
extern const char* const hudScaler;

} // namespace ImmersivePrograms
