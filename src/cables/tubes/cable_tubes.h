// The tube mesh of a cable run: its options and their defaults.
#pragma once

#include <cstdint>

namespace brim {

// Options of the tube-mesh builder, seventeen 4-byte fields in this order.
struct CableTubeOptions {
  float radius_scale;
  int32_t sides_min;
  int32_t sides_max;
  float sides_ratio;
  int32_t divisions_min;
  int32_t divisions_max;
  float divisions_ratio;
  int32_t caps;     // 0 none, 1 flat, other rounded
  int32_t uv_mode;  // 0 square texels around, 1 length units
  float uv_around;
  float uv_length;
  float uv_random;
  int32_t uv_uniform;
  float rib_depth;
  float rib_spacing;
  int32_t face_budget;  // 1 .. 7,999,999 as given; anything else 8,000,000
  int32_t write_colours;
};
static_assert(sizeof(CableTubeOptions) == 68, "seventeen 4-byte fields");

// The defaults an entry given no options uses (face budget 300,000).
void CableWrap_tube_options_init(CableTubeOptions* options);

}  // namespace brim
