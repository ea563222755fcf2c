// The tube build's selection and per-cable parameters, against values
// worked by hand from the closed forms of the levels and the UV scales.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cables/tubes/cable_tubes.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"

namespace brim {
namespace {

struct Set {
  Curves c;
  // Straight curves along x, one per entry: point count and radius.
  explicit Set(const std::vector<std::pair<int, float>>& curves) {
    Curves_init(&c);
    int n = 0;
    for (size_t i = 0; i < curves.size(); ++i) {
      for (int p = 0; p < curves[i].first; ++p) {
        EXPECT_TRUE(VectorArray_push(&c.positions, Vec3{float(p), float(i), 0}));
        EXPECT_TRUE(FloatArray_push(&c.radius, curves[i].second));
      }
      n += curves[i].first;
      EXPECT_TRUE(IntArray_push(&c.offsets, n));
      EXPECT_TRUE(IntArray_push(&c.closed, 0));
    }
  }
  ~Set() { Curves_free(&c); }
  template <class T>
  T* attr(const char* name, uint32_t type) {
    AttributeEntry* e = Curves_get_or_add_attribute(&c, name, type, kCurvesDomainCurve);
    return e ? static_cast<T*>(e->data) : nullptr;
  }
};

CableTubePlan plan_of(const Curves* c, const CableTubeOptions* o = nullptr) {
  CableTubeOptions d;
  CableWrap_tube_options_init(&d);
  CableTubePlan plan;
  EXPECT_EQ(CableWrap_tube_prepare(c, o ? o : &d, &plan), 1);
  return plan;
}

TEST(CableTubePrepare, SelectionByPointsFlagsRingsAndFiniteness) {
  Set one({{2, 0.1f}});
  EXPECT_EQ(plan_of(&one.c).tubes.size(), 1u);
  Set single({{1, 0.1f}});
  EXPECT_TRUE(plan_of(&single.c).tubes.empty());
  Set flagged({{3, 0.1f}, {3, 0.1f}, {3, 0.1f}, {3, 0.1f}});
  int64_t* ring = flagged.attr<int64_t>("cable_ring", kAttributeInt64);
  ring[2] = 1;
  ring[3] = 2;
  int64_t* flags = flagged.attr<int64_t>("cable_flags", kAttributeInt64);
  flags[0] = 2;   // hidden
  flags[2] = 32;  // a ring of 1: neither tube nor band
  flags[3] = 32;
  CableTubePlan p = plan_of(&flagged.c);
  ASSERT_EQ(p.tubes.size(), 1u);
  EXPECT_EQ(p.tubes[0].curve, 1u);
  // A curve with a NaN point or an infinite radius is left out.
  Set bad({{3, 0.1f}, {3, 0.1f}, {3, 0.1f}});
  bad.c.positions.y.data[4] = NAN;
  bad.c.radius.data[8] = INFINITY;
  p = plan_of(&bad.c);
  ASSERT_EQ(p.tubes.size(), 1u);
  EXPECT_EQ(p.tubes[0].curve, 0u);
}

TEST(CableTubePrepare, FlatnessRadiusScaleAndBudget) {
  Set s({{2, 0.1f}, {2, 0.1f}, {2, 0.1f}});
  float* flat = s.attr<float>("cable_flat", kAttributeFloat);
  flat[0] = 0;
  flat[1] = 80;
  flat[2] = 2;
  CableTubeOptions o;
  CableWrap_tube_options_init(&o);
  o.radius_scale = NAN;
  CableTubePlan p = plan_of(&s.c, &o);
  ASSERT_EQ(p.tubes.size(), 3u);
  EXPECT_EQ(p.tubes[0].flat, 1.0f);
  EXPECT_EQ(p.tubes[1].flat, 50.0f);
  EXPECT_EQ(p.tubes[2].flat, 2.0f);
  EXPECT_EQ(p.radius_scale, 1.0f);
  EXPECT_FLOAT_EQ(p.tubes[0].radius, 0.1f);
  EXPECT_EQ(p.tubes[2].phase, 0.0f);  // not round: no random turn
  for (int32_t budget : {0, 9000000, -4}) {
    o.face_budget = budget;
    EXPECT_EQ(plan_of(&s.c, &o).budget, 8000000u) << budget;
  }
  o.face_budget = 300000;
  EXPECT_EQ(plan_of(&s.c, &o).budget, 300000u);
}

TEST(CableTubePrepare, EqualIdsDrawEqualPhases) {
  Set s({{3, 0.1f}, {3, 0.1f}, {3, 0.1f}});
  CableTubePlan without = plan_of(&s.c);
  Set fewer({{3, 0.1f}, {3, 0.1f}});
  CableTubePlan prefix = plan_of(&fewer.c);
  EXPECT_EQ(without.tubes[1].phase, prefix.tubes[1].phase);  // the curve index alone decides
  EXPECT_NE(without.tubes[0].phase, without.tubes[1].phase);
  int64_t* id = s.attr<int64_t>("cable_id", kAttributeInt64);
  id[0] = 99;
  id[1] = 7;
  id[2] = 99;
  CableTubePlan with = plan_of(&s.c);
  EXPECT_EQ(with.tubes[0].phase, with.tubes[2].phase);
  EXPECT_EQ(with.tubes[0].v_offset, with.tubes[2].v_offset);
  EXPECT_NE(with.tubes[0].phase, with.tubes[1].phase);
}

TEST(CableTubePrepare, ThinnerCablesGetFewerSidesAndUniformUvScales) {
  Set s({{2, 0.02f}, {2, 0.01f}});
  CableTubeOptions o;
  CableWrap_tube_options_init(&o);
  o.uv_uniform = 1;
  o.uv_around = 2;
  CableTubePlan p = plan_of(&s.c, &o);
  ASSERT_EQ(p.tubes.size(), 2u);
  // u = 0.5: 24 - 19 * 0.5 + 0.5 = 15 sides; divisions 24 - 0.5 * 0.5 * 12 = 21.
  EXPECT_EQ(p.tubes[0].desired_sides, 24u);
  EXPECT_EQ(p.tubes[1].desired_sides, 15u);
  EXPECT_FLOAT_EQ(p.tubes[0].ring_angle, 15.0f);
  EXPECT_FLOAT_EQ(p.tubes[1].ring_angle, 360.0f / 21.0f);
  EXPECT_FLOAT_EQ(p.tubes[0].u_span, 2.0f);
  EXPECT_FLOAT_EQ(p.tubes[1].u_span, 1.0f);
  // Median of the two radii (element 1 of the sorted list) is 0.02: no
  // cable is thicker, so both weigh 1; a thicker third cable weighs less.
  EXPECT_EQ(p.tubes[0].budget_weight, 1.0f);
  Set t({{2, 0.01f}, {2, 0.02f}, {2, 0.04f}});
  CableTubePlan q = plan_of(&t.c);
  EXPECT_FLOAT_EQ(q.tubes[2].budget_weight, 0.25f);
  EXPECT_EQ(q.tubes[2].ring_capacity, 7u * 2u + 4u);
}

TEST(CableTubePrepare, RibsGiveWayToTheBudgetThinnestFirst) {
  Set s({{2, 0.01f}, {2, 0.02f}});
  int64_t* style = s.attr<int64_t>("cable_style", kAttributeInt64);
  style[0] = style[1] = 1;
  CableTubeOptions o;
  CableWrap_tube_options_init(&o);
  CableTubePlan p = plan_of(&s.c, &o);
  ASSERT_TRUE(p.tubes[0].ribbed && p.tubes[1].ribbed);
  EXPECT_FLOAT_EQ(p.tubes[1].rib_step, 0.7f * 0.02f * 0.25f);
  // Rib faces: (1 / 0.00175 + 2) * 15 + (1 / 0.0035 + 2) * 24 ~ 15,470: a
  // budget of 15,000 leaves room for the thicker cable's ~6,910 only.
  o.face_budget = 15000;
  p = plan_of(&s.c, &o);
  EXPECT_EQ(p.tubes[0].ribbed, 0u);
  EXPECT_EQ(p.tubes[1].ribbed, 1u);
}

}  // namespace
}  // namespace brim
