// Tube meshes of curve sets. Every curve is swept with a regular polygon
// sized by its points' radii and turned by their roll; curves joined end to
// end at a shared point id (and nothing else there) are swept as one chain
// without a seam, open chain ends may get caps, and where three or more
// chain ends meet at one id, knuckle quads bridge their end rings.
//
// The mesh has a normal and (when the set has one colour per point) a
// colour per point, a UV and a sharp-edge flag per corner; its faces are
// quads and cap triangles, and its attribute table stays empty. The curve
// set is only read. Work runs on the engine's pool, and the result does not
// depend on the number of workers.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

struct TubeMeshOptions {
  int32_t sides;              // profile corners; fewer than 2 count as 2
  uint32_t caps;              // non-zero: fans on open chain ends (closed profiles only)
  uint32_t use_point_radius;  // non-zero: the set's radius channel, else uniform_radius
  float uniform_radius;       // negative or NaN count as 0
  float radius_scale;         // clamped to [0, 10], NaN counts as 0
  float sharp_angle;          // degrees, clamped to [0, 180], NaN counts as 0
  uint32_t miter_joints;      // joints on the miter plane (the only mode built)
  const VectorArray* profile;       // custom profiles are not built: the regular polygon is used
  const FloatArray* radius_factors;  // extra factor per curve point, or null
};

// The defaults: 8 sides, no caps, point radii, radius 1, scale 1, 60
// degrees, miter joints, no profile, no factors. Null is ignored.
void TubeMeshOptions_init(TubeMeshOptions* options);

// Initialises *out and builds the tube mesh of curves into it (options
// null: the defaults). On any failure, or when nothing can be swept, *out
// is the empty mesh; so it is when a point, corner or face count would not
// fit the mesh's 32-bit indices. Returns out.
Geometry* TubeMesh_build(Geometry* out, const Curves* curves, const TubeMeshOptions* options);

// TubeMesh_build into a fresh record (caches empty, so it may be moved
// bytewise).
Geometry Curves_to_tube_mesh(const Curves* curves, const TubeMeshOptions* options);

}  // namespace brim
