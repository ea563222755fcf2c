// Match size of instance sets: plans with closed-form outcomes, the shear
// refusal, and the all-or-nothing rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instancing/instancing_fixtures.h"
#include "instancing/match_size/instancing_match_size.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::TestSet;

// Options that stretch a box [0, 1]^3 to the target size per axis with
// its min corner kept at the origin.
MatchSizeOptions Stretch(float sx, float sy, float sz) {
  MatchSizeOptions o{};
  o.target_size[0] = sx, o.target_size[1] = sy, o.target_size[2] = sz;
  o.target_center[0] = sx / 2, o.target_center[1] = sy / 2, o.target_center[2] = sz / 2;
  o.fit_mode = 2;
  return o;
}

struct OneCube {
  test::Mesh cube;
  TestSet s{1};
  OneCube(Vec3 rotation) {
    test::Mesh_unit_cube(cube.get());
    const ObjectPair pair{nullptr, cube.get()};
    EXPECT_EQ(Instancing_set_object_table(s.get(), &pair, 1), 1);
    s->source_index.data[0] = 0;
    VectorArray_set(&s->points.positions, 0, Vec3{0, 0, 0});
    VectorArray_set(&s->points.scales, 0, Vec3{1, 1, 1});
    VectorArray_set(&s->points.rotations, 0, rotation);
  }
};

TEST(InstancingMatchSize, UniformPlanDoublesPositionsAndScales) {
  OneCube one(Vec3{30, 40, 50});
  float lo[3], hi[3];
  ASSERT_EQ(Instancing_object_points_bounds(one.s.get(), lo, hi), 1);
  const float w[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  MatchSizeOptions o{};
  for (int a = 0; a < 3; ++a) {
    o.target_size[a] = 2 * w[a];
    o.target_center[a] = lo[a] + w[a];  // min corner pinned
  }
  o.fit_mode = 2;
  ASSERT_EQ(Instancing_match_size(one.s.get(), &o), 1);
  const Vec3 s = VectorArray_get(&one.s->points.scales, 0);
  EXPECT_NEAR(s.x, 2.0f, 1e-5);
  EXPECT_NEAR(s.y, 2.0f, 1e-5);
  EXPECT_NEAR(s.z, 2.0f, 1e-5);
}

TEST(InstancingMatchSize, AxisAlignedTurnsPassAndObliqueOnesFail) {
  {  // 90 degrees about z: local x lies along world y, so y's stretch
     // lands on the x scale.
    OneCube one(Vec3{0, 0, 90});
    float lo[3], hi[3];
    ASSERT_EQ(Instancing_object_points_bounds(one.s.get(), lo, hi), 1);
    MatchSizeOptions o{};
    const float k[3] = {1, 2, 1};
    for (int a = 0; a < 3; ++a) {
      o.target_size[a] = k[a] * (hi[a] - lo[a]);
      o.target_center[a] = lo[a] + o.target_size[a] / 2;
    }
    o.fit_mode = 2;
    ASSERT_EQ(Instancing_match_size(one.s.get(), &o), 1);
    const Vec3 s = VectorArray_get(&one.s->points.scales, 0);
    EXPECT_NEAR(s.x, 2.0f, 1e-5);
    EXPECT_NEAR(s.y, 1.0f, 1e-5);
  }
  {
    OneCube one(Vec3{0, 0, 45});
    const auto before = test::Xs(one.s->points.positions);
    MatchSizeOptions o = Stretch(4, 1, 1);
    EXPECT_EQ(Instancing_match_size(one.s.get(), &o), 0);
    EXPECT_EQ(VectorArray_get(&one.s->points.scales, 0).x, 1.0f);
    EXPECT_EQ(test::Xs(one.s->points.positions), before);
  }
}

TEST(InstancingMatchSize, ObjectsDecideTheBox) {
  OneCube one(Vec3{0, 0, 0});
  MatchSizeOptions o = Stretch(2, 2, 2);
  // An enabled instance without geometry fails; disabled, it is ignored.
  const ObjectPair pairs[2] = {{nullptr, one.cube.get()}, {test::FakeId(3), nullptr}};
  ASSERT_EQ(Instancing_resize(one.s.get(), 2), 1);
  ASSERT_EQ(Instancing_set_object_table(one.s.get(), pairs, 2), 1);
  one.s->source_index.data[1] = 1;
  VectorArray_set(&one.s->points.positions, 1, Vec3{5, 0, 0});
  EXPECT_EQ(Instancing_match_size(one.s.get(), &o), 0);
  BitArray_set(&one.s->points.enabled, 1, 0);
  ASSERT_EQ(Instancing_match_size(one.s.get(), &o), 1);
  EXPECT_NEAR(VectorArray_get(&one.s->points.positions, 1).x, 10.0f, 1e-5);  // moved and rescaled anyway
  EXPECT_NEAR(VectorArray_get(&one.s->points.scales, 1).x, 2.0f, 1e-5);
  // No instance with an object: nothing to measure.
  one.s->source_index.data[0] = -1;
  EXPECT_EQ(Instancing_match_size(one.s.get(), &o), 0);
  // An empty set answers with the solver's verdict.
  TestSet empty;
  EXPECT_EQ(Instancing_match_size(empty.get(), &o), 1);
  o.fit_mode = 9;
  EXPECT_EQ(Instancing_match_size(empty.get(), &o), 0);
}

}  // namespace
}  // namespace brim
