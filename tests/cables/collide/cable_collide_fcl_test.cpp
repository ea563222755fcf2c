// FCL as the oracle of the collide line: 300 tangled cables as capsules,
// their pairwise penetrations (pairs of one cable left out) found by FCL's
// broadphase tree and capsule contacts before and after the line.
#ifdef BRIM_TEST_FCL
#include <fcl/broadphase/broadphase_dynamic_AABB_tree.h>
#include <fcl/geometry/shape/capsule.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/collision_object.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "cables/attributes/cable_attributes.h"
#include "cables/cables_section/cable_cables_section.h"
#include "cables/collide/cable_collide.h"

namespace brim {
namespace {

struct Penetrations {
  std::vector<double> depths;
};

bool collect(fcl::CollisionObjectd* a, fcl::CollisionObjectd* b, void* data) {
  if (a->getUserData() == b->getUserData()) return false;
  fcl::CollisionRequestd request(1, true);
  fcl::CollisionResultd result;
  fcl::collide(a, b, request, result);
  if (result.isCollision()) static_cast<Penetrations*>(data)->depths.push_back(result.getContact(0).penetration_depth);
  return false;
}

// Largest and 95th-percentile penetration over all capsule pairs.
std::pair<double, double> penetration(const Curves& c) {
  std::vector<std::unique_ptr<fcl::CollisionObjectd>> objects;
  std::vector<fcl::CollisionObjectd*> raw;
  const uint64_t n = Curves_curve_count(&c);
  for (uint64_t i = 0; i < n; ++i)
    for (int32_t k = c.offsets.data[i]; k + 1 < c.offsets.data[i + 1]; ++k) {
      const fcl::Vector3d pa(c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]);
      const fcl::Vector3d pb(c.positions.x.data[k + 1], c.positions.y.data[k + 1], c.positions.z.data[k + 1]);
      const double length = (pb - pa).norm();
      if (!(length > 1e-9)) continue;
      const double r = std::max(c.radius.data[k], c.radius.data[k + 1]);
      auto capsule = std::make_shared<fcl::Capsuled>(r, length);
      fcl::Transform3d pose = fcl::Transform3d::Identity();
      pose.linear() = fcl::Quaterniond::FromTwoVectors(fcl::Vector3d::UnitZ(), (pb - pa) / length).toRotationMatrix();
      pose.translation() = 0.5 * (pa + pb);
      objects.push_back(std::make_unique<fcl::CollisionObjectd>(capsule, pose));
      objects.back()->setUserData(reinterpret_cast<void*>(uintptr_t(i + 1)));
      raw.push_back(objects.back().get());
    }
  fcl::DynamicAABBTreeCollisionManagerd manager;
  manager.registerObjects(raw);
  manager.setup();
  Penetrations p;
  manager.collide(&p, collect);
  if (p.depths.empty()) return {0.0, 0.0};
  std::sort(p.depths.begin(), p.depths.end());
  return {p.depths.back(), p.depths[size_t(0.95 * double(p.depths.size() - 1))]};
}

TEST(CableCollideFcl, TangledCablesPenetrateLessAfterTheLine) {
  Curves c;
  Curves_init(&c);
  std::mt19937 rng(159);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  for (int i = 0; i < 300; ++i) {
    const float r = 0.005f + 0.025f * u(rng);
    float p[3] = {u(rng), 0.3f * u(rng), u(rng)};
    float d[3] = {u(rng) - 0.5f, 0.2f * (u(rng) - 0.5f), u(rng) - 0.5f};
    const float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int k = 0; k < 24; ++k) {
      ASSERT_TRUE(VectorArray_push(&c.positions, Vec3{p[0], p[1], p[2]}));
      ASSERT_TRUE(FloatArray_push(&c.radius, r));
      for (int a = 0; a < 3; ++a) p[a] += 0.03f * d[a] / dl + 0.004f * (u(rng) - 0.5f);
    }
    if (c.offsets.count == 0) {
      ASSERT_TRUE(IntArray_push(&c.offsets, 0));
    }
    ASSERT_TRUE(IntArray_push(&c.offsets, int32_t(c.positions.count)));
    ASSERT_TRUE(IntArray_push(&c.closed, 0));
  }
  ASSERT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
  const auto before = penetration(c);
  CableCollideOptions o;
  CableCollide_options_init(&o);
  ASSERT_EQ(CableCollide_run_section(&c, &o, nullptr), 1);
  const auto after = penetration(c);
  printf("penetration max %.5f -> %.5f, p95 %.5f -> %.5f\n", before.first, after.first, before.second, after.second);
  EXPECT_GT(before.first, 0.0);
  EXPECT_LT(after.first, before.first);
  EXPECT_LT(after.second, before.second);
  Curves_free(&c);
}

// A cables line heaping hanging cables on the ground, with its collide pass
// on and off: the pass leaves less penetration among the new cables.
TEST(CableCollideFcl, HangingCablesLinePenetratesLessWithCollide) {
  std::pair<double, double> result[2];
  for (const int collide : {0, 1}) {
    CablesSectionSettings s;
    CableCables_settings_init(&s);
    s.on = 4;
    s.count = 150;
    s.area = 0.3f;
    s.seed = 159;
    s.radius_range_min = 0.005f;
    s.radius_range_max = 0.03f;
    s.collide = collide;
    CableScene scene;
    CableScene_init(&scene);
    scene.ground_on = 1;
    Curves c;
    Curves_init(&c);
    ASSERT_EQ(CableBuilder_cable_attrs_ensure(&c), 1);
    ASSERT_EQ(CableBuilder_lay_cables_on_surfaces(&c, &s, &scene), 1);
    ASSERT_GT(Curves_curve_count(&c), 10u);
    result[collide] = penetration(c);
    Curves_free(&c);
  }
  printf("cables line penetration max %.5f -> %.5f, p95 %.5f -> %.5f\n", result[0].first, result[1].first,
         result[0].second, result[1].second);
  EXPECT_GT(result[0].first, 0.0);
  EXPECT_LT(result[1].first, result[0].first);
  EXPECT_LT(result[1].second, result[0].second);
}

}  // namespace
}  // namespace brim
#endif
