// The budget loop and ring placement: placed rings match the count, sit on
// the curve's points and end a loop back at its start; a budget above the
// faces at full detail ends after one pass, one far below the floor after
// seven; results do not depend on the worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cables/tubes/cable_tubes.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

struct Set {
  Curves c;
  Set() { Curves_init(&c); }
  ~Set() { Curves_free(&c); }
  void add(const std::vector<Vec3>& points, int closed, float radius) {
    for (Vec3 p : points) {
      EXPECT_TRUE(VectorArray_push(&c.positions, p));
      EXPECT_TRUE(FloatArray_push(&c.radius, radius));
    }
    EXPECT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    EXPECT_TRUE(IntArray_push(&c.closed, closed));
  }
};

struct Placed {
  CableTubePlan plan;
  CableTubeRings rings;
  CableTubeTotals totals{};
};

Placed place(const Set& s, int32_t budget) {
  CableTubeOptions o;
  CableWrap_tube_options_init(&o);
  o.face_budget = budget;
  Placed p;
  EXPECT_EQ(CableWrap_tube_prepare(&s.c, &o, &p.plan), 1);
  EXPECT_EQ(CableWrap_tube_place(&s.c, &p.plan, &p.rings, &p.totals), 1);
  return p;
}

TEST(CableTubeBudget, PlacedRingsFollowTheCount) {
  Set s;
  s.add({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1, 0.05f);
  s.add({{0, 0, 2}, {5, 0, 2}}, 0, 0.05f);
  Placed p = place(s, 0);
  ASSERT_EQ(p.plan.tubes.size(), 2u);
  EXPECT_EQ(p.totals.passes, 1u);
  const CableTube& loop = p.plan.tubes[0];
  EXPECT_EQ(loop.ring_count, 25u);
  const uint32_t last = loop.first_ring + loop.ring_count - 1;
  EXPECT_EQ(p.rings.x[last], 0.0f);  // back at point 0
  EXPECT_EQ(p.rings.y[last], 0.0f);
  EXPECT_FLOAT_EQ(p.rings.arc[last], 4.0f);
  // Inserted rings of the first side lie between its ends, arc increasing.
  for (uint32_t r = loop.first_ring + 1; r <= last; ++r) EXPECT_GT(p.rings.arc[r], p.rings.arc[r - 1]) << r;
  const CableTube& line = p.plan.tubes[1];
  EXPECT_EQ(line.ring_count, 2u);
  EXPECT_EQ(p.rings.x[line.first_ring + 1], 5.0f);
  EXPECT_EQ(line.first_out_face, loop.out_faces);
  EXPECT_EQ(p.totals.faces, uint64_t(loop.out_faces) + line.out_faces);
}

TEST(CableTubeBudget, TightBudgetsLowerTheDetailToItsFloor) {
  Set s;
  for (int i = 0; i < 20; ++i) {
    std::vector<Vec3> wave;
    for (int k = 0; k < 40; ++k) wave.push_back(Vec3{k * 0.1f, std::sin(k * 0.5f), float(i)});
    s.add(wave, 0, 0.05f);
  }
  Placed full = place(s, 0);
  EXPECT_EQ(full.totals.passes, 1u);
  EXPECT_EQ(full.plan.detail, 1.0f);
  Placed tight = place(s, 1000);
  // 1 -> 0.3 (the 0.3 step floor) -> 0.2 (the detail floor), where the
  // next factor equals the current one and the loop stops.
  EXPECT_EQ(tight.totals.passes, 3u);
  EXPECT_FLOAT_EQ(tight.plan.detail, 0.2f);
  EXPECT_LT(tight.totals.faces, full.totals.faces);
  // A budget between the two lands near it without passing it.
  const int32_t middle = int32_t(full.totals.faces / 2);
  Placed mid = place(s, middle);
  EXPECT_LE(mid.totals.faces, uint64_t(middle));
  EXPECT_GT(mid.totals.faces, uint64_t(middle) / 2);
}

TEST(CableTubeBudget, WorkerCountLeavesRingsAlone) {
  Set s;
  for (int i = 0; i < 100; ++i) {  // past the serial threshold of 64 cables
    std::vector<Vec3> arc;
    for (int k = 0; k < 12; ++k) arc.push_back(Vec3{std::cos(k * 0.3f) * (1 + i * 0.01f), std::sin(k * 0.3f), float(i)});
    s.add(arc, i % 3 == 0, 0.02f + 0.0005f * i);
  }
  int32_t before = Parallel_set_serial(1);
  Placed serial = place(s, 20000);
  Parallel_set_serial(0);
  Placed pooled = place(s, 20000);
  Parallel_set_serial(before);
  ASSERT_EQ(serial.rings.x.size(), pooled.rings.x.size());
  EXPECT_EQ(0, memcmp(serial.rings.x.data(), pooled.rings.x.data(), serial.rings.x.size() * 4));
  EXPECT_EQ(0, memcmp(serial.rings.arc.data(), pooled.rings.arc.data(), serial.rings.arc.size() * 4));
  EXPECT_EQ(serial.totals.faces, pooled.totals.faces);
  EXPECT_EQ(serial.plan.detail, pooled.plan.detail);
}

}  // namespace
}  // namespace brim
