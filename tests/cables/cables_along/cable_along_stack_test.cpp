// Two identical cables lines wound on one source through the driver: the
// second lies 2 r farther out than the first (source projection), and FCL
// finds their segment capsules overlapping by less than 0.1 r. FCL also
// measures the capsule penetrations between the wound cables of the
// hanging-cables preset, the figure the collide pass starts from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "api/shapeforge.h"
#include "cables/attributes/cable_attributes.h"
#include "cables/cables_along/cable_cables_along.h"
#include "cables/dispatch/cable_dispatch.h"

#ifdef BRIM_TEST_FCL
#include "cables/support/cable_fcl.h"
#endif

namespace brim {
namespace {

struct Polyline {
  std::vector<float> x, y, z, radius;
};

Polyline CurveOf(const Curves& c, uint64_t i) {
  Polyline p;
  const int32_t a = c.offsets.data[i], b = c.offsets.data[i + 1];
  for (int32_t k = a; k < b; ++k) {
    p.x.push_back(c.positions.x.data[k]), p.y.push_back(c.positions.y.data[k]), p.z.push_back(c.positions.z.data[k]);
    p.radius.push_back(c.radius.data[k]);
  }
  return p;
}

#ifdef BRIM_TEST_FCL
// The deepest overlap between capsules of segments of a and b.
double CapsulePenetration(const Polyline& a, const Polyline& b) {
  auto object = [](const Polyline& p, size_t i) {
    const fcl::Vector3d pa(p.x[i], p.y[i], p.z[i]), pb(p.x[i + 1], p.y[i + 1], p.z[i + 1]);
    const double length = std::max((pb - pa).norm(), 1e-9);
    auto capsule = std::make_shared<fcl::Capsuled>(double(p.radius[i]), length);
    fcl::Transform3d pose = fcl::Transform3d::Identity();
    pose.linear() = fcl::Quaterniond::FromTwoVectors(fcl::Vector3d::UnitZ(), (pb - pa) / length).toRotationMatrix();
    pose.translation() = 0.5 * (pa + pb);
    return fcl::CollisionObjectd(capsule, pose);
  };
  double deepest = 0.0;
  for (size_t i = 0; i + 1 < a.x.size(); ++i) {
    fcl::CollisionObjectd oa = object(a, i);
    for (size_t j = 0; j + 1 < b.x.size(); ++j) {
      fcl::CollisionObjectd ob = object(b, j);
      fcl::CollisionRequestd request(1, true);
      fcl::CollisionResultd result;
      fcl::collide(&oa, &ob, request, result);
      for (size_t c = 0; c < result.numContacts(); ++c)
        deepest = std::max(deepest, result.getContact(c).penetration_depth);
    }
  }
  return deepest;
}
#endif

TEST(CableAlongStack, SecondIdenticalLineLiesTwoRadiiOut) {
  Curves c;
  Curves_init(&c);
  const float R = 0.05f;
  for (int i = 0; i <= 40; ++i) {
    ASSERT_TRUE(VectorArray_push(&c.positions, Vec3{0.1f * float(i), 0, 0}));
    ASSERT_TRUE(FloatArray_push(&c.radius, R));
  }
  ASSERT_TRUE(IntArray_push(&c.offsets, 41));
  ASSERT_TRUE(IntArray_push(&c.closed, 0));
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
  CablesSectionSettings s;
  CablesSectionSettings_init(&s);
  s.on = 0, s.count = 1, s.density = 0.0f, s.hang = 0.0f, s.grip_range_min = 0.0f, s.grip_range_max = 0.0f;
  s.collide = 1, s.dangle = 0.0f, s.cross = 0.0f, s.turns = 2.0f, s.mess = 0.0f, s.wander = 0.0f;
  s.radius_range_min = s.radius_range_max = 0.02f;
  s.cover_range_min = 0.1f, s.cover_range_max = 0.9f, s.length_range_min = s.length_range_max = 2.0f;
  s.tail_range_min = s.tail_range_max = 0.0f;
  ASSERT_EQ(CableBuilder_lay_cables_along_sources(&c, &s, nullptr), 1);
  ASSERT_EQ(CableBuilder_lay_cables_along_sources(&c, &s, nullptr), 1);
  ASSERT_EQ(Curves_curve_count(&c), 3u);
  const Polyline first = CurveOf(c, 1), second = CurveOf(c, 2);
  const float r = first.radius[first.radius.size() / 2];
  // Height above the source's surface: distance from the x axis - R - r.
  auto height = [&](const Polyline& p, size_t i) { return std::hypot(p.y[i], p.z[i]) - R - r; };
  float lo = 1e9f, hi = -1e9f;
  for (size_t i = 0; i < first.x.size(); ++i) {
    if (std::fabs(height(first, i)) < 0.05f * r) lo = std::min(lo, first.x[i]), hi = std::max(hi, first.x[i]);
  }
  ASSERT_GT(hi - lo, 1.0f);
  double sum = 0.0;
  int n = 0;
  const float a = lo + 0.2f * (hi - lo), b = hi - 0.2f * (hi - lo);
  for (size_t i = 0; i < second.x.size(); ++i) {
    if (second.x[i] < a || second.x[i] > b) continue;
    sum += height(second, i), ++n;
    EXPECT_LE(height(second, i), 2.0f * r * 1.05f) << i;
  }
  ASSERT_GT(n, 20);
  EXPECT_NEAR(sum / n, 2.0 * r, 0.05 * 2.0 * r);
#ifdef BRIM_TEST_FCL
  EXPECT_LT(CapsulePenetration(first, second), 0.1 * r);
#endif
  Curves_free(&c);
}

#ifdef BRIM_TEST_FCL
// The wound segments (both ends pinned) of the new cables (layer 1 and up)
// as capsules; the penetration depth of every touching pair of two cables.
std::vector<double> WoundPenetrations(Curves& c, uint64_t* segments) {
  CableAttrView v;
  EXPECT_EQ(CableBuilder_cable_attrs_get(&c, &v), 1);
  return test::CableFcl_pair_depths(
      c, [&](uint64_t i, int32_t k) { return v.layer[i] >= 1 && v.pin[k] >= 0.5f && v.pin[k + 1] >= 0.5f; }, segments);
}

// A report, not a bound: the wound cables of the three lines are stacked
// per source, but the lines without collide keep what touches across
// sources and layers.
TEST(CableAlongStack, HangingCablesWoundPenetrationReport) {
  const char* script =
      "stack: base_shape=1; base_length=6; base_radius=0.11\n"
      "cables: count=2; radius_range=0.028 0.04; turns=0.9; wander=0.9; hang=0.3; loop_length=1.4; slack_range=0.1 "
      "0.5; grip_range=0 0; mess=0.5; gather=0.35; hop=0.15\n"
      "cables: count=0; density=2.5; whole=false; length_range=0.8 3.0; radius_range=0.014 0.02; turns=0.6; wander=1; "
      "hang=0.55; loop_length=10; slack_range=0.2 0.9; grip_range=0 0.8; clump=0.5; seed=4; collide=false; mess=0.7; "
      "gather=0.3; hop=0.35\n"
      "cables: count=0; density=17; whole=false; length_range=0.3 2.6; radius_range=0.006 0.011; turns=0; wander=0.9; "
      "hang=1; loop_length=10; slack_range=0.1 1.5; sway=16; grip_range=0 1.2; clump=0.6; loose=1; dangle=0.18; "
      "dangle_range=0.5 2.4; mess=0.8; gather=0.1; hop=0.35\n";
  ::CableBuilder* b = Vevuvez_CableBuilder_create();
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(Vevuvez_CableBuilder_run(b, script, -1, 0, 0, 1), 1) << Vevuvez_CableBuilder_log(b);
  ::Curves* handle = Vevuvez_CableBuilder_strands(b);
  ASSERT_NE(handle, nullptr);
  Curves* strands = reinterpret_cast<Curves*>(handle);
  uint64_t segments = 0;
  const std::vector<double> d = WoundPenetrations(*strands, &segments);
  const double largest = d.empty() ? 0.0 : d.back();
  const double p95 = d.empty() ? 0.0 : d[size_t(0.95 * double(d.size() - 1))];
  printf("HangingCables wound capsules %llu, touching pairs %zu, penetration largest %.5f, 95th percentile %.5f\n",
         static_cast<unsigned long long>(segments), d.size(), largest, p95);
  EXPECT_GT(segments, 1000u);
  EXPECT_TRUE(std::isfinite(largest));
  Vevuvez_release_curves(handle);
  Vevuvez_release_cable_builder(b);
}
#endif

}  // namespace
}  // namespace brim
