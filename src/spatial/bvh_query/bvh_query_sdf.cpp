// Nearest triangles for distance-field sampling, where consecutive queries
// are close together: within a task every query starts from the answer of
// the one before. The profile switch (an environment variable) makes the
// searches count their work and prints a summary to stderr.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

constexpr uint64_t kSdfGrain = 16;
constexpr uint32_t kProfileSlots = 64;

// The seven counters of ClosestPointStats, added atomically: a worker
// number may be shared by two participants of nested loops, and workers
// past the slot count share slots.
struct ProfileSlot {
  std::atomic<uint64_t> v[7];
};

// slots: null without profiling.
void Bvh_sdf_closest_task(const Bvh* tree, const VectorArray* points, float max_distance, SdfClosestResult* out,
                          ProfileSlot* slots, uint32_t worker, uint64_t lo, uint64_t hi) {
  ClosestPointStats stats;
  std::memset(&stats, 0, sizeof stats);
  ClosestPointStats* counters = slots ? &stats : nullptr;
  uint32_t seed = 0xFFFFFFFFu;
  for (uint64_t i = lo; i < hi; ++i) {
    const float q[3] = {points->x.data[i], points->y.data[i], points->z.data[i]};
    ClosestHit h;
    Bvh_closest_point_triangles(&h, tree, q, max_distance, seed, counters);
    seed = h.found ? static_cast<uint32_t>(h.primitive) : 0xFFFFFFFFu;
    out->found.data[i] = h.found ? 1 : 0;
    out->primitive.data[i] = h.primitive;
    out->distance2.data[i] = h.distance2;
    VectorArray_set(&out->point, i, Vec3{h.point[0], h.point[1], h.point[2]});
    VectorArray_set(&out->normal, i, Vec3{h.direction[0], h.direction[1], h.direction[2]});
  }
  if (!slots) return;
  ProfileSlot& slot = slots[worker % kProfileSlots];
  const uint64_t add[7] = {stats.inner_ticks, stats.leaf_ticks,     stats.nodes, stats.leaves,
                           stats.prim_boxes,  stats.triangle_tests, stats.seeded};
  for (int k = 0; k < 7; ++k) slot.v[k].fetch_add(add[k], std::memory_order_relaxed);
}

void SetCount(VectorArray* v, uint64_t n) {
  v->count = n;
  v->x.count = v->y.count = v->z.count = n;
}

}  // namespace

void SdfClosestResult_init(SdfClosestResult* r) {
  if (!r) return;
  std::memset(r, 0, sizeof *r);
}

void SdfClosestResult_free(SdfClosestResult* r) {
  if (!r) return;
  PodArray_free(AsPod(&r->found));
  PodArray_free(AsPod(&r->primitive));
  PodArray_free(AsPod(&r->distance2));
  VectorArray_free(&r->point);
  VectorArray_free(&r->normal);
  r->count = 0;
}

void sdf_closest(const Bvh* tree, SdfClosestResult* out, const VectorArray* points, float max_distance) {
  if (!tree || !out || !points) return;
  const uint64_t n = VectorArray_length(points);
  if (n == 0) {
    out->count = 0;
    out->found.count = out->primitive.count = 0;
    out->distance2.count = 0;
    SetCount(&out->point, 0);
    SetCount(&out->normal, 0);
    return;
  }
  // Capacity first: a failure then leaves every count and element as it was.
  if (!PodArray_reserve(AsPod(&out->found), n) || !PodArray_reserve(AsPod(&out->primitive), n) ||
      !PodArray_reserve(AsPod(&out->distance2), n) || !VectorArray_reserve(&out->point, n) ||
      !VectorArray_reserve(&out->normal, n)) {
    return;
  }
  out->count = n;
  out->found.count = out->primitive.count = n;
  out->distance2.count = n;
  SetCount(&out->point, n);
  SetCount(&out->normal, n);

  const bool profile = Os_env_is_set("BRIM_GEOMETRY_SDF_BVH_PROFILE") != 0;
  ProfileSlot slots[kProfileSlots];
  for (ProfileSlot& s : slots) {
    for (auto& v : s.v) v.store(0, std::memory_order_relaxed);
  }
  ProfileSlot* used_slots = profile ? slots : nullptr;
  const double t0 = Clock_now_ms();
  Parallel_for(0, n, kSdfGrain, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    Bvh_sdf_closest_task(tree, points, max_distance, out, used_slots, worker, lo, hi);
  });
  const double wall = Clock_now_ms() - t0;
  if (!profile) return;

  // The same loop with empty bodies: what the pool alone costs.
  const double t1 = Clock_now_ms();
  Parallel_for(0, n, kSdfGrain, [](uint32_t, uint64_t, uint64_t) {});
  const double probe = Clock_now_ms() - t1;
  uint64_t sum[7] = {};
  for (const ProfileSlot& s : slots) {
    for (int k = 0; k < 7; ++k) sum[k] += s.v[k].load(std::memory_order_relaxed);
  }
  const double ticks = static_cast<double>(sum[0]) + static_cast<double>(sum[1]);
  const double inner_pct = ticks > 0.0 ? 100.0 * static_cast<double>(sum[0]) / ticks : 0.0;
  const double leaf_pct = ticks > 0.0 ? 100.0 * static_cast<double>(sum[1]) / ticks : 0.0;
  std::fprintf(stderr,
               "[sdf_closest] wall %.3f ms | scheduling_probe %.3f ms | node_traversal %.1f%% | leaf_triangle %.1f%% | "
               "grain=%zu\n",
               wall, probe, inner_pct, leaf_pct, static_cast<size_t>(kSdfGrain));
  std::fprintf(stderr, "[sdf_closest] queries=%zu nodes=%llu leaves=%llu prim_aabbs=%llu tri_tests=%llu seeded=%llu\n",
               static_cast<size_t>(n), static_cast<unsigned long long>(sum[2]), static_cast<unsigned long long>(sum[3]),
               static_cast<unsigned long long>(sum[4]), static_cast<unsigned long long>(sum[5]),
               static_cast<unsigned long long>(sum[6]));
}

}  // namespace brim
