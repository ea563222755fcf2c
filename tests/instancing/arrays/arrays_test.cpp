// The instance array layout and the merge into one mesh. Oracles: closed
// forms of the layouts, a reference SplitMix64 stream for the jitter, the
// brute-force box of the merged points.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "instancing/arrays/instancing_arrays.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/scatter_oracles.h"
#include "geometry/measure/geometry_measure.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::TestSet;

// Starts from the library's defaults, so a test states just the options it is about and leans on
// the defaults for the rest, such as the 1.1 spacing along x.
ArrayOptions Defaults() {
  ArrayOptions o;
  Instancing_array_options_init(&o);
  return o;
}

// With a tolerance of 0 this is an equality check, used where the result needs no rounding
// allowance.
void ExpectVec(Vec3 a, Vec3 b, float tol, const char* what, uint64_t i) {
  EXPECT_NEAR(a.x, b.x, tol) << what << " " << i;
  EXPECT_NEAR(a.y, b.y, tol) << what << " " << i;
  EXPECT_NEAR(a.z, b.z, tol) << what << " " << i;
}

TEST(InstanceArray, DefaultsGiveTwoInstances) {
  TestSet s;
  const ArrayOptions o = Defaults();
  ASSERT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 1);
  ASSERT_EQ(s->points.count, 2u);
  for (uint64_t i = 0; i < 2; ++i) {
    ExpectVec(VectorArray_get(&s->points.positions, i), Vec3{1.1f * i, 0, 0}, 0, "position", i);
    ExpectVec(VectorArray_get(&s->points.rotations, i), Vec3{0, 0, 0}, 0, "rotation", i);
    ExpectVec(VectorArray_get(&s->points.scales, i), Vec3{1, 1, 1}, 0, "scale", i);
    ExpectVec(VectorArray_get(&s->points.normals, i), Vec3{1, 0, 0}, 0, "normal", i);
    // The id is the lattice number plus one, so it still tells where an instance came from after
    // reordering or thinning.
    EXPECT_EQ(Points_placement_id_at(&s->points, i), i + 1);
    EXPECT_EQ(BitArray_get(&s->points.enabled, i), 1);
  }
  // A source of -1 means that no object is attached, as no pairs were passed.
  EXPECT_EQ(test::Sources(s.inst), (std::vector<int32_t>{-1, -1}));
}

TEST(InstanceArray, RingsSpreadOverTheSweep) {
  struct Case {
    float sweep;
    float step_degrees;
  } cases[] = {{360.0f, 90.0f}, {180.0f, 60.0f}};
  // A full circle is divided by the count, 360 / 4 = 90, so that the last instance does not land
  // on the first. A partial sweep is divided by the count less one, 180 / 3 = 60, so that both
  // ends are occupied.
  for (const Case& c : cases) {
    ArrayOptions o = Defaults();
    o.layout = kArrayRings;
    o.count_x = 4;
    o.sweep_angle = c.sweep;
    TestSet s;
    ASSERT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 1);
    ASSERT_EQ(s->points.count, 4u);
    for (uint64_t i = 0; i < 4; ++i) {
      const double a = c.step_degrees * i * 3.14159265358979 / 180.0;
      // Right is +x, forward is right x up = +z.
      ExpectVec(VectorArray_get(&s->points.positions, i), Vec3{float(2 * std::cos(a)), 0, float(2 * std::sin(a))},
                2e-6f, "ring", i);
    }
  }
}

TEST(InstanceArray, ReversedOrderThinsByLoopIndex) {
  ArrayOptions o = Defaults();
  o.count_x = 5;
  o.order = 2;
  o.every_nth = 2;
  TestSet s;
  ASSERT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 1);
  ASSERT_EQ(s->points.count, 3u);
  // Reversed, loop indices 0 to 4 visit lattice numbers 4 to 0. Keeping each second loop index, 0,
  // 2 and 4, leaves lattice numbers 4, 2 and 0, which are ids 5, 3 and 1.
  const uint64_t ids[3] = {5, 3, 1};
  for (uint64_t k = 0; k < 3; ++k) {
    EXPECT_EQ(Points_placement_id_at(&s->points, k), ids[k]);
    EXPECT_FLOAT_EQ(VectorArray_get(&s->points.positions, k).x, 1.1f * float(ids[k] - 1));
  }
  // include_first 0 drops lattice number 0, the last loop index here.
  o.every_nth = 1;
  o.include_first = 0;
  ASSERT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 1);
  ASSERT_EQ(s->points.count, 4u);
  // Ids 5, 4, 3 and 2 remain, so the last one is 2.
  EXPECT_EQ(Points_placement_id_at(&s->points, 3), 2u);
}

TEST(InstanceArray, ObjectOrders) {
  const ObjectPair pairs[3] = {{test::FakeId(1), nullptr}, {test::FakeId(2), nullptr}, {test::FakeId(3), nullptr}};
  ArrayOptions o = Defaults();
  o.count_x = 7;
  o.object_order = 2;
  TestSet s;
  ASSERT_EQ(Instancing_array(pairs, 3, &o, s.get()), 1);
  // Order 2 walks back and forth without repeating the ends, so three objects have a period of 4.
  EXPECT_EQ(test::Sources(s.inst), (std::vector<int32_t>{0, 1, 2, 1, 0, 1, 2}));
  ASSERT_EQ(Instancing_array(pairs, 1, &o, s.get()), 1);
  // A single object has nothing to walk back to. That period would be 0, and the result must
  // simply be object 0 throughout.
  EXPECT_EQ(test::Sources(s.inst), (std::vector<int32_t>(7, 0)));
  o.object_order = 0;
  o.object_offset = 2;
  ASSERT_EQ(Instancing_array(pairs, 3, &o, s.get()), 1);
  // Order 0 cycles, with the offset added before the remainder: (i + 2) % 3.
  EXPECT_EQ(test::Sources(s.inst), (std::vector<int32_t>{2, 0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(s->object_count, 3u);
}

TEST(InstanceArray, JitterComesFromTheKeyedStream) {
  ArrayOptions o = Defaults();
  o.count_x = 6;
  o.seed = 9;
  o.position_jitter = {0.5f, 0.25f, 2.0f};
  TestSet s;
  ASSERT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 1);
  for (uint64_t i = 0; i < 6; ++i) {
    // The key depends on the instance id and the seed alone, so an instance's jitter does not
    // depend on how many others were drawn before it.
    const uint64_t h = ((i + 1) * 0x9E3779B97F4A7C15ull) ^ (uint64_t{9} << 32);
    test::RefSplitMix64 ref{h ^ 0xE7037ED1A0B428DBull};
    // The draws are used in the order z, y, x, so the first value belongs to z. Each unit value u
    // becomes 2u - 1 times the jitter: 0.75 with a jitter of 0.5 moves the point by 0.25.
    const double u1 = ref.NextUnit(), u2 = ref.NextUnit(), u3 = ref.NextUnit();
    const Vec3 p = VectorArray_get(&s->points.positions, i);
    EXPECT_NEAR(p.x, 1.1 * i + 0.5 * (2 * u3 - 1), 4e-6) << i;
    EXPECT_NEAR(p.y, 0.25 * (2 * u2 - 1), 4e-6) << i;
    EXPECT_NEAR(p.z, 2.0 * (2 * u1 - 1), 4e-6) << i;
  }
}

TEST(InstanceArray, ThinningKeepsTheValuesOfTheInstancesThatStay) {
  ArrayOptions o = Defaults();
  o.count_x = 200;
  o.position_jitter = {1, 1, 1};
  o.scale_jitter = {0.3f, 0.3f, 0.3f};
  o.rotation_jitter = {20, 20, 20};
  TestSet all, some;
  ASSERT_EQ(Instancing_array(nullptr, 0, &o, all.get()), 1);
  o.keep_probability = 0.4f;
  ASSERT_EQ(Instancing_array(nullptr, 0, &o, some.get()), 1);
  // About 200 * 0.4 = 80 instances are expected. The wide limits confirm that thinning happened
  // without fixing the exact count.
  ASSERT_GT(some->points.count, 40u);
  ASSERT_LT(some->points.count, 120u);
  for (uint64_t k = 0; k < some->points.count; ++k) {
    // The id leads back to the same lattice place in the full set, where the index is one lower.
    const uint64_t i = Points_placement_id_at(&some->points, k) - 1;
    for (auto field : {&PointsRecord::positions, &PointsRecord::rotations, &PointsRecord::scales}) {
      const Vec3 a = VectorArray_get(&(some->points.*field), k), b = VectorArray_get(&(all->points.*field), i);
      // Equality is exact: dropping an instance must not shift the random values of those after
      // it.
      EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z) << k;
    }
  }
  // Probability 0 keeps nothing here: an empty set is a success.
  o.keep_probability = 0.0f;
  o.count_x = 20;
  ASSERT_EQ(Instancing_array(nullptr, 0, &o, some.get()), 1);
  EXPECT_EQ(some->points.count, 0u);
}

TEST(InstanceArray, OrientOffWritesZeroRotationsAndKeepsTheRest) {
  ArrayOptions o = Defaults();
  o.count_x = 10;
  o.align = 3;
  o.rotation_step = {0, 15, 0};
  o.rotation_jitter = {5, 5, 5};
  o.position_jitter = {1, 1, 1};
  o.scale_jitter = {0.2f, 0.2f, 0.2f};
  TestSet on, off;
  ASSERT_EQ(Instancing_array(nullptr, 0, &o, on.get()), 1);
  // Turning orientation off overrides alignment, step and jitter together. Positions and scales
  // must stay equal to the bit, so their random values may not depend on it.
  o.orient = 0;
  ASSERT_EQ(Instancing_array(nullptr, 0, &o, off.get()), 1);
  for (uint64_t i = 0; i < 10; ++i) {
    ExpectVec(VectorArray_get(&off->points.rotations, i), Vec3{0, 0, 0}, 0, "rotation", i);
    ExpectVec(VectorArray_get(&off->points.positions, i), VectorArray_get(&on->points.positions, i), 0, "position", i);
    ExpectVec(VectorArray_get(&off->points.scales, i), VectorArray_get(&on->points.scales, i), 0, "scale", i);
  }
}

TEST(InstanceArray, StepsSerpentineSphereAndCentre) {
  {  // Scale step 2: instance i doubles i times; odd x scales negated.
    ArrayOptions o = Defaults();
    o.count_x = 4;
    o.scale_step = {2, 1, 1};
    o.mirror_alternate = 1;
    TestSet s;
    ASSERT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 1);
    // The factor is 2 to the power i, and the odd instances are mirrored: 1, -2, 4, -8.
    const float want[4] = {1, -2, 4, -8};
    for (uint64_t i = 0; i < 4; ++i) EXPECT_EQ(VectorArray_get(&s->points.scales, i).x, want[i]);
  }
  {  // Serpentine 3 x 2: the odd row runs backwards.
    ArrayOptions o = Defaults();
    o.dimensions = 2;
    o.count_x = 3;
    o.count_y = 2;
    o.spacing = {1, 1, 1};
    o.order = 1;
    TestSet s;
    ASSERT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 1);
    // Row 0 runs 0, 1, 2 and row 1 comes back 2, 1, 0, so consecutive instances stay neighbours at
    // the turn.
    const float xs[6] = {0, 1, 2, 2, 1, 0};
    for (uint64_t i = 0; i < 6; ++i) {
      EXPECT_EQ(VectorArray_get(&s->points.positions, i).x, xs[i]) << i;
      EXPECT_EQ(VectorArray_get(&s->points.positions, i).y, i < 3 ? 0.0f : 1.0f) << i;
    }
  }
  {  // Sphere: every point on the ellipsoid, heights evenly spread.
    ArrayOptions o = Defaults();
    o.layout = kArraySphere;
    o.count_x = 50;
    o.count_y = 7;  // forced to 1
    o.sphere_radii = {2, 3, 2};
    TestSet s;
    ASSERT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 1);
    ASSERT_EQ(s->points.count, 50u);
    for (uint64_t i = 0; i < 50; ++i) {
      const Vec3 p = VectorArray_get(&s->points.positions, i);
      EXPECT_NEAR(p.x * p.x / 4 + p.y * p.y / 9 + p.z * p.z / 4, 1.0, 1e-5) << i;
      // Points sit at the middle of 50 equal height bands, from 3 * 0.98 = 2.94 down to -2.94, so
      // none falls on a pole.
      EXPECT_NEAR(p.y, 3.0 * (1.0 - 2.0 * (i + 0.5) / 50), 1e-5) << i;
    }
  }
  {  // Centre: the box of the positions is centred on the origin.
    ArrayOptions o = Defaults();
    o.count_x = 5;
    o.origin = {10, 0, 0};
    o.center = 1;
    TestSet s;
    ASSERT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 1);
    // Five instances at 1.1 span 4.4, from 7.8 to 12.2 around x = 10. The two ends therefore add
    // up to 20.
    EXPECT_FLOAT_EQ(VectorArray_get(&s->points.positions, 0).x + VectorArray_get(&s->points.positions, 4).x, 20.0f);
  }
}

TEST(InstanceArray, RefusesTooManyInstancesAndLeavesTheOutputAlone) {
  ArrayOptions o = Defaults();
  o.dimensions = 2;
  o.count_x = 30000;
  o.count_y = 30000;
  // The set already holds three instances, and the refusal of 30000 * 30000 = 900 million must
  // leave them in place.
  TestSet s(3);
  EXPECT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 0);
  EXPECT_EQ(s->points.count, 3u);
  EXPECT_EQ(Instancing_array(nullptr, 0, nullptr, s.get()), 0);
  EXPECT_EQ(Instancing_array(nullptr, 2, &o, s.get()), 0);
}

TEST(ArrayHelpers, Table) {
  EXPECT_EQ(Float_ipow(2.0f, 0), 1.0f);
  EXPECT_EQ(Float_ipow(0.0f, 3), 0.0f);
  EXPECT_EQ(Float_ipow(-2.0f, 3), -8.0f);
  EXPECT_EQ(Float_ipow(-2.0f, 4), 16.0f);
  EXPECT_EQ(Float_ipow(0.5f, 2), 0.25f);
  // The squared length is 1e-22, small enough for the fallback, which is returned as given and not
  // normalised: z stays 7.
  const Vec3 f = Vec3_normalize_or(Vec3{1e-11f, 0, 0}, Vec3{0, 0, 7});
  EXPECT_EQ(f.z, 7.0f);
  const Vec3 z = Vec3_normalize_or(Vec3{1e-7f, 0, 0}, Vec3{0, 0, 7});  // |v|^2 = 1e-14: zero
  EXPECT_EQ(z.x, 0.0f);
  // Eye and target coincide, so there is no direction and the angles are zero.
  const Vec3 e = Euler_from_look_at(Vec3{1, 1, 1}, Vec3{1, 1, 1}, Vec3{0, 1, 0});
  EXPECT_EQ(e.x, 0.0f);
  EXPECT_EQ(e.y, 0.0f);
}

TEST(InstancesToGeometry, MergesCopiesOfTheObjects) {
  test::Mesh cube;
  test::Mesh_unit_cube(cube.get());
  const ObjectPair pair{nullptr, cube.get()};
  ArrayOptions o = Defaults();
  o.count_x = 3;
  o.spacing = {2, 2, 2};
  TestSet s;
  ASSERT_EQ(Instancing_array(&pair, 1, &o, s.get()), 1);
  BitArray_set(&s->points.enabled, 1, 0);  // disabled: not merged
  test::Mesh out;
  ASSERT_EQ(Instancing_to_geometry(s.get(), out.get()), 1);
  // Two of the three cubes are merged: 2 * 8 points and 2 * 6 faces.
  EXPECT_EQ(Geometry_point_count(out.get()), 16u);
  EXPECT_EQ(Geometry_face_count(out.get()), 12u);
  const Bounds b = Geometry_bounds(out.get());
  EXPECT_EQ(b.min.x, 0.0f);
  // The cubes left start at x = 0 and x = 4, so the box ends at 4 + 1 = 5. The disabled middle one
  // would not have changed the box, which is why the counts are checked too.
  EXPECT_EQ(b.max.x, 5.0f);

  // Objects without geometry, and no objects at all, merge to nothing.
  const ObjectPair empty{nullptr, nullptr};
  ASSERT_EQ(Instancing_array(&empty, 1, &o, s.get()), 1);
  ASSERT_EQ(Instancing_to_geometry(s.get(), out.get()), 1);
  // The output still held 16 points from the merge before, so 0 shows that it is replaced and not
  // added to.
  EXPECT_EQ(Geometry_point_count(out.get()), 0u);
  ASSERT_EQ(Instancing_array(nullptr, 0, &o, s.get()), 1);
  ASSERT_EQ(Instancing_to_geometry(s.get(), out.get()), 1);
  EXPECT_EQ(Geometry_point_count(out.get()), 0u);
  EXPECT_EQ(Instancing_to_geometry(nullptr, out.get()), 0);
  EXPECT_EQ(Instancing_to_geometry(s.get(), nullptr), 0);
}

}  // namespace
}  // namespace brim
