// Mix and Add shaders: both sides translated and merged input by input,
// missing inputs taking their OpenPBR defaults first; emission blended as
// radiance; a mix with one empty side becomes a cut-out through opacity.
#include <algorithm>
#include <set>

#include "blend/shader_surface/shader_surface.h"

namespace brim_blend {

namespace {

constexpr int32_t kShaderSocket = 3;

// These inputs have no row in OpenPbrInputDefaults, and averaging directions or rotations channel
// by channel gives no useful one. The mix therefore takes the first side's value whole, or the
// second side's when the first has none.
bool Unblended(const std::string& name) {
  return name == "geometry_normal" || name == "geometry_coat_normal" || name == "_aniso_rotation";
}

}  // namespace

// An opacity the surface already has is multiplied, so an alpha of 0.5 under a factor of 0.4 ends
// at 0.2. A constant factor of 1 changes nothing and gives no warning.
SurfaceResult BlendShaderTranslator::opacity_from_factor(SurfaceResult result, const ShaderValue& factor) {
  if (!is_constant_equal(factor, 1.0f)) warn("mix shader with one empty input: factor used as opacity");
  auto it = result.inputs.find("geometry_opacity");
  if (it != result.inputs.end())
    it->second = emit_binary("multiply", it->second, factor, 1);
  else
    SurfaceResult_set(result, "geometry_opacity", factor);
  return result;
}

// A factor of 0.25 leaves the first shader with an opacity of 0.75.
SurfaceResult BlendShaderTranslator::opacity_from_inverse_factor(SurfaceResult result, const ShaderValue& factor) {
  return opacity_from_factor(std::move(result), emit_binary("subtract", make_float(1), factor, 1));
}

SurfaceResult BlendShaderTranslator::translate_shader_mix(const TreePath& path, int32_t node, bool add) {
  const BlendNode* n = node_at(path, node);
  if (!n) return {};
  int32_t first = -1, second = -1;
  for (size_t i = 0; i < n->inputs.size(); ++i) {
    if (n->inputs[i].type != kShaderSocket) continue;
    // A socket that is not found stays -1, which surface_from_input answers with an invalid
    // result.
    if (first < 0) first = static_cast<int32_t>(i);
    else second = static_cast<int32_t>(i);
  }
  SurfaceResult a = surface_from_input(path, node, first);
  SurfaceResult b = surface_from_input(path, node, second);
  // An add is treated as a mix at 0.5 for ordinary inputs: roughness 0.2 and 0.6 give 0.4. Opacity
  // and emission are summed further down instead.
  const ShaderValue factor = add ? make_float(0.5f) : clamp01(evaluate_input(path, node, {"Fac"}, 1));
  // Factor 0 shows the first shader and 1 the second, so the factor itself is the coverage of a
  // lone second side, and its inverse that of a lone first side.
  if (!a.valid) {
    if (!b.valid || add) return b;
    return opacity_from_factor(std::move(b), factor);
  }
  if (!b.valid) {
    if (add) return a;
    return opacity_from_inverse_factor(std::move(a), factor);
  }

  SurfaceResult r;
  r.valid = true;
  r.model = std::string(add ? "add(" : "mix(") + a.model + "," + b.model + ")";
  std::set<std::string> names;
  for (const auto& [k, v] : a.inputs) names.insert(k);
  for (const auto& [k, v] : b.inputs) names.insert(k);
  for (const std::string& k : names) {
    const auto ia = a.inputs.find(k), ib = b.inputs.find(k);
    if (Unblended(k)) {
      SurfaceResult_set(r, k, ia != a.inputs.end() ? ia->second : ib->second);
      continue;
    }
    const ShaderValue va = ia != a.inputs.end() ? ia->second : openpbr_input_default(k);
    const ShaderValue vb = ib != b.inputs.end() ? ib->second : openpbr_input_default(k);
    // A none value cannot be blended, so the other side is kept as it is.
    if (va.type == 0 || vb.type == 0) {
      SurfaceResult_set(r, k, va.type == 0 ? vb : va);
    } else if (add && k == "geometry_opacity") {
      // Opacities of 0.7 and 0.6 add up to 1.3 and are clamped to 1.
      SurfaceResult_set(r, k, clamp01(emit_binary("add", va, vb, 1)));
    } else {
      // The wider type wins, so a float mixed with a colour gives a colour.
      SurfaceResult_set(r, k, emit_mix(va, vb, factor, std::max(va.type, vb.type)));
    }
  }

  // Colour and strength are multiplied before blending because mixing them separately gives
  // another result: white at 2 and black at 10, mixed evenly, should give 1, not 0.5 times 6. The
  // strength is then fixed at 1.
  auto radiance = [&](const SurfaceResult& s) {
    return s.emission_color.type != 0 ? emit_binary("multiply", s.emission_color, s.emission_strength, 3) : ShaderValue{};
  };
  ShaderValue ea = radiance(a), eb = radiance(b);
  if (ea.type != 0 || eb.type != 0) {
    // Black stands in for the side that emits nothing, so a mix dims the other side's light by its
    // share.
    if (ea.type == 0) ea = make_color3(0, 0, 0);
    if (eb.type == 0) eb = make_color3(0, 0, 0);
    r.emission_color = add ? emit_binary("add", ea, eb, 3) : emit_mix(ea, eb, factor, 3);
    r.emission_strength = make_float(1.0f);
  }
  // Emission sets no base_color, so adding it to a BSDF does not raise this warning.
  if (add && a.inputs.count("base_color") && b.inputs.count("base_color"))
    warn("add shader of two BSDFs approximated by an even mix");
  return r;
}

}  // namespace brim_blend
