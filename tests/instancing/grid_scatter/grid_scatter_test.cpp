// The grid scatter against the closed form of its coordinates.
#include <gtest/gtest.h>

#include <set>

#include "instancing/grid_scatter/grid_scatter.h"
#include "instancing/instancing_fixtures.h"

namespace brim {
namespace {

using test::TestSet;

// With no options, each axis gets 6 points spaced 2 apart from -5 to 5, so 6 x 6 x 6 = 216. The
// loop nesting fixes the storage order: x runs fastest, then z, then y. Point 7 is j = 0, k = 1, l
// = 1, at (-3, -5, -3).
TEST(GridScatter, DefaultsFillATenUnitBox) {
  TestSet s;
  ASSERT_EQ(Instancing_grid_scatter(nullptr, 0, nullptr, s.get()), 1);
  ASSERT_EQ(s->points.count, 216u);
  uint64_t i = 0;
  for (int j = 0; j <= 5; ++j)
    for (int k = 0; k <= 5; ++k)
      for (int l = 0; l <= 5; ++l, ++i) {
        const Vec3 p = VectorArray_get(&s->points.positions, i);
        EXPECT_FLOAT_EQ(p.x, -5.0f + 2.0f * l) << i;
        EXPECT_FLOAT_EQ(p.y, -5.0f + 2.0f * j) << i;
        EXPECT_FLOAT_EQ(p.z, -5.0f + 2.0f * k) << i;
        EXPECT_EQ(VectorArray_get(&s->points.normals, i).y, 1.0f);
      }
  // Without an object list, no instance has a source, which is stored as -1.
  EXPECT_EQ(test::Sources(s.inst), std::vector<int32_t>(216, -1));
}

// Shape 1 reads only the y settings: 4 divisions over an extent of 2 give 5 points 0.5 apart, and
// the 9 divisions in x are ignored. Shape 2 lays its 6 x 6 points at the z of the centre.
TEST(GridScatter, ShapesPickTheAxes) {
  GridScatterOptions o = GridScatterOptions_defaults();
  o.shape = 1;
  o.divisions_y = 4;
  o.extent_y = 2;
  o.divisions_x = 9;
  TestSet s;
  ASSERT_EQ(Instancing_grid_scatter(nullptr, 0, &o, s.get()), 1);
  ASSERT_EQ(s->points.count, 5u);
  for (uint64_t i = 0; i < 5; ++i) {
    const Vec3 p = VectorArray_get(&s->points.positions, i);
    EXPECT_FLOAT_EQ(p.y, -1.0f + 0.5f * i);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.z, 0.0f);
  }
  o = GridScatterOptions_defaults();
  o.shape = 2;
  o.center[2] = 3;
  // The set still holds the 5 points of the first call; a count of 36 shows that a scatter
  // replaces them instead of appending.
  ASSERT_EQ(Instancing_grid_scatter(nullptr, 0, &o, s.get()), 1);
  ASSERT_EQ(s->points.count, 36u);
  for (uint64_t i = 0; i < 36; ++i) EXPECT_EQ(VectorArray_get(&s->points.positions, i).z, 3.0f);
  // Negative divisions act like zero and leave a single point.
  o.divisions_x = o.divisions_y = o.divisions_z = -2;
  ASSERT_EQ(Instancing_grid_scatter(nullptr, 0, &o, s.get()), 1);
  ASSERT_EQ(s->points.count, 1u);
  EXPECT_EQ(VectorArray_get(&s->points.positions, 0).z, 3.0f);
}

TEST(GridScatter, OverflowingCountsAreRefused) {
  // 2^31 x 2^31 x 2^31 points wrap to a small number in 32 bits.
  GridScatterOptions o = GridScatterOptions_defaults();
  o.divisions_x = o.divisions_y = o.divisions_z = 2147483647;
  // Starting with two instances lets the count at the end show that a refused call leaves the
  // set's size alone.
  TestSet s(2);
  EXPECT_EQ(Instancing_grid_scatter(nullptr, 0, &o, s.get()), 0);
  o.divisions_x = 65535;
  o.divisions_y = 65535;
  o.divisions_z = 0;  // 2^32 points: 0 in 32 bits
  EXPECT_EQ(Instancing_grid_scatter(nullptr, 0, &o, s.get()), 0);
  EXPECT_EQ(s->points.count, 2u);
  EXPECT_EQ(Instancing_grid_scatter(nullptr, 0, nullptr, nullptr), 0);
}

TEST(GridScatter, ObjectsAreDrawnFromTheList) {
  const ObjectPair pairs[3] = {{test::FakeId(1), nullptr}, {test::FakeId(2), nullptr}, {test::FakeId(3), nullptr}};
  TestSet s;
  ASSERT_EQ(Instancing_grid_scatter(pairs, 3, nullptr, s.get()), 1);
  std::set<int32_t> seen;
  for (int32_t v : test::Sources(s.inst)) seen.insert(v);
  // The 216 draws must use each of the three list entries and no index outside them; which
  // instance gets which entry is left open.
  EXPECT_EQ(seen, (std::set<int32_t>{0, 1, 2}));
  EXPECT_EQ(s->object_count, 3u);
}

}  // namespace
}  // namespace brim
