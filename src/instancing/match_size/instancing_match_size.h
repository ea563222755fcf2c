// Fitting a whole instance set into a target box with the shared
// match-size solver: positions follow the per-axis map, and each
// instance's own scale takes the part of it along its local axes. All or
// nothing: a map that would shear a turned instance fails the call.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "meshops/match_size/match_size.h"
#include "runtime/math/math.h"

namespace brim {

// The rotation of Euler degrees (R = Ry Rx Rz) as a column-major matrix.
Mat4 Mat4_euler_degrees(Vec3 degrees);
// 1 when every per-instance array has the count's length and storage.
int Instancing_arrays_usable(const Instancing* inst);
// The world box of every object point of every enabled instance with an
// object (points turned, scaled and moved in double, rounded per
// coordinate). 0 for unusable arrays, an enabled instance whose object has
// no usable geometry, a non-finite point, or no point at all.
int Instancing_object_points_bounds(const Instancing* inst, float out_min[3], float out_max[3]);
// Fits the set to the options; an empty set only reports whether the
// solver takes the options.
int Instancing_match_size(Instancing* inst, const MatchSizeOptions* options);

}  // namespace brim
