// FCL as the collision oracle of the cable tests (Linux builds only):
// spheres and capsules against a test mesh.
#pragma once

#ifdef BRIM_TEST_FCL
#include <fcl/broadphase/broadphase_dynamic_AABB_tree.h>
#include <fcl/geometry/bvh/BVH_model.h>
#include <fcl/geometry/shape/capsule.h>
#include <fcl/geometry/shape/sphere.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/collision_object.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "cables/support/cable_scene_fixture.h"

namespace brim::test {

class CableFclMesh {
 public:
  explicit CableFclMesh(const CableTestMesh& mesh) {
    auto model = std::make_shared<fcl::BVHModel<fcl::OBBRSSd>>();
    std::vector<fcl::Vector3d> points;
    std::vector<fcl::Triangle> triangles;
    const VectorArray& p = mesh.g.positions;
    for (uint64_t i = 0; i < p.count; ++i) points.emplace_back(p.x.data[i], p.y.data[i], p.z.data[i]);
    for (uint64_t c = 0; c + 2 < mesh.g.corner_points.count; c += 3)
      triangles.emplace_back(mesh.g.corner_points.data[c], mesh.g.corner_points.data[c + 1],
                             mesh.g.corner_points.data[c + 2]);
    model->beginModel();
    model->addSubModel(points, triangles);
    model->endModel();
    object_ = std::make_unique<fcl::CollisionObjectd>(model, fcl::Transform3d::Identity());
  }
  bool sphere_hits(const float centre[3], double radius) const {
    auto sphere = std::make_shared<fcl::Sphered>(radius);
    fcl::Transform3d pose = fcl::Transform3d::Identity();
    pose.translation() = fcl::Vector3d(centre[0], centre[1], centre[2]);
    fcl::CollisionObjectd body(sphere, pose);
    fcl::CollisionRequestd request;
    fcl::CollisionResultd result;
    fcl::collide(object_.get(), &body, request, result);
    return result.isCollision();
  }
  // The deepest contact of a capsule from a to b (0 when apart).
  double capsule_penetration(const float a[3], const float b[3], double radius) const {
    const fcl::Vector3d pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]);
    const double length = (pb - pa).norm();
    if (!(length > 1e-9)) return 0.0;
    auto capsule = std::make_shared<fcl::Capsuled>(radius, length);
    fcl::Transform3d pose = fcl::Transform3d::Identity();
    pose.linear() = fcl::Quaterniond::FromTwoVectors(fcl::Vector3d::UnitZ(), (pb - pa) / length).toRotationMatrix();
    pose.translation() = 0.5 * (pa + pb);
    fcl::CollisionObjectd body(capsule, pose);
    fcl::CollisionRequestd request(64, true);
    fcl::CollisionResultd result;
    fcl::collide(object_.get(), &body, request, result);
    double deepest = 0.0;
    for (size_t i = 0; i < result.numContacts(); ++i)
      deepest = std::max(deepest, result.getContact(i).penetration_depth);
    return deepest;
  }

 private:
  std::unique_ptr<fcl::CollisionObjectd> object_;
};

namespace fcl_detail {
inline bool collect_depth(fcl::CollisionObjectd* a, fcl::CollisionObjectd* b, void* data) {
  if (a->getUserData() == b->getUserData()) return false;
  fcl::CollisionRequestd request(1, true);
  fcl::CollisionResultd result;
  fcl::collide(a, b, request, result);
  if (result.isCollision())
    static_cast<std::vector<double>*>(data)->push_back(result.getContact(0).penetration_depth);
  return false;
}
}  // namespace fcl_detail

// Every segment of the curves as a capsule of its larger end radius (0.01
// past the radius array); FCL's broadphase tree and capsule contacts give
// the largest and the 95th-percentile penetration over all pairs of two
// different curves ({0, 0} without any).
inline std::pair<double, double> CableFcl_pair_penetrations(const Curves& c) {
  std::vector<std::unique_ptr<fcl::CollisionObjectd>> objects;
  std::vector<fcl::CollisionObjectd*> raw;
  const uint64_t n = Curves_curve_count(&c);
  const auto radius = [&](int32_t k) { return uint64_t(k) < c.radius.count ? c.radius.data[k] : 0.01f; };
  for (uint64_t i = 0; i < n; ++i)
    for (int32_t k = c.offsets.data[i]; k + 1 < c.offsets.data[i + 1]; ++k) {
      const fcl::Vector3d pa(c.positions.x.data[k], c.positions.y.data[k], c.positions.z.data[k]);
      const fcl::Vector3d pb(c.positions.x.data[k + 1], c.positions.y.data[k + 1], c.positions.z.data[k + 1]);
      const double length = (pb - pa).norm();
      if (!(length > 1e-9)) continue;
      auto capsule = std::make_shared<fcl::Capsuled>(std::max(radius(k), radius(k + 1)), length);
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
  std::vector<double> depths;
  manager.collide(&depths, fcl_detail::collect_depth);
  if (depths.empty()) return {0.0, 0.0};
  std::sort(depths.begin(), depths.end());
  return {depths.back(), depths[size_t(0.95 * double(depths.size() - 1))]};
}

}  // namespace brim::test
#endif
