// The kernels the query files have in common (ray set-up and box tests,
// watertight triangle tests in their scalar and 8-lane forms, ray against
// segment, segment against box, nearest point on a triangle) and the walk
// stacks. Other modules use bvh_query.h only.
#pragma once

#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

// ------------------------------------------------------------ traversal stacks

// Entries of the in-place part of every traversal stack.
constexpr uint32_t kBvhStackSize = 256;

// Heap spill of a (node, distance) stack, stored flat as node word then
// distance bits. Pop fails (0) on an empty list.
int32_t Bvh_pair_push(IntArray* list, uint32_t node, float distance);
int32_t Bvh_pair_pop(IntArray* list, uint32_t* node, float* distance);

// A stack of 256 words in place that continues on the heap when full; the
// heap part is popped only when the in-place part is empty. An entry is
// dropped only when the engine heap is exhausted.
struct BvhWordStack {
  uint32_t local[kBvhStackSize];
  uint32_t size = 0;
  IntArray overflow{};
  BvhWordStack() = default;
  BvhWordStack(const BvhWordStack&) = delete;
  BvhWordStack& operator=(const BvhWordStack&) = delete;
  ~BvhWordStack() { PodArray_free(AsPod(&overflow)); }
  void push(uint32_t w) {
    if (size < kBvhStackSize) {
      local[size++] = w;
    } else {
      IntArray_push(&overflow, static_cast<int32_t>(w));
    }
  }
  bool pop(uint32_t* w) {
    if (size) {
      *w = local[--size];
      return true;
    }
    if (overflow.count) {
      *w = static_cast<uint32_t>(overflow.data[--overflow.count]);
      return true;
    }
    return false;
  }
};

// The same for (node, distance) pairs, overflowing through Bvh_pair_push.
struct BvhPairStack {
  uint32_t node[kBvhStackSize];
  float dist[kBvhStackSize];
  uint32_t size = 0;
  IntArray overflow{};
  BvhPairStack() = default;
  BvhPairStack(const BvhPairStack&) = delete;
  BvhPairStack& operator=(const BvhPairStack&) = delete;
  ~BvhPairStack() { PodArray_free(AsPod(&overflow)); }
  void push(uint32_t n, float d) {
    if (size < kBvhStackSize) {
      node[size] = n;
      dist[size++] = d;
    } else {
      Bvh_pair_push(&overflow, n, d);
    }
  }
  bool pop(uint32_t* n, float* d) {
    if (size) {
      --size;
      *n = node[size];
      *d = dist[size];
      return true;
    }
    return Bvh_pair_pop(&overflow, n, d) != 0;
  }
};

// ------------------------------------------------------------ ray records

// The ray record with the watertight test's axes (kz dominant, kx and ky
// swapped when direction[kz] < 0) and shear: sz = 1 / d[kz] (the record's
// reciprocal), sx = sz d[kx], sy = sz d[ky]. The direction itself gives
// hit distances. Every box test of the triangle walks widens each slab by
// a padding of a few millionths of the coordinates involved, folded into
// near_off and far_off (origin x reciprocal plus or minus the padding): a
// triangle the shear-rounded test can hit must never lose its box to
// rounding, or the answer would depend on which walk found it.
struct BvhPreparedRay {
  BvhRay ray;
  uint32_t kx, ky, kz;
  float sx, sy, sz;
  float dir[3];
  float near_off[3], far_off[3];
};

// The packet blocks of a wide leaf (a node index the caller has checked):
// their first index and count, false when they run past the packet array.
[[gnu::always_inline]] inline bool Bvh_leaf_blocks(const Bvh* t, uint32_t leaf, uint32_t* first, uint32_t* count) {
  *first = t->node_first_packet[leaf];
  *count = t->node_packet_count[leaf];
  return static_cast<uint64_t>(*first) + *count <= t->packet_count;
}

// The set-up below runs once per ray ahead of walks that may test only a
// handful of nodes, so it lives here, inline, rather than behind calls.

// BvhRay_init's body.
inline void BvhRay_fill(BvhRay* out, const float origin[3], const float direction[3], float tmin, float tmax) {
  for (int k = 0; k < 3; ++k) {
    float d = direction[k];
    if (std::fabs(d) < 1e-20f) d = d < 0.0f ? -1e-20f : 1e-20f;
    out->origin[k] = origin[k];
    out->rdir[k] = 1.0f / d;
    out->org_rdir[k] = origin[k] * out->rdir[k];
    out->sign[k] = out->rdir[k] < 0.0f ? 1 : 0;
  }
  out->tmin = tmin;
  out->tmax = tmax;
}

// Axis order of the watertight test: kz is the direction's largest
// component in magnitude, ties going to the later axis; kx and ky follow
// it cyclically and trade places when d[kz] is negative, which keeps the
// winding.
inline void Bvh_watertight_axes(const float d[3], uint32_t* kx, uint32_t* ky, uint32_t* kz) {
  const float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
  uint32_t z;
  if (ay < ax) {
    z = ax <= az ? 2 : 0;
  } else {
    z = ay <= az ? 2 : 1;
  }
  uint32_t x = (z + 1) % 3, y = (z + 2) % 3;
  if (d[z] < 0.0f) {
    const uint32_t s = x;
    x = y;
    y = s;
  }
  *kx = x;
  *ky = y;
  *kz = z;
}

// Padding of the triangle walks' slabs, relative to the magnitudes of the
// origin and of the largest box coordinate on the axis. The triangle test
// shears the ray with rounded constants and translates every corner in
// float, so it may hit a triangle a few units of 2^-24 of those
// magnitudes outside its box; the padding is far wider than that.
constexpr float kBoxPadding = 0x1p-19f;

// Three floats into lanes 0-2 of a vector, lane 3 zero.
inline __m128 Bvh_load3(const float v[3]) { return _mm_setr_ps(v[0], v[1], v[2], 0.0f); }
inline void Bvh_store3(float out[3], __m128 v) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, v);
  out[0] = lanes[0], out[1] = lanes[1], out[2] = lanes[2];
}

// Sets up a ray for boxes whose coordinates are at most extent[k] in
// magnitude on axis k. 0 when the direction is too short to use or its
// dominant component is below 1e-20. The three axes go through one vector
// each step; every lane does exactly the scalar arithmetic of BvhRay_fill
// and of the padding, in the same order, so the record is the same.
inline int32_t BvhPreparedRay_init(BvhPreparedRay* out, const float origin[3], const float direction[3], float tmin,
                                   float tmax, const float extent[3]) {
  if (std::fabs(direction[0]) + std::fabs(direction[1]) + std::fabs(direction[2]) < 1e-20f) return 0;
  const __m128 sign_bit = _mm_set1_ps(-0.0f);
  const __m128 o = Bvh_load3(origin), d = Bvh_load3(direction);
  const __m128 tiny = _mm_set1_ps(1e-20f);
  const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(sign_bit, d), tiny);
  const __m128 pushed = _mm_blendv_ps(tiny, _mm_set1_ps(-1e-20f), _mm_cmplt_ps(d, _mm_setzero_ps()));
  const __m128 rdir = _mm_div_ps(_mm_set1_ps(1.0f), _mm_blendv_ps(d, pushed, small));
  const __m128 org_rdir = _mm_mul_ps(o, rdir);
  const uint32_t negative = static_cast<uint32_t>(_mm_movemask_ps(_mm_cmplt_ps(rdir, _mm_setzero_ps())));
  Bvh_store3(out->ray.origin, o);
  Bvh_store3(out->ray.rdir, rdir);
  Bvh_store3(out->ray.org_rdir, org_rdir);
  for (int k = 0; k < 3; ++k) out->ray.sign[k] = static_cast<uint8_t>((negative >> k) & 1u);
  out->ray.tmin = tmin;
  out->ray.tmax = tmax;
  Bvh_watertight_axes(direction, &out->kx, &out->ky, &out->kz);
  if (std::fabs(direction[out->kz]) < 1e-20f) return 0;
  out->sz = out->ray.rdir[out->kz];
  out->sx = out->sz * direction[out->kx];
  out->sy = out->sz * direction[out->ky];
  Bvh_store3(out->dir, d);
  const __m128 reach = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(2.0f), Bvh_load3(extent)), _mm_andnot_ps(sign_bit, o));
  const __m128 pad = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(kBoxPadding), reach), _mm_andnot_ps(sign_bit, rdir));
  Bvh_store3(out->near_off, _mm_add_ps(org_rdir, pad));
  Bvh_store3(out->far_off, _mm_sub_ps(org_rdir, pad));
  return 1;
}

// Sets up a ray for a walk. 1: go ahead. 0: no walk can find anything (a
// direction too short to use, or, when test_root is set, a missed root
// box). -1: the tree has no binary nodes to walk.
int32_t Bvh_ray_prepare(const Bvh* tree, const float origin[3], const float direction[3], float tmin, float tmax,
                        int32_t test_root, BvhPreparedRay* out);

// ------------------------------------------------------------ slab tests
// The ray's interval inside the box must overlap [tmin, tmax]; the entry t
// is reported when asked for, even below tmin. Every axis' interval is
// padded by a tiny fraction of the values it came from: a ray that just
// touches a box (at a vertex on its surface) must not be missed because of
// rounding.

// Origin and reciprocal as given; t = bound x inverse - origin x inverse.
int32_t Ray_box_slab(const float origin[3], const float inv[3], const float box[6], float tmin, float tmax,
                     float* entry);
// Near and far planes by the record's sign flags, fused multiply-add.
int32_t Ray_box_slab_signed(const BvhRay* ray, const float box[6], float* entry);
// An infinite reciprocal (zero direction component) tests the origin's
// coordinate against [min, max] on that axis instead.
int32_t Ray_box_slab_guarded(const float origin[3], const float inv[3], const float org_inv[3], const float box[6],
                             float tmin, float tmax, float* entry);
// The 8 child boxes of a wide node at once: mask of hit lanes below the
// node's child count, their entries in entry[8].
uint32_t Ray_box8_slab(const BvhRay* ray, const BvhWideNode* node, float entry[8]);

// The triangle walks' box test of one box, padded as the prepared ray says.
inline int32_t Ray_box_padded(const BvhPreparedRay* pr, const float box[6], float tmin, float tmax, float* entry) {
  float lo = tmin, hi = tmax, enter = -INFINITY;
  for (int k = 0; k < 3; ++k) {
    const float near_plane = pr->ray.sign[k] ? box[k + 3] : box[k];
    const float far_plane = pr->ray.sign[k] ? box[k] : box[k + 3];
    const float near = std::fma(near_plane, pr->ray.rdir[k], -pr->near_off[k]);
    const float far = std::fma(far_plane, pr->ray.rdir[k], -pr->far_off[k]);
    enter = near > enter ? near : enter;
    hi = far < hi ? far : hi;
  }
  lo = enter > lo ? enter : lo;
  if (entry) *entry = enter;
  return lo <= hi;
}

// The same test over a wide node's lanes, with the ray's constants
// broadcast once, for the walks that test node after node.
struct WideBoxRay {
  __m256 rd[3], near_off[3], far_off[3];
  uint32_t near_row[3], far_row[3];  // float offsets of each axis' near and far row in a node

  explicit WideBoxRay(const BvhPreparedRay* pr) {
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      rd[k] = _mm256_set1_ps(pr->ray.rdir[k]);
      near_off[k] = _mm256_set1_ps(pr->near_off[k]);
      far_off[k] = _mm256_set1_ps(pr->far_off[k]);
      near_row[k] = 8u * k + (pr->ray.sign[k] ? 24u : 0u);
      far_row[k] = 8u * k + (pr->ray.sign[k] ? 0u : 24u);
    }
  }
  // Lanes whose padded interval meets [tmin, tmax], with their entries
  // (raised to tmin). A NaN plane is ignored rather than losing the box.
  inline uint32_t test(const BvhWideNode& n, __m256 tmin, __m256 tmax, float entry[8]) const {
    const float* rows = n.min_x;
    __m256 enter = tmin, leave = tmax;
    // Unrolled: -O2 keeps the three-step loop, and this runs once per node.
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      enter = _mm256_max_ps(_mm256_fmsub_ps(_mm256_loadu_ps(rows + near_row[k]), rd[k], near_off[k]), enter);
      leave = _mm256_min_ps(_mm256_fmsub_ps(_mm256_loadu_ps(rows + far_row[k]), rd[k], far_off[k]), leave);
    }
    _mm256_storeu_ps(entry, enter);
    const uint32_t used = n.count >= 8 ? 0xFFu : ((1u << n.count) - 1u);
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(enter, leave, _CMP_LE_OQ))) & used;
  }
};

// ------------------------------------------------------------ triangle tests
//
// Every ray-triangle decision goes through one lane test, so a triangle
// gets the same answer from every walk and every layout:
// - the triangle is a corner a and the float edges ab = b - a, ac = c - a,
//   as the 8-lane blocks store it (the binary walks gather blocks the same
//   way);
// - single-precision edge functions decide a lane when all three are
//   clearly of one sign (a hit) or two are clearly of opposite signs (a
//   miss); everything else is settled exactly, from the mesh's own corners
//   in double precision, where an edge function of exactly zero belongs to
//   one of the two triangles sharing the edge (the one on a fixed side of
//   it), so a closed surface is crossed once;
// - the distance of every hit is the double-precision meeting point of
//   the ray with the triangle's plane, so thin triangles and grazing rays
//   get it right.

// 1 and *t when the ray meets triangle a, b, c with tmin <= t <= tmax.
int32_t Ray_triangle_watertight(const BvhPreparedRay* pr, const float a[3], const float b[3], const float c[3],
                                float tmin, float tmax, float* t);

// Block kernels over a leaf's blocks (lanes beyond the leaf's count are
// never reported), one routine per (kz, kx, ky). Settled lanes take their
// corners from `sources` (a triangle tree), or from the block without one.
// Closest: accepts tmin <= t <= *best, the lower triangle number winning a
// tie, lowers *best and sets *primitive; 1 when it improved. Any: 1 when
// some hit has tmin <= t <= tmax. Count: the number of such hits.
using RayBlockClosestFn = int32_t (*)(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count,
                                      const Bvh* sources, const BvhPreparedRay* pr, float tmin, float* best,
                                      int32_t* primitive);
using RayBlockAnyFn = int32_t (*)(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count,
                                  const Bvh* sources, const BvhPreparedRay* pr, float tmin, float tmax);
using RayBlockCountFn = uint32_t (*)(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count,
                                     const Bvh* sources, const BvhPreparedRay* pr, float tmin, float tmax);
#define BRIM_RAY_BLOCK_DECLARE(NAME)                                                                             \
  int32_t Ray_triangle_block_closest_##NAME(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*,             \
                                            const BvhPreparedRay*, float, float*, int32_t*);                    \
  int32_t Ray_triangle_block_any_##NAME(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*,                 \
                                        const BvhPreparedRay*, float, float);                                   \
  uint32_t Ray_triangle_block_count_##NAME(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*,              \
                                           const BvhPreparedRay*, float, float);
BRIM_RAY_BLOCK_DECLARE(zxy)
BRIM_RAY_BLOCK_DECLARE(zyx)
BRIM_RAY_BLOCK_DECLARE(yzx)
BRIM_RAY_BLOCK_DECLARE(yxz)
BRIM_RAY_BLOCK_DECLARE(xyz)
BRIM_RAY_BLOCK_DECLARE(xzy)
#undef BRIM_RAY_BLOCK_DECLARE
// The routines matching a prepared ray's axes.
RayBlockClosestFn Ray_block_closest_for(uint32_t kx, uint32_t ky, uint32_t kz);
RayBlockAnyFn Ray_block_any_for(uint32_t kx, uint32_t ky, uint32_t kz);
RayBlockCountFn Ray_block_count_for(uint32_t kx, uint32_t ky, uint32_t kz);

// Gathers the triangles of leaf slots [*slot, end) of a triangle tree into
// a block, up to 8, skipping triangles with corners out of range, as the
// packed layer lays them out; advances *slot and returns the lanes filled.
uint32_t Ray_gather_block(const Bvh* tree, uint32_t* slot, uint32_t end, BvhTriangleBlock* block);

// Closest approach of the line o + s d (s >= 0) and the segment p0 + u (p1 -
// p0), u in [0, 1]: the squared distance, with s and u.
float Ray_segment_closest(const float o[3], const float d[3], const float p0[3], const float p1[3], float* s, float* u);

// ------------------------------------------------------------ segment-box test

// A segment from `start` as the visitors test it against boxes.
struct SegmentProbe {
  float start[3];
  float rdelta[3];  // 1 / (end - start) per axis, unused on flat axes
  float margin;
  uint32_t flat_axes;  // bit i: the segment does not move along axis i
};
// Flat axes are those where |end - start| < 1e-30.
void SegmentProbe_init(SegmentProbe* probe, const float a[3], const float b[3], float margin);
// Conservative: 0 only when the thick segment certainly misses the box of
// primitive `index` (use_primitive_box) or of binary node `index`.
int32_t Bvh_segment_box_overlap(const Bvh* tree, uint32_t index, int32_t use_primitive_box, const SegmentProbe* probe);
int32_t SegmentProbe_box(const SegmentProbe* probe, float min_x, float min_y, float min_z, float max_x, float max_y,
                         float max_z);

// ------------------------------------------------------------ closest point on a triangle

// Nearest point to q on the triangle a, a + ab, a + ac, found by deciding
// which feature (a corner, an edge or the face) is closest; fills the point
// and its per-corner weights and returns the squared distance. For a face
// whose weights come out of heavy cancellation (slivers, far queries) the
// edges are checked as well and the nearer answer wins.
float Bvh_closest_on_triangle(const float q[3], const float a[3], const float ab[3], const float ac[3], float point[3],
                              float weights[3]);
// Below this fraction of the magnitudes of the products they cancel from,
// the face region's va + vb + vc is too close to rounding noise to trust.
constexpr float kBvhThinFace = 0x1p-12f;
// The nearest point on the three edges, for a triangle too thin for the
// face's weights to be trusted.
float Bvh_closest_on_triangle_edges(const float q[3], const float a[3], const float ab[3], const float ac[3],
                                    float point[3], float weights[3]);
// The same distance for 8 triangles at once (lane i: query i, triangle i),
// bit for bit equal to Bvh_closest_on_triangle.
void Bvh_triangle8_distance2(const float qx[8], const float qy[8], const float qz[8], const float ax[8],
                             const float ay[8], const float az[8], const float abx[8], const float aby[8],
                             const float abz[8], const float acx[8], const float acy[8], const float acz[8],
                             float out[8]);
// Nearest triangle by the 8-wide nodes: 1 with *primitive (-1 if nothing
// in reach) and *distance2 (or the bound). 0 leaves the outputs alone and
// asks for the binary search instead: a corner index out of range, or a
// walk too deep for the fixed stack.
int32_t Bvh_closest_triangle_wide(const Bvh* tree, const float query[3], float max_distance, uint32_t seed,
                                  int32_t* primitive, float* distance2);

// Binary best-first search for the nearest triangle from a starting bound
// and best (-1 for none); lowers *bound and returns the best triangle.
// Counters are added to stats when given.
int32_t Bvh_closest_triangle_binary(const Bvh* tree, const float query[3], float* bound, int32_t best,
                                    ClosestPointStats* stats);
// Found 1, the triangle, its closest point, squared distance, weights and
// unit normal; nothing when its corners are out of range.
void Bvh_closest_fill_triangle(ClosestHit* result, const Bvh* tree, uint32_t triangle, const float query[3]);
// Corner index count / 3, 0 without corners.
uint32_t Bvh_triangle_count(const Bvh* tree);
// Squared distance from q to the box, per lane of 8 boxes.
void Bvh_box8_distance2(const float q[3], const float* min_x, const float* min_y, const float* min_z,
                        const float* max_x, const float* max_y, const float* max_z, float out[8]);

// Search bound of a maximum distance: d * d for finite d >= 0, else 1e30.
float Bvh_search_bound(float max_distance);
// Corners of triangle t of a tree with sources; false when an index is
// out of range.
bool Bvh_triangle_corners(const Bvh* tree, uint32_t t, float a[3], float b[3], float c[3]);
// Bvh_triangle_corners' body, inline for the query loops.
[[gnu::always_inline]] inline bool Bvh_triangle_corners_inline(const Bvh* t, uint32_t tri, float a[3], float b[3],
                                                               float c[3]) {
  const IntArray* corners = t->triangle_indices;
  const VectorArray* p = t->points;
  if (!corners || !p || 3ull * tri + 2 >= corners->count) return false;
  const uint64_t n = p->x.count;
  const uint32_t i[3] = {static_cast<uint32_t>(corners->data[3ull * tri]),
                         static_cast<uint32_t>(corners->data[3ull * tri + 1]),
                         static_cast<uint32_t>(corners->data[3ull * tri + 2])};
  if (i[0] >= n || i[1] >= n || i[2] >= n) return false;
  float* out[3] = {a, b, c};
  for (int k = 0; k < 3; ++k) {
    out[k][0] = p->x.data[i[k]];
    out[k][1] = p->y.data[i[k]];
    out[k][2] = p->z.data[i[k]];
  }
  return true;
}
// Whether Bvh_triangle_corners would read triangle t, without reading
// the points themselves.
[[gnu::always_inline]] inline bool Bvh_triangle_corners_readable(const Bvh* t, uint32_t tri) {
  const IntArray* corners = t->triangle_indices;
  const VectorArray* p = t->points;
  if (!corners || !p || 3ull * tri + 2 >= corners->count) return false;
  const uint64_t n = p->x.count;
  return static_cast<uint32_t>(corners->data[3ull * tri]) < n &&
         static_cast<uint32_t>(corners->data[3ull * tri + 1]) < n &&
         static_cast<uint32_t>(corners->data[3ull * tri + 2]) < n;
}
// Unit normal following the corner order; zero for a triangle too thin to
// have one (cross product's squared length 1e-30 or less).
void Bvh_triangle_normal(const float a[3], const float b[3], const float c[3], float n[3]);

// Cycle-counter reading for the closest-point profile.
uint64_t Bvh_ticks();

// The lanes of `mask`, nearest entry first, lane order kept among equal
// entries; returns how many. Both ray walks visit children in this order.
inline uint32_t Bvh_lanes_by_entry(uint32_t mask, const float* entries, uint32_t lanes[8]) {
  uint32_t kept = 0;
  for (uint32_t m = mask; m; m &= m - 1) {
    const uint32_t l = static_cast<uint32_t>(__builtin_ctz(m));
    uint32_t at = kept++;
    while (at > 0 && entries[lanes[at - 1]] > entries[l]) {
      lanes[at] = lanes[at - 1];
      --at;
    }
    lanes[at] = l;
  }
  return kept;
}

}  // namespace brim
