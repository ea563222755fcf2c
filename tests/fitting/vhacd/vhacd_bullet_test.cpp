// Bullet as the peer for what the hulls are for: spheres dropped onto a
// compound of the hulls of an L block come to rest where they rest on the
// block itself.
#if defined(BRIM_TEST_BULLET)
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <memory>
#include <random>
#include <vector>

#include "fitting/decompose/decompose.h"
#include "fitting/fitting_fixtures.h"
#include "geometry/measure/geometry_measure.h"

namespace brim {
namespace {

constexpr float kMargin = 0.001f;
constexpr float kRadius = 0.05f;

// Where a sphere dropped from `start` rests on the static shape.
btVector3 Rest(btCollisionShape* ground, btVector3 start) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0, 0, -9.81f));
  btRigidBody::btRigidBodyConstructionInfo ground_info(0, nullptr, ground);
  btRigidBody ground_body(ground_info);
  world.addRigidBody(&ground_body);
  btSphereShape sphere(kRadius);
  btVector3 inertia(0, 0, 0);
  sphere.calculateLocalInertia(1, inertia);
  btDefaultMotionState motion(btTransform(btQuaternion::getIdentity(), start));
  btRigidBody::btRigidBodyConstructionInfo info(1, &motion, &sphere, inertia);
  info.m_rollingFriction = 1.0f;
  info.m_spinningFriction = 1.0f;
  info.m_friction = 1.0f;
  btRigidBody body(info);
  world.addRigidBody(&body);
  for (int i = 0; i < 600; ++i) world.stepSimulation(1.0f / 120, 4, 1.0f / 240);
  const btVector3 p = body.getWorldTransform().getOrigin();
  world.removeRigidBody(&body);
  world.removeRigidBody(&ground_body);
  return p;
}

TEST(VhacdBullet, SpheresOnAnLBlockRestWhereTheyRestOnTheBlock) {
  test::TriMesh block;
  auto box = [&](Vec3 lo, Vec3 hi) {
    const test::TriMesh b = test::TriMesh_cube(0.0f, 1.0f);
    const uint32_t base = static_cast<uint32_t>(block.points.size());
    for (const Vec3& p : b.points)
      block.add_point(Vec3{lo.x + p.x * (hi.x - lo.x), lo.y + p.y * (hi.y - lo.y), lo.z + p.z * (hi.z - lo.z)});
    for (size_t k = 0; k + 2 < b.corners.size(); k += 3)
      block.add_triangle(base + b.corners[k], base + b.corners[k + 1], base + b.corners[k + 2]);
  };
  box(Vec3{0, 0, 0}, Vec3{2, 0.5f, 1});
  box(Vec3{0, 0, 0}, Vec3{0.5f, 2, 1});
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), block);
  const VhacdOptions o{8, 25, 64, 10, 1.0f, 1, 0, 0, 2};
  const VhacdSettings s = VhacdOptions_clamp(&o);
  test::Mesh out;
  Vhacd_decompose(out.get(), mesh.get(), &s);
  ASSERT_GT(Geometry_face_count(out.get()), 0u);
  const float voxel = 2.0f / Vhacd_grid_dim(o.resolution);

  // The mesh as Bullet's triangle tree.
  btTriangleMesh tris;
  for (size_t k = 0; k < block.corners.size(); k += 3) {
    const Vec3 a = block.points[block.corners[k]], b = block.points[block.corners[k + 1]],
               c = block.points[block.corners[k + 2]];
    tris.addTriangle(btVector3(a.x, a.y, a.z), btVector3(b.x, b.y, b.z), btVector3(c.x, c.y, c.z));
  }
  btBvhTriangleMeshShape exact(&tris, true);
  exact.setMargin(kMargin);
  // The hulls as a compound of convex hull shapes: points grouped by the
  // triangles that use them.
  btCompoundShape compound;
  std::vector<std::unique_ptr<btConvexHullShape>> hulls;
  {
    const Geometry* g = out.get();
    std::vector<int> owner(Geometry_point_count(g), -1);
    int next = 0;
    for (uint64_t k = 0; k < g->corner_points.count; k += 3) {
      int h = -1;
      for (int c = 0; c < 3; ++c) h = std::max(h, owner[g->corner_points.data[k + c]]);
      if (h < 0) h = next++;
      for (int c = 0; c < 3; ++c) owner[g->corner_points.data[k + c]] = h;
    }
    hulls.resize(next);
    for (auto& h : hulls) h = std::make_unique<btConvexHullShape>();
    for (uint64_t p = 0; p < owner.size(); ++p) {
      const Vec3 v = VectorArray_get(&g->positions, p);
      if (owner[p] >= 0) hulls[owner[p]]->addPoint(btVector3(v.x, v.y, v.z), false);
    }
    for (auto& h : hulls) {
      h->recalcLocalAabb();
      h->setMargin(kMargin);
      compound.addChildShape(btTransform::getIdentity(), h.get());
    }
  }
  std::mt19937 rng(100);
  // Over the block's own footprint. Over the notch the spheres would land
  // on the hull that bridges it: overlapping boxes merge at no cost.
  std::uniform_real_distribution<float> u(0.05f, 1.95f), w(0.05f, 0.45f);
  int close = 0;
  for (int i = 0; i < 100; ++i) {
    const float along = u(rng), across = w(rng);
    const btVector3 start = i % 2 ? btVector3(along, across, 2.5f) : btVector3(across, along, 2.5f);
    const btVector3 a = Rest(&exact, start), b = Rest(&compound, start);
    close += (a - b).length() <= 2 * voxel;
  }
  EXPECT_GE(close, 95);
}

}  // namespace
}  // namespace brim
#endif
