// Everything one asks of a built tree: nearest points, inside/outside,
// rays (nearest hit, any hit, bouncing multi-layer casts, whole ray sets as
// bit masks) and walks that report what lies near a box, a thick segment or
// a slab.
//
// Queries never write to the tree, so one tree serves any number of
// querying threads, just not during a build, refit or clear. There are no
// error codes: input a query cannot use (null, the wrong kind of tree,
// missing sources) simply finds nothing.
//
// Closest-point distances are squared. A finite, non-negative maximum
// distance d limits the search to d * d; anything else means unlimited.
// Primitives are numbered as in the tree; Bvh_original_index maps them
// back.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// ------------------------------------------------------------ records

// One closest-point answer. When nothing is found: found 0, primitive -1,
// distance2 the search bound, the rest zero.
struct ClosestHit {
  int32_t found;
  int32_t primitive;
  float distance2;  // squared distance to `point`
  float point[3];
  // Triangles: the face normal, following the corner order (zero for a
  // degenerate triangle). Segments: unit direction from `point` towards the
  // query (zero when the query is on the segment).
  float direction[3];
  float weights[3];  // where `point` lies on the triangle, per corner; 0 for segments
};

// Answers for a batch of queries, column per field; owns its arrays
// (ClosestHits_free).
struct ClosestHits {
  uint64_t count;
  IntArray found;
  IntArray primitive;
  FloatArray distance2;
  VectorArray point;
  VectorArray direction;
  FloatArray weight_a, weight_b, weight_c;
};

// Answers of sdf_closest, column per field; owns its arrays
// (SdfClosestResult_free).
struct SdfClosestResult {
  uint64_t count;
  IntArray found;
  IntArray primitive;
  FloatArray distance2;
  VectorArray point;
  VectorArray normal;
};

// Where a profiled closest-point search spends its effort; each search adds
// to it. Ticks are cycle-counter readings, split between inner nodes and
// leaves.
struct ClosestPointStats {
  uint64_t inner_ticks;
  uint64_t leaf_ticks;
  uint64_t nodes;
  uint64_t leaves;
  uint64_t prim_boxes;
  uint64_t triangle_tests;
  uint64_t seeded;
};

// One ray answer. A miss: hit 0, distance 0, primitive -1, zero vectors.
struct RayHit {
  int32_t hit;
  float distance;  // t along the ray as given (direction not normalised)
  int32_t primitive;
  float point[3];
  float normal[3];  // only when asked for
};

// Work done by a profiled nearest-hit cast.
struct RayStats {
  uint64_t nodes;
  uint64_t boxes;
  uint64_t primitives;
};

// A run of rays from borrowed arrays: `count` rays from `first` on (0 means
// all the rest; too many are cut to what exists). Per-ray limits use the
// same numbering as the arrays; without a limit a ray is unbounded.
struct RaySet {
  const VectorArray* origins;
  const VectorArray* directions;
  const FloatArray* max_distance;
  float start;  // smallest ray parameter of the first layer
  uint32_t first;
  uint32_t count;
};

// The answer of a layered cast: for each layer, columns with one entry per
// ray of the set, in set order. The caller frees it with RayHitLayers_free.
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

// A ray prepared for box tests. Tiny direction components are pushed away
// from zero (keeping their sign) so every reciprocal stays finite.
struct BvhRay {
  float origin[3];
  float rdir[3];
  float org_rdir[3];  // origin times reciprocal, per axis
  float tmin, tmax;
  uint8_t sign[3];  // 1 when the reciprocal is negative
};
// Fills and returns out.
BvhRay* BvhRay_init(BvhRay* out, const float origin[3], const float direction[3], float tmin, float tmax);

// Callbacks of the walks: returning 0 stops the walk. Blocks handed to a
// block callback may be temporary, so keep nothing past the call; the lane
// mask tells which lanes matter.
using BvhPrimitiveFn = int32_t (*)(uint32_t primitive, void* user);
using BvhBlockFn = TrianglePacketFn;

// ------------------------------------------------------------ closest points

// Nearest point over a triangle or segment tree, through the binary nodes.
// Other trees find nothing.
ClosestHit Bvh_closest_point(const Bvh* tree, const float point[3], float max_distance);
// As Bvh_closest_point, but a triangle tree uses its fast path (8-wide when
// it has the 8-lane layer) and starts from the seed triangle's distance. An
// invalid seed is ignored, and segment trees ignore seeds altogether.
ClosestHit Bvh_closest_point_hint(const Bvh* tree, const float point[3], float max_distance, uint32_t seed);
// The primitive Bvh_closest_point_hint finds (-1 when it finds nothing),
// without working out the closest point and direction.
int32_t Bvh_closest_primitive_hint(const Bvh* tree, const float point[3], float max_distance, uint32_t seed);
// Squared distance from the point to each lane's triangle. Unused lanes are
// computed too (as a point at the origin); mask them yourself. Null block
// or output: nothing.
void Bvh_closest_point_triangle8(const BvhTriangleBlock* block, const float point[3], float out[8]);

// The nearest point to q on the triangle abc by its Voronoi regions alone
// (no second look at thin faces), as a + v (b - a) + w (c - a), its
// per-corner weights and squared distance (when asked). Returns the
// region: 0 the face, 1-3 the corners a, b, c, 4 edge ab, 5 edge bc, 6 edge
// ac. The closest-point queries start from the same answer.
int32_t Bvh_triangle_closest_region(const float q[3], const float a[3], const float b[3], const float c[3],
                                    float point[3], float weights[3], float* distance2);
// The same tests in double precision; a triangle without a normal (all
// three corners on a line) that reaches the face case answers corner a.
int32_t Bvh_triangle_closest_region(const double q[3], const double a[3], const double b[3], const double c[3],
                                    double point[3], double weights[3], double* distance2);

// Bvh_closest_point_hint without a seed for every point, spread over the
// pool, into a new record; entry i equals that single query's answer bit
// for bit. Count 0 when there is nothing to do or no memory.
ClosestHits Bvh_closest_points(const Bvh* tree, const VectorArray* points, float max_distance);
// The same, reusing a record's storage. Null pointers: nothing. No points
// or no memory: count 0.
void Bvh_closest_points_into(const Bvh* tree, ClosestHits* out, const VectorArray* points, float max_distance);
// Releases the record's arrays. Null is ignored.
void ClosestHits_free(ClosestHits* hits);

// Nearest triangle for each point of a path-like sequence: each query is
// seeded with its predecessor's answer, which pays off when neighbours in
// the array are neighbours in space. Null pointers: nothing. No points:
// empty result. No memory: the record keeps its old contents. A tree
// without triangles finds nothing. The BRIM_GEOMETRY_SDF_BVH_PROFILE
// switch, checked on every call, adds a timing summary on standard error
// (lines starting "[sdf_closest]").
void sdf_closest(const Bvh* tree, SdfClosestResult* out, const VectorArray* points, float max_distance);
void SdfClosestResult_init(SdfClosestResult* result);
void SdfClosestResult_free(SdfClosestResult* result);

// Nearest triangles of eight points at once, sharing one walk of the 8-wide
// nodes. On 1, each lane has its squared distance (the bound if nothing
// was in reach) and triangle (-1 if none). On 0 the outputs mean nothing
// and the caller should ask point by point: null arguments, no 8-lane
// layer, bad corner indices, or a walk deeper than the kernel's stack.
[[nodiscard]] int32_t Bvh_closest_points_packet8(const Bvh* tree, const float x[8], const float y[8], const float z[8],
                                                 float max_distance, uint32_t seed, float out_distance2[8],
                                                 int32_t out_triangle[8]);

// The searches behind the entry points, filling *result. A seed of
// 0xFFFFFFFF means none. Passing stats forces the binary walk so that its
// counters mean something.
ClosestHit* Bvh_closest_point_generic(ClosestHit* result, const Bvh* tree, const float query[3], float max_distance,
                                      uint32_t seed);
ClosestHit* Bvh_closest_point_triangles(ClosestHit* result, const Bvh* tree, const float query[3], float max_distance,
                                        uint32_t seed, ClosestPointStats* stats);
// 1 when the 8-wide query paths can run: a triangle tree with its sources,
// its nodes and a complete 8-lane layer.
int32_t Bvh_has_wide_nodes(const Bvh* tree);

// ------------------------------------------------------------ containment
// Parity of ray crossings; meaningful for closed surfaces only.

// Inside test by Bvh_point_inside_vote with unlimited rays; 0 for anything
// but a built triangle tree. A non-positive epsilon means a small default.
int32_t Bvh_contains_point(const Bvh* tree, const float point[3], float epsilon);
// Bvh_contains_point for every point, spread over the pool. Empty result
// for null, no points or no memory; all zeros for a tree that cannot
// answer.
IntArray Bvh_points_inside(const Bvh* tree, const VectorArray* points, float epsilon);
// A cheaper variant of Bvh_points_inside for callers that work in another
// frame: each point may be mapped by a column-major 4x4 matrix first
// (projective; w = 0 skips the divide), `band` plays the epsilon, and one
// ray decides instead of a vote. The ray stops at max_distance if that is
// a positive finite number.
IntArray Bvh_points_inside_ex(const Bvh* tree, const VectorArray* points, const float* transform, float max_distance,
                              float band);
// How many triangles the ray passes through between tmin and tmax, from
// either side, with a watertight test so shared edges count once. 0 unless
// a built triangle tree with its sources.
uint32_t Bvh_ray_crossings(const Bvh* tree, const float origin[3], const float direction[3], float tmin, float tmax);
// Inside (1) or outside (0) by crossing parity along fixed skew directions,
// each ray starting just off the point. Two rays vote; when they disagree
// (one slipped through a crack or an edge) a third decides.
int32_t Bvh_point_inside_vote(const Bvh* tree, const float point[3], float epsilon, float tmax);

// ------------------------------------------------------------ rays

// Occlusion: 1 if anything is hit between start and end. A ray that cannot
// hit (null tree, zero direction, a box tree) gives 0.
int32_t Bvh_ray_hit(const Bvh* tree, const float origin[3], const float direction[3], float start, float end);
// Bvh_ray_hit with the start moved out by margin.
int32_t Bvh_ray_hit_padded(const Bvh* tree, const float origin[3], const float direction[3], float start, float end,
                           float margin);
// Occlusion of every ray of the set as one bit per ray, spread over the
// pool; each ray starts margin beyond the set's start and ends at its own
// limit. Empty for null input, a set that starts past its arrays, fewer
// directions than origins, or no memory.
BitArray Bvh_rays_hit_mask(const Bvh* tree, const RaySet* rays, float margin);
// The same bits on the calling thread alone, for callers that already
// split their work over the pool and batch each chunk's rays: bit b % 16 of
// words[b / 16] for ray b, whole words written, bits past the last ray 0.
// Returns the ray count, 0 (nothing written) when the set cannot be read.
uint64_t Bvh_rays_hit_words(const Bvh* tree, const RaySet* rays, float margin, uint16_t* words);

// Nearest hit between tmin and tmax: triangle trees with the 8-lane layer
// use the 8-wide nodes, other triangle and segment trees (segments as
// tubes) the binary ones.
void Bvh_ray_first_hit(RayHit* result, const Bvh* tree, const float origin[3], const float direction[3], float tmin,
                       float tmax, int32_t want_normal, RayStats* stats);
// A single ray by mode: up to 0 (or a null tree) always misses, 1 is
// Bvh_ray_first_hit between start and end, and 2 or more runs a layered
// cast of that many layers and reports its first layer (end is then
// unused).
RayHit Bvh_cast_ray(const Bvh* tree, const float origin[3], const float direction[3], int32_t mode, int32_t unused,
                    float start, float end, int32_t want_normal, float bounce_offset, float unused2);
// Follows each ray through up to `layers` hits, spread over the pool.
// Without normals the ray passes straight through each surface; with them
// it reflects off it. Each new layer starts bounce_offset off the previous
// hit. Bad input gives an empty record (with its normals flag set);
// negative layers mean one. Under BVH_PROF a summary line starting
// "[bvhprof]" goes to standard output.
RayHitLayers Bvh_cast_rays(const Bvh* tree, const RaySet* rays, int32_t layers, int32_t want_normals,
                           float bounce_offset);
// Releases everything the record holds. Null is ignored.
void RayHitLayers_free(RayHitLayers* layers);
// The columns of a layered cast, as bits.
enum : uint32_t {
  kRayColumnHit = 1u,
  kRayColumnPrimitive = 2u,
  kRayColumnDistance = 4u,
  kRayColumnPoint = 8u,
  kRayColumnNormal = 16u,
  kRayColumnsAll = 31u,
};
// Bvh_cast_rays into a record the caller keeps (zeroed, or from an earlier
// call), sizing and writing only the asked columns; the others keep
// whatever they held. A record reused with the same layer count keeps its
// arrays, so batch after batch allocates nothing once it is big enough.
// 1 on success; 0 leaves the record empty, as Bvh_cast_rays would be.
int32_t Bvh_cast_rays_columns(RayHitLayers* out, const Bvh* tree, const RaySet* rays, int32_t layers,
                              int32_t want_normals, float bounce_offset, uint32_t columns);
// Bvh_cast_rays_columns on the calling thread alone, for callers that
// already split their work over the pool and batch each chunk's rays; it
// stays out of the BVH_PROF totals.
int32_t Bvh_cast_rays_columns_here(RayHitLayers* out, const Bvh* tree, const RaySet* rays, int32_t layers,
                                   int32_t want_normals, float bounce_offset, uint32_t columns);

// ------------------------------------------------------------ visitors
// The walks run on the calling thread and stop when a callback returns 0.

// Reports each primitive of a triangle or box tree whose box touches the
// query box (boundaries included).
void Bvh_query_box(const Bvh* tree, const float box_min[3], const float box_max[3], BvhPrimitiveFn callback,
                   void* user);
// The same for triangle trees, a block at a time (blocks are gathered on the
// fly without the 8-lane layer).
void Bvh_query_box_triangles(const Bvh* tree, const float box_min[3], const float box_max[3], BvhBlockFn callback,
                             void* user);
// Reports each primitive whose box, grown by reach, the segment a-b meets;
// any tree kind with primitives. A negative or NaN reach reports nothing.
void Bvh_ray_all_hits_tree(const Bvh* tree, const float a[3], const float b[3], float reach, BvhPrimitiveFn callback,
                           void* user);
// The same for triangle trees, a block at a time, masked to the lanes hit.
void Bvh_ray_all_hits(const Bvh* tree, const float a[3], const float b[3], float reach, BvhBlockFn callback,
                      void* user);
// Reports, block by block, the triangles of every leaf whose box reaches
// into the slab of half-width h around the plane through p with normal n
// (lanes masked to the leaf's triangles). Trees without the 8-lane layer
// have blocks gathered for them.
void Bvh_ray_visit_packets(const Bvh* tree, const float p[3], const float n[3], float h, BvhBlockFn callback,
                           void* user);
// The walk under both segment visitors: trees with an 8-lane layer report
// through on_block when it is given, everything else through on_primitive.
// Nothing happens without a built tree, a callback or a usable margin.
void Bvh_visit_segment_overlaps(const Bvh* tree, const float a[3], const float b[3], float margin,
                                BvhPrimitiveFn on_primitive, BvhBlockFn on_block, void* user);

}  // namespace brim
