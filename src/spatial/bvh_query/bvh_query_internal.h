// The kernels the query files have in common (ray set-up and box tests,
// watertight triangle tests in their scalar and 8-lane forms, ray against
// segment, segment against box, nearest point on a triangle) and the walk
// stacks. Other modules use bvh_query.h only.
#pragma once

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
// reciprocal), sx = sz d[kx], sy = sz d[ky].
struct BvhPreparedRay {
  BvhRay ray;
  uint32_t kx, ky, kz;
  float sx, sy, sz;
};

// Axis order of the watertight test: kz is the direction's largest
// component in magnitude, ties going to the later axis; kx and ky follow
// it cyclically and trade places when d[kz] is negative, which keeps the
// winding.
void Bvh_watertight_axes(const float direction[3], uint32_t* kx, uint32_t* ky, uint32_t* kz);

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

// ------------------------------------------------------------ triangle tests

// 2^-21: an edge function at most this fraction of the three's magnitude
// sum may have the wrong sign in single precision.
constexpr float kRayEdgeTolerance = 0x1p-21f;
inline bool Ray_edges_near_zero(float u, float v, float w) {
  const float au = u < 0.0f ? -u : u, av = v < 0.0f ? -v : v, aw = w < 0.0f ? -w : w;
  const float tol = (au + av + aw) * kRayEdgeTolerance;
  return au <= tol || av <= tol || aw <= tol;
}

// Watertight ray-triangle test, hitting either side: 1 and *t when the hit
// lies between tmin and tmax. Float edge functions decide unless one is
// near enough to zero for its sign to be in doubt; those are redone in
// double.
int32_t Ray_triangle_watertight(const float origin[3], uint32_t kx, uint32_t ky, uint32_t kz, float sx, float sy,
                                float sz, const float a[3], const float b[3], const float c[3], float tmin, float tmax,
                                float* t);

// Block kernels over a leaf's blocks (lanes beyond the leaf's count are
// never reported). Closest: accepts tmin <= t < *best, lowers *best and
// sets *primitive, returns 1 when it improved. Any: 1 at the first hit with
// tmin <= t <= tmax. One routine per (kz, kx, ky). Lanes passing close to
// an edge go through Ray_triangle_watertight with the corners of `sources`
// (a triangle tree, or null for the corners the block holds).
using RayBlockClosestFn = int32_t (*)(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count,
                                      const Bvh* sources, const float origin[3], float sx, float sy, float sz,
                                      float tmin, float* best, int32_t* primitive);
using RayBlockAnyFn = int32_t (*)(const BvhTriangleBlock* blocks, uint32_t block_count, uint32_t prim_count,
                                  const Bvh* sources, const float origin[3], float sx, float sy, float sz, float tmin,
                                  float tmax);
int32_t Ray_triangle_block_closest_zxy(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                       float, float, float, float*, int32_t*);
int32_t Ray_triangle_block_closest_zyx(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                       float, float, float, float*, int32_t*);
int32_t Ray_triangle_block_closest_yzx(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                       float, float, float, float*, int32_t*);
int32_t Ray_triangle_block_closest_yxz(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                       float, float, float, float*, int32_t*);
int32_t Ray_triangle_block_closest_xyz(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                       float, float, float, float*, int32_t*);
int32_t Ray_triangle_block_closest_xzy(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                       float, float, float, float*, int32_t*);
int32_t Ray_triangle_block_any_zxy(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                   float, float, float, float);
int32_t Ray_triangle_block_any_zyx(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                   float, float, float, float);
int32_t Ray_triangle_block_any_yzx(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                   float, float, float, float);
int32_t Ray_triangle_block_any_yxz(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                   float, float, float, float);
int32_t Ray_triangle_block_any_xyz(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                   float, float, float, float);
int32_t Ray_triangle_block_any_xzy(const BvhTriangleBlock*, uint32_t, uint32_t, const Bvh*, const float[3], float,
                                   float, float, float, float);
// The pair matching a prepared ray's axes.
RayBlockClosestFn Ray_block_closest_for(uint32_t kx, uint32_t ky, uint32_t kz);
RayBlockAnyFn Ray_block_any_for(uint32_t kx, uint32_t ky, uint32_t kz);

// Gathered kernels over the leaf slots [first, end) of a triangle tree,
// 8 triangles per step; acceptance as for the block kernels.
int32_t Ray_triangles8_closest(const Bvh* tree, const float origin[3], uint32_t kx, uint32_t ky, uint32_t kz, float sx,
                               float sy, float sz, uint32_t first, uint32_t end, float tmin, float* best,
                               int32_t* primitive);
int32_t Ray_triangles8_any(const Bvh* tree, const float origin[3], uint32_t kx, uint32_t ky, uint32_t kz, float sx,
                           float sy, float sz, uint32_t first, uint32_t end, float tmin, float tmax);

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
// Unit normal following the corner order; zero for a triangle too thin to
// have one (cross product's squared length 1e-30 or less).
void Bvh_triangle_normal(const float a[3], const float b[3], const float c[3], float n[3]);

// Cycle-counter reading for the closest-point profile.
uint64_t Bvh_ticks();

}  // namespace brim
