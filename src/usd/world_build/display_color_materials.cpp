// Materials for meshes that carry only a constant display colour: one per
// colour and opacity quantised to 8 bits, the base colour kept as read.
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "usd/world_build/world_build.h"
#include "usd/world_materials/world_materials.h"

namespace brim {

namespace {

// Goes over the mesh works once and gives each mesh that qualifies a material index, making a new
// material work when its quantised colour and opacity come up for the first time. The map from key
// to index lives for one call, so materials read from the stage are never merged with these. It
// has to run after the mesh pass, which fills in the colours, and before the mesh and material
// records are built from the works.
constexpr int32_t kBaseColorSlot = 1;
constexpr int32_t kGeometryOpacitySlot = 35;
constexpr int32_t kAlphaBlend = 2;
constexpr int32_t kDisplayColorModel = 1;

// Rounds to the nearest of 256 steps: 0.5 gives 128, 1.0 gives 255. The clamp comes before the
// cast because converting a negative or too large double to uint32_t is undefined.
uint32_t quantise(float v) {
  if (std::isnan(v)) return 0;
  return uint32_t(std::fmin(std::fmax(double(v) * 255.0 + 0.5, 0.0), 255.0));
}

}  // namespace

void BrimUsdWorld_display_color_materials(BrimUsdWorldContext* context) {
  BrimUsdWorld* world = context->world;
  std::unordered_map<uint32_t, int32_t> by_key;
  for (BrimUsdMeshWork& mesh : world->mesh_works) {
    const BrimUsdMeshRecord& head = mesh.head;
    const BrimUsdPrimvarView& color = head.display_color;
    // Reading three floats below relies on these checks: at least one element, a non-null array
    // and three or more components.
    if (!mesh.valid || head.material >= 0 || !mesh.subsets.empty() || color.interpolation != kBrimUsdInterpConstant ||
        color.element_count == 0 || !color.values || color.component_count < 3)
      continue;
    const BrimUsdPrimvarView& opacity = head.display_opacity;
    // Missing or varying opacity counts as fully opaque.
    const float o = opacity.interpolation == kBrimUsdInterpConstant && opacity.element_count > 0 && opacity.values
                        ? opacity.values[0]
                        : 1.0f;
    const float rgb[3] = {color.values[0], color.values[1], color.values[2]};
    const uint32_t r = quantise(rgb[0]), g = quantise(rgb[1]), b = quantise(rgb[2]), a = quantise(o);
    // One byte per channel with red lowest: r 255, g 128, b 0, a 255 gives 0xff0080ff.
    const uint32_t key = r | g << 8 | b << 16 | a << 24;
    auto found = by_key.find(key);
    if (found == by_key.end()) {
      BrimUsdMaterialWork work;
      BrimUsdMaterialWork_init(&work);
      char name[64];
      std::snprintf(name, sizeof name, "displayColor_%02x%02x%02x", r, g, b);
      // No prim stands behind this material.
      work.prim = -1;
      work.name = name;
      work.kind = kBrimUsdMaterialFallback;
      work.variant_keys = {0};
      work.variants.assign(1, ObjectsIOAssetMaterial{});
      ObjectsIOAssetMaterial& entry = work.variants[0];
      BrimUsdWorld_fallback_entry(&entry, work.name);
      // The exact colour of the first mesh with this key is kept, and later meshes with the same
      // key share it. It goes into both the entry and its parameters, which must agree.
      entry.base_color_factor[0] = rgb[0];
      entry.base_color_factor[1] = rgb[1];
      entry.base_color_factor[2] = rgb[2];
      MaterialParams_set(&entry.params, kBaseColorSlot, rgb[0], rgb[1], rgb[2]);
      // A NaN opacity fails this test and stays opaque.
      if (o < 1.0f) {
        entry.alpha_blend = 1;
        entry.opacity = o;
        MaterialParams_set(&entry.params, kGeometryOpacitySlot, o, 0.0f, 0.0f);
        entry.params.alpha_mode = kAlphaBlend;
      }
      entry.params.shading_model = kDisplayColorModel;
      // The size before the push_back is the index the new work will get.
      found = by_key.emplace(key, int32_t(world->material_works.size())).first;
      world->material_works.push_back(std::move(work));
    }
    // Changes the same record that head refers to; build_meshes copies it into the world later.
    mesh.head.material = found->second;
  }
}

}  // namespace brim
