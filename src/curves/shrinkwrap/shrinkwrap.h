// Shrinkwrap: curves moved onto a target mesh. Points are projected onto
// the surface (closest point, or a ray along a fixed direction or along
// each point's frame normal) and held off it by an offset; closed curves
// can instead be replaced by a convex loop wrapped around the mesh's cut
// in the curve's plane (the planar wrap), and the solver keeps closed
// curves out of the target while it pulls them tight like rubber bands.
//
// The target is read through its cached triangle tree, taken under the
// mesh's cache lock before any parallel work starts. Projection runs one
// task per point range, the wrap and the solver one task per curve; every
// task writes only its own points, so results do not depend on the number
// of workers. The geometric kernels at the end are shared with the shape
// fitting callers.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"

namespace brim {

// Modes of the projection driver.
enum : int32_t {
  kShrinkwrapClosest = 0,       // closest surface point, offset along its triangle's winding normal
  kShrinkwrapCast = 1,          // ray along `direction`, offset along the hit normal (any unknown mode too)
  kShrinkwrapCastFrames = 2,    // ray along each point's frame normal, offset along the hit normal
  kShrinkwrapCastAlongRay = 3,  // ray along `direction`, offset along the ray
  kShrinkwrapPlanarWrap = 4,    // closed curves become convex loops around the cut in their plane
};

struct CurvesShrinkwrapOptions {
  int32_t mode;
  float direction[3];  // rays of modes 1 and 3
  float offset;        // distance kept from the surface; must be finite
  // Modes 0-3: search range and far end of the rays; mode 4: the largest
  // move any point of a curve may make. 0 or less: unlimited. Must be finite.
  float max_distance;
  float ray_epsilon;          // near end of every ray; 0 or less (or NaN) means 1e-5
  int32_t collide;            // 1 only under Curves_shrinkwrap_project: the wrap's clearance variant
  const FloatArray* weights;  // solver: per point, or one value for all; >= 0.9999 pins
  float tighten;              // solver: the tension stage runs in mode 4 when above 0
};

// The record the driver uses without options: mode 0, direction (0, -1, 0),
// everything else 0 or null. Null is ignored.
void CurvesShrinkwrapOptions_init(CurvesShrinkwrapOptions* options);

// ------------------------------------------------------------ projection

// Fills output with source moved onto the target: a copy of source in
// which only positions may differ (same points, channels, attributes,
// offsets and flags). The copy stays as it is when the target has no
// faces or no tree, the set has no points, or `offset` or `max_distance`
// is not finite. A null source leaves the output empty; source may be the
// output. options may be null (the defaults above). Never runs the solver.
void Curves_shrinkwrap_run(const Curves* source, Geometry* target, const CurvesShrinkwrapOptions* options,
                           Curves* output);
// Curves_shrinkwrap_run on the target's own tree.
void Curves_shrinkwrap(const Curves* source, Geometry* target, const CurvesShrinkwrapOptions* options, Curves* output);
// One unit cast direction per point into output: axis 0 copies the
// normalised `direction` (0 unless it is finite), axis 3 takes each
// point's frame normal (stored frames, else frames made with up (0, 1, 0);
// a normal too short to normalise gives zero). 1 on success, 0 for null
// arguments, another axis or no memory.
int32_t Curves_offset_along_frames(const Curves* curves, uint32_t axis, const float direction[3], VectorArray* output);

// ------------------------------------------------------------ planar wrap

// The clearance variant of the planar wrap for the shape fitting callers:
// every closed curve of source becomes, in output, a convex loop around
// the target's cut by a slab of half-width `half_widths` value c (none: 0)
// around the curve's plane, held off by max(offset, 0) plus the curve's
// largest radius. The tree, when given, is used instead of the target's.
// Nothing for null source, options or output, or source == output; a set
// that cannot be copied, or a missing tree, leaves the plain copy. 0 when
// memory ran out (the copy, or the wrap of some curve, which then stays as
// it was), else 1.
int32_t Curves_shrinkwrap_project(const Curves* source, Geometry* target, const CurvesShrinkwrapOptions* options,
                                  const FloatArray* half_widths, Curves* output, const Bvh* tree);

// ------------------------------------------------------------ solver

// Keeps the closed curves of `curves` (in place) at least their radius
// plus max(offset, 0) in front of the target, tightening them first when
// allow_tighten is set, mode is 4 and tighten is above 0. The tree, when
// given, is used instead of the target's. Nothing for null arguments, no
// points, another mode or tighten, or no tree. bend_aware is unused (the
// callers pass 0).
void Curves_shrinkwrap_target(Geometry* target, const CurvesShrinkwrapOptions* options, Curves* curves,
                              int32_t allow_tighten, const Bvh* tree, int32_t bend_aware);
// The solve itself on a non-empty triangle tree, in place.
void Curves_shrinkwrap_solve(const Bvh* tree, const CurvesShrinkwrapOptions* options, Curves* curves,
                             int32_t allow_tighten, int32_t bend_aware);

// ------------------------------------------------------------ kernels

// The target's cached triangle tree, brought up to date; null for a null
// target or when the mesh has none.
const Bvh* Shrinkwrap_target_index(Geometry* target);

// Features of Triangle_closest_point.
enum : int32_t {
  kTriangleFace = 0,
  kTriangleVertexA = 1,
  kTriangleVertexB = 2,
  kTriangleVertexC = 3,
  kTriangleEdgeAB = 4,
  kTriangleEdgeBC = 5,
  kTriangleEdgeAC = 6,
};
// The closest point of triangle abc to p by its Voronoi regions, with the
// barycentric weights of that point and the feature it lies on.
int32_t Triangle_closest_point(const float p[3], const float a[3], const float b[3], const float c[3],
                               float point[3], float* w_a, float* w_b, float* w_c);

// Squared distances between segments p1 + s d1 and p2 + t d2 (s, t in
// [0, 1]) lane by lane; every argument is three rows of eight floats.
void Segment_distance_sq_x8(const float p1[3][8], const float d1[3][8], const float p2[3][8], const float d2[3][8],
                            float out[8]);

// Lanes of the block (within lane_mask) whose triangle may touch the
// capsule around a-b of the radius: conservative, so a kept lane may still
// miss; a dropped one never touches.
uint8_t Shrinkwrap_edge_contacts_x8(const BvhTriangleBlock* block, uint32_t lane_mask, const float a[3],
                                    const float b[3], float radius, float epsilon);

}  // namespace brim
