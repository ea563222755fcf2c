// Stacking: a new instance set holding a column of objects piled along an
// up axis, the caller's objects taken in turn, each item with a seeded
// yaw, tilt and sideways offset, its height from its object's box (or a
// fixed item height), stopping at a count or a maximum height. Also the
// small vector routines the column is built with.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

// The caller's options (60 bytes; the layout is the exported interface's).
struct StackOptions {
  float origin[3];
  float up[3];          // zero means +Y
  int32_t count;        // <= 0: unlimited with a max height, else 8
  float max_height;     // > 0: no item after the first ends above it
  float gap;            // between consecutive items
  float scale;          // uniform scale of every item
  float yaw_jitter;     // degrees, drawn in [-jitter, jitter)
  float tilt_jitter;    // degrees, clamped to [0, 89], drawn in [0, jitter)
  float offset_jitter;  // sideways offset drawn in [0, jitter)
  float item_height;    // > 0: every item this high, centred on its position
  int32_t seed;         // 0 counts as 1
};
static_assert(sizeof(StackOptions) == 60);

// Most items one column holds, whatever the count.
inline constexpr uint64_t kStackMaxItems = 1000000;

// A unit vector perpendicular to v, leaning on +Y (on +X when v is close
// to +-Y); (1, 0, 0) when v has no usable direction.
Vec3 Vec3_orthonormal_tangent(Vec3 v);
// v turned about the unit axis k by theta radians (Rodrigues).
Vec3 Vec3_rotate_about_axis(Vec3 v, Vec3 k, float theta);
// Euler degrees of the frame whose +Y is up and whose +Z is forward made
// perpendicular to up (any perpendicular when forward is parallel to up).
Vec3 Euler_from_up_forward(Vec3 up, Vec3 forward);

// Builds the column of the pairs' objects into target (replacing what it
// held) and returns 1; 0 with target untouched when nothing could be
// placed or memory ran out.
int Instancing_stack(const ObjectPair* pairs, uint64_t object_count, const StackOptions* options, Instancing* target);

}  // namespace brim
