// The stack: the columns worked by hand (count, gap, max height, item
// height, scale), seeded jitter, the vector routines against closed forms,
// and the failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/stacking/stacking.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;
using test::TestSet;

// Supplies the base options for the stack tests: five items along +Y at scale 1, with gap, jitter,
// item height and maximum height left at zero. Each test changes a few fields, runs
// Instancing_stack on one or two objects and reads the resulting points. Items are expected to
// rest on each other, so a position depends on the heights of all the items below it. The last
// test needs no options and checks the vector and rotation helpers on their own.
StackOptions Plain() {
  StackOptions o{};
  o.up[1] = 1.0f;
  o.count = 5;
  o.scale = 1.0f;
  o.seed = 7;
  return o;
}

struct Column {
  const char* name;
  StackOptions options;
  // The expected y of each position, bottom to top; the length is also the expected number of
  // items. A unit cube is centred on its position, so the first one sits at 0.5 rather than 0.
  std::vector<float> heights;
};

TEST(Stack, ColumnsOfUnitCubes) {
  // Null geometries: unit-cube objects.
  const ObjectPair pairs[2] = {{test::FakeId(1), nullptr}, {test::FakeId(2), nullptr}};
  // Applies an edit to a fresh copy of Plain(), so a case states only what differs and can't
  // affect the next one.
  auto with = [](auto edit) {
    StackOptions o = Plain();
    edit(o);
    return o;
  };
  // A gap of 0.25 makes each step 1.25: 0.5, 1.75, 3.0. A maximum height of 3 takes three cubes,
  // as a fourth would end at 4. The first item is placed even when it is too tall by itself: at
  // scale 2 it fills 0 to 2 under a limit of 0.5. With neither a count nor a limit, the stack gets
  // eight items.
  const Column columns[] = {
      {"count 5", Plain(), {0.5f, 1.5f, 2.5f, 3.5f, 4.5f}},
      {"gap", with([](StackOptions& o) { o.gap = 0.25f; }), {0.5f, 1.75f, 3.0f, 4.25f, 5.5f}},
      {"max height", with([](StackOptions& o) { o.count = 0, o.max_height = 3.0f; }), {0.5f, 1.5f, 2.5f}},
      {"count 0 without max height",
       with([](StackOptions& o) { o.count = 0; }),
       {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f}},
      {"first item taller than the max", with([](StackOptions& o) { o.max_height = 0.5f, o.scale = 2.0f; }), {1.0f}},
      {"item height", with([](StackOptions& o) { o.count = 3, o.item_height = 2.0f; }), {1.0f, 3.0f, 5.0f}},
      {"scale 2", with([](StackOptions& o) { o.count = 3, o.scale = 2.0f; }), {1.0f, 3.0f, 5.0f}},
      {"zero up means +Y", with([](StackOptions& o) { o.up[1] = 0.0f, o.count = 2; }), {0.5f, 1.5f}},
  };
  for (const Column& c : columns) {
    SCOPED_TRACE(c.name);
    TestSet t;
    ASSERT_EQ(Instancing_stack(pairs, 2, &c.options, t.get()), 1);
    const uint64_t n = t->points.count;
    ASSERT_EQ(n, c.heights.size());
    for (uint64_t i = 0; i < n; ++i) {
      const Vec3 p = VectorArray_get(&t->points.positions, i);
      EXPECT_NEAR(p.y, c.heights[i], 1e-5f) << i;
      EXPECT_EQ(p.x, 0.0f);
      EXPECT_EQ(p.z, 0.0f);
      // The two objects take turns up the stack, starting with entry 0.
      EXPECT_EQ(t->source_index.data[i], static_cast<int32_t>(i % 2));
      EXPECT_TRUE(BitArray_get(&t->points.enabled, i));
      const Vec3 r = VectorArray_get(&t->points.rotations, i);
      EXPECT_NEAR(r.x, 0.0f, 1e-4f);
      // Without jitter an item is turned 90 degrees about y, not 0; the jitter test further down
      // measures its turns from this value.
      EXPECT_NEAR(r.y, 90.0f, 1e-4f);
      EXPECT_NEAR(r.z, 0.0f, 1e-4f);
      const Vec3 nrm = VectorArray_get(&t->points.normals, i);
      EXPECT_EQ(nrm.y, 1.0f);
    }
    // The table keeps both objects even where a single item was placed and the second object goes
    // unused.
    EXPECT_EQ(t->object_count, 2u);
  }
}

// A square lying in the plane y = 0 has no height, so adding more would never reach the limit of
// 10 and the limit alone couldn't end the stack.
TEST(Stack, AFlatObjectUnderAMaxHeightStopsAfterTheFirstItem) {
  Mesh flat;
  test::Mesh_set(flat.get(), {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 2, 3}});
  const ObjectPair pair{test::FakeId(1), flat.get()};
  StackOptions o = Plain();
  o.count = 0;
  o.max_height = 10.0f;
  TestSet t;
  ASSERT_EQ(Instancing_stack(&pair, 1, &o, t.get()), 1);
  EXPECT_EQ(t->points.count, 1u);
  // With no maximum height the count decides again, and four flat items all end up at y = 0.
  o.max_height = 0.0f;
  o.count = 4;
  ASSERT_EQ(Instancing_stack(&pair, 1, &o, t.get()), 1);
  EXPECT_EQ(t->points.count, 4u);
  EXPECT_EQ(VectorArray_get(&t->points.positions, 3).y, 0.0f);
}

TEST(Stack, ObjectBoundsSetTheHeights) {
  Mesh tall;
  test::Mesh_set(tall.get(), test::PolyMesh_cube(0.0f, 2.0f));  // [0, 2]^3: bottom at local 0
  // The null geometry stands for a unit cube centred on its position, so the stack mixes two
  // heights and two bottom offsets.
  const ObjectPair pairs[2] = {{test::FakeId(1), tall.get()}, {test::FakeId(2), nullptr}};
  StackOptions o = Plain();
  o.count = 3;
  o.origin[0] = 1.0f, o.origin[1] = 10.0f;
  TestSet t;
  ASSERT_EQ(Instancing_stack(pairs, 2, &o, t.get()), 1);
  // Turned 90 degrees about y, [0, 2]^3 spans x in [0, 2] and z in [-2, 0];
  // its height along y stays [0, 2].
  EXPECT_NEAR(VectorArray_get(&t->points.positions, 0).y, 10.0f, 1e-5f);
  // The tall item fills 10 to 12, so the cube above it is centred at 12.5 and ends at 13. The next
  // tall item has its bottom at local 0 and therefore sits at exactly 13.
  EXPECT_NEAR(VectorArray_get(&t->points.positions, 1).y, 12.5f, 1e-5f);
  EXPECT_NEAR(VectorArray_get(&t->points.positions, 2).y, 13.0f, 1e-5f);
  EXPECT_EQ(VectorArray_get(&t->points.positions, 2).x, 1.0f);
}

TEST(Stack, SeededJitterRepeatsAndYawOnlyTurnsAboutTheAxis) {
  const ObjectPair pair{test::FakeId(1), nullptr};
  StackOptions o = Plain();
  o.count = 20;
  o.yaw_jitter = 180.0f;
  TestSet a, b, c;
  ASSERT_EQ(Instancing_stack(&pair, 1, &o, a.get()), 1);
  ASSERT_EQ(Instancing_stack(&pair, 1, &o, b.get()), 1);
  // Equal hashes show that the same options and seed repeat the result, which the position checks
  // below would not prove.
  EXPECT_EQ(Instancing_hash(a.get()), Instancing_hash(b.get()));
  // Set once some item is more than 1 degree away from the unjittered 90. Without it the test
  // would also pass if yaw_jitter did nothing.
  bool turned = false;
  for (uint64_t i = 0; i < 20; ++i) {
    // Yaw alone: positions and normals as without jitter, rotations about +Y.
    EXPECT_EQ(VectorArray_get(&a->points.positions, i).x, 0.0f);
    const Vec3 r = VectorArray_get(&a->points.rotations, i);
    Vec3 up;
    Instancing_rotation_axes(r, nullptr, &up, nullptr);
    EXPECT_NEAR(up.y, 1.0f, 1e-5f);
    EXPECT_EQ(VectorArray_get(&a->points.normals, i).y, 1.0f);
    turned |= std::fabs(r.y - 90.0f) > 1.0f;
  }
  EXPECT_TRUE(turned);
  o.seed = 8;
  ASSERT_EQ(Instancing_stack(&pair, 1, &o, c.get()), 1);
  EXPECT_NE(Instancing_hash(a.get()), Instancing_hash(c.get()));
}

TEST(Stack, TiltAndOffsetStayWithinTheirJitter) {
  const ObjectPair pair{test::FakeId(1), nullptr};
  StackOptions o = Plain();
  o.count = 50;
  o.tilt_jitter = 120.0f;  // clamped to 89
  o.offset_jitter = 0.3f;
  TestSet t;
  ASSERT_EQ(Instancing_stack(&pair, 1, &o, t.get()), 1);
  for (uint64_t i = 0; i < 50; ++i) {
    const Vec3 p = VectorArray_get(&t->points.positions, i);
    // The offset limit is a radius in the plane across the stack, not a limit for x and z
    // separately: 0.3 on both axes would be 0.42 away.
    EXPECT_LE(std::hypot(p.x, p.z), 0.3f + 1e-6f);
    const Vec3 n = VectorArray_get(&t->points.normals, i);
    EXPECT_NEAR(Vec3_length(n), 1.0f, 1e-5f);
    // The cosine of 89 degrees is about 0.017, so an item may lean almost flat but never points
    // downwards. An unclamped 120 degrees would allow a y of -0.5.
    EXPECT_GE(n.y, std::cos(89.0f * 0.017453292f) - 1e-5f);
    Vec3 up;
    Instancing_rotation_axes(VectorArray_get(&t->points.rotations, i), nullptr, &up, nullptr);
    // The stored normal and the up axis of the stored rotation must describe the same tilt.
    EXPECT_NEAR(Vec3_dot(up, n), 1.0f, 1e-4f);
  }
}

TEST(Stack, FailuresLeaveTheTarget) {
  const ObjectPair pair{test::FakeId(1), nullptr};
  StackOptions o = Plain();
  // Starts with three points, so a failed call that cleared or resized the target would change the
  // count checked at the end.
  TestSet t(3);
  EXPECT_EQ(Instancing_stack(nullptr, 1, &o, t.get()), 0);
  EXPECT_EQ(Instancing_stack(&pair, 0, &o, t.get()), 0);
  EXPECT_EQ(Instancing_stack(&pair, 1, nullptr, t.get()), 0);
  EXPECT_EQ(t->points.count, 3u);
}

TEST(StackVectors, ClosedForms) {
  const Vec3 t1 = Vec3_orthonormal_tangent(Vec3{0, 1, 0});
  EXPECT_EQ(t1.x, 1.0f);
  const Vec3 t2 = Vec3_orthonormal_tangent(Vec3{1, 0, 0});
  EXPECT_NEAR(t2.y, 1.0f, 1e-6f);
  // A zero vector has no direction, yet the result must still be of unit length so that callers
  // can build axes from it.
  const Vec3 t0 = Vec3_orthonormal_tangent(Vec3{0, 0, 0});
  EXPECT_NEAR(Vec3_length(t0), 1.0f, 1e-6f);
  // A quarter turn about +Z takes +X to +Y, which fixes the sense of rotation as right-handed.
  const Vec3 r = Vec3_rotate_about_axis(Vec3{1, 0, 0}, Vec3{0, 0, 1}, 1.5707964f);
  EXPECT_NEAR(r.x, 0.0f, 1e-6f);
  EXPECT_NEAR(r.y, 1.0f, 1e-6f);
  // Euler_from_up_forward reads back through the rotation axes.
  const Vec3 U = Vec3_normalize(Vec3{0.3f, 1.0f, -0.2f});
  const Vec3 F{0.0f, 0.0f, 1.0f};
  Vec3 right, up, forward;
  Instancing_rotation_axes(Euler_from_up_forward(U, F), &right, &up, &forward);
  EXPECT_NEAR(Vec3_dot(up, U), 1.0f, 1e-5f);
  // F is not perpendicular to U, so the rotation can only follow the part of F left after removing
  // its component along U.
  const Vec3 Fp = Vec3_normalize(Vec3_sub(F, Vec3_scale(U, Vec3_dot(F, U))));
  // Instancing_rotation_axes returns the forward axis pointing against the direction given to
  // Euler_from_up_forward, hence the minus sign.
  EXPECT_NEAR(-Vec3_dot(forward, Fp), 1.0f, 1e-5f);
}

}  // namespace
}  // namespace brim
