// Rings already on the curves, projected into a section so that a new wrap
// passes over them.
#include <cmath>

#include "cables/wrap_profiles/cable_wrap_profiles.h"
#include "runtime/math/array3.h"

namespace brim {
namespace {

// Turns existing rings near a section into plane points that lie outside their strands. Each ring
// is first judged as a whole, along A by its half-width and across A by its radius. Its points are
// then moved away from the ring's centre and expressed in U and V. Sleeve rings give only a strand
// width unless `project_all` is set.
constexpr float kProjectSlabPad = 0.01f;
constexpr float kProjectCentreEps = 1e-9f;
constexpr float kProjectWidthPad = 0.003f;

}  // namespace

uint32_t CableWrapRings_project(const CableWrapRings* rings, const Curves* curves, const float origin[3],
                                const float U[3], const float V[3], const float A[3], float slab, float reach,
                                float offset, float* out, uint32_t capacity, bool project_all, float* running_width) {
  if (rings->count == 0) return 0;
  const float* X = curves->positions.x.data;
  const float* Y = curves->positions.y.data;
  const float* Z = curves->positions.z.data;
  uint32_t written = 0;
  for (uint32_t i = 0; i < rings->count; ++i) {
    const float* ce = rings->centre + 3 * i;
    const float d[3] = {ce[0] - origin[0], ce[1] - origin[1], ce[2] - origin[2]};
    const float t = Array3f_dot(d, A);
    if (std::fabs(t) > 2.0f * rings->half_width[i] + slab + kProjectSlabPad) continue;
    // Taking t * A out of d leaves the distance across the axis, which holds for an A of unit
    // length.
    const float across = std::sqrt((d[0] - t * A[0]) * (d[0] - t * A[0]) + (d[1] - t * A[1]) * (d[1] - t * A[1]) +
                                   (d[2] - t * A[2]) * (d[2] - t * A[2]));
    if (across > reach + rings->radius[i]) continue;
    const bool sleeve = rings->flag[i] == 1;
    const uint64_t first = rings->first[i], last = first + rings->points[i];
    for (uint64_t k = first; k < last; ++k) {
      const float r = k < curves->radius.count ? curves->radius.data[k] : kCableWrapMissingRadius;
      // The width only grows, so the caller must set it beforehand. A strand radius of 0.004
      // raises it to at least 0.011.
      if (sleeve && !project_all) {
        *running_width = std::fmax(*running_width, 2.0f * r + kProjectWidthPad);
        continue;
      }
      // This leaves only the current ring; later sleeve rings are still measured when `out` is
      // full.
      if (written >= capacity) break;
      float q[3] = {X[k], Y[k], Z[k]};
      const float e[3] = {q[0] - ce[0], q[1] - ce[1], q[2] - ce[2]};
      const float el = std::sqrt(Array3f_dot(e, e));
      if (el > kProjectCentreEps) {
        // For a point 0.1 from the centre with r = 0.01 and offset 0.005, grow is 0.15 and the
        // point ends 0.115 away.
        const float grow = (r + offset) / el;
        for (int c = 0; c < 3; ++c) q[c] += e[c] * grow;
      }
      const float o[3] = {q[0] - origin[0], q[1] - origin[1], q[2] - origin[2]};
      out[2 * written] = Array3f_dot(o, U);
      out[2 * written + 1] = Array3f_dot(o, V);
      ++written;
    }
  }
  return written;
}

}  // namespace brim
