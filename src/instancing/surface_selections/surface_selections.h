// Selections that classify instance positions against a mesh: whether a
// ray from the instance hits the mesh, and whether the instance lies inside
// a closed mesh. Both fill a mask of one bit per instance and hand it out
// through Instancing_emit_selection (inverted on request); disabled
// instances are classified like the others and nothing is changed.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

struct Geometry;

// Selects the instances whose ray hits the mesh: from the position along
// the instance's own direction when directions has one per instance
// (normalised; a zero one is cast as it is), else along direction (zero
// meaning +Y). The mesh gets a tree of its own for the call. 0 for null
// arguments, an invalid set or an allocation failure.
int Instancing_select_by_raycast(const Instancing* inst, const Geometry* geometry, const VectorArray* directions,
                                 Vec3 direction, int32_t invert, IntArray* out);

// Selects the instances inside the closed mesh (outside with inside 0),
// by the crossing parity of one ray per position limited to max_distance
// when that is positive and finite. The mesh's cached tree is used (built
// when missing). 0 for null arguments, an invalid set or an allocation
// failure.
int Instancing_select_inside_geometry(const Instancing* inst, Geometry* geometry, float max_distance, int32_t inside,
                                      int32_t invert, IntArray* out);

}  // namespace brim
