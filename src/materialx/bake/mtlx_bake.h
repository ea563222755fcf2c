// Turns a resolved MaterialX material into one flat material record per UDIM
// tile. Each slot ends up as a constant, a reference to an existing texture
// of the material, or a PNG map evaluated on the CPU and kept in a cache
// folder named by a hash of everything the map depends on. Calls for different materials may run at
// once; two calls for the same cache key are serialised so the second one
// reads what the first one wrote.
#pragma once

#include <cstdint>

#include "geometry/material/material_params.h"
#include "materialx/bake_options/bake_options.h"
#include "materialx/resolve/resolve.h"

namespace brim {

// The slot kind a bake delivers; values are stable (they land in records).
enum BakeSlotKind : uint8_t {
  SLOT_NONE = 0,
  SLOT_CONSTANT = 1,
  SLOT_TEXTURE = 2,
  SLOT_BAKED = 3,
};

// The record of one tile. `material`'s strings and block are engine-heap
// allocations owned by the result unless a caller takes them.
struct MtlxBakeTile {
  int32_t tile_id;  // 0 for a bake without UDIM tiles
  ObjectsIOAssetMaterial material;
  uint8_t slot_kinds[kMaterialSlotCount];  // what each parameter slot received; 0 for nothing
};

// Mtlx_bake_material fills it and Mtlx_bake_result_free releases it; all of
// its strings and arrays live on the engine heap.
struct MtlxBakeResult {
  char* name;  // null when the material has no name
  MtlxBakeTile* tiles;  // ascending tile ids
  uint64_t tile_count;
  int32_t udim;  // 1 when baked per UDIM tile
  char* model;   // shading model found by the translation; null when none
  char* report;  // the whole text report; null when empty
  int32_t unsupported_count;
  double plan_ms;    // translation and planning
  double bake_ms;    // cache lookup and bake; 0 when none ran
  double decode_ms;  // all image decodes, summed over parallel decodes
  double encode_ms;  // the encode phases of all tiles
  uint64_t texel_count;  // texels evaluated by the map passes
  int32_t map_count;     // bake images times tiles
  int32_t reference_count;  // slots that reference a source texture
  int32_t cache_hit;        // 1 when the maps came from the cache
  int32_t program_steps;    // steps of the compiled map program
};

// Bakes the material. options may be null (the defaults). 1 on success; 0
// with the message in error, cut to fit and NUL-terminated (left alone for
// a null buffer or a zero size): "null argument", "cannot create
// cache dir <folder>" or "failed to write baked textures into <folder>".
// result is zeroed first, so freeing it after a failure is safe.
int32_t Mtlx_bake_material(const MtlxMaterial* material, const MtlxBakeOptions* options, MtlxBakeResult* result,
                           char* error, uint64_t error_size);

// Frees every text, block and tile of the result and zeroes it; null and a
// zeroed result are ignored.
void Mtlx_bake_result_free(MtlxBakeResult* result);

}  // namespace brim
