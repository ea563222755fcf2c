// Whole-set transforms of a curve set in place: Euler rotation, scaling
// and translation about the origin, a translation ramp along the point
// order and a radius ramp along the arc length of the set.
//
// The point-moving ones run between PointIdWeld_begin and _apply. Caller's
// thread (the array services may use the pool). Null sets are ignored.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// Turns positions (and normals when their channel has one per point) by
// Rz(z) Ry(y) Rx(x), angles in degrees, x applied first.
void Curves_rotate_euler(Curves* c, Vec3 degrees);
// Multiplies the coordinates by the factors; radii and normals stay.
void Curves_scale_xyz(Curves* c, Vec3 factors);
void Curves_scale_uniform(Curves* c, float factor);
void Curves_translate(Curves* c, Vec3 offset);
// Point j of n moves by j / (n - 1) * offset, counted per curve or over
// the whole point order; a lone point stays. Steps follow the point index,
// not the arc length.
void Curves_translate_ramp(Curves* c, Vec3 offset, int32_t per_curve);

// Where the radius ramp runs: t along the whole set becomes
// t * (end - start) + start, held to [0, 1]. `flag` is carried, unread.
struct ThicknessRampRange {
  float start;
  float end;
  int32_t flag;
};
// Radius times start + (end - start) * t', t the point's arc length over
// the whole set laid end to end. Nothing below a total length of 1e-20.
void Curves_thickness_ramp(Curves* c, float start_factor, float end_factor, ThicknessRampRange range);

}  // namespace brim
