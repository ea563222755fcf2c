// Helpers shared by the point queries and the zone and batch passes.
#pragma once

#include <cmath>

#include "cables/colliders/cable_colliders.h"

namespace brim::collider_detail {

inline const CableCollider* list(const CableScene* scene) {
  return scene && scene->collider_count ? scene->colliders : nullptr;
}

inline float margin(const CableCollider& c) {
  const float m = std::isfinite(c.margin) ? c.margin : 0.0f;
  return m < 0.0f ? 0.0f : (m > 1e6f ? 1e6f : m);
}

inline float strength(const CableCollider& c) {
  const float s = std::isfinite(c.strength) ? c.strength : 1.0f;
  return s < 0.0f ? 0.0f : (s > 10.0f ? 10.0f : s);
}

// min - s <= p <= max + s on every axis; NaN fails.
inline bool in_box(const CableCollider& c, const float p[3], float s) {
  for (int k = 0; k < 3; ++k)
    if (!(p[k] >= c.box[k] - s && p[k] <= c.box[k + 3] + s)) return false;
  return true;
}

inline void zero(float* out) { out[0] = out[1] = out[2] = 0.0f; }

}  // namespace brim::collider_detail
