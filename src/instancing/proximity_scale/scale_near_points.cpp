// Scaling by the nearest point of a source set: the falloff and the four
// ways of finding the nearest distance, chosen by problem size.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "instancing/proximity_field/proximity_field.h"
#include "instancing/proximity_scale/proximity_scale.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

namespace {

// Pairs compared directly, and from how many pairs that runs on the pool.
constexpr uint64_t kBruteForcePairs = 1048576;
constexpr uint64_t kBruteForceParallelPairs = 65536;
constexpr uint64_t kScaleGrain = 1024;
constexpr uint32_t kTreeLeafSize = 16;

// The refusal mask is shared by all threads, while the last method is kept per thread, so
// concurrent callers do not overwrite each other's answer.
std::atomic<uint32_t> g_refused{0};
thread_local ProximityScaleMethod t_last_method = ProximityScaleMethod::kNone;

struct Scales {
  float* x;
  float* y;
  float* z;
};

// The result borrows the instance set's arrays and is valid only while they are not reallocated.
Scales Scales_of(Instancing* inst) {
  return Scales{inst->points.scales.x.data, inst->points.scales.y.data, inst->points.scales.z.data};
}

void Scale_brute_force(Instancing* inst, const VectorArray* source, float radius, float strength, float fade) {
  const uint64_t n = inst->points.count, m = source->x.count;
  const float* px = inst->points.positions.x.data;
  const float* py = inst->points.positions.y.data;
  const float* pz = inst->points.positions.z.data;
  const float* sx = source->x.data;
  const float* sy = source->y.data;
  const float* sz = source->z.data;
  const Scales s = Scales_of(inst);
  const float r2 = radius * radius;
  auto body = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float qx = px[i], qy = py[i], qz = pz[i];
      float best = std::numeric_limits<float>::infinity();
      for (uint64_t j = 0; j < m; ++j) {
        const float dx = sx[j] - qx, dy = sy[j] - qy, dz = sz[j] - qz;
        const float d2 = dx * dx + dy * dy + dz * dz;
        // A NaN distance compares false and leaves best as it was, so one bad source point does
        // not spoil the minimum.
        best = d2 < best ? d2 : best;
      }
      Instancing_scale_falloff(s.x, s.y, s.z, i, radius, r2, strength, fade, best);
    }
  };
  // The product cannot wrap, because the caller sends at most kBruteForcePairs here. 256 x 256
  // pairs run inline and 257 x 256 go to the pool, both through the same body.
  if (n * m > kBruteForceParallelPairs) {
    Parallel_for(0, n, kScaleGrain, body);
  } else {
    body(0, 0, n);
  }
}

// False when the field declines the problem (too small, crowded, failed).
bool Scale_by_field(Instancing* inst, const VectorArray* source, float radius, float strength, float fade) {
  IntArray index;
  FloatArray distance;
  PodArray_init(AsPod(&index));
  PodArray_init(AsPod(&distance));
  const uint64_t n = inst->points.count;
  // The whole search finishes before any scale is touched. A refusal therefore leaves the
  // instances unchanged for the next method, which would otherwise scale them a second time.
  const bool ok = Instancing_nearest_by_field(source, inst, radius, &index, &distance) == 1 &&
                  distance.count == n;
  if (ok) {
    const Scales s = Scales_of(inst);
    const float* g = distance.data;
    const float r2 = radius * radius;
    Parallel_for(0, n, kScaleGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        // The test uses the plain distance because a miss holds infinity: if radius * radius
        // overflowed to infinity, r2 >= d2 would accept the miss and yield a meaningless falloff.
        if (radius >= g[i]) Instancing_scale_falloff(s.x, s.y, s.z, i, radius, r2, strength, fade, g[i] * g[i]);
      }
    });
  }
  PodArray_free(AsPod(&index));
  PodArray_free(AsPod(&distance));
  return ok;
}

// False when the grid cannot be built.
bool Scale_by_grid(Instancing* inst, const VectorArray* source, float radius, float strength, float fade) {
  SourceGrid grid{};
  // The radius is the starting cell size, so one ring of neighbours is normally enough; cells that
  // were doubled only shorten the reach.
  if (!SourceGrid_build(&grid, source, radius)) return false;
  // The search reaches ceil(R / cell) cells out, the whole grid when that
  // count is not finite.
  int32_t ring = std::max({grid.cells[0], grid.cells[1], grid.cells[2]});
  const float reach = radius * grid.inverse_cell;
  // Comparing before the cast matters, since converting a float outside the int32_t range is
  // undefined. Radius 2 over cells of 4 gives a reach of 0.5, which rounds up to ring 1.
  if (std::isfinite(reach) && reach < static_cast<float>(ring)) {
    ring = std::max(1, static_cast<int32_t>(std::ceil(reach)));
  }
  const float* px = inst->points.positions.x.data;
  const float* py = inst->points.positions.y.data;
  const float* pz = inst->points.positions.z.data;
  const Scales s = Scales_of(inst);
  const float r2 = radius * radius;
  Parallel_for(0, inst->points.count, kScaleGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float q[3] = {px[i], py[i], pz[i]};
      const float d2 = SourceGrid_min_distance2(&grid, source->x.data, source->y.data, source->z.data, q, ring);
      if (r2 >= d2) Instancing_scale_falloff(s.x, s.y, s.z, i, radius, r2, strength, fade, d2);
    }
  });
  SourceGrid_free(&grid);
  return true;
}

// The last method; false when the tree or its answer could not be made.
bool Scale_by_tree(Instancing* inst, const VectorArray* source, float radius, float strength, float fade) {
  KdTree tree;
  KdTree_init(&tree);
  KdTree_build(&tree, source, kTreeLeafSize);
  KdNeighbors near;
  KdNeighbors_init(&near);
  const uint64_t n = inst->points.count;
  // The caller has already refused an empty source, so an empty tree here means that the build
  // failed.
  bool ok = !KdTree_is_empty(&tree);
  if (ok) {
    KdTree_nearest_each(&tree, &inst->points.positions, nullptr, 1, &near);
    // One neighbour is requested per instance, so both arrays must hold n entries for entry i to
    // belong to instance i. A short answer is refused before any scale changes.
    ok = near.indices.count == n && near.distances.count == n;
  }
  if (ok) {
    const Scales s = Scales_of(inst);
    const int32_t* index = near.indices.data;
    const float* distance = near.distances.data;
    Parallel_for(0, n, kScaleGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) {
        // A negative index marks an instance without a neighbour, whose distance must not be used.
        if (index[i] < 0) continue;
        const float l = std::max(distance[i], 0.0f);
        if (l > radius) continue;
        // The same falloff as Instancing_scale_falloff, computed from the distance directly
        // instead of from its square. A change to one formula has to be made in the other, or the
        // scales would depend on the method chosen.
        float f = 1.0f - l / radius;
        if (fade > 1e-6f) f = std::clamp(f / (fade + 1e-6f), 0.0f, 1.0f);
        const float k = strength * f + 1.0f;
        s.x[i] *= k;
        s.y[i] *= k;
        s.z[i] *= k;
      }
    });
  }
  KdNeighbors_free(&near);
  KdTree_free(&tree);
  return ok;
}

}  // namespace

void Instancing_scale_falloff(float* sx, float* sy, float* sz, uint64_t i, float radius, float r2, float strength,
                              float fade, float d2) {
  // Written as a negated test so that a NaN d2 also leaves the scales alone. The callers guarantee
  // a radius above 0, which the division below needs.
  if (!(r2 >= d2)) return;
  float f = 1.0f - std::sqrt(std::max(d2, 0.0f)) / radius;
  // Fade widens the zone of full strength. At radius 10 and distance 9 the raw falloff is 0.1;
  // fade 0.25 lifts it to about 0.4, and strength 1 then scales by about 1.4. From distance 7.5
  // inwards the result is practically 1.
  if (fade > 1e-6f) f = std::clamp(f / (fade + 1e-6f), 0.0f, 1.0f);
  const float k = f * strength + 1.0f;
  sx[i] *= k;
  sy[i] *= k;
  sz[i] *= k;
}

// Tries the methods in turn until one answers. Scaling multiplies in place, so a method that
// returns false must not have changed any scale.
int Instancing_scale_near_points(Instancing* inst, const VectorArray* source, float radius, float strength,
                                 float fade) {
  // Reset first, so that each early return below reports kNone and not the method of an earlier
  // call.
  t_last_method = ProximityScaleMethod::kNone;
  if (!inst || !source || !Instancing_is_valid(inst)) return 0;
  const uint64_t m = source->x.count;
  if (m == 0 || source->y.count != m || source->z.count != m) return 0;
  if (!source->x.data || !source->y.data || !source->z.data) return 0;
  // NaN joins the non-positive radii: no distance lies within it, while the
  // tree's falloff would turn it into NaN scales.
  if (!(radius > 0.0f)) return 1;
  const uint64_t n = inst->points.count;
  const uint32_t refused = g_refused.load(std::memory_order_relaxed);
  // The rounded-down quotient is exact for whole numbers: n = 3000 gives 349, and 349 points make
  // 1047000 pairs while 350 would make 1050000. With n = 0 the brute force loop does nothing, yet
  // the revision still advances.
  const bool few_pairs = n == 0 || m <= kBruteForcePairs / n;  // n * m <= kBruteForcePairs, without wrapping
  if (few_pairs) {
    Scale_brute_force(inst, source, radius, strength, fade);
    t_last_method = ProximityScaleMethod::kBruteForce;
  } else if (!(refused & kProximityScaleRefuseField) && Scale_by_field(inst, source, radius, strength, fade)) {
    t_last_method = ProximityScaleMethod::kField;
  } else if (!(refused & kProximityScaleRefuseGrid) && Scale_by_grid(inst, source, radius, strength, fade)) {
    t_last_method = ProximityScaleMethod::kGrid;
  } else if (Scale_by_tree(inst, source, radius, strength, fade)) {
    t_last_method = ProximityScaleMethod::kTree;
  } else {
    return 0;
  }
  // Reached only after a method has finished, so a failed call leaves the revision as it was.
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

int Instancing_scale_by_proximity(Instancing* inst, const VectorArray* source, float radius, float strength,
                                  float fade) {
  if (!inst || !source) return 0;
  return Instancing_scale_near_points(inst, source, radius, strength, fade);
}

// The swap is one atomic step, and passing the returned bits back restores the earlier state. A
// scaling call reads the mask once, so a change does not affect its choice after that read.
uint32_t Instancing_scale_refuse_methods(uint32_t bits) { return g_refused.exchange(bits); }

ProximityScaleMethod Instancing_scale_last_method() { return t_last_method; }

}  // namespace brim
