// World boxes of instances and the set-wide box exports, against boxes
// worked out by hand and brute-force corner transforms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "api/shapeforge.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/instancing_fixtures.h"

namespace brim {
namespace {

using test::TestSet;

// A mesh handle holding just the corners of [lo, hi].
::Geometry* BoxPoints(Vec3 lo, Vec3 hi) {
  ::Geometry* g = Vevuvez_Geometry_create();
  // Two opposite corners are enough: a box is the min and max over the points, so the other six
  // add nothing. The caller owns the handle and frees it at the end of its test.
  Vevuvez_Geometry_add_point(g, lo.x, lo.y, lo.z);
  Vevuvez_Geometry_add_point(g, hi.x, hi.y, hi.z);
  return g;
}
// The public handle and the internal record are the same object seen through two types, so this
// cast creates nothing and passes no ownership.
Geometry* Record(::Geometry* g) { return reinterpret_cast<Geometry*>(g); }

// Rotations are stored in degrees here; the brute-force test below converts them before it
// composes a matrix.
void Place(Instancing* inst, uint64_t i, Vec3 p, Vec3 r, Vec3 k) {
  VectorArray_set(&inst->points.positions, i, p);
  VectorArray_set(&inst->points.rotations, i, r);
  VectorArray_set(&inst->points.scales, i, k);
}

void ExpectBox(const Bounds& b, Vec3 lo, Vec3 hi, float tol) {
  EXPECT_NEAR(b.min.x, lo.x, tol);
  EXPECT_NEAR(b.min.y, lo.y, tol);
  EXPECT_NEAR(b.min.z, lo.z, tol);
  EXPECT_NEAR(b.max.x, hi.x, tol);
  EXPECT_NEAR(b.max.y, hi.y, tol);
  EXPECT_NEAR(b.max.z, hi.z, tol);
}

// One instance and its expected box: p, r and k go to Place as position, rotation in degrees and
// scale, while lo and hi are the corners worked out by hand.
struct BoxCase {
  const char* name;
  Vec3 p, r, k;
  Vec3 lo, hi;
};

class InstanceBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(InstanceBox, OfAnInstanceWithoutObject) {
  const BoxCase& c = GetParam();
  TestSet s(1);
  Place(s.get(), 0, c.p, c.r, c.k);
  // With a null table of length 0 there is no object box to look up, so the unit cube centred on
  // the origin is what gets transformed. The uncached call below must give the same box.
  ExpectBox(Instancing_instance_bounds_cached(s.get(), 0, nullptr, 0), c.lo, c.hi, 1e-5f);
  Bounds b;
  ASSERT_TRUE(Instancing_instance_bounds(s.get(), 0, &b));
  ExpectBox(b, c.lo, c.hi, 1e-5f);
}

// Quarter turn: scale (4, 1, 2) gives half sizes (2, 0.5, 1), and 90 degrees about Y swaps x and
// z, leaving (1, 0.5, 2). A negative scale must still give min below max: -2 at x = 1 spans 0 to
// 2. One NaN component collapses the box to the position on all three axes.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceBox,
    ::testing::Values(BoxCase{"scaled", {1, 2, 3}, {0, 0, 0}, {2, 2, 2}, {0, 1, 2}, {2, 3, 4}},
                      BoxCase{"negative_scale", {1, 2, 3}, {0, 0, 0}, {-2, 1, 1}, {0, 1.5f, 2.5f}, {2, 2.5f, 3.5f}},
                      BoxCase{"quarter_turn", {0, 0, 0}, {0, 90, 0}, {4, 1, 2}, {-1, -0.5f, -2}, {1, 0.5f, 2}},
                      BoxCase{"zero_scale", {5, 5, 5}, {0, 0, 0}, {0, 0, 0}, {5, 5, 5}, {5, 5, 5}},
                      BoxCase{"nan_scale_collapses", {5, 6, 7}, {10, 0, 0}, {NAN, 1, 1}, {5, 6, 7}, {5, 6, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstanceBoxes, TableMeasuresSharedGeometriesOnceAndFallsBackToTheCube) {
  ::Geometry* g = BoxPoints(Vec3{0, 0, 0}, Vec3{1, 2, 3});
  ::Geometry* none = Vevuvez_Geometry_create();
  TestSet s(1);
  Instancing_find_or_add_object(s.get(), test::FakeId(1), Record(g), 1);
  Instancing_find_or_add_object(s.get(), test::FakeId(2), Record(none), 1);
  Instancing_find_or_add_object(s.get(), test::FakeId(3), nullptr, 1);
  Instancing_find_or_add_object(s.get(), test::FakeId(4), Record(g), 1);
  // The table takes one entry per registered object, in the order of registration, so it needs
  // room for all four.
  Bounds table[4];
  ASSERT_TRUE(Instancing_object_bounds_table(s.get(), table));
  ExpectBox(table[0], Vec3{0, 0, 0}, Vec3{1, 2, 3}, 0);
  ExpectBox(table[1], Vec3{-0.5f, -0.5f, -0.5f}, Vec3{0.5f, 0.5f, 0.5f}, 0);
  ExpectBox(table[2], Vec3{-0.5f, -0.5f, -0.5f}, Vec3{0.5f, 0.5f, 0.5f}, 0);
  ExpectBox(table[3], Vec3{0, 0, 0}, Vec3{1, 2, 3}, 0);
  EXPECT_FALSE(Instancing_object_bounds_table(s.get(), nullptr));
  Duvezaz_uravovu_didoradu(g);
  Duvezaz_uravovu_didoradu(none);
}

// Against the eight corners of each instance's geometry box transformed
// one by one, unioned over the set (disabled instances included).
TEST(InstanceBoxes, SetBoxMatchesBruteForceCorners) {
  ::Geometry* g = BoxPoints(Vec3{-1, 0, -2}, Vec3{1, 3, 2});
  ::Instancing* h = Vevuvez_Instancing_create();
  auto* s = reinterpret_cast<Instancing*>(h);
  test::Instancing_fill(s, 40);
  // The object has to land at index 0, because the loop below writes 0 into source_index to refer
  // to it.
  ASSERT_EQ(Instancing_find_or_add_object(s, test::FakeId(1), Record(g), 1), 0u);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-50, 50);
  for (uint64_t i = 0; i < 40; ++i) {
    // The order in which the arguments draw from rng is unspecified in C++, so the values may
    // differ between compilers. The reference reads them back from the set and therefore holds
    // either way.
    Place(s, i, Vec3{u(rng), u(rng), u(rng)}, i % 3 ? Vec3{u(rng), u(rng), u(rng)} : Vec3{0, 0, 0},
          Vec3{1 + std::fabs(u(rng)) / 25, 1, 0.5f});
    // Every fourth instance gets -1, meaning no object, and is measured as the unit cube.
    s->source_index.data[i] = i % 4 ? 0 : -1;
    if (i % 5 == 0) BitArray_set(&s->points.enabled, i, 0);
  }
  // Starting inverted lets the first corner replace both ends.
  Vec3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (uint64_t i = 0; i < 40; ++i) {
    const bool cube = s->source_index.data[i] < 0;
    const Vec3 a = cube ? Vec3{-0.5f, -0.5f, -0.5f} : Vec3{-1, 0, -2}, b = cube ? Vec3{0.5f, 0.5f, 0.5f} : Vec3{1, 3, 2};
    const Mat4 m = Transform_compose(VectorArray_get(&s->points.positions, i),
                                     Vec3_scale(VectorArray_get(&s->points.rotations, i), kDegToRad),
                                     VectorArray_get(&s->points.scales, i));
    for (int k = 0; k < 8; ++k) {
      // The bits of k choose the corner: k = 5 is binary 101 and takes b.x, a.y and b.z.
      const Vec3 c = Mat4_transform_point(m, Vec3{k & 1 ? b.x : a.x, k & 2 ? b.y : a.y, k & 4 ? b.z : a.z});
      lo = Vec3_min(lo, c);
      hi = Vec3_max(hi, c);
    }
  }
  const ::Vec3 mn = Vevuvez_Instancing_min(h), mx = Vevuvez_Instancing_max(h);
  ExpectBox(Bounds{{mn.x, mn.y, mn.z}, {mx.x, mx.y, mx.z}}, lo, hi, 1e-4f);
  const ::Vec3 c = Vevuvez_Instancing_center(h), e = Vevuvez_Instancing_extent(h);
  EXPECT_NEAR(c.y, (lo.y + hi.y) / 2, 1e-4f);
  EXPECT_NEAR(e.z, hi.z - lo.z, 1e-4f);
  const Vec3 d = Vec3_sub(hi, lo);
  // The sides are roughly 100 long, so the volume is near a million and the tolerance has to scale
  // with it.
  EXPECT_NEAR(Vevuvez_Instancing_volume(h), d.x * d.y * d.z, d.x * d.y * d.z * 1e-5f);
  EXPECT_NEAR(Vevuvez_Instancing_area(h), 2 * (d.x * d.y + d.y * d.z + d.z * d.x), 1e-1f);
  Vevuvez_release_instancing(h);
  Duvezaz_uravovu_didoradu(g);
}

TEST(InstanceBoxes, EmptySetHasNoBox) {
  ::Instancing* h = Vevuvez_Instancing_create();
  // An empty box runs from +infinity to -infinity and has no midpoint, so the centre is NaN,
  // whereas extent, area and volume read as 0. A null handle gives a centre of 0 instead.
  EXPECT_TRUE(std::isnan(Vevuvez_Instancing_center(h).x));
  EXPECT_EQ(Vevuvez_Instancing_min(h).y, INFINITY);
  EXPECT_EQ(Vevuvez_Instancing_max(h).z, -INFINITY);
  EXPECT_EQ(Vevuvez_Instancing_extent(h).x, 0.0f);
  EXPECT_EQ(Vevuvez_Instancing_area(h), 0.0f);
  EXPECT_EQ(Vevuvez_Instancing_volume(h), 0.0f);
  EXPECT_EQ(Vevuvez_Instancing_center(nullptr).x, 0.0f);
  // A broken record reads like an empty one.
  Vevuvez_Instancing_resize(h, 2);
  // No object was registered, so index 3 lies past the end of the object table.
  reinterpret_cast<Instancing*>(h)->source_index.data[0] = 3;
  EXPECT_EQ(Vevuvez_Instancing_min(h).x, INFINITY);
  Bounds b;
  EXPECT_FALSE(Instancing_instance_bounds(reinterpret_cast<Instancing*>(h), 0, &b));
  Vevuvez_release_instancing(h);
}

}  // namespace
}  // namespace brim
