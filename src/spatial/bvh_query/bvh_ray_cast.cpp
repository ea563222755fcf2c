// Multi-layer casts: after each hit a ray carries on from the hit point,
// through the surface or, when normals are wanted, reflected off it. Under
// BVH_PROF the tasks add their time and counts to shared atomic totals that
// each cast prints and then zeroes.
#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_internal.h"
#include "spatial/bvh_query/bvh_query_internal.h"

namespace brim {
namespace {

// Each task keeps its own counts and adds them here once at its end, so the shared atomics are not
// touched per ray. Relaxed order is enough because nothing else is published through them.
struct CastTotals {
  std::atomic<uint64_t> busy_ns{0};
  std::atomic<uint64_t> nodes{0};
  std::atomic<uint64_t> boxes{0};
  std::atomic<uint64_t> primitives{0};
  std::atomic<uint64_t> calls{0};
  // Bit worker % 64 is set for a worker that ran a task, so workers 3 and 67 share bit 3.
  std::atomic<uint64_t> worker_mask{0};
};
CastTotals g_totals;

// What every task of one layered cast shares.
struct CastSettings {
  // The pointers are borrowed from the caller of the cast and must outlive its tasks.
  const Bvh* tree;
  const RaySet* set;
  // At least 1 here: CastColumns returns before it builds the settings when there are no layers.
  uint32_t layers;
  int32_t want_normals;
  // Used twice after a hit: the next origin is moved this far along the normal, and the next
  // search also starts this far along the ray.
  float offset;
  RayHitLayers* out;
  int32_t profile;
  uint32_t columns;  // kRayColumn* bits: the columns this cast writes
};

// Scales d to length 1 in place: (3, 0, 4) has len2 25 and inv 0.2, giving (0.6, 0, 0.8). A vector
// shorter than about 1e-6 becomes zero, which the later walk treats as a miss, instead of being
// blown up by a huge reciprocal.
void Normalise(float d[3]) {
  const float len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  if (len2 < 1e-12f) {
    d[0] = d[1] = d[2] = 0.0f;
    return;
  }
  const float inv = 1.0f / std::sqrt(len2);
  for (int k = 0; k < 3; ++k) d[k] *= inv;
}

// Normalises the directions of rays r .. r + n - 1 (n <= 8) into d[axis][i],
// eight at a time where there are eight: the same correctly rounded
// operations in the same order as Normalise, so the same bits, but off the
// path each ray's walk waits on.
void NormaliseGroup(const VectorArray* directions, uint64_t r, uint32_t n, float d[3][8]) {
  // A short tail goes one ray at a time, because an eight-wide load would read past the last ray.
  // Lanes n to 7 of d stay unset, so the caller must not read them.
  if (n < 8) {
    for (uint32_t i = 0; i < n; ++i) {
      float v[3] = {directions->x.data[r + i], directions->y.data[r + i], directions->z.data[r + i]};
      Normalise(v);
      for (int k = 0; k < 3; ++k) d[k][i] = v[k];
    }
    return;
  }
  // Unaligned loads, since r can be any ray index.
  const __m256 x = _mm256_loadu_ps(directions->x.data + r);
  const __m256 y = _mm256_loadu_ps(directions->y.data + r);
  const __m256 z = _mm256_loadu_ps(directions->z.data + r);
  const __m256 len2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
  const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_sqrt_ps(len2));
  // The mask is true for "not less than", NaN included, just as the scalar test lets NaN through.
  // A lane with len2 0 has an infinite inv and a NaN product; the AND turns that lane into plain
  // zeros.
  const __m256 keep = _mm256_cmp_ps(len2, _mm256_set1_ps(1e-12f), _CMP_NLT_UQ);
  _mm256_storeu_ps(d[0], _mm256_and_ps(keep, _mm256_mul_ps(x, inv)));
  _mm256_storeu_ps(d[1], _mm256_and_ps(keep, _mm256_mul_ps(y, inv)));
  _mm256_storeu_ps(d[2], _mm256_and_ps(keep, _mm256_mul_ps(z, inv)));
}

// Casts rays lo to hi - 1, counted from set->first, and writes row b of each asked column. Tasks
// with separate ranges write separate rows, so the output needs no lock.
void Bvh_cast_rays_task(const CastSettings* ctx, uint32_t worker, uint64_t lo, uint64_t hi) {
  const RaySet* set = ctx->set;
  RayHitLayers* out = ctx->out;
  double start_us = 0.0;
  RayStats total{0, 0, 0};
  if (ctx->profile) {
    g_totals.worker_mask.fetch_or(1ull << (worker % 64), std::memory_order_relaxed);
    g_totals.calls.fetch_add(1, std::memory_order_relaxed);
    start_us = Bvh_now_us();
  }
  // Every entry is written once: a hit's values, or a miss for the layers a
  // ray never reached (and for the rays a cancelled loop never casts).
  const bool c_hit = ctx->columns & kRayColumnHit, c_prim = ctx->columns & kRayColumnPrimitive;
  const bool c_dist = ctx->columns & kRayColumnDistance, c_point = ctx->columns & kRayColumnPoint;
  const bool c_normal = ctx->columns & kRayColumnNormal;
  // A miss reads as hit 0, primitive -1, distance 1e30 and zero vectors. The lambda copies the
  // pointer and the flags, so it can be used both inside and after the ray loop.
  auto write_miss = [=](uint32_t layer, uint64_t b) {
    if (c_hit) out->hit[layer].data[b] = 0;
    if (c_prim) out->primitive[layer].data[b] = -1;
    if (c_dist) out->distance[layer].data[b] = 1e30f;
    for (VectorArray* v : {c_point ? &out->point[layer] : nullptr, c_normal ? &out->normal[layer] : nullptr}) {
      if (!v) continue;
      v->x.data[b] = 0.0f;
      v->y.data[b] = 0.0f;
      v->z.data[b] = 0.0f;
    }
  };
  float group[3][8];
  uint64_t b = lo;
  for (; b < hi; ++b) {
    // Polled on rows that are multiples of 64, which keeps the check cheap. It comes before row b
    // is touched, so the rows before b are complete and the loop at the end fills b and the rest.
    if (b % 64 == 0 && Parallel_is_cancelled()) break;
    const uint64_t r = set->first + b;
    // Groups are counted from lo, not from 0. With lo 64 and hi 75, eight directions are prepared
    // at row 64 and the remaining three at row 72.
    if ((b - lo) % 8 == 0) {
      NormaliseGroup(set->directions, r, hi - b < 8 ? static_cast<uint32_t>(hi - b) : 8u, group);
    }
    float o[3] = {set->origins->x.data[r], set->origins->y.data[r], set->origins->z.data[r]};
    const uint32_t g = static_cast<uint32_t>((b - lo) % 8);
    // A copy, because the bounces below change o and d for this ray alone.
    float d[3] = {group[0][g], group[1][g], group[2][g]};
    const FloatArray* limits = set->max_distance;
    // A ray without an entry in the limits array, or a set without limits, gets 1e30 as its far
    // end.
    float tmax = limits && limits->data && r < limits->count ? limits->data[r] : 1e30f;
    float tmin = set->start;
    uint32_t hits = 0;
    for (uint32_t layer = 0; layer < ctx->layers; ++layer) {
      RayStats stats{0, 0, 0};
      RayHit h;
      // Stats are passed just when profiling, so the walk can skip its counting; otherwise the
      // zeros in the local record are added.
      Bvh_ray_first_hit(&h, ctx->tree, o, d, tmin, tmax, ctx->want_normals, ctx->profile ? &stats : nullptr);
      total.nodes += stats.nodes;
      total.boxes += stats.boxes;
      total.primitives += stats.primitives;
      // The first miss ends the ray, as there is no hit point to go on from.
      if (!h.hit) break;
      ++hits;
      if (c_hit) out->hit[layer].data[b] = 1;
      if (c_prim) out->primitive[layer].data[b] = h.primitive;
      if (c_dist) out->distance[layer].data[b] = h.distance;
      if (c_point) {
        out->point[layer].x.data[b] = h.point[0];
        out->point[layer].y.data[b] = h.point[1];
        out->point[layer].z.data[b] = h.point[2];
      }
      // Without normals the column holds zeros (the hit's record has them).
      if (c_normal) {
        out->normal[layer].x.data[b] = h.normal[0];
        out->normal[layer].y.data[b] = h.normal[1];
        out->normal[layer].z.data[b] = h.normal[2];
      }
      if (layer + 1 == ctx->layers) break;
      // When normals are not wanted n stays zero, so dn is 0, the direction is kept and the origin
      // is the bare hit point. Then only tmin = offset carries the ray past the surface it just
      // hit.
      float n[3] = {0.0f, 0.0f, 0.0f};
      if (ctx->want_normals) std::memcpy(n, h.normal, sizeof n);
      float dn = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
      // Turns the normal against the incoming ray, so that a back face also reflects and the
      // offset lifts the origin to the side the ray came from.
      if (dn > 0.0f) {
        for (float& c : n) c = -c;
        dn = -dn;
      }
      // Mirror step d - 2(d.n)n. With d (0.6, -0.8, 0) and n (0, 1, 0), dn is -0.8 and d becomes
      // (0.6, 0.8, 0). dn must be computed beforehand, since this loop overwrites d.
      for (int k = 0; k < 3; ++k) d[k] -= 2.0f * dn * n[k];
      // Takes out rounding drift, so distances in later layers stay true lengths.
      Normalise(d);
      for (int k = 0; k < 3; ++k) o[k] = h.point[k] + n[k] * ctx->offset;
      // The set's start and the ray's own limit apply to the first layer alone. Later layers
      // search from the offset to 1e30, and their distances are measured from the new origin, not
      // summed along the path.
      tmin = ctx->offset;
      tmax = 1e30f;
    }
    // With 4 layers and 2 hits this fills layers 2 and 3.
    for (uint32_t layer = hits; layer < ctx->layers; ++layer) write_miss(layer, b);
  }
  for (; b < hi; ++b) {
    for (uint32_t layer = 0; layer < ctx->layers; ++layer) write_miss(layer, b);
  }
  if (ctx->profile) {
    // Microseconds to nanoseconds. A difference that is not positive counts as 0, because
    // converting a negative double to an unsigned integer is undefined.
    const double elapsed_ns = (Bvh_now_us() - start_us) * 1000.0;
    g_totals.busy_ns.fetch_add(elapsed_ns > 0.0 ? static_cast<uint64_t>(elapsed_ns) : 0, std::memory_order_relaxed);
    g_totals.nodes.fetch_add(total.nodes, std::memory_order_relaxed);
    g_totals.boxes.fetch_add(total.boxes, std::memory_order_relaxed);
    g_totals.primitives.fetch_add(total.primitives, std::memory_order_relaxed);
  }
}

// A record with null arrays and zero counts, which SizeLayers can fill and RayHitLayers_free
// accepts. The normals flag starts at 1 until a cast sets it.
RayHitLayers EmptyLayers() {
  RayHitLayers r;
  std::memset(&r, 0, sizeof r);
  r.normals = 1;
  return r;
}

// Sizes the asked columns of every layer to n (the cast's tasks preset
// their own entries). A record that already has this many layers keeps its
// arrays, which only grow; 0 on failure.
int SizeLayers(RayHitLayers* r, uint32_t layers, uint64_t n, uint32_t columns) {
  if (!r->hit || !r->primitive || !r->distance || !r->point || !r->normal || r->layer_count != layers) {
    // Must run before layer_count changes: the free walks the old number of layers.
    RayHitLayers_free(r);
    r->hit = static_cast<IntArray*>(Heap_calloc(layers, sizeof(IntArray)));
    r->primitive = static_cast<IntArray*>(Heap_calloc(layers, sizeof(IntArray)));
    r->distance = static_cast<FloatArray*>(Heap_calloc(layers, sizeof(FloatArray)));
    r->point = static_cast<VectorArray*>(Heap_calloc(layers, sizeof(VectorArray)));
    r->normal = static_cast<VectorArray*>(Heap_calloc(layers, sizeof(VectorArray)));
    // Set before the null check so that a failed setup can still be freed. The free skips tables
    // that are null, and the zeroed entries in the others hold no storage.
    r->layer_count = layers;
    if (!r->hit || !r->primitive || !r->distance || !r->point || !r->normal) return 0;
  }
  for (uint32_t k = 0; k < layers; ++k) {
    // The test stops at the first failed resize and leaves the clean-up to the caller. A column
    // that was not asked for is left alone, so in a reused record it can still hold rows of an
    // earlier cast.
    if (((columns & kRayColumnHit) && !PodArray_resize(AsPod(&r->hit[k]), n)) ||
        ((columns & kRayColumnPrimitive) && !PodArray_resize(AsPod(&r->primitive[k]), n)) ||
        ((columns & kRayColumnDistance) && !PodArray_resize(AsPod(&r->distance[k]), n)) ||
        ((columns & kRayColumnPoint) && !VectorArray_resize(&r->point[k], n)) ||
        ((columns & kRayColumnNormal) && !VectorArray_resize(&r->normal[k], n))) {
      return 0;
    }
  }
  return 1;
}

}  // namespace

// Frees the arrays of each layer before the tables that hold them, then nulls and zeroes the
// fields so that the record can be filled again. The record itself belongs to the caller, and its
// normals flag is kept.
void RayHitLayers_free(RayHitLayers* r) {
  if (!r) return;
  for (uint32_t k = 0; k < r->layer_count; ++k) {
    if (r->hit) PodArray_free(AsPod(&r->hit[k]));
    if (r->primitive) PodArray_free(AsPod(&r->primitive[k]));
    if (r->distance) PodArray_free(AsPod(&r->distance[k]));
    if (r->point) VectorArray_free(&r->point[k]);
    if (r->normal) VectorArray_free(&r->normal[k]);
  }
  Heap_free(r->hit);
  Heap_free(r->primitive);
  Heap_free(r->distance);
  Heap_free(r->point);
  Heap_free(r->normal);
  r->hit = r->primitive = nullptr;
  r->distance = nullptr;
  r->point = r->normal = nullptr;
  r->ray_count = 0;
  r->layer_count = 0;
}

namespace {
// The layered cast into `out`, over the pool or on the calling thread.
int32_t CastColumns(RayHitLayers* out, const Bvh* tree, const RaySet* rays, int32_t layers, int32_t want_normals,
                    float bounce_offset, uint32_t columns, bool here) {
  if (!out) return 0;
  // The record must be initialised on entry, since its pointers are read to decide whether they
  // can be reused.
  RayHitLayers& r = *out;
  // Drops what the record held and yields 0, so "return empty()" both resets the output and
  // reports failure. Stale hits of an earlier cast cannot then pass for new ones.
  auto empty = [&r] {
    RayHitLayers_free(&r);
    r = EmptyLayers();
    return 0;
  };
  if (!tree || !rays || !rays->origins || !rays->directions) return empty();
  const uint64_t count = VectorArray_length(rays->origins);
  // An empty origin array also fails here, since first is then at least count. The subtraction
  // below therefore cannot wrap, and left is at least 1.
  if (count != VectorArray_length(rays->directions) || rays->first >= count) return empty();
  const uint64_t left = count - rays->first;
  // A count of 0 means all rays from first on, and a larger count is cut to what is there. With
  // 100 origins, first 90 and count 20, left is 10 and so is n.
  const uint64_t n = rays->count == 0 || rays->count > left ? left : rays->count;
  // A negative layer count means one layer; 0 is kept and succeeds below with an empty record that
  // still states its ray count.
  const uint32_t layer_count = layers < 0 ? 1u : static_cast<uint32_t>(layers);
  if (layer_count == 0 || n == 0) {
    empty();
    r.ray_count = static_cast<uint32_t>(n);
    r.normals = want_normals ? 1 : 0;
    return 1;
  }

  // The counters are totals of one pooled cast; a cast on one thread of a
  // caller's loop stays out of them.
  const int32_t profile = here ? 0 : Bvh_profile_enabled();
  const double t0 = Bvh_now_us();
  if (!SizeLayers(&r, layer_count, n, columns)) return empty();
  r.ray_count = static_cast<uint32_t>(n);
  r.normals = want_normals ? 1 : 0;
  const double t1 = Bvh_now_us();
  const CastSettings settings{tree, rays, layer_count, want_normals, bounce_offset, &r, profile, columns};
  // One range on the calling thread, for callers that already run inside a loop of their own.
  if (here) {
    Bvh_cast_rays_task(&settings, 0, 0, n);
  } else {
    // The lambda holds settings by reference and settings lives in this frame, so the loop has to
    // finish before the function goes on. The grain of 64 rows matches the task's cancel poll.
    Parallel_for(0, n, 64, [&settings](uint32_t worker, uint64_t lo, uint64_t hi) {
      Bvh_cast_rays_task(&settings, worker, lo, hi);
    });
  }
  const double t2 = Bvh_now_us();
  if (profile) {
    const uint64_t busy = g_totals.busy_ns.exchange(0, std::memory_order_relaxed);
    const uint64_t nodes = g_totals.nodes.exchange(0, std::memory_order_relaxed);
    const uint64_t boxes = g_totals.boxes.exchange(0, std::memory_order_relaxed);
    const uint64_t prims = g_totals.primitives.exchange(0, std::memory_order_relaxed);
    const uint64_t calls = g_totals.calls.exchange(0, std::memory_order_relaxed);
    const uint64_t mask = g_totals.worker_mask.exchange(0, std::memory_order_relaxed);
    std::printf(
        "[bvhprof] rays=%u alloc=%.0fus trace=%.0fus busy=%.0fus nodes=%lld aabb=%lld tri=%lld calls=%lld "
        "wmask=%llx\n",
        static_cast<unsigned>(n), t1 - t0, t2 - t1, static_cast<double>(busy) / 1000.0, static_cast<long long>(nodes),
        static_cast<long long>(boxes), static_cast<long long>(prims), static_cast<long long>(calls),
        static_cast<unsigned long long>(mask));
  }
  return 1;
}
}  // namespace

// Writes into the caller's record and reuses its arrays when the layer count is unchanged, which
// suits repeated casts. Returns 1 on success, and 0 with an emptied record on bad input or failed
// allocation.
int32_t Bvh_cast_rays_columns(RayHitLayers* out, const Bvh* tree, const RaySet* rays, int32_t layers,
                              int32_t want_normals, float bounce_offset, uint32_t columns) {
  return CastColumns(out, tree, rays, layers, want_normals, bounce_offset, columns, false);
}

int32_t Bvh_cast_rays_columns_here(RayHitLayers* out, const Bvh* tree, const RaySet* rays, int32_t layers,
                                   int32_t want_normals, float bounce_offset, uint32_t columns) {
  return CastColumns(out, tree, rays, layers, want_normals, bounce_offset, columns, true);
}

// The status is dropped, so a failed cast shows up as a record with layer_count 0. The caller owns
// the result and releases it with RayHitLayers_free.
RayHitLayers Bvh_cast_rays(const Bvh* tree, const RaySet* rays, int32_t layers, int32_t want_normals,
                           float bounce_offset) {
  RayHitLayers r = EmptyLayers();
  Bvh_cast_rays_columns(&r, tree, rays, layers, want_normals, bounce_offset, kRayColumnsAll);
  return r;
}

// A mode of 0 or less gives a miss, 1 goes straight to the single-hit walk, and a larger mode runs
// a layered cast with that many layers and reports its first one.
RayHit Bvh_cast_ray(const Bvh* tree, const float origin[3], const float direction[3], int32_t mode, int32_t,
                    float start, float end, int32_t want_normal, float bounce_offset, float) {
  RayHit h;
  std::memset(&h, 0, sizeof h);
  h.primitive = -1;
  if (mode <= 0 || !tree || !origin || !direction) return h;
  if (mode == 1) {
    Bvh_ray_first_hit(&h, tree, origin, direction, start, end, want_normal, nullptr);
    return h;
  }
  // Arrays of one element wrap the ray as a set. They are freed at the end whether or not the
  // fills and the cast succeed, and a failed fill returns the miss prepared above.
  VectorArray o{}, d{};
  if (VectorArray_fill(&o, 1, Vec3{origin[0], origin[1], origin[2]}) &&
      VectorArray_fill(&d, 1, Vec3{direction[0], direction[1], direction[2]})) {
    const RaySet set{&o, &d, nullptr, start, 0, 1};
    RayHitLayers layers = Bvh_cast_rays(tree, &set, mode, want_normal, bounce_offset);
    // The counts are checked before the arrays are read, because a failed cast leaves them null.
    if (layers.layer_count >= 1 && layers.ray_count >= 1 && layers.hit[0].data[0]) {
      h.hit = 1;
      h.distance = layers.distance[0].data[0];
      h.primitive = layers.primitive[0].data[0];
      const Vec3 p = VectorArray_get(&layers.point[0], 0);
      const Vec3 n = VectorArray_get(&layers.normal[0], 0);
      h.point[0] = p.x, h.point[1] = p.y, h.point[2] = p.z;
      h.normal[0] = n.x, h.normal[1] = n.y, h.normal[2] = n.z;
    }
    RayHitLayers_free(&layers);
  }
  VectorArray_free(&o);
  VectorArray_free(&d);
  return h;
}

}  // namespace brim
