// Working records and stage entry points of the shrinkwrap module, shared
// by its files and its tests. Other modules use shrinkwrap.h.
#pragma once

#include <cstdint>

#include "curves/shrinkwrap/shrinkwrap.h"
#include "runtime/math/math.h"

namespace brim {

// What the projection and wrap tasks read: shared, read-only.
struct ShrinkwrapContext {
  const Bvh* tree;
  const Curves* source;
  Curves* output;
  const VectorArray* directions;   // per point, or null
  const FloatArray* half_widths;   // per curve, or null
  CurvesShrinkwrapOptions options;
  int32_t* curve_no_memory;        // per curve, set when its wrap ran out of memory; or null
};

// Moves points [lo, hi) of the output (modes 0-3).
void Shrinkwrap_project_points(const ShrinkwrapContext* ctx, uint64_t lo, uint64_t hi);

// ------------------------------------------------------------ planar wrap

struct ShrinkwrapSection {
  const Bvh* tree;
  float centre[3];
  float axis_u[3], axis_v[3];
  float normal[3];
  float scale;
  float tolerance;
  float half_width;
  VectorArray points;  // cut points in plane coordinates (u, v, 0)
  int32_t failed;
};

// Wraps curve c of ctx->output; the copied points stay whenever it stops.
void Shrinkwrap_wrap_curve(const ShrinkwrapContext* ctx, uint64_t c);
int32_t Shrinkwrap_section_block(const BvhTriangleBlock* block, uint32_t lane_mask, void* section);
int32_t Shrinkwrap_section_triangle(uint32_t triangle, ShrinkwrapSection* section);
int32_t Shrinkwrap_section_add_point(ShrinkwrapSection* section, const float x[3]);

// ------------------------------------------------------------ sides

// Which side of a closed target a point is on, where its closest point is a
// corner or an edge: the angle-weighted sum of the face normals around each
// corner (per point of the tree) and the sum of the face normals on each
// edge (three per triangle: ab, bc, ca). Faces meeting at a corner can face
// every way, so one face's normal does not tell the side there.
struct ShrinkwrapFeatureNormals {
  VectorArray vertex;
  VectorArray edge;
};

// Fills the normals for the tree's triangles; 0 when memory runs out (then
// the arrays are empty and sides fall back to the face normal).
int32_t Shrinkwrap_feature_normals_build(const Bvh* tree, ShrinkwrapFeatureNormals* normals);
void Shrinkwrap_feature_normals_free(ShrinkwrapFeatureNormals* normals);
// The unit normal that tells q's side of `triangle`: the face normal when
// q's closest point lies inside the face (or no feature normals are at
// hand), else the closest corner's or edge's. Zero for a degenerate face.
Vec3 Shrinkwrap_side_normal(const Bvh* tree, const ShrinkwrapFeatureNormals* normals, uint32_t triangle,
                            const float q[3]);

// ------------------------------------------------------------ contacts

struct ShrinkwrapSegmentQuery {
  const Bvh* tree;
  float start[3], end[3];
  float push[3];  // unit direction the deepest contact pushes the segment
  const ShrinkwrapFeatureNormals* sides;  // or null: the face normal alone
  float radius;
  float epsilon;
  float depth;  // > 0 after a contact
  float param;  // where along start -> end the contact lies
};

// Fills the query's result fields from every triangle the widened segment
// can reach; depth > 0 afterwards means a contact.
void Shrinkwrap_segment_contacts(ShrinkwrapSegmentQuery* query);
int32_t Shrinkwrap_segment_block(const BvhTriangleBlock* block, uint32_t lane_mask, void* query);
// Exact test of one triangle; keeps the deeper contact. Always 1.
int32_t Shrinkwrap_capsule_triangle_contact(uint32_t triangle, ShrinkwrapSegmentQuery* query);
// Closest points of two segments by the clamped form of
// Segment_distance_sq_x8, one lane: the parameters along each.
void Segment_closest_params(const float p1[3], const float d1[3], const float p2[3], const float d2[3], float* s,
                            float* t);

// ------------------------------------------------------------ solver

struct ShrinkwrapSolver {
  const Bvh* tree;
  Curves* curves;
  VectorArray contact_normals;
  VectorArray last_positions;
  VectorArray segment_starts, segment_ends;
  IntArray hints;
  IntArray duplicate_closing;
  FloatArray largest_moves;
  FloatArray distances;
  FloatArray signed_distances;
  FloatArray own_weights;
  ShrinkwrapFeatureNormals sides;
  float clearance;
  float epsilon;
  int32_t tension_push;
  int32_t tension_skip;
  int32_t points_only;
  const FloatArray* weights;
};

// Point i's radius (negative as 0, missing as 0), its weight (when the
// weights hold one for it) and whether that weight pins it.
float Shrinkwrap_radius(const Curves* curves, uint64_t i);
int32_t Shrinkwrap_weight(const ShrinkwrapSolver* solver, uint64_t i, float* weight);
int32_t Shrinkwrap_pinned(const ShrinkwrapSolver* solver, uint64_t i);

// One target-constraints pass over every curve: the largest per-curve move.
float Shrinkwrap_target_constraints(ShrinkwrapSolver* solver, Curves* curves);
// The per-curve body of that pass (ParallelBody shape).
void Shrinkwrap_constrain_curves(void* solver, uint32_t worker, uint64_t first, uint64_t end);

// ------------------------------------------------------------ tension

struct ShrinkwrapTension {
  ShrinkwrapSolver* solver;
  VectorArray new_positions;
  VectorArray backup_positions;
  VectorArray best_positions;
  FloatArray arc_lengths;  // curve c's n + 1 lengths start at (its first point) + c
};

// The tension stage over every curve (solver step 5); skipped when its
// arrays cannot be had.
void Shrinkwrap_tension_stage(ShrinkwrapSolver* solver);
void Shrinkwrap_tension_curve(void* tension, uint32_t worker, uint64_t c, uint64_t end);
// The point at arc length t along the closed loop of points s .. s + n - 1
// with cumulative lengths lengths[0..n] (t wraps around).
Vec3 Shrinkwrap_loop_sample(const VectorArray* positions, uint64_t s, uint64_t n, const float* lengths, float total,
                            float t);

}  // namespace brim
