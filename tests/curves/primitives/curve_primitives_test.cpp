// The primitive generators through their exports: counts, flags and clamps
// as one table, point positions and lengths against closed forms, the grid's
// line styles, the hex lattice against a direct count of its sites, and
// counts too large for a set.
#include "curves/primitives/curve_primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "curves/arc_length/arc_length.h"
#include "curve_gen_fixtures.h"

namespace brim {
namespace {

using test::CurvePoints;
using test::CurvesHandle;
using test::Distance;

// One generator call with the size of its result. The counts cover the whole set, while the closed
// flag is read from the first curve alone.
struct ShapeCase {
  const char* name;
  // Holds a callable instead of a finished set, so the generator runs inside the test and not
  // while the static table is built.
  std::function<::Curves*()> make;
  uint64_t curves;
  uint64_t points;
  int closed;  // flag of curve 0
};

// GoogleTest accepts only letters, digits and underscores here and needs each name to be unique,
// which the table's names must respect.
std::string CaseName(const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; }

class CurveGenShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CurveGenShapes, CountsAndClosedFlag) {
  const ShapeCase& c = GetParam();
  CurvesHandle h(c.make());
  ASSERT_NE(h.h, nullptr);
  EXPECT_EQ(Curves_curve_count(h.get()), c.curves);
  EXPECT_EQ(Curves_point_count(h.get()), c.points);
  // Index 0 is the first curve, so the bordered grid expects 0: its first curve is an open line,
  // and the closed border comes last.
  EXPECT_EQ(Curves_is_closed(h.get(), 0), c.closed);
  // Every point carries the four channels, at their defaults unless styled.
  EXPECT_EQ(h->radius.count, c.points);
  EXPECT_EQ(VectorArray_length(&h->colors), c.points);
  // Generated sets carry no point ids, even where a closed curve repeats its first point.
  EXPECT_FALSE(Curves_has_point_ids(h.get()));
}

// Open and round shapes have one point more than segments. A corner of n segments has n + 1
// points, and corners that meet share one: the 2 by 1 rectangle with its radius cut to 0.5 has 4 *
// 6 - 2 = 22, and the square 4 * 5 - 4 = 16. The bordered grid has five lines each way, 10 * 2
// points, plus 4 for the border, so 11 curves and 24 points. Too small a segment count is raised
// to the shape's minimum.
const ShapeCase kShapes[] = {
    {"line_length_taken_absolute", [] { return Vevuvez_Curves_create_line(0, 0, 0, -2, 0); }, 1, 2, 0},
    {"line_from_to_zero_segments", [] { return Vevuvez_Curves_create_line_from_to(0, 0, 0, 1, 1, 1, 0); }, 1, 2, 0},
    {"line_from_to_four_segments", [] { return Vevuvez_Curves_create_line_from_to(0, 0, 0, 1, 1, 1, 4); }, 1, 5, 0},
    {"circle_three_segments", [] { return Vevuvez_Curves_create_circle(0, 0, 0, 1, 3); }, 1, 4, 1},
    {"circle_segments_raised_to_three", [] { return Vevuvez_Curves_create_circle(0, 0, 0, 1, -5); }, 1, 4, 1},
    {"arc_two_segments", [] { return Vevuvez_Curves_create_arc(0, 0, 0, 1, 0, 90, 2); }, 1, 3, 0},
    {"arc_segments_raised_to_two", [] { return Vevuvez_Curves_create_arc(0, 0, 0, 1, 0, 90, 0); }, 1, 3, 0},
    {"helix_segments_raised_to_two", [] { return Vevuvez_Curves_create_helix(0, 0, 0, 1, 1, 1, 1); }, 1, 3, 0},
    {"spiral_segments_raised_to_two", [] { return Vevuvez_Curves_create_spiral(0, 0, 0, 0, 1, 1, 0); }, 1, 3, 0},
    {"trefoil_segments_raised_to_four", [] { return Vevuvez_Curves_create_trefoil(0, 0, 0, 1, 3); }, 1, 5, 1},
    {"rectangle_radius_limited", [] { return Vevuvez_Curves_create_rectangle(0, 0, 0, 2, 1, 10, 5); }, 1, 22, 1},
    {"rectangle_default_corner_segments", [] { return Vevuvez_Curves_create_rectangle(0, 0, 0, 2, 1, 0.2f, 0); }, 1,
     24, 1},
    {"rectangle_sharp", [] { return Vevuvez_Curves_create_rectangle(0, 0, 0, 2, 1, 0, 5); }, 1, 4, 1},
    {"rectangle_zero_width_is_a_line", [] { return Vevuvez_Curves_create_rectangle(0, 0, 0, 0, 2, 0.5f, 4); }, 1, 2,
     0},
    {"rectangle_zero_size_is_a_point", [] { return Vevuvez_Curves_create_rectangle(1, 2, 3, 0, 0, 0.5f, 4); }, 1, 1, 0},
    {"square_corners_meet", [] { return Vevuvez_Curves_create_square(0, 0, 0, 2, 1, 4); }, 1, 16, 1},
    {"grid_with_border", [] { return Vevuvez_Curves_create_grid(0, 0, 0, 1, 0.5f, 2, 1); }, 11, 24, 0},
    {"grid_negative_half_size", [] { return Vevuvez_Curves_create_grid(0, 0, 0, -1, 0.5f, 2, 0); }, 6, 12, 0},
    {"grid_zero_spacing_means_one", [] { return Vevuvez_Curves_create_grid(0, 0, 0, 2, 0, 1, 0); }, 10, 20, 0},
    {"hex_grid_four_rings", [] { return Vevuvez_Curves_create_hex_grid(0, 0, 0, 1, 4, 2, 1); }, 19, 38, 0},
    {"hex_grid_zero_radius_and_rings", [] { return Vevuvez_Curves_create_hex_grid(0, 0, 0, 0, 0, 2, 3); }, 19, 76, 0},
    {"fibonacci_one_strand", [] { return Vevuvez_Curves_create_fibonacci_spiral(0, 0, 0, 2, 1, 0, 0, 1, 0.5f, 1, 2); },
     1, 3, 0},
    {"fibonacci_count_raised_to_one",
     [] { return Vevuvez_Curves_create_fibonacci_spiral(0, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0); }, 1, 2, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, CurveGenShapes, ::testing::ValuesIn(kShapes), CaseName);

// Compares in double so that closed forms can be passed without rounding. A tolerance of 0 demands
// exact equality, which some callers use for coordinates that floats hold exactly.
void ExpectPoint(Vec3 got, double x, double y, double z, double tol) {
  EXPECT_NEAR(got.x, x, tol);
  EXPECT_NEAR(got.y, y, tol);
  EXPECT_NEAR(got.z, z, tol);
}

TEST(CurveGenPrimitives, LineAndArcLandOnTheirPoints) {
  CurvesHandle line(Vevuvez_Curves_create_line(0, 0, 0, -2, 0));
  const auto l = CurvePoints(line.get(), 0);
  ASSERT_EQ(l.size(), 2u);
  // The line is centred on its position and runs up the y axis. The length of -2 counts as 2, so
  // it still starts at -1 and ends at +1.
  ExpectPoint(l[0], 0, -1, 0, 0);
  ExpectPoint(l[1], 0, 1, 0, 0);

  CurvesHandle arc(Vevuvez_Curves_create_arc(0, 0, 0, 1, 0, 90, 2));
  const auto a = CurvePoints(arc.get(), 0);
  ASSERT_EQ(a.size(), 3u);
  // Cosine and sine of 45 degrees, where the middle point of a two-segment quarter arc falls.
  const double h = std::sqrt(0.5);
  ExpectPoint(a[0], 1, 0, 0, 1e-6);
  ExpectPoint(a[1], h, h, 0, 1e-6);
  ExpectPoint(a[2], 0, 1, 0, 1e-6);

  // Start above end runs clockwise, and angles past 360 are not wrapped.
  CurvesHandle back(Vevuvez_Curves_create_arc(1, 2, 3, 2, 450, 360, 2));
  const auto b = CurvePoints(back.get(), 0);
  ASSERT_EQ(b.size(), 3u);
  ExpectPoint(b[0], 1, 4, 3, 1e-5);
  // The midpoint shows the direction and the lack of wrapping: halfway from 450 to 360 is 405
  // degrees, the same as 45. If only the start were wrapped to 90, the middle would fall at 225,
  // on the opposite side of the circle.
  ExpectPoint(b[1], 1 + 2 * h, 2 + 2 * h, 3, 1e-5);
  ExpectPoint(b[2], 3, 2, 3, 1e-5);
}

// A closed curve's length includes its closing segment, which the repeated
// first point makes zero; the rest are chords of the circle.
TEST(CurveGenPrimitives, CircleLengthIsItsChords) {
  const double pi = std::acos(-1.0);
  // Three is the smallest count a circle keeps, and 100 comes close to the true circumference.
  for (int s : {3, 8, 100}) {
    const double r = 2.0;
    CurvesHandle c(Vevuvez_Curves_create_circle(1, -1, 0.5f, static_cast<float>(r), s));
    const auto p = CurvePoints(c.get(), 0);
    ASSERT_EQ(p.size(), static_cast<size_t>(s + 1));
    EXPECT_LT(Distance(p.front(), p.back()), 1e-5) << s;
    for (const Vec3& q : p) EXPECT_NEAR(Distance(q, Vec3{1, -1, 0.5f}), r, 1e-5);
    // Each of the s chords spans an angle of 2 pi / s and so has length 2 r sin(pi / s). For s = 3
    // and r = 2 that makes 3 * 4 * 0.866 = 10.39, well short of the circumference of 12.57.
    const double expect = s * 2 * r * std::sin(pi / s);
    // Curves_total_length takes a non-const pointer while the handle gives a const one, hence the
    // cast. The tolerance scales with the length.
    EXPECT_NEAR(Curves_total_length(const_cast<Curves*>(c.get())), expect, 1e-5 * expect) << s;
  }
}

TEST(CurveGenPrimitives, HelixLengthAndExtent) {
  const double pi = std::acos(-1.0);
  const double r = 1.5, h = 4, turns = 3;
  const int s = 60;
  CurvesHandle c(Vevuvez_Curves_create_helix(0, 1, 0, static_cast<float>(r), static_cast<float>(h),
                                             static_cast<float>(turns), s));
  const auto p = CurvePoints(c.get(), 0);
  ASSERT_EQ(p.size(), static_cast<size_t>(s + 1));
  // The helix is centred on its position along y: with height 4 around y = 1 it climbs from -1 to
  // 3, and it starts on the +x side.
  ExpectPoint(p.front(), r, 1 - h / 2, 0, 1e-5);
  EXPECT_NEAR(p.back().y, 1 + h / 2, 1e-5);
  // A segment turns by 2 pi * turns / s, so half that angle gives its chord seen from above, here
  // about 0.469.
  const double chord = 2 * r * std::sin(pi * turns / s);
  // The chord and the rise of h / s are the two legs of each segment: sqrt(0.469^2 + 0.0667^2) is
  // about 0.474, and 60 of them make about 28.44.
  const double expect = s * std::sqrt(chord * chord + (h / s) * (h / s));
  EXPECT_NEAR(Curves_total_length(const_cast<Curves*>(c.get())), expect, 1e-5 * expect);
}

TEST(CurveGenPrimitives, SpiralRadiusGrowsLinearly) {
  const int s = 16;
  CurvesHandle c(Vevuvez_Curves_create_spiral(0, 0, 2, 1, 3, 2, s));
  const auto p = CurvePoints(c.get(), 0);
  ASSERT_EQ(p.size(), static_cast<size_t>(s + 1));
  const double pi = std::acos(-1.0);
  for (int i = 0; i <= s; ++i) {
    // Radius and angle both grow in step with t, from radius 1 to 3 over two turns. At i = 4, t is
    // 0.25, the radius 1.5 and the angle pi, so the point is (-1.5, 0, 2).
    const double t = double(i) / s, rho = 1 + 2 * t, a = t * 2 * 2 * pi;
    ExpectPoint(p[i], rho * std::cos(a), rho * std::sin(a), 2, 2e-5);
  }
}

TEST(CurveGenPrimitives, TrefoilRepeatsItsFirstPoint) {
  CurvesHandle c(Vevuvez_Curves_create_trefoil(0, 0, 0, 1.5f, 90));
  const auto p = CurvePoints(c.get(), 0);
  ASSERT_EQ(p.size(), 91u);
  EXPECT_LT(Distance(p.front(), p.back()), 1e-5);
  // The first point lies on the y axis at three times the size, 3 * 1.5 = 4.5.
  ExpectPoint(p.front(), 0, 4.5, 0, 1e-6);
}

// Every point of a rounded rectangle lies r away from the inner rectangle
// its corner centres span; none repeats its neighbour.
TEST(CurveGenPrimitives, RoundedRectangleLiesOnItsOutline) {
  // The rows cover a radius that is too large, the default segment count, a square whose corners
  // all meet, and corners with straight sides between them.
  struct Case {
    float w, h, r;
    int seg;
    size_t points;
  } cases[] = {{2, 1, 10, 5, 22}, {2, 1, 0.2f, 0, 24}, {3, 3, 1.5f, 3, 12}, {4, 2, 0.5f, 7, 32}};
  for (const Case& k : cases) {
    CurvesHandle c(Vevuvez_Curves_create_rectangle(1, 2, -1, k.w, k.h, k.r, k.seg));
    const auto p = CurvePoints(c.get(), 0);
    ASSERT_EQ(p.size(), k.points) << k.w << "x" << k.h << " r " << k.r;
    // Repeats the limit the generator applies: the radius is at most half the shorter side. For 2
    // by 1 and a radius of 10 this gives 0.5.
    const double r = std::fmin(std::fmin(k.w, k.h) / 2.0, k.r);
    // Half extents of the inner rectangle. One becomes 0 when the radius uses up that side, and
    // the rectangle shrinks to a line or a point.
    const double ix = k.w / 2.0 - r, iy = k.h / 2.0 - r;
    for (size_t i = 0; i < p.size(); ++i) {
      // Clamping at 0 makes this the distance to the inner rectangle from outside. For 4 by 2 with
      // radius 0.5 the half extents are 1.5 and 0.5; a point on the right side has dx = 2 - 1.5 =
      // 0.5 and dy = 0, while on a corner arc both parts count.
      const double dx = std::fmax(std::fabs(p[i].x - 1.0) - ix, 0.0), dy = std::fmax(std::fabs(p[i].y - 2.0) - iy, 0.0);
      EXPECT_NEAR(std::hypot(dx, dy), r, 1e-5) << i;
      EXPECT_EQ(p[i].z, -1.0f);
      // The modulo also compares the last point with the first. Unlike the circle, this closed
      // outline does not repeat its start.
      EXPECT_GT(Distance(p[i], p[(i + 1) % p.size()]), 1e-5) << i;
    }
  }
}

TEST(CurveGenPrimitives, ZeroWidthRectangleIsAVerticalLine) {
  CurvesHandle c(Vevuvez_Curves_create_rectangle(3, 4, 5, 0, 2, 0.3f, 4));
  const auto p = CurvePoints(c.get(), 0);
  ASSERT_EQ(p.size(), 2u);
  // The height of 2 is split around y = 4, and the corner radius has no effect.
  ExpectPoint(p[0], 3, 3, 5, 0);
  ExpectPoint(p[1], 3, 5, 5, 0);
}

// Lines along Z come first (x = -1 ... 1), then along X; index 0 is the
// axis colour, even indices major, odd minor; the border closes it.
TEST(CurveGenPrimitives, GridLinesCarryTheirStyles) {
  CurvesHandle c(Vevuvez_Curves_create_grid(0, 0.25f, 0, 1, 0.5f, 2, 1));
  ASSERT_EQ(Curves_curve_count(c.get()), 11u);
  struct Style {
    float radius, r, g, b;
  };
  // Radius and colour for each kind of line. Lines through the centre take blue along Z and red
  // along X.
  const Style minor{0.01f, 0.3f, 0.3f, 0.3f}, major{0.02f, 1, 1, 1}, blue{0.03f, 0, 0, 1}, red{0.03f, 1, 0, 0};
  for (uint64_t k = 0; k < 10; ++k) {
    const int index = static_cast<int>(k % 5) - 2;
    const bool along_z = k < 5;
    // The centre is tested first, because 0 is also even and would otherwise count as major.
    // Comparing the remainder with 0 works for negative indices too, where an odd one gives -1.
    const Style& s = index == 0 ? (along_z ? blue : red) : (index % 2 == 0 ? major : minor);
    const auto p = CurvePoints(c.get(), k);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_FALSE(Curves_is_closed(c.get(), k));
    // The coordinate that stays fixed along the line: x for lines along Z, z for lines along X.
    const float across = along_z ? p[0].x : p[0].z;
    EXPECT_FLOAT_EQ(across, 0.5f * index) << k;
    EXPECT_FLOAT_EQ(along_z ? p[0].z : p[0].x, -1.0f);
    EXPECT_FLOAT_EQ(along_z ? p[1].z : p[1].x, 1.0f);
    EXPECT_EQ(p[0].y, 0.25f);
    for (int e = 0; e < 2; ++e) {
      // The first ten curves have two points each, so curve k starts at point 2 * k. The border's
      // points therefore begin at 20.
      const uint64_t i = 2 * k + e;
      EXPECT_FLOAT_EQ(c->radius.data[i], s.radius) << k;
      const Vec3 col = VectorArray_get(&c->colors, i);
      EXPECT_FLOAT_EQ(col.x, s.r);
      EXPECT_FLOAT_EQ(col.y, s.g);
      EXPECT_FLOAT_EQ(col.z, s.b);
    }
  }
  const auto border = CurvePoints(c.get(), 10);
  ASSERT_EQ(border.size(), 4u);
  EXPECT_TRUE(Curves_is_closed(c.get(), 10));
  // Only absolute values are compared, so the border may start at any corner and run either way.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(std::fabs(border[i].x), 1.0f);
    EXPECT_FLOAT_EQ(std::fabs(border[i].z), 1.0f);
    EXPECT_FLOAT_EQ(c->radius.data[20 + i], 0.03f);
  }
}

TEST(CurveGenPrimitives, NegativeGridHalfSizeGivesOneLineEachSide) {
  CurvesHandle c(Vevuvez_Curves_create_grid(0, 0, 0, -1, 0.5f, 2, 0));
  ASSERT_EQ(Curves_curve_count(c.get()), 6u);
  for (uint64_t k = 0; k < 3; ++k) {
    const auto p = CurvePoints(c.get(), k);
    // The negative half size still leaves three lines, at -0.5, 0 and 0.5, where a positive 1
    // gives five. Their ends reach from -1 to 1 as if the size were positive.
    EXPECT_FLOAT_EQ(p[0].x, 0.5f * (static_cast<float>(k) - 1));
    EXPECT_FLOAT_EQ(p[0].z, -1.0f);
    EXPECT_FLOAT_EQ(p[1].z, 1.0f);
  }
}

// The lattice sites within the radius, counted in double precision over a
// generous window; the cases keep every site well off the circle so the
// float and double tests agree.
uint64_t HexSites(double R, double rings) {
  // Fewer than half a ring counts as half, which also keeps the divisor above zero. Radius 1 with
  // 4 rings gives e = 0.25, rows 0.375 apart and sites 0.433 apart within a row.
  const double e = R / std::fmax(rings, 0.5);
  const double dz = 1.5 * e, dx = std::sqrt(3.0) * e;
  uint64_t n = 0;
  // The extra rows carry the window past the circle. Sites in a row are wider apart than rows, so
  // twice as many columns is more than enough.
  const int lim = static_cast<int>(R / dz) + 3;
  for (int i = -lim; i <= lim; ++i)
    for (int j = -lim * 2; j <= lim * 2; ++j) {
      // Odd rows are shifted by half a step. The bit test also holds for negative rows, since -1 &
      // 1 is 1.
      const double x = j * dx + ((i & 1) ? dx / 2 : 0), z = i * dz;
      const double d = std::sqrt(x * x + z * z);
      // A site this close to the circle could be counted in double and missed in float, so a badly
      // chosen case reports itself here instead of looking like a wrong count.
      EXPECT_GT(std::fabs(d - R), 1e-4 * R) << "site on the circle: pick another case";
      if (d <= R) ++n;
    }
  return n;
}

TEST(CurveGenPrimitives, HexGridHasTheLatticeSitesOfItsDisk) {
  struct Case {
    float radius, rings, height;
    int segments;
  } cases[] = {{1, 4, 2, 1}, {2.5f, 6.3f, 1, 3}, {10, 11.7f, 0.5f, 2}};
  for (const Case& k : cases) {
    CurvesHandle c(Vevuvez_Curves_create_hex_grid(1, 2, 3, k.radius, k.rings, k.height, k.segments));
    const uint64_t sites = HexSites(k.radius, k.rings);
    ASSERT_EQ(Curves_curve_count(c.get()), sites) << k.radius;
    for (uint64_t i = 0; i < sites; ++i) {
      const auto p = CurvePoints(c.get(), i);
      ASSERT_EQ(p.size(), static_cast<size_t>(k.segments + 1));
      // The strand's foot is measured from the centre (1, 3) in x and z. The small factor allows
      // for float rounding at the rim.
      EXPECT_LE(std::hypot(p[0].x - 1.0, p[0].z - 3.0), k.radius * (1 + 1e-6));
      EXPECT_FLOAT_EQ(p.front().y, 2.0f);
      EXPECT_NEAR(p.back().y, 2.0 + k.height, 1e-6);
      // Strands are exactly vertical, so x must not change at all between foot and top.
      EXPECT_EQ(p.back().x, p.front().x);
    }
  }
}

TEST(CurveGenPrimitives, FibonacciStrandsFollowTheGoldenAngle) {
  // The golden angle in radians, pi * (3 - sqrt(5)), about 2.4 or 137.5 degrees.
  const double golden = std::acos(-1.0) * (3 - std::sqrt(5.0));
  const int n = 5;
  CurvesHandle c(Vevuvez_Curves_create_fibonacci_spiral(0, 0, 0, -2, 2, 0.5f, 0, n, 0.25f, 3, 3));
  ASSERT_EQ(Curves_curve_count(c.get()), static_cast<uint64_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto p = CurvePoints(c.get(), i);
    ASSERT_EQ(p.size(), 4u);
    // The square root spreads the strands evenly over the disk: with five strands the first lies
    // at sqrt(1 / 5) * 2 = 0.894 and the last at 2. The radius of -2 acts as 2. The angle step is
    // divided by the fifth argument, 2, and shifted by 0.25.
    const double rho = std::sqrt((i + 1.0) / n) * 2, a = i * golden / 2 + 0.25;
    ExpectPoint(p[0], rho * std::cos(a), 0.5 * i, rho * std::sin(a), 1e-5);
    // Each strand starts 0.5 higher than the one before, and its top is 3 above its own foot.
    ExpectPoint(p[3], rho * std::cos(a), 0.5 * i + 3, rho * std::sin(a), 1e-5);
  }
  // Here the limit of 0.5 holds for every strand: without it even the innermost would lie at
  // sqrt(1 / 4) * 2 = 1. The 0 passed above sets no limit.
  CurvesHandle capped(Vevuvez_Curves_create_fibonacci_spiral(0, 0, 0, 2, 1, 0, 0.5f, 4, 0, 1, 1));
  for (uint64_t i = 0; i < 4; ++i) {
    const auto p = CurvePoints(capped.get(), i);
    EXPECT_LE(std::hypot(p[0].x, p[0].z), 0.5 + 1e-6);
  }
}

// Counts that a 32-bit conversion of the floats, or the set's 32-bit
// offsets, cannot hold: each gives an empty set in a live handle.
TEST(CurveGenPrimitives, CountsPastTheOffsetsGiveAnEmptySet) {
  // The grid with half size 268435456, or 2^28, shows why points matter as well as curves. Each
  // direction has 2^29 + 1 lines, so the 2^30 + 2 lines still fit 32 signed bits, but their two
  // points each come to 2^31 + 4 and do not. A circle of INT32_MAX segments passes the limit by
  // its one extra point.
  const std::function<::Curves*()> cases[] = {
      [] { return Vevuvez_Curves_create_grid(0, 0, 0, 1, 1e-30f, 1, 1); },
      [] { return Vevuvez_Curves_create_grid(0, 0, 0, 1e30f, 1, 1, 0); },
      [] { return Vevuvez_Curves_create_grid(0, 0, 0, 268435456.0f, 1, 1, 1); },
      [] { return Vevuvez_Curves_create_grid(0, 0, 0, INFINITY, 1, 1, 1); },
      [] { return Vevuvez_Curves_create_hex_grid(0, 0, 0, 1e6f, 1e30f, 1, 1); },
      [] { return Vevuvez_Curves_create_hex_grid(0, 0, 0, 1e20f, 1e30f, 1, 1); },
      [] { return Vevuvez_Curves_create_hex_grid(0, 0, 0, 1, 4, 1, INT32_MAX); },
      [] { return Vevuvez_Curves_create_hex_grid(0, 0, 0, INFINITY, 4, 1, 1); },
      [] { return Vevuvez_Curves_create_circle(0, 0, 0, 1, INT32_MAX); },
      [] { return Vevuvez_Curves_create_line(0, 0, 0, 1, INT32_MAX); },
      [] { return Vevuvez_Curves_create_rectangle(0, 0, 0, 2, 1, 0.2f, INT32_MAX); },
      [] { return Vevuvez_Curves_create_fibonacci_spiral(0, 0, 0, 1, 1, 0, 0, INT32_MAX, 0, 1, 1); },
      [] { return Vevuvez_Curves_create_fibonacci_spiral(0, 0, 0, 1, 1, 0, 0, 3, 0, 1, INT32_MAX); },
  };
  // Numbers the cases for the failure messages, since a callable has nothing readable to print.
  int k = 0;
  for (const auto& make : cases) {
    CurvesHandle c(make());
    // Refusal shows as a count of zero and not as a null pointer, so the handle is checked before
    // it is read.
    ASSERT_NE(c.h, nullptr) << k;
    EXPECT_EQ(Curves_curve_count(c.get()), 0u) << k;
    EXPECT_EQ(Curves_point_count(c.get()), 0u) << k;
    ++k;
  }
}

}  // namespace
}  // namespace brim
