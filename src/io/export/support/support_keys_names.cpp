// Rotation keys densified for linear rotation tracks, file-safe unique
// names, and the small scene and material questions writers ask.
#include <algorithm>
#include <cmath>

#include "io/export/support/support.h"
#include "io/motion/motion.h"

namespace brim {

namespace {
constexpr float kDegreesToRadians = 0.017453292f;
// Caps the subdivision of a gap at 256 steps, so at most 255 keys are inserted between two source
// keys.
constexpr uint32_t kMaxInsertedSteps = 256;
// Sits just above 0.1, so a width of 0.1 still passes the <= test after float rounding.
constexpr float kPointLikeDiskWidth = 0.1001f;
}  // namespace

// The outputs first become a plain copy of the track. They are rebuilt only for a four-component
// track of kind 1 and interpolation 1 with at least two keys. Source keys survive unchanged, and
// new ones go in where neighbours lie further apart than the allowed angle.
void ObjectsIO_densify_rotation_keys(const AnimTrack* track, float max_angle_degrees, std::vector<float>* out_times,
                                     std::vector<float>* out_values) {
  const uint32_t n_keys = track->key_count;
  const uint32_t comps = track->components;
  // Interpolation 2 stores three values per component, so a four-component key takes 12 floats
  // there and 4 otherwise.
  const uint64_t per_key = static_cast<uint64_t>(comps) * (track->interpolation == 2 ? 3u : 1u);
  out_times->assign(track->times, track->times + n_keys);
  out_values->assign(track->values, track->values + per_key * n_keys);
  if (track->kind != 1 || track->interpolation != 1 || n_keys < 2 || comps != 4) return;
  // The dot product of two unit quaternions is the cosine of half the angle between the rotations,
  // hence the 0.5.
  const float c = std::cos(max_angle_degrees * kDegreesToRadians * 0.5f);
  out_times->clear();
  out_values->clear();
  for (uint32_t i = 0; i < n_keys; ++i) {
    const float* q = track->values + 4 * i;
    if (i > 0) {
      const float* p = track->values + 4 * (i - 1);
      // q and -q are the same rotation, so the sign of the dot product is dropped and such a pair
      // counts as zero apart.
      const float d = std::fabs(p[0] * q[0] + p[1] * q[1] + p[2] * q[2] + p[3] * q[3]);
      if (d < c) {
        const float a = std::acos(std::min(d, 1.0f));
        // Keys 95 degrees apart with a limit of 10 give 9.5, rounded up to n = 10 steps, which
        // means nine new keys.
        uint32_t n = static_cast<uint32_t>(std::ceil(2.0f * a / kDegreesToRadians / max_angle_degrees));
        n = std::min(n, kMaxInsertedSteps);
        const float t0 = track->times[i - 1], t1 = track->times[i];
        // Starts at 1 and stops before n because both ends are source keys, which the outer loop
        // appends itself. Looping over 0 or n would duplicate their times.
        for (uint32_t j = 1; j < n; ++j) {
          const float f = static_cast<float>(j) / static_cast<float>(n);
          float r[4];
          Quat_slerp(p, q, f, r);
          out_times->push_back(t0 + f * (t1 - t0));
          out_values->insert(out_values->end(), r, r + 4);
        }
      }
    }
    out_times->push_back(track->times[i]);
    out_values->insert(out_values->end(), q, q + 4);
  }
}

// Replaces bytes one for one, so the length stays the same. An empty name gives the fallback as
// passed, or "item" when that is null.
std::string ObjectsIO_sanitize_name(const std::string& name, const char* fallback) {
  if (name.empty()) return fallback ? std::string(fallback) : std::string("item");
  std::string out = name;
  for (char& ch : out) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, fall below 0x20
    // and turn UTF-8 letters into underscores.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == ' ' || c == '"' || c == '#' || c == '\\') ch = '_';
  }
  return out;
}

// Results keep the input order. Each candidate is compared with the names already handed out,
// suffixed ones included, so {"a b", "a_b", "a_b_1"} becomes {"a_b", "a_b_1", "a_b_1_1"}.
std::vector<std::string> ObjectsIO_unique_names(const std::vector<std::string>& names, const char* fallback) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    const std::string s = ObjectsIO_sanitize_name(name, fallback);
    std::string candidate = s;
    for (uint64_t counter = 1; std::find(out.begin(), out.end(), candidate) != out.end(); ++counter) {
      candidate = s + "_" + std::to_string(counter);
    }
    out.push_back(std::move(candidate));
  }
  return out;
}

bool ObjectsIO_texture_transform_is_identity(const MaterialSlot* b) {
  if (!b) return true;
  float su = b->texture_scale[0], sv = b->texture_scale[1];
  // A scale of zero on both axes counts as unset and reads as 1. A zero on one axis alone is kept
  // and makes the transform non-identity.
  if (su == 0.0f && sv == 0.0f) su = sv = 1.0f;
  return su == 1.0f && sv == 1.0f && b->texture_offset[0] == 0.0f && b->texture_offset[1] == 0.0f &&
         b->texture_rotation == 0.0f;
}

bool ObjectsIO_light_is_point_like(const ObjectsIOSceneLight* light) {
  return light->kind == 2 && light->two_sided != 0 && light->width <= kPointLikeDiskWidth;
}

uint64_t ObjectsIO_mesh_face_count(const ObjectsIOSceneMesh* mesh) {
  // The offsets hold one entry more than there are faces: {0, 4, 8} describes two.
  return mesh->face_offsets.empty() ? 0 : mesh->face_offsets.size() - 1;
}

uint64_t ObjectsIO_curve_count(const ObjectsIOSceneCurves* curves) {
  return curves->offsets.empty() ? 0 : curves->offsets.size() - 1;
}

float ObjectsIO_material_component(const MaterialParams* params, uint32_t slot, uint32_t i) {
  // Checked before the cast to int32_t and the array read, so an out-of-range slot or component
  // yields 0.
  if (slot >= static_cast<uint32_t>(kMaterialSlotCount) || i > 2) return 0.0f;
  float v[3];
  MaterialParams_get(params, static_cast<int32_t>(slot), v);
  return v[i];
}

std::vector<uint8_t> ObjectsIO_materials_used(const ObjectsIOScene* scene) {
  std::vector<uint8_t> used(scene->materials.size(), 0);
  for (const ObjectsIOSceneNode& node : scene->nodes) {
    // Nodes without a material, or with an index past the list, mark nothing.
    if (node.material >= 0 && static_cast<size_t>(node.material) < used.size()) used[node.material] = 1;
  }
  return used;
}

// Returns a string literal naming the first bad channel, or null when the selected ones are
// finite. Meshes that no node places are ignored, while curves are checked regardless.
const char* ObjectsIO_scene_nonfinite_channel(const ObjectsIOScene* scene, uint32_t channels) {
  auto finite = [](const std::vector<float>& values) {
    for (const float v : values) {
      if (!std::isfinite(v)) return false;
    }
    return true;
  };
  auto all_finite = [&](const std::vector<std::vector<float>>& lists) {
    return std::all_of(lists.begin(), lists.end(), finite);
  };
  std::vector<uint8_t> placed(scene->meshes.size(), 0);
  for (const ObjectsIOSceneNode& node : scene->nodes) {
    if (node.mesh < placed.size()) placed[node.mesh] = 1;
  }
  // Points first, so a mesh broken in several ways is named by its points.
  if (channels & kObjectsIONonfinitePoints) {
    for (size_t m = 0; m < scene->meshes.size(); ++m) {
      const ObjectsIOSceneMesh& mesh = scene->meshes[m];
      if (placed[m] && !(finite(mesh.position_x) && finite(mesh.position_y) && finite(mesh.position_z))) {
        return "point coordinate";
      }
    }
    if (!(finite(scene->curves.x) && finite(scene->curves.y) && finite(scene->curves.z))) return "point coordinate";
  }
  // Goes mesh by mesh, so a bad colour in mesh 0 is reported before a bad normal in mesh 1.
  for (size_t m = 0; m < scene->meshes.size(); ++m) {
    const ObjectsIOSceneMesh& mesh = scene->meshes[m];
    if (!placed[m]) continue;
    if ((channels & kObjectsIONonfiniteNormals) &&
        !(finite(mesh.normal_x) && finite(mesh.normal_y) && finite(mesh.normal_z))) {
      return "normal";
    }
    if ((channels & kObjectsIONonfiniteUvs) && !(finite(mesh.uv_u) && finite(mesh.uv_v))) return "texture coordinate";
    if ((channels & kObjectsIONonfiniteUvSets) && !all_finite(mesh.uv_sets)) return "texture coordinate";
    if ((channels & kObjectsIONonfiniteColours) &&
        !(finite(mesh.color_r) && finite(mesh.color_g) && finite(mesh.color_b))) {
      return "colour";
    }
    if ((channels & kObjectsIONonfiniteSkinWeights) && !finite(mesh.weights)) return "skin weight";
    if ((channels & kObjectsIONonfiniteMorphs) &&
        !(all_finite(mesh.morph_positions) && all_finite(mesh.morph_normals))) {
      return "morph target";
    }
  }
  if ((channels & kObjectsIONonfiniteCurveWidths) && !finite(scene->curves.widths)) return "curve width";
  return nullptr;
}

}  // namespace brim
