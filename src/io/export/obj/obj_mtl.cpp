// The MTL writer and its map option texts.
#include <cmath>
#include <cstring>

#include "geometry/io_error/io_error.h"
#include "io/export/obj/obj.h"
#include "io/export/output/output.h"
#include "io/export/support/support.h"

namespace brim {

namespace {

// The slot of params when its texture bit is on and its path equals `path`.
const MaterialSlot* Bound_slot(const MaterialParams* params, uint32_t slot, const std::string& path) {
  // The range test comes before the shift below, since shifting a 64-bit one by 64 or more is
  // undefined.
  if (!params || slot >= static_cast<uint32_t>(kMaterialSlotCount)) return nullptr;
  if (!(params->texture_mask & (uint64_t{1} << slot))) return nullptr;
  const MaterialSlot* s = &params->slots[slot];
  // The slot's transform, channel and range describe its own file only, so a scene texture with
  // another path gets none of them.
  if (!s->texture_path || path != s->texture_path) return nullptr;
  return s;
}

// A bound slot whose value range is not plain: offset not 0 (NaN counts),
// scale neither 0 nor 1 (NaN counts).
bool Remaps(const MaterialParams* params, uint32_t slot, const std::string& path) {
  const MaterialSlot* s = path.empty() ? nullptr : Bound_slot(params, slot, path);
  if (!s) return false;
  // A strength of 0 counts as unset and means a gain of 1, the same reading as in
  // ObjectsIO_mtl_scalar_map_options.
  return !(s->texture_bias == 0.0f) || !(s->texture_strength == 0.0f || s->texture_strength == 1.0f);
}

// Component i of the slot's value; i must be 0 to 2, as v holds three floats.
float Value(const MaterialParams* params, uint32_t slot, uint32_t i = 0) {
  float v[3];
  MaterialParams_get(params, static_cast<int32_t>(slot), v);
  return v[i];
}

bool Is_set(const MaterialParams* params, uint32_t slot) {
  return MaterialParams_is_set(params, static_cast<int32_t>(slot)) != 0;
}

std::string F(float x) { return ObjectsIO_format_float_string(x); }

std::string Triple(float a, float b, float c) { return F(a) + " " + F(b) + " " + F(c); }

}  // namespace

std::string ObjectsIO_format_float_string(float x) {
  char buffer[kObjectsIOFloatTextBytes];
  // The returned length bounds the string, so the buffer needs no terminating zero.
  return std::string(buffer, ObjectsIO_format_float(buffer, x));
}

std::string ObjectsIO_mtl_texture_options(const MaterialParams* params, uint32_t slot, const std::string& path) {
  const MaterialSlot* s = Bound_slot(params, slot, path);
  if (!s || ObjectsIO_texture_transform_is_identity(s) || s->texture_rotation != 0.0f) return std::string();
  float su = s->texture_scale[0], sv = s->texture_scale[1];
  // Both scales 0 stand for an unset scale and become 1; a single 0 is kept as given.
  if (su == 0.0f && sv == 0.0f) su = sv = 1.0f;
  const float ou = s->texture_offset[0], ov = s->texture_offset[1];
  // The v axis is flipped: 1 - (sv * (1 - v) + ov) equals sv * v + (1 - ov - sv), which gives the
  // second offset. With offset (0.25, 0.5) and scale (0.5, 0.25) it is 1 - 0.5 - 0.25 = 0.25. The
  // trailing space lets further options or the file name follow directly.
  return "-o " + F(ou) + " " + F(1.0f - ov - sv) + " 0 -s " + F(su) + " " + F(sv) + " 1 ";
}

std::string ObjectsIO_mtl_scalar_map_options(const MaterialParams* params, uint32_t slot, const std::string& path) {
  std::string out = ObjectsIO_mtl_texture_options(params, slot, path);
  const MaterialSlot* s = Bound_slot(params, slot, path);
  if (!s) return out;
  if (s->channel == 1) out += "-imfchan g ";
  if (s->channel == 2) out += "-imfchan b ";
  const float gain = s->texture_strength == 0.0f ? 1.0f : s->texture_strength;
  const float base = s->texture_bias;
  // The pair reads as base + gain * sample: bias 0.1 with strength 0.8 maps samples 0..1 to
  // 0.1..0.9. A NaN differs from every number, so it is written too, in step with Remaps.
  if (base != 0.0f || gain != 1.0f) out += "-mm " + F(base) + " " + F(gain) + " ";
  return out;
}

int ObjectsIO_write_mtl(const ObjectsIOScene* scene, const char* mtl_path, const std::vector<std::string>& names,
                        const std::vector<uint8_t>& used, ObjectsIOFileSet* set) {
  const std::string directory = ObjectsIO_path_directory(mtl_path);
  std::string t = "# BrimFoundation ObjectsIO\n";
  for (size_t i = 0; i < scene->materials.size(); ++i) {
    // Materials past the end of `used` count as unused. Skipping keeps the index, so names[i]
    // still matches the name the OBJ puts after usemtl.
    if (i >= used.size() || !used[i]) continue;
    const ObjectsIOSceneMaterial& m = scene->materials[i];
    const MaterialParams* p = m.params;
    t += "\nnewmtl " + names[i] + "\n";
    t += "Kd " + Triple(m.base_color[0], m.base_color[1], m.base_color[2]) + "\n";
    t += "Ks 0.5 0.5 0.5\n";
    t += "Ke " + Triple(m.emissive_color[0] * m.emissive_strength, m.emissive_color[1] * m.emissive_strength,
                        m.emissive_color[2] * m.emissive_strength) + "\n";
    float r = m.roughness;
    if (r < 0.0f) r = 0.0f;
    if (r > 1.0f) r = 1.0f;
    // Roughness becomes a specular exponent from 100 (r = 0) down to 0 (r = 1); r = 0.5 gives (0.5
    // * 10)^2 = 25.
    const float shine = (1.0f - r) * 10.0f;
    t += "Ns " + F(shine * shine) + "\n";
    // When the map line carries a -mm range, the number written here is the slot's own value
    // instead of the scene's roughness; the metalness line below follows the same rule.
    t += "Pr " + F(Remaps(p, 6, m.roughness_texture) ? Value(p, 6) : r) + "\n";
    t += "Pm " + F(Remaps(p, 2, m.metalness_texture) ? Value(p, 2) : m.metallic) + "\n";
    // An opacity outside 0..1, or NaN, is written as fully opaque.
    t += "d " + F(m.opacity >= 0.0f && m.opacity <= 1.0f ? m.opacity : 1.0f) + "\n";
    t += "illum 2\n";
    if (p) {
      if (Is_set(p, 8)) t += "Ni " + F(Value(p, 8)) + "\n";
      if (Is_set(p, 9) && Value(p, 9) > 0.0f) {
        const float w = Value(p, 9);
        const float c[3] = {Value(p, 10, 0), Value(p, 10, 1), Value(p, 10, 2)};
        bool same = true;
        // A colour within 1e-5 of the base colour in all three channels is left out and the weight
        // alone is written. With w = 0.5 that is 0.5 three times; a differing colour is multiplied
        // by w instead.
        for (int k = 0; k < 3; ++k) same = same && std::fabs(c[k] - m.base_color[k]) < 1e-5f;
        t += "Tf " + (same ? Triple(w, w, w) : Triple(c[0] * w, c[1] * w, c[2] * w)) + "\n";
      }
      if (Is_set(p, 27) && Value(p, 27) > 0.0f) {
        const float w = Value(p, 27);
        const float c[3] = {Value(p, 28, 0), Value(p, 28, 1), Value(p, 28, 2)};
        // A grey sheen collapses to a single number; the three products are written only when the
        // channels differ.
        const bool equal = c[0] == c[1] && c[1] == c[2];
        t += "Ps " + (equal ? F(c[0] * w) : Triple(c[0] * w, c[1] * w, c[2] * w)) + "\n";
      }
      if (Is_set(p, 21) && Value(p, 21) > 0.0f) {
        t += "Pc " + F(Value(p, 21)) + "\n";
        t += "Pcr " + F(Value(p, 23)) + "\n";
      }
      if (Is_set(p, 7) && Value(p, 7) > 0.0f) {
        t += "aniso " + F(Value(p, 7)) + "\n";
        t += "anisor " + F(Value(p, 39)) + "\n";
      }
    }
    // Appends to t, so lines come out in call order. Options go before the file name, which ends
    // an MTL map statement. An empty path writes nothing and drops whatever options were built for
    // it, such as a -bm for a missing normal map.
    auto map = [&](const char* keyword, const std::string& path, const std::string& options) {
      if (path.empty()) return;
      t += std::string(keyword) + " " + options + ObjectsIO_relative_texture_path(directory, path) + "\n";
    };
    map("map_Kd", m.base_color_texture, ObjectsIO_mtl_texture_options(p, 1, m.base_color_texture));
    std::string bump = ObjectsIO_mtl_texture_options(p, 37, m.normal_texture);
    if (std::fabs(m.normal_scale - 1.0f) > 1e-6f) bump += "-bm " + F(m.normal_scale) + " ";
    map("map_Bump", m.normal_texture, bump);
    map("map_Pr", m.roughness_texture, ObjectsIO_mtl_scalar_map_options(p, 6, m.roughness_texture));
    map("map_Pm", m.metalness_texture, ObjectsIO_mtl_scalar_map_options(p, 2, m.metalness_texture));
    map("map_Ke", m.emissive_texture, ObjectsIO_mtl_texture_options(p, 31, m.emissive_texture));
    map("map_d", m.opacity_texture, ObjectsIO_mtl_texture_options(p, 35, m.opacity_texture));
    // The displacement path is read straight from the slot, so the checks that Bound_slot makes
    // for the other maps are repeated here, along with one for an empty path.
    if (p && (p->texture_mask & (uint64_t{1} << 40)) && p->slots[40].texture_path && p->slots[40].texture_path[0]) {
      const float g = Value(p, 40, 0), mid = Value(p, 40, 1);
      // Base -mid * g and gain g give g * (sample - mid), so a sample equal to mid displaces
      // nothing: g = 0.2 and mid = 0.5 write -0.1 and 0.2.
      t += "disp -mm " + F(-mid * g) + " " + F(g) + " " +
           ObjectsIO_relative_texture_path(directory, p->slots[40].texture_path) + "\n";
    }
  }
  ObjectsIOOutput output;
  ObjectsIOOutput_init(&output);
  ObjectsIOOutput_add_text(&output, std::move(t));
  // This only adds the library to the set; the caller must publish the set for it to take its
  // final place.
  const int ok = ObjectsIOFileSet_write(set, &output, mtl_path);
  ObjectsIOOutput_free(&output);
  if (!ok) ObjectsIO_set_error("ObjectsIO_write_obj: cannot write %s", mtl_path);
  return ok;
}

}  // namespace brim
