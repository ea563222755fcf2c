// Blender's Color Ramp as a chain of blends: the first stop is the base and
// every later stop is mixed in by a step of the factor.
#include "blend/shader/shader.h"

namespace brim_blend {

namespace {
// Narrowest gap between two stops that is still blended. Below it 1 / (p - w) would be huge or
// infinite, and a stop placed before its predecessor gives a negative gap, so both become a hard
// step.
constexpr float kRampMinGap = 1e-6f;
constexpr int32_t kRampEase = 1, kRampBSpline = 2, kRampCardinal = 3, kRampConstant = 4;
}  // namespace

#if defined(__GNUC__)
// Kept out of line so that the ramp's locals do not enlarge the dispatch frame, which repeats at
// each recursion level.
__attribute__((noinline))
#endif
ShaderValue BlendShaderTranslator::translate_color_ramp(const TreePath& path, int32_t node, int32_t output) {
  const BlendNode* n = node_at(path, node);
  if (!n) return {};
  const ShaderValue t = clamp01(evaluate_input(path, node, {"Fac"}, 1));
  if (n->ramp.empty()) return make_color3(0, 0, 0);
  const bool alpha = output >= 0 && static_cast<size_t>(output) < n->outputs.size() &&
                     (n->outputs[output].identifier == "Alpha" || n->outputs[output].name == "Alpha");
  const int32_t type = alpha ? 1 : 3;
  const int32_t interpolation = n->ramp_interpolation;
  if (interpolation == kRampBSpline || interpolation == kRampCardinal)
    warn("color ramp B-spline/cardinal interpolation approximated as linear");
  const auto stop_value = [&](const BlendRampStop& s) { return alpha ? make_float(s.a) : make_color3(s.r, s.g, s.b); };
  ShaderValue running = stop_value(n->ramp[0]);
  for (size_t i = 1; i < n->ramp.size(); ++i) {
    const float p = n->ramp[i].pos, w = n->ramp[i - 1].pos;
    ShaderValue step;
    // A hard step: 0 below p and 1 from p onwards.
    if (interpolation == kRampConstant || p - w < kRampMinGap) {
      step = emit_value("ifgreatereq", 1,
                        {{"value1", t}, {"value2", make_float(p)}, {"in1", make_float(1)}, {"in2", make_float(0)}});
    } else {
      // With stops at 0.2 and 0.6, t = 0.3 gives (0.3 - 0.2) * 2.5 = 0.25; easing then makes it
      // 0.15625.
      step = clamp01(emit_binary("multiply", emit_binary("subtract", t, make_float(w), 1), make_float(1.0f / (p - w)), 1));
      if (interpolation == kRampEase)
        step = emit_value("smoothstep", 1, {{"in", step}, {"low", make_float(0)}, {"high", make_float(1)}});
    }
    // Step 0 keeps the colour built so far and step 1 replaces it, so the last stop passed wins.
    running = emit_mix(running, stop_value(n->ramp[i]), step, type);
  }
  return running;
}

}  // namespace brim_blend
