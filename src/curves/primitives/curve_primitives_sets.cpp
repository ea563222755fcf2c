// The many-curve shapes: rectangle and square, line grid, hexagonal strand
// lattice and sunflower strands. Each collects one curve at a time in a
// scratch array and appends it; point totals are checked in 64 bits before
// anything is built.
#include <cmath>

#include "curves/builders/curve_builders.h"
#include "curves/primitives/curve_primitives.h"
#include "curves/primitives/curve_primitives_internal.h"

namespace brim {

namespace {

// Half extents at or below this make a rectangle side vanish.
constexpr float kRectangleDegenerate = 1e-7f;
// Corner arcs of a rounded rectangle without a count of their own.
constexpr int32_t kRectangleCornerSegments = 5;
// Squared distance under which the rounded outline's last point repeats its first.
constexpr float kRectangleRepeat2 = 1e-10f;
// Hex lattices: rings at or below this count mean the default 4, and a
// spacing at or below this means 0.05.
constexpr float kHexTiny = 1e-4f;
constexpr float kHexDefaultRings = 4.0f;
constexpr float kHexFallbackSpacing = 0.05f;
// Past this many rows or columns a lattice holds far more sites than a set
// holds points (the disk alone covers about 2.7 times rows squared).
constexpr uint64_t kHexMaxHalfCount = uint64_t{1} << 30;
constexpr float kFibonacciDivisorTiny = 1e-4f;

struct Scratch {
  VectorArray p;
  Scratch() { VectorArray_init(&p); }
  ~Scratch() { VectorArray_free(&p); }
};

// An open strand of s + 1 points rising `height` along +Y from base.
int AppendStrand(Curves* out, VectorArray* p, Vec3 base, float height, int32_t s) {
  VectorArray_clear(p);
  const float fs = static_cast<float>(s);
  for (int32_t k = 0; k <= s; ++k)
    if (!VectorArray_push(p, Vec3{base.x, base.y + static_cast<float>(k) / fs * height, base.z})) return 0;
  return Curves_append_curve(out, p, 0);
}

int AppendStyledLine(Curves* out, VectorArray* p, Vec3 a, Vec3 b, const CurveGridStyle& style) {
  VectorArray_clear(p);
  if (!VectorArray_push(p, a) || !VectorArray_push(p, b)) return 0;
  const uint64_t first = Curves_point_count(out);
  if (!Curves_append_curve(out, p, 0)) return 0;
  for (uint64_t i = first; i < first + 2; ++i) {
    if (i < out->radius.count) out->radius.data[i] = style.radius;
    if (i < VectorArray_length(&out->colors)) VectorArray_set(&out->colors, i, style.color);
  }
  return 1;
}

// The columns of lattice row z that may hold a site within R: the exact
// float test decides each one, this window only saves looking at the rest,
// so it is widened past any rounding of that test.
void HexRowWindow(double R, double z, double dx, double shift, int64_t m, int64_t* lo, int64_t* hi) {
  const double slack = 1e-6 * R * R;
  const double half = std::sqrt(std::fmax(0.0, R * R - z * z + slack)) + 1e-6 * R;
  double a = std::floor((-half - shift) / dx) - 1.0;
  double b = std::ceil((half - shift) / dx) + 1.0;
  a = std::fmax(a, static_cast<double>(-m));
  b = std::fmin(b, static_cast<double>(m));
  *lo = static_cast<int64_t>(a);
  *hi = static_cast<int64_t>(b);
}

}  // namespace

void Curves_create_rectangle(Vec3 centre, float width, float height, float corner_radius, int32_t corner_segments,
                             Curves* out) {
  if (!out) return;
  Curves_clear(out);
  const float hw = std::fabs(width) * 0.5f, hh = std::fabs(height) * 0.5f;
  const bool flat_w = !(hw > kRectangleDegenerate), flat_h = !(hh > kRectangleDegenerate);
  if (flat_w != flat_h) {
    const Vec3 a{centre.x - hw, centre.y - hh, centre.z}, b{centre.x + hw, centre.y + hh, centre.z};
    Curves_create_line_from_to(a, b, 1, out);
    return;
  }
  Scratch s;
  if (flat_w) {
    if (VectorArray_push(&s.p, centre)) Curves_append_curve(out, &s.p, 0);
    Curves_sync_attributes(out);
    return;
  }
  const float r = std::fmin(std::fmin(hw, hh), std::fmax(0.0f, corner_radius));
  const float cx = centre.x, cy = centre.y, cz = centre.z;
  bool ok = true;
  if (!(r > kRectangleDegenerate)) {
    ok = VectorArray_push(&s.p, Vec3{cx + hw, cy - hh, cz}) && VectorArray_push(&s.p, Vec3{cx + hw, cy + hh, cz}) &&
         VectorArray_push(&s.p, Vec3{cx - hw, cy + hh, cz}) && VectorArray_push(&s.p, Vec3{cx - hw, cy - hh, cz});
  } else {
    const int32_t c = corner_segments <= 0 ? kRectangleCornerSegments : corner_segments;
    ok = 4 * (static_cast<uint64_t>(c) + 1) <= kCurvesMaxPoints &&
         Arc_append_points(&s.p, Vec3{cx + hw - r, cy + hh - r, cz}, r, 0.0f, kCurveHalfPi, c) &&
         Arc_append_points(&s.p, Vec3{cx - (hw - r), cy + hh - r, cz}, r, kCurveHalfPi, kCurvePi, c) &&
         Arc_append_points(&s.p, Vec3{cx - (hw - r), cy - (hh - r), cz}, r, kCurvePi, kCurveThreeHalfPi, c) &&
         Arc_append_points(&s.p, Vec3{cx + hw - r, cy - (hh - r), cz}, r, kCurveThreeHalfPi, kCurveTwoPi, c);
    const uint64_t n = VectorArray_length(&s.p);
    if (ok && n >= 2 &&
        Vec3_length_sq(Vec3_sub(VectorArray_get(&s.p, 0), VectorArray_get(&s.p, n - 1))) <= kRectangleRepeat2)
      VectorArray_resize(&s.p, n - 1);
  }
  if (ok) Curves_append_curve(out, &s.p, 1);
  Curves_sync_attributes(out);
}

void Curves_create_square(Vec3 centre, float size, float corner_radius, int32_t corner_segments, Curves* out) {
  Curves_create_rectangle(centre, size, size, corner_radius, corner_segments, out);
}

void Curves_create_grid(Vec3 centre, float half_size, float spacing, int32_t major_every, int32_t border,
                        const CurveGridStyles* styles, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!styles) return;
  const int64_t major = major_every < 1 ? 1 : major_every;
  const float d = spacing > 0.0f ? spacing : 1.0f;
  uint64_t count = Curves_count_from_float(half_size / d + 0.5f);
  if (count < 1) count = 1;
  const uint64_t points = 4 * (2 * count + 1) + (border ? 4 : 0);
  if (count >= kCurvesCountCap || points > kCurvesMaxPoints) return;
  const int64_t n = static_cast<int64_t>(count);
  const float h = std::fabs(half_size);
  const float cx = centre.x, cy = centre.y, cz = centre.z;
  Scratch s;
  auto style = [&](int64_t i, const CurveGridStyle& axis) -> const CurveGridStyle& {
    if (i == 0) return axis;
    return i % major == 0 ? styles->major : styles->minor;
  };
  bool ok = true;
  for (int64_t i = -n; ok && i <= n; ++i) {
    const float x = cx + static_cast<float>(i) * d;
    ok = AppendStyledLine(out, &s.p, Vec3{x, cy, cz - h}, Vec3{x, cy, cz + h}, style(i, styles->axis_z));
  }
  for (int64_t j = -n; ok && j <= n; ++j) {
    const float z = cz + static_cast<float>(j) * d;
    ok = AppendStyledLine(out, &s.p, Vec3{cx - h, cy, z}, Vec3{cx + h, cy, z}, style(j, styles->axis_x));
  }
  if (ok && border) {
    VectorArray_clear(&s.p);
    const uint64_t first = Curves_point_count(out);
    if (VectorArray_push(&s.p, Vec3{cx - h, cy, cz - h}) && VectorArray_push(&s.p, Vec3{cx + h, cy, cz - h}) &&
        VectorArray_push(&s.p, Vec3{cx + h, cy, cz + h}) && VectorArray_push(&s.p, Vec3{cx - h, cy, cz + h}) &&
        Curves_append_curve(out, &s.p, 1)) {
      for (uint64_t i = first; i < first + 4; ++i) {
        out->radius.data[i] = styles->border.radius;
        VectorArray_set(&out->colors, i, styles->border.color);
      }
    }
  }
  Curves_sync_attributes(out);
}

void Curves_create_hex_grid(Vec3 centre, float radius, float rings, float height, int32_t segments, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  const float R = radius > 0.0f ? radius : 1.0f;
  const float ring_count = rings > kHexTiny ? rings : kHexDefaultRings;
  float e = R / std::fmax(ring_count, 0.5f);
  if (!(e > kHexTiny)) e = kHexFallbackSpacing;
  const int32_t s = segments < 1 ? 1 : segments;
  const float dz = 1.5f * e, dx = kCurveSqrt3 * e;
  // No lattice can be laid out on an unbounded disk or spacing.
  if (!std::isfinite(R) || !std::isfinite(dx)) return;
  const uint64_t m = Curves_count_from_float(std::floor(R / dx)) + 1;
  const uint64_t w = Curves_count_from_float(std::floor(R / dz)) + 1;
  if (m > kHexMaxHalfCount || w > kHexMaxHalfCount) return;
  const float R2 = R * R;
  // Visits the sites of the disk in row and column order; stops early when
  // site() returns false.
  auto sites = [&](auto&& site) {
    for (int64_t i = -static_cast<int64_t>(w); i <= static_cast<int64_t>(w); ++i) {
      const float shift = (i & 1) ? dx * 0.5f : 0.0f;
      const float z = static_cast<float>(i) * dz;
      int64_t lo, hi;
      HexRowWindow(R, z, dx, shift, static_cast<int64_t>(m), &lo, &hi);
      for (int64_t j = lo; j <= hi; ++j) {
        const float x = static_cast<float>(j) * dx + shift;
        if (x * x + z * z > R2) continue;
        if (!site(x, z)) return;
      }
    }
  };
  const uint64_t per_strand = static_cast<uint64_t>(s) + 1;
  uint64_t points = 0;
  sites([&](float, float) { return (points += per_strand) <= kCurvesMaxPoints; });
  if (points > kCurvesMaxPoints) return;
  Scratch scratch;
  sites([&](float x, float z) {
    return AppendStrand(out, &scratch.p, Vec3{centre.x + x, centre.y, centre.z + z}, height, s) != 0;
  });
  Curves_sync_attributes(out);
}

void Curves_create_fibonacci_spiral(Vec3 centre, float radius, float angle_divisor, float step_y, float max_radius,
                                    int32_t count, float angle_offset, float length, int32_t segments, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  const int32_t n = count < 1 ? 1 : count;
  const int32_t s = segments < 1 ? 1 : segments;
  if (static_cast<uint64_t>(n) * (static_cast<uint64_t>(s) + 1) > kCurvesMaxPoints) return;
  const float rho_max = std::fabs(radius);
  const float q = std::fabs(angle_divisor) <= kFibonacciDivisorTiny ? 1.0f : angle_divisor;
  const float fn = static_cast<float>(n);
  Scratch scratch;
  for (int32_t i = 0; i < n; ++i) {
    const float fi = static_cast<float>(i);
    const float a = fi * kCurveGoldenAngle / q + angle_offset;
    float rho = std::sqrt(static_cast<float>(i + 1) / fn) * rho_max;
    if (max_radius > 0.0f) rho = std::fmin(max_radius, rho);
    const Vec3 base{centre.x + rho * std::cos(a), centre.y + fi * step_y, centre.z + rho * std::sin(a)};
    if (!AppendStrand(out, &scratch.p, base, length, s)) break;
  }
  Curves_sync_attributes(out);
}

}  // namespace brim
