// Closest point on a mesh: a short walk over the triangle adjacency from a
// seed triangle, projecting through the cached records, then the hierarchy.
#include <cmath>
#include <cstring>

#include "runtime/math/array3.h"
#include "spatial/triangle_cache/triangle_cache_internal.h"

namespace brim {

namespace {

constexpr uint32_t kWalkLimit = 32;
constexpr float kInsideTolerance = -1e-6f;

// Walks from the seed towards the triangle whose plane projection of q lies
// inside it. 1 with *out filled when that triangle is within the limit.
int SeedWalk(const float* records, const int32_t* adjacency, uint64_t n, uint32_t seed, const float q[3], float limit,
             ClosestHit* out) {
  uint32_t visited[kWalkLimit];
  uint32_t t = seed;
  for (uint32_t step = 0; step < kWalkLimit; ++step) {
    visited[step] = t;
    const float* f = records + kTriangleRecordFloats * t;
    if (f[15] == 0.0f) return 0;
    const float d[3] = {q[0] - f[0], q[1] - f[1], q[2] - f[2]};
    const float de1 = Array3f_dot(d, f + 3), de2 = Array3f_dot(d, f + 6);
    float b1 = de1 * f[9] + de2 * f[10];
    float b2 = de2 * f[11] + de1 * f[10];
    float b0 = 1.0f - b1 - b2;
    if (b0 >= kInsideTolerance && b1 >= kInsideTolerance && b2 >= kInsideTolerance) {
      b0 = b0 > 0.0f ? b0 : 0.0f;
      b1 = b1 > 0.0f ? b1 : 0.0f;
      b2 = b2 > 0.0f ? b2 : 0.0f;
      const float sum = b0 + b1 + b2;
      if (!(sum > 1e-20f)) return 0;
      b0 /= sum;
      b1 /= sum;
      b2 /= sum;
      float p[3], d2 = 0.0f;
      for (int k = 0; k < 3; ++k) {
        p[k] = f[k] + b1 * f[3 + k] + b2 * f[6 + k];
        d2 += (p[k] - q[k]) * (p[k] - q[k]);
      }
      if (!(d2 <= limit)) return 0;
      out->found = 1;
      out->primitive = static_cast<int32_t>(t);
      out->distance2 = d2;
      std::memcpy(out->point, p, sizeof p);
      std::memcpy(out->direction, f + 12, sizeof out->direction);
      out->weights[0] = b0;
      out->weights[1] = b1;
      out->weights[2] = b2;
      return 1;
    }
    // The point lies beyond the edge whose far corner has the smallest
    // weight: continue in the triangle on the other side.
    const uint32_t corner = (b2 < b0 && b2 < b1) ? 2 : (b1 < b0 ? 1 : 0);
    const int32_t next = adjacency[3 * uint64_t{t} + corner];
    if (next < 0 || static_cast<uint64_t>(next) >= n) return 0;
    for (uint32_t i = 0; i <= step; ++i) {
      if (visited[i] == static_cast<uint32_t>(next)) return 0;
    }
    t = static_cast<uint32_t>(next);
  }
  return 0;
}

}  // namespace

int Geometry_closest_point(Geometry* g, const float point[3], float max_distance, int32_t seed, ClosestHit* result) {
  if (result) std::memset(result, 0, sizeof *result);
  if (!g || !point || !result) return 0;

  const TriangleCacheKeys keys = Geometry_triangle_cache_keys(g);
  if (!Geometry_triangle_cache_current(g, &keys) && !TriangleCache_ensure(g, 1, &keys)) return 0;
  const Bvh* tree = __atomic_load_n(&g->tri_bvh, __ATOMIC_ACQUIRE);
  if (GeometryCache_bvh_is_empty(tree)) return 0;

  const uint64_t n = g->tri_points.count / 3;
  if (seed >= 0 && static_cast<uint64_t>(seed) < n && Cache_load_u64(&g->tri_adjacency.count) == 3 * n &&
      Cache_load_u64(&g->tri_records.count) == kTriangleRecordFloats * n) {
    const float limit = (max_distance < 0.0f || !std::isfinite(max_distance)) ? INFINITY : max_distance * max_distance;
    if (SeedWalk(g->tri_records.data, g->tri_adjacency.data, n, static_cast<uint32_t>(seed), point, limit, result)) {
      return 1;
    }
  }

  const ClosestHit hit = Bvh_closest_point_hint(tree, point, max_distance, static_cast<uint32_t>(seed));
  if (!hit.found) return 0;
  *result = hit;
  return 1;
}

}  // namespace brim
