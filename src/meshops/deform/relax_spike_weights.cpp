// Per-point weights that pick out pointed vertices: how far a point sticks
// out of its ring along its normal, compared with how far its neighbours
// do, scaled to the strongest tip and spread partly onto the ring.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/normals/normals.h"
#include "meshops/deform/deform.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Scores how spiky each point is, from 0 to 1, in passes that each need the one before complete.
// The first measures how far a point juts out of its ring, the second compares that with its
// neighbours, and a serial scan finds the strongest. The last pass scales by that maximum and
// spreads part of the score to the ring. Within a pass each point writes only its own slot, so
// chunks can run in parallel.
template <class Body>
void PointLoop(uint64_t n, Body&& body) {
  Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192, std::forward<Body>(body));
}

}  // namespace

// Unusable input or a failed allocation yields an empty array, which the relax code takes as no
// weights. The caller frees the result.
FloatArray MeshOps_relax_spike_weights(const Geometry* g, const VertexRings* rings, float threshold) {
  FloatArray out{};
  if (!g || !rings || !rings->offsets || !rings->list || !(threshold > 0.0f)) return out;
  const uint64_t n = rings->point_count;
  if (n == 0 || n != Geometry_point_count(g)) return out;
  VectorArray computed;
  VectorArray_init(&computed);
  const VectorArray* normals = &g->normals;
  // Normals that are not one per point cannot be indexed by point, so a temporary set is computed
  // and freed at the end.
  if (!(g->has_normals && VectorArray_length(&g->normals) == n)) {
    computed = MeshOps_vertex_normals(g);
    normals = &computed;
  }
  FloatArray tip{}, peak{};
  if (VectorArray_length(normals) != n || !FloatArray_fill(&tip, n, 0.0f) || !FloatArray_fill(&peak, n, 0.0f) ||
      !FloatArray_fill(&out, n, 0.0f)) {
    VectorArray_free(&computed);
    PodArray_free(AsPod(&tip));
    PodArray_free(AsPod(&peak));
    PodArray_free(AsPod(&out));
    return FloatArray{};
  }
  const float* x = g->positions.x.data;
  const float* y = g->positions.y.data;
  const float* z = g->positions.z.data;
  const float* nx = normals->x.data;
  const float* ny = normals->y.data;
  const float* nz = normals->z.data;
  const uint32_t* off = rings->offsets;
  const uint32_t* list = rings->list;
  float* c = tip.data;
  float* pk = peak.data;
  float* w = out.data;

  // Pointedness: the ring's mean direction against the normal.
  PointLoop(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      float sx = 0.0f, sy = 0.0f, sz = 0.0f;
      uint32_t count = 0;
      for (uint32_t k = off[p]; k < off[p + 1]; ++k) {
        const uint32_t q = list[k];
        if (q >= n) continue;
        const float dx = x[q] - x[p], dy = y[q] - y[p], dz = z[q] - z[p];
        const float d2 = dx * dx + dy * dy + dz * dz;
        // Coincident neighbours have no direction and are left out of the mean as well.
        if (!(d2 > 1e-20f)) continue;
        const float inv = 1.0f / std::sqrt(d2);
        sx += dx * inv;
        sy += dy * inv;
        sz += dz * inv;
        ++count;
      }
      if (count == 0) continue;
      const float m = 1.0f / static_cast<float>(count);
      const float dot = (sx * m) * nx[p] + (sy * m) * ny[p] + (sz * m) * nz[p];
      // Neighbours lying behind the normal give a negative dot: -0.8 scores 0.8. Flat spots and
      // pits score 0.
      c[p] = -dot > 0.0f ? -dot : 0.0f;
    }
  });
  // A tip counts by how much it outdoes its ring.
  PointLoop(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      float s = 0.0f;
      uint32_t count = 0;
      for (uint32_t k = off[p]; k < off[p + 1]; ++k) {
        if (list[k] >= n) continue;
        s += c[list[k]];
        ++count;
      }
      if (count == 0) continue;
      // A score of 0.8 over a ring averaging 0.2 gives a lift of 0.6 and a peak of 0.48. On an
      // evenly rounded surface the lift vanishes.
      const float lift = c[p] - s / static_cast<float>(count);
      pk[p] = (lift > 0.0f ? lift : 0.0f) * c[p];
    }
  });
  float top = 0.0f;
  for (uint64_t p = 0; p < n; ++p)
    if (pk[p] > top) top = pk[p];
  const float t = threshold < 1.0f ? threshold : 1.0f;
  // The floor on the gap keeps the slope finite when the threshold is 1 or more.
  const float gap = 1.0f - t;
  const float s = 1.0f / (gap > 1e-6f ? gap : 1e-6f);
  // A smooth step from the threshold up to the strongest peak: with threshold 0.5, a peak at 0.75
  // of the top gives h 0.5 and weight 0.5. If no point stands out, every weight is 0.
  auto ramp = [&](float v) {
    float h = ((top > 1e-20f ? v / top : 0.0f) - t) * s;
    h = h < 0.0f ? 0.0f : (h > 1.0f ? 1.0f : h);
    return (3.0f - 2.0f * h) * h * h;
  };
  PointLoop(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t p = lo; p < hi; ++p) {
      float best = ramp(pk[p]);
      for (uint32_t k = off[p]; k < off[p + 1]; ++k) {
        if (list[k] >= n) continue;
        // A tip of weight 1 lifts its direct neighbours to at least 0.65. Reading peaks rather
        // than finished weights stops the spread after one ring.
        const float spread = 0.65f * ramp(pk[list[k]]);
        if (spread > best) best = spread;
      }
      w[p] = best;
    }
  });
  VectorArray_free(&computed);
  PodArray_free(AsPod(&tip));
  PodArray_free(AsPod(&peak));
  return out;
}

}  // namespace brim
