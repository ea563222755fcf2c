// Curve sets that hold one simple shape, placed about a centre point: lines,
// rectangles (rounded or sharp), circles, arcs, helices, flat spirals, the
// trefoil knot, a line grid with coloured axis and major lines, and two
// fields of vertical strands (a hexagonal lattice clipped to a disk, and a
// golden-angle sunflower).
//
// Every generator clears `out` first, accepts any values (each applies its
// own clamps) and reports nothing. Only positions, offsets, flags and the
// four point channels are written; no attributes, ids or frames. A shape
// whose point count would pass kCurvesMaxPoints, or whose count cannot be
// taken from its floats, leaves the set empty; so does a failed
// allocation in a one-curve shape, while the many-curve shapes keep the
// curves appended before it.
//
// Orientation: the line runs along +Y; rectangle, circle, arc and spiral lie
// in the XY plane at z = centre.z; the helix winds about an axis parallel to
// Y; the grid lies in the XZ plane at y = centre.y; strands stand on XZ and
// run along +Y.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"

namespace brim {

// A count taken from a float that may be anything: truncated toward zero,
// 0 for NaN and negative values, at most kCurvesCountCap. The cap lies far
// past kCurvesMaxPoints yet keeps sums and products of a few such counts
// inside 64 bits, so a generator can test its point total before it builds.
inline constexpr uint64_t kCurvesCountCap = uint64_t{1} << 40;
inline uint64_t Curves_count_from_float(double v) {
  if (!(v >= 1.0)) return 0;
  return v >= static_cast<double>(kCurvesCountCap) ? kCurvesCountCap : static_cast<uint64_t>(v);
}

// From start to end in `segments` equal steps (below 0 counts as 0, which
// gives the single point `start`); open.
void Curves_create_line_from_to(Vec3 start, Vec3 end, int32_t segments, Curves* out);
// |length| long, centred on `centre`, along +Y.
void Curves_create_line(Vec3 centre, float length, int32_t segments, Curves* out);
// Counter-clockwise from the lower right corner, closed; corners rounded by
// min(half width, half height, corner_radius) in corner_segments steps (5
// when 0 or below). A zero side gives an open two-point line, both zero a
// single point.
void Curves_create_rectangle(Vec3 centre, float width, float height, float corner_radius, int32_t corner_segments,
                             Curves* out);
void Curves_create_square(Vec3 centre, float size, float corner_radius, int32_t corner_segments, Curves* out);
// Closed, at least 3 segments; the last point repeats the first.
void Curves_create_circle(Vec3 centre, float radius, int32_t segments, Curves* out);
// From start_angle to end_angle in degrees (not wrapped), open.
void Curves_create_arc(Vec3 centre, float radius, float start_angle, float end_angle, int32_t segments, Curves* out);
// `turns` full turns rising from centre.y - height / 2 to centre.y + height / 2.
void Curves_create_helix(Vec3 centre, float radius, float height, float turns, int32_t segments, Curves* out);
// The radius runs from start_radius to end_radius over `turns` turns.
void Curves_create_spiral(Vec3 centre, float start_radius, float end_radius, float turns, int32_t segments,
                          Curves* out);
// Closed, at least 4 segments; the last point repeats the first.
void Curves_create_trefoil(Vec3 centre, float scale, int32_t segments, Curves* out);

// Radius and colour given to the two points of one grid line.
struct CurveGridStyle {
  float radius;
  Vec3 color;
};
struct CurveGridStyles {
  CurveGridStyle minor;
  CurveGridStyle major;
  CurveGridStyle axis_z;  // the line along Z through the centre
  CurveGridStyle axis_x;  // the line along X through the centre
  CurveGridStyle border;
};
// 2n + 1 two-point lines along each of Z and X, `spacing` apart (1 when 0
// or below), with n = trunc(half_size / spacing + 0.5) taken from the
// signed half size (at least 1) and the lines |half_size| long; every
// major_every-th line is major. `border` adds the closed outline.
void Curves_create_grid(Vec3 centre, float half_size, float spacing, int32_t major_every, int32_t border,
                        const CurveGridStyles* styles, Curves* out);
// Open strands of `height` along +Y on the sites of a hexagonal lattice of
// spacing radius / rings that lie within `radius` of the centre.
void Curves_create_hex_grid(Vec3 centre, float radius, float rings, float height, int32_t segments, Curves* out);
// `count` strands of `length` along +Y at golden-angle steps (divided by
// angle_divisor), at sqrt((i + 1) / count) of |radius| (capped by a
// positive max_radius), strand i raised by i * step_y.
void Curves_create_fibonacci_spiral(Vec3 centre, float radius, float angle_divisor, float step_y, float max_radius,
                                    int32_t count, float angle_offset, float length, int32_t segments, Curves* out);

}  // namespace brim
