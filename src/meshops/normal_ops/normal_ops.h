// Normal operations: in-place edits of a mesh's per-point normals.
// Recomputing (smooth, hard, split by angle, face-weighted), taking them
// from the convex hull, filtering them over the point neighbours (blur,
// inflate, sharpen), flipping them, and bending them towards a rotation, a
// direction, a centre or an axis.
//
// Every operation takes an optional point selection (see
// geometry/normals/normals.h): null edits every point, an empty one edits
// nothing, and otherwise only the listed points change. The operations
// that need normals to start from compute smooth ones first when the mesh
// has none per point. None of them reports failure: an edit that cannot
// run leaves the mesh as it was. Strengths are clamped as each operation
// says. Results do not depend on the worker count.
#pragma once

#include <cstdint>

#include "geometry/normals/normals.h"
#include "geometry/record/geometry.h"
#include "runtime/math/math.h"

namespace brim {

// ------------------------------------------------------------ recomputing

// Smooth normals, hard flags cleared (mode 0).
void Normals_compute_smooth(Geometry* g, const IntArray* selection);
// Every edge hard (mode 1).
void Normals_harden(Geometry* g, const IntArray* selection);
// Edges whose faces meet at more than `angle` degrees made hard (mode 2).
void Normals_set_angle(Geometry* g, float angle, const IntArray* selection);

// ------------------------------------------------------------ from the hull

struct BoundedNormalsOptions {
  int32_t hull_vertex_limit;  // cap on the hull's points; 0 lets the hull pick
  float inflation;            // the hull grows by this factor about its centroid
  float strength;             // clamped to [0, 1]: 0 keeps, 1 takes the hull's normals
  int32_t spherify_fallback;  // non-zero: a flat or tiny point set spherifies instead
};
// {64, 0, 1, 1}.
void Normals_bounded_defaults(BoundedNormalsOptions* o);
// Each point takes the normal of the closest spot on the convex hull of
// the points, blended with its own by the strength. Without a hull (under
// 4 points, or all in a plane) the fallback, when on, spherifies about the
// bounds centre with the same strength. Null options mean the defaults.
void Normals_bounded(Geometry* g, const BoundedNormalsOptions* options, const IntArray* selection);
// The same on the whole mesh, normals already usable.
void Normals_bounded_from_hull(Geometry* g, const BoundedNormalsOptions& options);

// ------------------------------------------------------------ filters

// `iterations` (at least 1) rounds of moving each normal towards the mean
// of its neighbours' by `strength` (clamped to [0, 1]), then unit length.
void Normals_blur(Geometry* g, int32_t iterations, float strength, const IntArray* selection);
// Each round turns a normal towards the direction of its neighbours' sum
// (inflate, strength clamped to [0, 1]) or away from it (sharpen, clamped
// to [0, 2]). Nothing for iterations <= 0; points without neighbours keep
// their normals.
void Normals_inflate(Geometry* g, float strength, int32_t iterations, const IntArray* selection);
void Normals_sharpen(Geometry* g, float strength, int32_t iterations, const IntArray* selection);
void Normals_neighbour_filter(Geometry* g, float strength, int32_t iterations, int sharpen,
                              const IntArray* selection);

// Negates the normals (the faces keep their winding).
void Normals_flip(Geometry* g, const IntArray* selection);

// ------------------------------------------------------------ shaping

enum NormalShapeKind : int32_t {
  kNormalShapeRotate = 0,
  kNormalShapePlanar = 1,
  kNormalShapeSpherical = 2,
  kNormalShapeCylindrical = 3,
};

// What one shaping pass aims at.
struct NormalShape {
  int32_t kind;
  Vec3 vector;  // rotate: x, y, z angles in degrees; planar: direction; cylindrical: axis
  Vec3 centre;  // spherical and cylindrical
};

// Each normal moves towards its target by strength s (clamped to [0, 1])
// and is made unit again; a result that vanishes keeps the old normal.
// Targets: the normal turned by Ry(y) Rx(x) Rz(z); one direction for all
// (+Y when it is zero); away from the centre; away from the axis through
// the centre (axis +Y when zero). Points at the centre or on the axis keep
// their normals.
void Normals_shape_body(Geometry* g, const NormalShape& shape, float strength);
void Normals_orient(Geometry* g, Vec3 angles_degrees, float strength, const IntArray* selection);
void Normals_planar(Geometry* g, Vec3 direction, float strength, const IntArray* selection);
// With use_bounds_centre the centre is that of the mesh's bounds.
void Normals_spherify(Geometry* g, Vec3 centre, int32_t use_bounds_centre, float strength,
                      const IntArray* selection);
void Normals_cylindrify(Geometry* g, Vec3 axis, Vec3 centre, int32_t use_bounds_centre, float strength,
                        const IntArray* selection);

}  // namespace brim
