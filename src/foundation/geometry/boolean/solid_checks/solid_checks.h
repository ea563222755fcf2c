// Tolerant planar tests that the solid checks share with the clean-up
// stages. The Solid::Impl checks themselves (update_bounds,
// positions_finite, check_halfedges, check_face_data) are declared with
// the model in solid/solid.h.
#pragma once

#include "foundation/geometry/boolean/arrays/arrays.h"

namespace brim_boolean {

struct double2 {
  double x, y;
};

// A projection of space onto the plane of the axes most nearly orthogonal
// to a normal: point p maps to (r0 . p, r1 . p). A triangle counter-
// clockwise seen from the normal's tip stays counter-clockwise. z is taken
// only when strictly largest; a tie of x and y goes to x.
struct AxisProjection {
  linalg::double3 r0, r1;
  double2 operator()(const linalg::double3& p) const {
    return {r0.x * p.x + r0.y * p.y + r0.z * p.z, r1.x * p.x + r1.y * p.y + r1.z * p.z};
  }
};
AxisProjection axis_projection(const linalg::double3& n);

// 0 when p2 lies within tol / 2 of the line through p0 and the farther of
// p1, p2 as seen from p0 (a degenerate triangle), else +1 counter-clockwise
// and -1 clockwise.
int ccw(double2 p0, double2 p1, double2 p2, double tol);

}  // namespace brim_boolean
