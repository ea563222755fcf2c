// The defaults of the caller's scatter options.
#include <cstring>

#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

void ScatterOptions_init(ScatterOptions* o) {
  if (!o) return;
  // Must run before the assignments. Whatever is not set below stays zero: null pointers, empty
  // lists, weight mode none.
  std::memset(o, 0, sizeof(*o));
  o->density = 0.25f;
  o->attempts = 10;
  o->seed = 1337;
  o->scale = 1.0f;
  o->align = 1.0f;
  o->up[1] = 1.0f;
  o->min_radius = 0.1f;
  o->max_radius = 1.0f;
  o->sampler_setting = 0.5f;
  o->radius_levels = 4;
  o->level_spacing = 0.05f;
  o->weight_strength = 1.0f;
  o->weight_contrast = 1.0f;
  // Negative because 0 is already a valid spread; this way the radius range and level fields
  // apply.
  o->variation = -1.0f;
  o->uv_subdivisions = 1;
}

}  // namespace brim
