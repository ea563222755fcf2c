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

// The capsule from pa to pb (null when shorter than 1e-9).
inline std::unique_ptr<fcl::CollisionObjectd> CableFcl_capsule(const fcl::Vector3d& pa, const fcl::Vector3d& pb,
                                                               double radius) {
  const double length = (pb - pa).norm();
  if (!(length > 1e-9)) return nullptr;
  auto capsule = std::make_shared<fcl::Capsuled>(radius, length);
  fcl::Transform3d pose = fcl::Transform3d::Identity();
  pose.linear() = fcl::Quaterniond::FromTwoVectors(fcl::Vector3d::UnitZ(), (pb - pa) / length).toRotationMatrix();
  pose.translation() = 0.5 * (pa + pb);
  return std::make_unique<fcl::CollisionObjectd>(capsule, pose);
}

// A triangle soup as one FCL object.
inline std::unique_ptr<fcl::CollisionObjectd> CableFcl_mesh_object(const std::vector<fcl::Vector3d>& points,
                                                                   const std::vector<fcl::Triangle>& triangles) {
  auto model = std::make_shared<fcl::BVHModel<fcl::OBBRSSd>>();
  model->beginModel();
  model->addSubModel(points, triangles);
  model->endModel();
  return std::make_unique<fcl::CollisionObjectd>(model, fcl::Transform3d::Identity());
}

// The deepest of up to `contacts` contacts of the capsule from a to b with
// `object`: 0 when apart, `touching` when they meet without depth.
inline double CableFcl_capsule_depth(const fcl::CollisionObjectd* object, const float a[3], const float b[3],
                                     double radius, size_t contacts, double touching = 0.0) {
  auto body = CableFcl_capsule(fcl::Vector3d(a[0], a[1], a[2]), fcl::Vector3d(b[0], b[1], b[2]), radius);
  if (!body) return 0.0;
  fcl::CollisionRequestd request(contacts, true);
  fcl::CollisionResultd result;
  fcl::collide(object, body.get(), request, result);
  if (!result.isCollision()) return 0.0;
  double deepest = touching;
  for (size_t i = 0; i < result.numContacts(); ++i)
    deepest = std::max(deepest, result.getContact(i).penetration_depth);
  return deepest;
}

class CableFclMesh {
 public:
  explicit CableFclMesh(const CableTestMesh& mesh) {
    std::vector<fcl::Vector3d> points;
    std::vector<fcl::Triangle> triangles;
    const VectorArray& p = mesh.g.positions;
    for (uint64_t i = 0; i < p.count; ++i) points.emplace_back(p.x.data[i], p.y.data[i], p.z.data[i]);
    for (uint64_t c = 0; c + 2 < mesh.g.corner_points.count; c += 3)
      triangles.emplace_back(mesh.g.corner_points.data[c], mesh.g.corner_points.data[c + 1],
                             mesh.g.corner_points.data[c + 2]);
    object_ = CableFcl_mesh_object(points, triangles);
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
    return CableFcl_capsule_depth(object_.get(), a, b, radius, 64);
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

// Segments (k, k + 1) of the curves that keep(curve, k) picks, as capsules
// of their larger end radius (0.01 past the radius array); FCL's broadphase
// tree and capsule contacts give the penetration depth of every touching
// pair of two different curves, ascending. *segments counts the capsules.
template <class Keep>
std::vector<double> CableFcl_pair_depths(const Curves& c, Keep keep, uint64_t* segments = nullptr) {
  std::vector<std::unique_ptr<fcl::CollisionObjectd>> objects;
  std::vector<fcl::CollisionObjectd*> raw;
  const uint64_t n = Curves_curve_count(&c);
  const auto radius = [&](int32_t k) { return uint64_t(k) < c.radius.count ? c.radius.data[k] : 0.01f; };
  const VectorArray& p = c.positions;
  for (uint64_t i = 0; i < n; ++i)
    for (int32_t k = c.offsets.data[i]; k + 1 < c.offsets.data[i + 1]; ++k) {
      if (!keep(i, k)) continue;
      auto object = CableFcl_capsule(fcl::Vector3d(p.x.data[k], p.y.data[k], p.z.data[k]),
                                     fcl::Vector3d(p.x.data[k + 1], p.y.data[k + 1], p.z.data[k + 1]),
                                     std::max(radius(k), radius(k + 1)));
      if (!object) continue;
      object->setUserData(reinterpret_cast<void*>(uintptr_t(i + 1)));
      raw.push_back(object.get());
      objects.push_back(std::move(object));
    }
  if (segments) *segments = raw.size();
  fcl::DynamicAABBTreeCollisionManagerd manager;
  manager.registerObjects(raw);
  manager.setup();
  std::vector<double> depths;
  manager.collide(&depths, fcl_detail::collect_depth);
  std::sort(depths.begin(), depths.end());
  return depths;
}

// The largest and the 95th-percentile penetration over all pairs of two
// different curves ({0, 0} without any).
inline std::pair<double, double> CableFcl_pair_penetrations(const Curves& c) {
  const std::vector<double> depths = CableFcl_pair_depths(c, [](uint64_t, int32_t) { return true; });
  if (depths.empty()) return {0.0, 0.0};
  return {depths.back(), depths[size_t(0.95 * double(depths.size() - 1))]};
}

}  // namespace brim::test
#endif
