// Ring counts of simple cables and the output counts they imply, worked by
// hand from the ring rules: ends, rigid pieces, bends of a closed square.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/tubes/cable_tubes.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

struct Cable {
  Curves c;
  Cable(const std::vector<Vec3>& points, int closed, float radius, int64_t flags = 0, int64_t style = 0) {
    Curves_init(&c);
    for (Vec3 p : points) {
      EXPECT_TRUE(VectorArray_push(&c.positions, p));
      EXPECT_TRUE(FloatArray_push(&c.radius, radius));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(points.size())));
    EXPECT_TRUE(IntArray_push(&c.closed, closed));
    static_cast<int64_t*>(Curves_get_or_add_attribute(&c, "cable_flags", kAttributeInt64, kCurvesDomainCurve)->data)[0] =
        flags;
    static_cast<int64_t*>(Curves_get_or_add_attribute(&c, "cable_style", kAttributeInt64, kCurvesDomainCurve)->data)[0] =
        style;
  }
  ~Cable() { Curves_free(&c); }
};

CableTube rings_of(const Cable& k, CableTubeOptions* options = nullptr) {
  CableTubeOptions d;
  CableWrap_tube_options_init(&d);
  CableTubePlan plan;
  EXPECT_EQ(CableWrap_tube_prepare(&k.c, options ? options : &d, &plan), 1);
  EXPECT_EQ(plan.tubes.size(), 1u);
  if (plan.tubes.empty()) return CableTube{};
  CableTubeSegments s;
  for (auto* a : {&s.length, &s.dx, &s.dy, &s.dz, &s.start_angle, &s.end_turn}) a->assign(k.c.positions.count, 0);
  CableTube t = plan.tubes[0];
  CableWrap_tube_measure(&k.c, &t, &s);
  CableWrap_tube_count_rings(&k.c, &plan, &s, &t);
  CableWrap_tube_size(&plan, &t);
  return t;
}

std::vector<Vec3> line(int n) {
  std::vector<Vec3> p;
  for (int i = 0; i < n; ++i) p.push_back(Vec3{float(i), 0, 0});
  return p;
}

TEST(CableTubeRings, StraightCablesRingOnlyAtTheirEnds) {
  CableTube two = rings_of(Cable(line(2), 0, 0.1f));
  EXPECT_EQ(two.ring_count, 2u);
  // 24 sides, flat caps: 2 x 25 + 2 x 26 points, 24 + 2 x 24 faces.
  EXPECT_EQ(two.sides, 24u);
  EXPECT_EQ(two.out_points, 102u);
  EXPECT_EQ(two.out_faces, 72u);
  EXPECT_EQ(two.out_corners, 4u * 24u + 2u * 72u);
  EXPECT_EQ(rings_of(Cable(line(10), 0, 0.1f)).ring_count, 2u);
}

TEST(CableTubeRings, RigidCablesRingAtEveryPoint) {
  CableTube t = rings_of(Cable(line(5), 0, 0.1f, 8));
  EXPECT_EQ(t.ring_count, 5u);
}

TEST(CableTubeRings, ClosedSquareBendsAndEndsBackAtTheStart) {
  // Every corner turns 90 degrees against a 15 degree step: six pieces per
  // segment, one ring at the start and six per segment, no caps.
  CableTube t = rings_of(Cable({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1, 0.05f));
  EXPECT_EQ(t.closed, 1u);
  EXPECT_EQ(t.caps, 0u);
  EXPECT_FLOAT_EQ(t.length, 4.0f);
  EXPECT_EQ(t.ring_count, 25u);
  EXPECT_EQ(t.out_faces, 24u * t.sides);
}

TEST(CableTubeRings, RibbedSegmentsSplitIntoAtMost64Pieces) {
  CableTubeOptions o;
  CableWrap_tube_options_init(&o);
  o.rib_spacing = 4.0f;  // rib step 4 x 0.1 x 0.25 = 0.1
  Cable k({{0, 0, 0}, {10, 0, 0}}, 0, 0.1f, 0, 1);
  CableTubePlan plan;
  ASSERT_EQ(CableWrap_tube_prepare(&k.c, &o, &plan), 1);
  const CableTube& t = plan.tubes[0];
  ASSERT_FLOAT_EQ(t.rib_step, 0.1f);
  EXPECT_EQ(CableWrap_tube_segment_splits(&t, 1, 10.0f, 0, 0, 0.1f, 0.1f, 0.26f, 0.15f, 1e30f), 64u);
  EXPECT_EQ(CableWrap_tube_segment_splits(&t, 1, 0.25f, 0, 0, 0.1f, 0.1f, 0.26f, 0.15f, 1e30f), 3u);
}

TEST(CableTubeRings, RadiusChangeAboveTwoPercentKeepsARing) {
  Cable k(line(3), 0, 0.1f);
  k.c.radius.data[1] = 0.103f;  // 3 % above the ring at point 0
  EXPECT_EQ(rings_of(k).ring_count, 3u);
  Cable calm(line(3), 0, 0.1f);
  calm.c.radius.data[1] = 0.101f;
  EXPECT_EQ(rings_of(calm).ring_count, 2u);
}

}  // namespace
}  // namespace brim
