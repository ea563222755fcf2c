// The options of a material bake: filled by the caller, read only by the
// bake. Start from Mtlx_bake_options_init and set fields by name.
#pragma once

#include <cstdint>

namespace brim {

struct MtlxBakeOptions {
  const char* cache_dir;  // borrowed; null or empty: the default cache folder
  int32_t max_size;       // largest side of a baked map; 0 means 8192
  int32_t default_size;   // side when no input image gives one; 0 means 1024
  int32_t bake;           // 0: plan and report only, no maps written or cache read
  int32_t force;          // nonzero: skip the cache lookup
  int32_t allow_references;  // nonzero: a slot that is one source texture references it
  float view_direction[3];   // what viewdirection returns; all zero reads as (0, 0, -1)
  float unit_scale;          // > 0 and != 1 scales depth, radius and displacement values
  int32_t normal_mode;       // 0 as authored, 1 all +Y (OpenGL), 2 detect per texture
  int32_t consumer_transforms;   // nonzero: the consumer applies texture transforms itself
  int32_t consumer_flips_green;  // nonzero: the consumer converts +Y normal maps itself
};

inline constexpr int32_t kMtlxBakeMaxSize = 8192;
inline constexpr int32_t kMtlxBakeDefaultSize = 1024;

// Writes the defaults: no cache folder, 8192 and 1024 texels, bake on,
// force off, references allowed, view (0, 0, -1), unit scale 1, normal
// mode 0, both consumer flags off. Null is ignored.
void Mtlx_bake_options_init(MtlxBakeOptions* options);

}  // namespace brim
