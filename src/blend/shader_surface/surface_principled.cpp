// The Principled BSDF as OpenPBR inputs, for both socket layouts: the
// current one (recognised by "Specular IOR Level") and the older one with
// "Specular", "Clearcoat" and a float "Sheen Tint".
#include <algorithm>
#include <cmath>

#include "blend/shader_surface/shader_surface.h"

namespace brim_blend {

namespace {

constexpr int32_t kColorSocket = 2;
// Specular 0.5 stands for a reflectance of 0.04 at normal incidence, and 1.0 for 0.08.
constexpr float kSpecularToF0 = 0.08f;
// Keeps the root below one, so the IOR formula cannot divide by zero.
constexpr float kMaxF0 = 0.999f;
constexpr float kMinOneMinusR = 0.0001f;
constexpr float kNanometresToMicrometres = 0.001f;

bool Zero(const ShaderValue& v) { return is_constant_equal(v, 0.0f); }

}  // namespace

SurfaceResult BlendShaderTranslator::translate_principled(const TreePath& path, int32_t node) {
  SurfaceResult r;
  r.valid = true;
  const BlendNode* n = node_at(path, node);
  if (!n) return {};
  // Takes alternative socket names, so one call can serve both layouts; `socket` below takes a
  // single name and gives a negative index when it is missing.
  auto in = [&](SocketNames names, int32_t type) { return evaluate_input(path, node, names, type); };
  auto socket = [&](const char* name) { return find_socket(n->inputs, {name}, false); };
  auto exists = [&](const char* name) { return socket(name) >= 0; };
  auto set = [&](const char* name, const ShaderValue& v) { SurfaceResult_set(r, name, v); };

  r.model = "principled";
  const ShaderValue base = in({"Base Color"}, 3);
  set("base_color", base);
  set("base_metalness", in({"Metallic"}, 1));
  set("specular_roughness", in({"Roughness"}, 1));
  if (exists("Diffuse Roughness")) set("base_diffuse_roughness", in({"Diffuse Roughness"}, 1));

  const bool older = !exists("Specular IOR Level");
  // The current layout centres its level on 0.5, which doubles to a specular weight of 1 and so
  // leaves the reflectance given by the IOR unscaled.
  if (!older) {
    set("specular_ior", in({"IOR"}, 1));
    set("specular_weight", emit_binary("multiply", in({"Specular IOR Level"}, 1), make_float(2.0f), 1));
    const int32_t tint = socket("Specular Tint");
    // Only a colour tint can go straight into specular_color; a float tint has a different
    // meaning.
    if (tint >= 0 && n->inputs[tint].type == kColorSocket) set("specular_color", in({"Specular Tint"}, 3));
  } else {
    const ShaderValue specular = in({"Specular"}, 1);
    if (specular.is_constant) {
      // Inverts F0 = ((ior - 1) / (ior + 1))^2. Specular 0.5 gives f = 0.04 and root = 0.2, so the
      // IOR is 1.2 / 0.8 = 1.5.
      const float f = std::max(std::min(specular.value[0] * kSpecularToF0, kMaxF0), 0.0f);
      const float root = std::sqrt(f);
      set("specular_ior", make_float((1.0f + root) / std::max(1.0f - root, kMinOneMinusR)));
    } else {
      // The conversion above works on a number only, so a connected input leaves specular_ior
      // unset.
      warn("pre-4.0 Specular input is textured: kept at the default IOR");
    }
    const ShaderValue tint = in({"Specular Tint"}, 1);
    if (tint.is_constant && tint.value[0] > 0.0f) warn("pre-4.0 Specular Tint (float) not mapped");
  }
  set("specular_roughness_anisotropy", in({"Anisotropic"}, 1));
  set("_aniso_rotation", in({"Anisotropic Rotation"}, 1));

  const ShaderValue tw = in({"Transmission Weight", "Transmission"}, 1);
  set("transmission_weight", tw);
  // Zero holds only for a constant, so a textured weight still gets its dependent inputs. The same
  // test guards the subsurface, coat, sheen and thin film blocks.
  if (!Zero(tw)) {
    set("transmission_color", base);
    // This replaces the IOR derived from "Specular" above, so it has to come after that step:
    // refraction follows the node's own IOR socket.
    if (older) set("specular_ior", in({"IOR"}, 1));
  }

  const ShaderValue sw = in({"Subsurface Weight", "Subsurface"}, 1);
  set("subsurface_weight", sw);
  // Without a separate subsurface colour the base colour is used, and without a scale socket the
  // radius is 1, which leaves subsurface_radius_scale to carry the distances.
  if (!Zero(sw)) {
    set("subsurface_color", exists("Subsurface Color") ? in({"Subsurface Color"}, 3) : base);
    set("subsurface_radius_scale", in({"Subsurface Radius"}, 3));
    set("subsurface_radius", exists("Subsurface Scale") ? in({"Subsurface Scale"}, 1) : make_float(1.0f));
    if (exists("Subsurface Anisotropy")) set("subsurface_scatter_anisotropy", in({"Subsurface Anisotropy"}, 1));
  }

  const ShaderValue cw = in({"Coat Weight", "Clearcoat"}, 1);
  set("coat_weight", cw);
  // A missing coat IOR is written as 1.5 here because the OpenPBR default in the table is 1.6.
  if (!Zero(cw)) {
    set("coat_roughness", in({"Coat Roughness", "Clearcoat Roughness"}, 1));
    set("coat_ior", exists("Coat IOR") ? in({"Coat IOR"}, 1) : make_float(1.5f));
    if (exists("Coat Tint")) set("coat_color", in({"Coat Tint"}, 3));
    // Set only when linked: an unlinked normal has no direction worth passing on, and leaving the
    // input out keeps the surface's own normal.
    if (input_linked(path, node, {"Coat Normal", "Clearcoat Normal"}))
      set("geometry_coat_normal", in({"Coat Normal", "Clearcoat Normal"}, 3));
  }

  const ShaderValue shw = in({"Sheen Weight", "Sheen"}, 1);
  set("fuzz_weight", shw);
  if (!Zero(shw)) {
    const int32_t tint = socket("Sheen Tint");
    // As with the specular tint, a float sheen tint is no colour and is left out.
    if (tint >= 0 && n->inputs[tint].type == kColorSocket) set("fuzz_color", in({"Sheen Tint"}, 3));
    if (exists("Sheen Roughness")) set("fuzz_roughness", in({"Sheen Roughness"}, 1));
  }

  // Emission stays outside the input map, so that a mix can blend it as radiance.
  r.emission_color = in({"Emission Color", "Emission"}, 3);
  // A layout without a strength socket emits its colour unscaled.
  r.emission_strength = exists("Emission Strength") ? in({"Emission Strength"}, 1) : make_float(1.0f);
  set("geometry_opacity", in({"Alpha"}, 1));
  if (input_linked(path, node, {"Normal"})) set("geometry_normal", in({"Normal"}, 3));

  if (exists("Thin Film Thickness")) {
    const ShaderValue t = in({"Thin Film Thickness"}, 1);
    // Any thickness that is not a constant zero turns the film fully on. A thickness of 550 is
    // written as 0.55, from nanometres to micrometres.
    if (!Zero(t)) {
      set("thin_film_weight", make_float(1.0f));
      set("thin_film_thickness", emit_binary("multiply", t, make_float(kNanometresToMicrometres), 1));
      set("thin_film_ior", in({"Thin Film IOR"}, 1));
    }
  }
  return r;
}

}  // namespace brim_blend
