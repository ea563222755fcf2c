// Curve sets created from nothing: the primitive shapes and the strands on a
// sampled shape. Each export raises its counts as the scripting layer
// expects and returns a new handle, null only when none can be had.
#include "api/api_curves_frame.h"
#include "curves/primitives/curve_primitives.h"
#include "curves/strands/curve_strands.h"

namespace {

// Turns flat scalar arguments into curve sets. Each export packs its coordinates into a Vec3 and
// hands a builder lambda to Api_curves_result, which supplies the set to fill and yields the
// handle. AtLeast raises segment counts before they reach the builder, with a floor that depends
// on the shape: 1 for lines, hex grids and strands, 2 for arcs, helices and spirals, 3 for circles
// and trefoils. Lengths, radii and angles go through unchanged, and the calls share no state
// beyond one constant style table.
int32_t AtLeast(int32_t v, int32_t lo) { return v < lo ? lo : v; }

}  // namespace

// A request for 0 or -4 segments becomes 1, so the builder is never asked for a line without a
// segment.
Curves* Vevuvez_Curves_create_line(float cx, float cy, float cz, float length, int32_t segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_line(brim::Vec3{cx, cy, cz}, length, AtLeast(segments, 1), out);
  });
}

Curves* Vevuvez_Curves_create_line_from_to(float x0, float y0, float z0, float x1, float y1, float z1,
                                           int32_t segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_line_from_to(brim::Vec3{x0, y0, z0}, brim::Vec3{x1, y1, z1}, AtLeast(segments, 1), out);
  });
}

// corner_segments has no floor here, unlike the segment counts of the other shapes: 0 and negative
// values reach the builder as given.
Curves* Vevuvez_Curves_create_rectangle(float cx, float cy, float cz, float width, float height, float corner_radius,
                                        int32_t corner_segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_rectangle(brim::Vec3{cx, cy, cz}, width, height, corner_radius, corner_segments, out);
  });
}

// One size stands in for the rectangle's width and height; the corner arguments pass through in
// the same way, again without a floor.
Curves* Vevuvez_Curves_create_square(float cx, float cy, float cz, float size, float corner_radius,
                                     int32_t corner_segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_square(brim::Vec3{cx, cy, cz}, size, corner_radius, corner_segments, out);
  });
}

// Fewer than three segments cannot enclose an area, so 2 becomes 3 while 12 stays 12.
Curves* Vevuvez_Curves_create_circle(float cx, float cy, float cz, float radius, int32_t segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_circle(brim::Vec3{cx, cy, cz}, radius, AtLeast(segments, 3), out);
  });
}

// The two angles are neither sorted nor wrapped here, so their order is the caller's choice; only
// the segment count is adjusted, 1 becoming 2.
Curves* Vevuvez_Curves_create_arc(float cx, float cy, float cz, float radius, float start_angle, float end_angle,
                                  int32_t segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_arc(brim::Vec3{cx, cy, cz}, radius, start_angle, end_angle, AtLeast(segments, 2), out);
  });
}

Curves* Vevuvez_Curves_create_helix(float cx, float cy, float cz, float radius, float height, float turns,
                                    int32_t segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_helix(brim::Vec3{cx, cy, cz}, radius, height, turns, AtLeast(segments, 2), out);
  });
}

// No order is imposed on the radii: a start_radius larger than end_radius is passed on as it
// stands.
Curves* Vevuvez_Curves_create_spiral(float cx, float cy, float cz, float start_radius, float end_radius, float turns,
                                     int32_t segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_spiral(brim::Vec3{cx, cy, cz}, start_radius, end_radius, turns, AtLeast(segments, 2), out);
  });
}

Curves* Vevuvez_Curves_create_trefoil(float cx, float cy, float cz, float scale, int32_t segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_trefoil(brim::Vec3{cx, cy, cz}, scale, AtLeast(segments, 3), out);
  });
}

Curves* Vevuvez_Curves_create_grid(float cx, float cy, float cz, float half_size, float spacing, int32_t major_every,
                                   int32_t border) {
  // The scripting layer's fixed line styles.
  static const brim::CurveGridStyles kStyles = {
      {0.01f, {0.3f, 0.3f, 0.3f}}, {0.02f, {1.0f, 1.0f, 1.0f}}, {0.03f, {0.0f, 0.0f, 1.0f}},
      {0.03f, {1.0f, 0.0f, 0.0f}}, {0.03f, {1.0f, 1.0f, 1.0f}},
  };
  return brim::Api_curves_result([&](brim::Curves* out) {
    // The style table is static, so the lambda can pass its address without capturing it, and it
    // outlives the call. Any nonzero border counts as 1, so -1 and 7 mean the same; major_every
    // and spacing are not checked here.
    brim::Curves_create_grid(brim::Vec3{cx, cy, cz}, half_size, spacing, major_every, border ? 1 : 0, &kStyles, out);
  });
}

// rings is a float and gets no integer floor; only segments is raised.
Curves* Vevuvez_Curves_create_hex_grid(float cx, float cy, float cz, float radius, float rings, float height,
                                       int32_t segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_hex_grid(brim::Vec3{cx, cy, cz}, radius, rings, height, AtLeast(segments, 1), out);
  });
}

// count is passed as given, so zero or less reaches the builder, while segments is at least 1.
Curves* Vevuvez_Curves_create_fibonacci_spiral(float cx, float cy, float cz, float radius, float angle_divisor,
                                               float step_y, float max_radius, int32_t count, float angle_offset,
                                               float length, int32_t segments) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    brim::Curves_create_fibonacci_spiral(brim::Vec3{cx, cy, cz}, radius, angle_divisor, step_y, max_radius, count,
                                         angle_offset, length, AtLeast(segments, 1), out);
  });
}

Curves* Vevuvez_Curves_create_noisepoints_strands(float cx, float cy, float cz, float size, float density,
                                                  float length, int32_t segments, int32_t shape, int32_t seed,
                                                  int32_t max_count) {
  return brim::Api_curves_result([&](brim::Curves* out) {
    // The floors have to come before the casts to unsigned. Cast directly, a seed or max_count of
    // -1 would turn into 4294967295; here the seed becomes 0 and the limit becomes 1. All negative
    // seeds therefore act as seed 0.
    brim::Curves_create_noisepoints_strands(brim::Vec3{cx, cy, cz}, size, density, length, AtLeast(segments, 1), shape,
                                            static_cast<uint32_t>(AtLeast(seed, 0)),
                                            static_cast<uint32_t>(AtLeast(max_count, 1)), out);
  });
}
