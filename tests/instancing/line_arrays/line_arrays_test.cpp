// Linear copies and pieces along curves, against closed forms on straight
// and bent polylines.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instancing/curve_fixtures.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/line_arrays/line_arrays.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::CurveSet;
using test::TestSet;

// Checks linear copies of a set and pieces laid along curves against start positions worked out by
// hand. The segment tests share one set of options, with the fit mode as parameter, and change
// fields such as count, gap or piece_length before the call. Each call writes into a test set,
// whose positions, scales and source indices are then read back. Refused calls must leave the
// set's count as it was.
SegmentArrayOptions Options(int32_t fit) {
  SegmentArrayOptions o{};
  o.fit = fit;
  o.scale = 1;
  o.orient = 1;
  o.up[1] = 1;
  return o;
}

// Copies are laid out whole, one after another: x is {0, 1}, then {1, 2}, then {2, 3}. Index 3 is
// therefore b in the second copy, and its scale must be b's.
TEST(LinearArray, CopiesComeInOffsetOrder) {
  TestSet s(2);  // a at (0, 0, 0), b at (1, 2, 3)
  ASSERT_EQ(Instancing_linear_array(s.get(), 3, Vec3{1, 0, 0}, nullptr), 1);
  EXPECT_EQ(test::Xs(s->points.positions), (std::vector<float>{0, 1, 1, 2, 2, 3}));
  EXPECT_EQ(VectorArray_get(&s->points.scales, 3).x, 2.0f);
  IntArray bad{};
  // The set now holds instances 0 to 5, so the single entry 6 is the first index out of range.
  ASSERT_TRUE(IntArray_resize_fill(&bad, 1, 6));
  EXPECT_EQ(Instancing_linear_array(s.get(), 2, Vec3{1, 0, 0}, &bad), 0);
  // One copy is the set itself, so the call succeeds and adds nothing.
  EXPECT_EQ(Instancing_linear_array(s.get(), 1, Vec3{1, 0, 0}, nullptr), 1);
  EXPECT_EQ(s->points.count, 6u);
  // copies - 1 times the count past 2^31: refused, not wrapped.
  EXPECT_EQ(Instancing_linear_array(s.get(), 2147483647, Vec3{1, 0, 0}, nullptr), 0);
  EXPECT_EQ(s->points.count, 6u);
  PodArray_free(AsPod(&bad));
}

TEST(SegmentArray, FitModesOnAStraightLine) {
  CurveSet line;
  // On a length of 3.5 with pieces of 1, fit 0 places the 3 whole pieces and leaves 0.5 free. Fit
  // 1 places 4 pieces, each squeezed to 3.5 / 4 = 0.875. Fit 3 keeps 3 pieces at full size and
  // spreads the spare 0.5, so the step is 3.5 / 3 = 1.1667.
  line.Add({{0, 0, 0}, {3.5f, 0, 0}});
  test::Mesh cube;
  test::Mesh_unit_cube(cube.get());  // extent 1 along x, origin at its min corner
  const ObjectPair piece{nullptr, cube.get()};
  struct Case {
    int32_t fit;
    int32_t count;
    float gap;
    // Expected x of each piece; its size is also the expected number of pieces.
    std::vector<float> starts;
    float stretch;
  } cases[] = {
      {0, 0, 0.0f, {0, 1, 2}, 1.0f},
      {1, 0, 0.0f, {0, 0.875f, 1.75f, 2.625f}, 0.875f},
      {3, 0, 0.0f, {0, 1.1666666f, 2.3333333f}, 1.0f},
      // A gap below minus the piece length would never move on.
      {0, 0, -1.5f, {0}, 1.0f},
  };
  for (const Case& c : cases) {
    SegmentArrayOptions o = Options(c.fit);
    o.count = c.count;
    o.gap = c.gap;
    TestSet s;
    ASSERT_EQ(Instancing_segment_array(&line.c, &piece, 1, nullptr, nullptr, nullptr, &o, s.get()), 1) << c.fit;
    ASSERT_EQ(s->points.count, c.starts.size()) << c.fit;
    for (uint64_t i = 0; i < c.starts.size(); ++i) {
      // The cube's origin is its min corner: the start edge is the position.
      EXPECT_NEAR(VectorArray_get(&s->points.positions, i).x, c.starts[i], 1e-5) << c.fit << " " << i;
      EXPECT_FLOAT_EQ(VectorArray_get(&s->points.scales, i).x, c.stretch) << c.fit;
      EXPECT_NEAR(VectorArray_get(&s->points.rotations, i).y, 0.0f, 1e-5);
      EXPECT_EQ(s->source_index.data[i], 0);
    }
  }
}

// Fit 2 places exactly count pieces and lets the gap go negative. The centres come out at 0.5,
// 1.1, 1.7, 2.3 and 2.9, the 0.5 being half a piece.
TEST(SegmentArray, FixedCountOverlaps) {
  CurveSet line;
  line.Add({{0, 0, 0}, {3, 0, 0}});
  SegmentArrayOptions o = Options(2);
  o.count = 5;
  o.piece_length = 1;  // origin at the piece's middle
  // There is no geometry to measure here, so the length has to come from piece_length.
  const ObjectPair piece{test::FakeId(1), nullptr};
  TestSet s;
  ASSERT_EQ(Instancing_segment_array(&line.c, &piece, 1, nullptr, nullptr, nullptr, &o, s.get()), 1);
  ASSERT_EQ(s->points.count, 5u);
  // Gap (3 - 5) / 5 = -0.4: each piece starts 0.6 after the last.
  for (uint64_t i = 0; i < 5; ++i) EXPECT_NEAR(VectorArray_get(&s->points.positions, i).x, 0.6 * i + 0.5, 1e-5) << i;
}

TEST(SegmentArray, CornerPieceSitsOnTheBend) {
  CurveSet bent;
  bent.Add({{0, 0, 0}, {4, 0, 0}, {4, 0, 4}});
  SegmentArrayOptions o = Options(0);
  // The path turns by 90 degrees at (4, 0, 0), well above this threshold of 35.
  o.corner_angle = 35;
  o.piece_length = 1;
  const ObjectPair fill{test::FakeId(1), nullptr}, corner{test::FakeId(2), nullptr};
  TestSet s;
  ASSERT_EQ(Instancing_segment_array(&bent.c, &fill, 1, nullptr, nullptr, &corner, &o, s.get()), 1);
  int corners = 0;
  // The fill object takes table index 0 and the corner object index 1, so source 1 marks the
  // corner pieces.
  for (uint64_t i = 0; i < s->points.count; ++i)
    if (s->source_index.data[i] == 1) {
      ++corners;
      const Vec3 p = VectorArray_get(&s->points.positions, i);
      EXPECT_NEAR(p.x, 4.0f, 1e-5);
      EXPECT_NEAR(p.z, 0.0f, 1e-5);
    }
  EXPECT_EQ(corners, 1);
  EXPECT_EQ(s->object_count, 2u);
  // An angle of 0 turns corner pieces off, although a corner object is still passed. The same set
  // is reused, so this also shows that the earlier corner instance is gone.
  o.corner_angle = 0;
  ASSERT_EQ(Instancing_segment_array(&bent.c, &fill, 1, nullptr, nullptr, &corner, &o, s.get()), 1);
  for (uint64_t i = 0; i < s->points.count; ++i) EXPECT_EQ(s->source_index.data[i], 0);
}

TEST(SegmentArray, NothingPlacedFails) {
  CurveSet tiny;
  tiny.Add({{0, 0, 0}, {1e-7f, 0, 0}});
  SegmentArrayOptions o = Options(0);
  const ObjectPair piece{test::FakeId(1), nullptr};
  // Starts with two instances, so that a refused call can be seen to leave them in place.
  TestSet s(2);
  EXPECT_EQ(Instancing_segment_array(&tiny.c, &piece, 1, nullptr, nullptr, nullptr, &o, s.get()), 0);
  EXPECT_EQ(s->points.count, 2u);
  // Scale 0 acts as 1.
  CurveSet line;
  line.Add({{0, 0, 0}, {3.5f, 0, 0}});
  o.scale = 0;
  ASSERT_EQ(Instancing_segment_array(&line.c, &piece, 1, nullptr, nullptr, nullptr, &o, s.get()), 1);
  // With neither geometry nor piece_length given, the count matches a piece of length 1: three
  // whole pieces in 3.5.
  EXPECT_EQ(s->points.count, 3u);
}

}  // namespace
}  // namespace brim
