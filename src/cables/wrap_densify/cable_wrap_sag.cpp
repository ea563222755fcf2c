// Sagging the pinned runs of host cables that carry wraps.
#include "cables/mesh_queries/cable_mesh_queries.h"
#include "cables/wrap_densify/cable_wrap_densify.h"

namespace brim {

namespace {

constexpr float kPinned = 0.5f;
// Shorter runs are left alone, which also keeps the division by the run's arc length away from
// zero.
constexpr float kShortestRun = 0.000001f;

}  // namespace

// Walks from one pinned point to the next and treats the points between as one run. Pinned ends
// are never written, so the chord stays fixed while the run moves. The arc lengths are read but
// not updated.
void CableWrap_sag_curve(CableWrapCurves* v, uint64_t curve, float u0, float u1, float sag, const CableScene* scene) {
  Curves* c = v->curves;
  const float* pin = v->attrs.pin;
  const float* arc = v->arc_length;
  float* X = c->positions.x.data;
  float* Y = c->positions.y.data;
  float* Z = c->positions.z.data;
  const float up[3] = {scene ? scene->up[0] : 0.0f, scene ? scene->up[1] : 1.0f, scene ? scene->up[2] : 0.0f};
  const uint64_t first = uint64_t(c->offsets.data[curve]), end = uint64_t(c->offsets.data[curve + 1]);
  uint64_t i = first;
  while (i < end && !(pin[i] >= kPinned)) ++i;
  while (i < end) {
    uint64_t b = i + 1;
    while (b < end && !(pin[b] >= kPinned)) ++b;
    // Points before the first pin or after the last have no chord and stay put.
    if (b >= end) break;
    const bool overlaps = arc[i] <= u1 && arc[b] >= u0;
    if (b > i + 1 && overlaps && arc[b] - arc[i] > kShortestRun) {
      for (uint64_t k = i + 1; k < b; ++k) {
        // The place on the chord goes by arc length, so uneven point spacing does not skew the
        // depth.
        const float t = (arc[k] - arc[i]) / (arc[b] - arc[i]);
        const float chord[3] = {X[i] + t * (X[b] - X[i]), Y[i] + t * (Y[b] - Y[i]), Z[i] + t * (Z[b] - Z[i])};
        const float h = (chord[0] - X[k]) * up[0] + (chord[1] - Y[k]) * up[1] + (chord[2] - Z[k]) * up[2];
        if (h > 0.0f) {
          // Depth 0.2 with sag 1.5 gives m = -0.1, so the point ends 0.3 below the chord.
          const float m = -(sag - 1.0f) * h;
          X[k] += m * up[0], Y[k] += m * up[1], Z[k] += m * up[2];
        }
        if (scene && scene->ground_on) {
          const float r = k < c->radius.count ? c->radius.data[k] : kCableWrapMissingRadius;
          // Compares the lowest point of the cable's surface, not its centre line, with the
          // ground.
          const float lift = r + scene->ground_height - (X[k] * up[0] + Y[k] * up[1] + Z[k] * up[2]);
          if (lift > 0.0f) X[k] += lift * up[0], Y[k] += lift * up[1], Z[k] += lift * up[2];
        }
      }
      // Runs after the whole span has sagged and passes interior points only.
      if (scene && scene->mesh)
        CableBuilder_push_out_all(scene, v->largest_radius[curve], X + i + 1, Y + i + 1, Z + i + 1, b - i - 1);
    }
    // The closing pin also opens the next run.
    i = b;
  }
}

}  // namespace brim
