// Bullet as the peer for what the hulls are for: spheres dropped onto a
// compound of the hulls come to rest where they rest on the mesh itself.
// The drops cover each shape's whole footprint, notches and gaps included,
// over a ground plane at the shape's foot.
#if defined(BRIM_TEST_BULLET)
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <algorithm>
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

// Where a sphere dropped from `start` rests on the static shape, over a
// ground plane at z = 0.
btVector3 Rest(btCollisionShape* shape, btVector3 start) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
  world.setGravity(btVector3(0, 0, -9.81f));
  btRigidBody::btRigidBodyConstructionInfo shape_info(0, nullptr, shape);
  btRigidBody shape_body(shape_info);
  world.addRigidBody(&shape_body);
  btStaticPlaneShape plane(btVector3(0, 0, 1), 0);
  btRigidBody::btRigidBodyConstructionInfo plane_info(0, nullptr, &plane);
  btRigidBody plane_body(plane_info);
  world.addRigidBody(&plane_body);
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
  world.removeRigidBody(&plane_body);
  world.removeRigidBody(&shape_body);
  return p;
}

void Add_box(test::TriMesh* m, Vec3 lo, Vec3 hi) {
  const test::TriMesh b = test::TriMesh_cube(0.0f, 1.0f);
  const uint32_t base = static_cast<uint32_t>(m->points.size());
  for (const Vec3& p : b.points)
    m->add_point(Vec3{lo.x + p.x * (hi.x - lo.x), lo.y + p.y * (hi.y - lo.y), lo.z + p.z * (hi.z - lo.z)});
  for (size_t k = 0; k + 2 < b.corners.size(); k += 3)
    m->add_triangle(base + b.corners[k], base + b.corners[k + 1], base + b.corners[k + 2]);
}

// Hulls of a result as convex hull shapes: the points of each connected
// group of triangles.
std::vector<std::unique_ptr<btConvexHullShape>> Hull_shapes(const Geometry* g) {
  const uint64_t n = Geometry_point_count(g);
  std::vector<uint32_t> parent(n);
  for (uint32_t i = 0; i < n; ++i) parent[i] = i;
  auto find = [&](uint32_t a) {
    while (parent[a] != a) a = parent[a] = parent[parent[a]];
    return a;
  };
  for (uint64_t k = 0; k < g->corner_points.count; k += 3)
    for (int c = 1; c < 3; ++c) parent[find(g->corner_points.data[k + c])] = find(g->corner_points.data[k]);
  std::vector<int> owner(n, -1), slot(n, -1);
  int next = 0;
  for (uint64_t k = 0; k < g->corner_points.count; ++k) {
    const uint32_t p = g->corner_points.data[k], r = find(p);
    if (slot[r] < 0) slot[r] = next++;
    owner[p] = slot[r];
  }
  std::vector<std::unique_ptr<btConvexHullShape>> hulls(next);
  for (auto& h : hulls) h = std::make_unique<btConvexHullShape>();
  for (uint64_t p = 0; p < owner.size(); ++p) {
    const Vec3 v = VectorArray_get(&g->positions, p);
    if (owner[p] >= 0) hulls[owner[p]]->addPoint(btVector3(v.x, v.y, v.z), false);
  }
  for (auto& h : hulls) {
    h->recalcLocalAabb();
    h->setMargin(kMargin);
  }
  return hulls;
}

struct DropCase {
  const char* name;
  test::TriMesh mesh;
};

std::vector<DropCase> Drop_cases() {
  test::TriMesh l;
  Add_box(&l, Vec3{0, 0, 0}, Vec3{2, 0.5f, 1});
  Add_box(&l, Vec3{0, 0, 0}, Vec3{0.5f, 2, 1});
  test::TriMesh chair;
  Add_box(&chair, Vec3{0, 0, 0.9f}, Vec3{1, 1, 1.05f});  // seat
  Add_box(&chair, Vec3{0, 0.9f, 1.05f}, Vec3{1, 1, 2});  // back
  for (float x : {0.0f, 0.9f})
    for (float y : {0.0f, 0.9f}) Add_box(&chair, Vec3{x, y, 0}, Vec3{x + 0.1f, y + 0.1f, 0.9f});
  return {{"L block", l}, {"chair", chair}};
}

// No torus here: its sides slope through the friction angle, so where a
// sphere stops hangs on the last facet it touches. A finer mesh of the same
// torus (96 x 48 against 48 x 24) agrees with it on only 90 of 100 drops.
//
// The default options with 32 hulls. Touching boxes used to merge at no
// cost, welding the chair into one hull: 4 of 100 spheres came to rest
// where they rest on the chair.
TEST(VhacdBullet, SpheresRestOnTheHullsWhereTheyRestOnTheMesh) {
  for (const DropCase& dc : Drop_cases()) {
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), dc.mesh);
    const VhacdOptions o{32, 40, 64, 10, 1.0f, 1, 0, 0, 2};
    const VhacdSettings s = VhacdOptions_clamp(&o);
    test::Mesh out;
    Vhacd_decompose(out.get(), mesh.get(), &s);
    ASSERT_GT(Geometry_face_count(out.get()), 0u) << dc.name;
    const Bounds box = Geometry_bounds(mesh.get());
    const float extent = std::max({box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z});
    const float voxel = extent / Vhacd_grid_dim(o.resolution);

    btTriangleMesh tris;
    const auto& m = dc.mesh;
    for (size_t k = 0; k < m.corners.size(); k += 3) {
      const Vec3 a = m.points[m.corners[k]], b = m.points[m.corners[k + 1]], c = m.points[m.corners[k + 2]];
      tris.addTriangle(btVector3(a.x, a.y, a.z), btVector3(b.x, b.y, b.z), btVector3(c.x, c.y, c.z));
    }
    btBvhTriangleMeshShape exact(&tris, true);
    exact.setMargin(kMargin);
    btCompoundShape compound;
    const auto hulls = Hull_shapes(out.get());
    for (const auto& h : hulls) compound.addChildShape(btTransform::getIdentity(), h.get());

    std::mt19937 rng(100);
    std::uniform_real_distribution<float> ux(box.min.x + kRadius, box.max.x - kRadius),
        uy(box.min.y + kRadius, box.max.y - kRadius);
    int close = 0;
    for (int i = 0; i < 100; ++i) {
      const float x = ux(rng), y = uy(rng);
      const btVector3 start(x, y, box.max.z + 0.5f);
      const btVector3 a = Rest(&exact, start), b = Rest(&compound, start);
      close += (a - b).length() <= 2 * voxel;
    }
    EXPECT_GE(close, 95) << dc.name << " (" << hulls.size() << " hulls)";
  }
}

}  // namespace
}  // namespace brim
#endif
