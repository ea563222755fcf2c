// Queries on a built Bvh: closest points (single, batched, 8 at a time),
// containment by ray parity, first-hit, any-hit and layered ray casts, hit
// masks for ray sets, and visitors that hand every primitive or packed
// block near a box, a padded segment or a plane slab to a callback.
//
// Every query only reads the tree: any number of threads may query one tree
// at once, but never while it is built, refitted or cleared. Queries report
// no errors: a null tree, a kind they do not serve or missing sources give
// the not-found result, an empty record or no callback.
//
// Distances of closest-point queries are squared. A maximum distance d
// gives the search bound d * d when d is finite and >= 0, else 1e30 (no
// limit). Primitive numbers are the tree's own (see Bvh_original_index).
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// ------------------------------------------------------------ records

// One closest-point result. Not found: {0, -1, bound, zeros}.
struct ClosestHit {
  int32_t found;
  int32_t primitive;
  float distance2;  // squared distance to `point`
  float point[3];
  // Triangles: unit normal (b - a) x (c - a), zero when its squared length
  // is <= 1e-30. Segments: unit vector from `point` to the query, zero when
  // the squared distance is below 1e-12.
  float direction[3];
  float weights[3];  // barycentric weights of corners a, b, c; 0 for segments
};

// One entry per query; the record owns its arrays (ClosestHits_free).
struct ClosestHits {
  uint64_t count;
  IntArray found;
  IntArray primitive;
  FloatArray distance2;
  VectorArray point;
  VectorArray direction;
  FloatArray weight_a, weight_b, weight_c;
};

// Result of sdf_closest; owns its arrays (SdfClosestResult_free).
struct SdfClosestResult {
  uint64_t count;
  IntArray found;
  IntArray primitive;
  FloatArray distance2;
  VectorArray point;
  VectorArray normal;
};

// Counters a profiled closest-point search adds to: time-stamp ticks spent
// in inner nodes and in leaves, nodes and leaves visited, primitive boxes
// tested, triangle tests, seeded searches.
struct ClosestPointStats {
  uint64_t inner_ticks;
  uint64_t leaf_ticks;
  uint64_t nodes;
  uint64_t leaves;
  uint64_t prim_boxes;
  uint64_t triangle_tests;
  uint64_t seeded;
};

// One ray result. A miss reads {0, 0, -1, zeros}.
struct RayHit {
  int32_t hit;
  float distance;  // ray parameter t, in units of the direction's length
  int32_t primitive;
  float point[3];
  float normal[3];  // only when asked for
};

// Counters of a first-hit cast: nodes visited, boxes tested, primitives
// tested.
struct RayStats {
  uint64_t nodes;
  uint64_t boxes;
  uint64_t primitives;
};

// A batch of rays (borrowed arrays). Rays first, first + 1, ... are used;
// count 0 means every ray from first on, and a count past the end is cut.
// max_distance is indexed by absolute ray number; a missing array or a ray
// past its end means unlimited (1e30).
struct RaySet {
  const VectorArray* origins;
  const VectorArray* directions;
  const FloatArray* max_distance;
  float start;  // smallest ray parameter of the first layer
  uint32_t first;
  uint32_t count;
};

// Result of a layered cast: per layer one array of ray_count entries in
// each of the five families; entry i of layer k belongs to ray first + i.
// Owned by the caller (RayHitLayers_free); storage from the engine heap.
struct RayHitLayers {
  uint32_t ray_count;
  uint32_t layer_count;
  uint32_t normals;      // 1 when normals were asked for
  IntArray* hit;         // 0 / 1
  IntArray* primitive;   // -1 when none
  FloatArray* distance;  // 1e30 when none
  VectorArray* point;
  VectorArray* normal;  // filled only with normals
};

// Slab-test form of a ray. A direction component below 1e-20 in magnitude
// counts as -1e-20 when negative, else +1e-20, so no reciprocal is
// infinite.
struct BvhRay {
  float origin[3];
  float rdir[3];
  float org_rdir[3];  // origin x reciprocal, per axis
  float tmin, tmax;
  uint8_t sign[3];  // 1 when the reciprocal is negative
};
// Fills and returns out.
BvhRay* BvhRay_init(BvhRay* out, const float origin[3], const float direction[3], float tmin, float tmax);

// Visitor callbacks; a result of 0 ends the walk at once. A block handed
// to a block callback is valid only during the call; bit i of lane_mask
// marks lane i to look at.
using BvhPrimitiveFn = int32_t (*)(uint32_t primitive, void* user);
using BvhBlockFn = TrianglePacketFn;

// ------------------------------------------------------------ closest points

// Generic search over the binary nodes, triangle and segment trees; other
// kinds and empty trees give the not-found result.
ClosestHit Bvh_closest_point(const Bvh* tree, const float point[3], float max_distance);
// Triangle trees: the triangle kernel (8-wide when packed) starting from the
// seed triangle; other trees: the generic search with the seed (segment
// searches ignore it). A seed that is not a triangle number is ignored.
ClosestHit Bvh_closest_point_hint(const Bvh* tree, const float point[3], float max_distance, uint32_t seed);
// Squared distance from the point to each of the block's 8 triangles. Empty
// lanes are all-zero triangles: the caller masks lanes past the leaf's
// count. Nothing for a null block or output.
void Bvh_closest_point_triangle8(const BvhTriangleBlock* block, const float point[3], float out[8]);

// The generic search for every query point, 64 queries per task. A new
// record; count 0 for a null tree or points, no points or failed sizing.
ClosestHits Bvh_closest_points(const Bvh* tree, const VectorArray* points, float max_distance);
// The same into an existing record (grown as needed). Nothing when a
// pointer is null; no points or failed sizing leave count 0.
void Bvh_closest_points_into(const Bvh* tree, ClosestHits* out, const VectorArray* points, float max_distance);
// Frees the nine arrays, count 0. Null is ignored.
void ClosestHits_free(ClosestHits* hits);

// Closest triangle of every point through the triangle kernel, 16 queries
// per task, each seeded with the previous query's triangle of its chunk.
// Nothing for a null pointer; no points set every count to 0; when an array
// cannot be grown the record is left unchanged. A tree that is not a
// triangle tree gives not-found entries. With BRIM_GEOMETRY_SDF_BVH_PROFILE
// set (read at every call) two "[sdf_closest]" lines go to standard error.
void sdf_closest(const Bvh* tree, SdfClosestResult* out, const VectorArray* points, float max_distance);
void SdfClosestResult_init(SdfClosestResult* result);
void SdfClosestResult_free(SdfClosestResult* result);

// Closest triangles of 8 query points (x[i], y[i], z[i]) in one traversal
// of the 8-wide nodes. 1 with per-lane squared distances (the bound when
// nothing was found) and triangles (-1 when none); 0, outputs unspecified,
// for a null argument, a tree without its packed layer, an index out of
// range or a traversal needing more than 256 stack entries. Callers fall
// back to per-point searches on 0.
[[nodiscard]] int32_t Bvh_closest_points_packet8(const Bvh* tree, const float x[8], const float y[8], const float z[8],
                                                 float max_distance, uint32_t seed, float out_distance2[8],
                                                 int32_t out_triangle[8]);

// The searches behind the entries. Generic: seed 0xFFFFFFFF for none.
// Triangles: counters added to stats when given (then the binary path runs).
ClosestHit* Bvh_closest_point_generic(ClosestHit* result, const Bvh* tree, const float query[3], float max_distance,
                                      uint32_t seed);
ClosestHit* Bvh_closest_point_triangles(ClosestHit* result, const Bvh* tree, const float query[3], float max_distance,
                                        uint32_t seed, ClosestPointStats* stats);
// 1 when the tree is a triangle tree with binary nodes, 8-wide nodes,
// blocks with their box packets, the per-leaf block arrays, points and
// corners.
int32_t Bvh_has_wide_nodes(const Bvh* tree);

// ------------------------------------------------------------ containment
// The surface is taken as closed: an odd number of crossings means inside.

// 0 unless a triangle tree with nodes; else the three-ray vote with the
// epsilon (<= 0 or NaN -> 1e-5) and unlimited rays.
int32_t Bvh_contains_point(const Bvh* tree, const float point[3], float epsilon);
// One flag per point by the vote, 64 points per task. Empty for null or no
// points or failed sizing; all 0 for a tree without triangles and nodes.
IntArray Bvh_points_inside(const Bvh* tree, const VectorArray* points, float epsilon);
// As Bvh_points_inside with an optional column-major 4x4 transform (the
// point becomes M (p, 1) divided by w unless w is 0), the band in place of
// the epsilon and one ray along the vote's first direction over [band, max
// distance] (unlimited unless finite and > 0).
IntArray Bvh_points_inside_ex(const Bvh* tree, const VectorArray* points, const float* transform, float max_distance,
                              float band);
// Triangles the ray crosses with tmin <= t <= tmax (watertight, either
// side); 0 for anything but a triangle tree with nodes and sources.
uint32_t Bvh_ray_crossings(const Bvh* tree, const float origin[3], const float direction[3], float tmin, float tmax);
// 1 inside, 0 outside: rays from point + (epsilon / 2) d along two fixed
// directions over [epsilon, tmax]; a third decides when their parities
// differ.
int32_t Bvh_point_inside_vote(const Bvh* tree, const float point[3], float epsilon, float tmax);

// ------------------------------------------------------------ rays

// 1 when some primitive is hit with start <= t <= end; 0 also for a null
// tree, a zero direction or a tree that is neither triangles nor segments.
int32_t Bvh_ray_hit(const Bvh* tree, const float origin[3], const float direction[3], float start, float end);
// Bvh_ray_hit from start + margin.
int32_t Bvh_ray_hit_padded(const Bvh* tree, const float origin[3], const float direction[3], float start, float end,
                           float margin);
// One bit per ray used: Bvh_ray_hit from the set's start + margin to the
// ray's maximum distance. Empty for null arguments, a first ray not below
// the origin count, fewer directions than origins or failed sizing.
BitArray Bvh_rays_hit_mask(const Bvh* tree, const RaySet* rays, float margin);

// Closest hit with start <= t <= end, through the 8-wide nodes of a packed
// triangle tree, else the binary nodes (triangles and segment tubes).
void Bvh_ray_first_hit(RayHit* result, const Bvh* tree, const float origin[3], const float direction[3], float tmin,
                       float tmax, int32_t want_normal, RayStats* stats);
// Mode 0 or a null tree: a miss. Mode 1: Bvh_ray_first_hit over [start,
// end], the normal only when asked for. Mode >= 2: layer 0 of a layered
// cast of this ray with `mode` layers (end is not used).
RayHit Bvh_cast_ray(const Bvh* tree, const float origin[3], const float direction[3], int32_t mode, int32_t unused,
                    float start, float end, int32_t want_normal, float bounce_offset, float unused2);
// Layered cast: per ray the successive hits straight on (no normals) or
// along a mirror path (normals), each layer starting bounce_offset beyond
// the previous hit; 64 rays per task. Empty record (normals flag 1) for
// null or inconsistent input; negative layers count as 1. With BVH_PROF
// set a "[bvhprof]" line goes to standard output.
RayHitLayers Bvh_cast_rays(const Bvh* tree, const RaySet* rays, int32_t layers, int32_t want_normals,
                           float bounce_offset);
// Frees every layer's arrays and the pointer arrays; counts 0. Null is
// ignored.
void RayHitLayers_free(RayHitLayers* layers);

// ------------------------------------------------------------ visitors
// Callbacks run on the calling thread; a 0 result ends the walk.

// Every primitive of a triangle or box tree whose bounds meet the closed box.
void Bvh_query_box(const Bvh* tree, const float box_min[3], const float box_max[3], BvhPrimitiveFn callback,
                   void* user);
// The same for a triangle tree as blocks with lane masks (temporary blocks
// when the tree is not packed).
void Bvh_query_box_triangles(const Bvh* tree, const float box_min[3], const float box_max[3], BvhBlockFn callback,
                             void* user);
// Every primitive whose bounds, widened by reach, the segment a-b touches
// (triangle, segment and box trees); nothing for a negative or NaN reach.
void Bvh_ray_all_hits_tree(const Bvh* tree, const float a[3], const float b[3], float reach, BvhPrimitiveFn callback,
                           void* user);
// The same for a triangle tree as blocks with the masks of touched lanes.
void Bvh_ray_all_hits(const Bvh* tree, const float a[3], const float b[3], float reach, BvhBlockFn callback,
                      void* user);
// Every block of every leaf whose box meets the slab |(x - p) . n| <= h,
// with the lanes holding the leaf's triangles; every triangle when the tree
// is not packed.
void Bvh_ray_visit_packets(const Bvh* tree, const float p[3], const float n[3], float h, BvhBlockFn callback,
                           void* user);
// The walk behind the two segment visitors: on_block (when given) serves
// trees with blocks, on_primitive the rest. Nothing for a null tree, no
// callbacks, no nodes, a negative or NaN margin or kind 0.
void Bvh_visit_segment_overlaps(const Bvh* tree, const float a[3], const float b[3], float margin,
                                BvhPrimitiveFn on_primitive, BvhBlockFn on_block, void* user);

}  // namespace brim
