// Material entries of a USD import: copies of the world's engine material
// records with flipped-V texture offsets, and the bake jobs left pending.
#include <cmath>
#include <cstring>

#include "io/usd_import/usd_import.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// Flattens the materials of a USD world into one list of entries, one per variant, and gathers the
// bakes still to run. Each entry is a copy with its own texts, whose texture offsets are then
// adjusted for flipped V. The index filled alongside maps a world material to its run of entries,
// and each bake names the same run, so entries must keep their order once added.
constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.0f;
}

// The byte copy leaves dst sharing src's text pointers until the lines below replace each with a
// duplicate. Old contents of dst are overwritten unreleased, so it must own nothing on entry. The
// result reports the parameter copy alone, not a failed text copy.
int ObjectsIO_material_copy(ObjectsIOAssetMaterial* dst, const ObjectsIOAssetMaterial* src, const char* name) {
  if (!dst || !src) return 0;
  // The scalar fields and flag words come along bit for bit.
  std::memcpy(static_cast<void*>(dst), src, sizeof *dst);
  dst->name = ObjectsIO_cstring_dup(name ? name : src->name);
  dst->base_color_texture = ObjectsIO_cstring_dup(src->base_color_texture);
  dst->normal_texture = ObjectsIO_cstring_dup(src->normal_texture);
  dst->roughness_texture = ObjectsIO_cstring_dup(src->roughness_texture);
  dst->metalness_texture = ObjectsIO_cstring_dup(src->metalness_texture);
  dst->opacity_texture = ObjectsIO_cstring_dup(src->opacity_texture);
  dst->emission_texture = ObjectsIO_cstring_dup(src->emission_texture);
  return MaterialParams_copy(&dst->params, &src->params);
}

void ObjectsIO_material_fix_texture_offsets(ObjectsIOAssetMaterial* entry) {
  if (!entry) return;
  MaterialParams& p = entry->params;
  for (int32_t i = 0; i < kMaterialSlotCount; ++i) {
    MaterialSlot& slot = p.slots[i];
    if (!(p.texture_mask & (uint64_t{1} << i)) || !slot.texture_path) continue;
    float s = slot.texture_scale[1];
    // A scale of (0, 0) counts as unset and is read as 1; a zero in V alone is kept.
    if (slot.texture_scale[0] == 0.0f && slot.texture_scale[1] == 0.0f) s = 1.0f;
    const float theta = slot.texture_rotation * kDegreesToRadians;
    slot.texture_offset[0] = slot.texture_offset[0] - std::sin(theta) * s;
    // Flipping V moves the origin by one scaled, rotated unit of V. At rotation 0, V scale 2 and
    // offset 0.1 this gives 1 - 0.1 - 2 = -1.1. The offset is rewritten in place, so run this once
    // per entry.
    slot.texture_offset[1] = 1.0f - slot.texture_offset[1] - std::cos(theta) * s;
  }
}

void ObjectsIO_material_entries_clear(std::vector<ObjectsIOAssetMaterial>* entries) {
  if (!entries) return;
  // Entries hold their texts through plain pointers, so each is cleared before the vector drops
  // it.
  for (ObjectsIOAssetMaterial& e : *entries) ObjectsIOAssetMaterial_clear(&e);
  entries->clear();
}

void ObjectsIO_usd_material_entries(BrimUsdWorld* world, std::vector<ObjectsIOAssetMaterial>* entries,
                                    std::vector<ObjectsIOAssetBake>* bakes, UsdMaterialIndex* index) {
  const uint64_t count = world ? BrimUsdWorld_material_count(world) : 0;
  const BrimUsdWorldMaterial* materials = world ? BrimUsdWorld_materials(world) : nullptr;
  index->materials = materials;
  index->material_count = count;
  index->first_entry.assign(count, 0);
  index->variant_count.assign(count, 1);
  for (uint64_t l = 0; l < count; ++l) {
    const BrimUsdWorldMaterial& record = materials[l];
    // Variant counts 3, 0 and 2 on an empty list give first entries 0, 3 and 4 and run lengths 3,
    // 1 and 2: a material without variants still takes one entry.
    index->first_entry[l] = entries->size();
    const uint32_t variants = record.variant_count ? record.variant_count : 1;
    index->variant_count[l] = variants;
    for (uint32_t m = 0; m < variants; ++m) {
      ObjectsIOAssetMaterial entry{};
      if (record.variant_count && record.variants) {
        // A failed parameter copy leaves zeroed parameters, which is a
        // usable default material.
        (void)ObjectsIO_material_copy(&entry, &record.variants[m], nullptr);
        // Works on the copy, so the world's own record keeps its unflipped offsets.
        ObjectsIO_material_fix_texture_offsets(&entry);
      } else {
        entry.name = ObjectsIO_cstring_dup(record.name);
      }
      // An unnamed variant takes the material's name, or "material" when that is null too.
      if (!entry.name) entry.name = ObjectsIO_cstring_dup(record.name ? record.name : "material");
      entries->push_back(entry);
    }
    if (record.bake_pending) {
      BrimUsdBakeJob* job = BrimUsdWorld_take_bake_job(world, l);
      if (!job) continue;
      auto* holder = static_cast<ObjectsIOBakeHolder*>(Heap_alloc(sizeof(ObjectsIOBakeHolder)));
      if (!holder) {
        // The job was taken from the world and has no holder to own it, so it is freed here; the
        // entries stay, without a bake.
        BrimUsdBakeJob_free(job);
        continue;
      }
      holder->job = job;
      holder->variant_count = variants;
      // The range counts entries, not world materials, and ownership of the holder passes to the
      // bake list.
      bakes->push_back(ObjectsIOAssetBake{holder, index->first_entry[l], variants});
    }
  }
}

}  // namespace brim
