// Settling of 10,000 convex bodies in a loose two-layer heap: the lower
// layer stands on the ground and stays, the upper layer starts sunk into
// it. Ours lifts the upper layer onto the lower one (Vevuvez_Instancing_
// stack_on_supports' driver, every loop serial); Bullet 3.24 drops the same
// btConvexHullShapes of the upper layer from just above the lower one onto
// it (static lower layer and ground, one thread) until every body sleeps.
// Beside each time, the share of body pairs in or near contact (boxes
// within 2e-3) that FCL finds penetrating deeper than 1e-3, and on our side the budget
// counts of the run.
#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include <fcl/narrowphase/collision.h>
#include <fcl/geometry/shape/convex.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/records/instancing_records.h"
#include "instancing/settle_bodies/settle_bodies.h"
#include "instancing/settle_run/settle_run.h"
#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull.h"

namespace {

using namespace brim;

// Body indices rest on this split: 0 to 4999 are the lower layer and 5000 to 9999 the upper one.
// Scene fills the poses in that order, and both benchmarks tell a movable body from a fixed one by
// comparing its index with kLayer.
constexpr uint64_t kLayer = 5000;  // bodies per layer
constexpr uint64_t kCount = 2 * kLayer;
constexpr int kRow = 71;             // grid cells per row (71 x 71 >= 5000)
constexpr float kSpacing = 1.25f;    // grid step; bodies are at most about 1 wide
constexpr int kPrototypes = 8;
constexpr double kDeep = 1e-3;       // penetration that counts
constexpr double kNear = 2e-3;       // boxes this close make a pair in or near contact
constexpr float kBulletMargin = 0.01f;
constexpr int kBulletMaxSteps = 6000;  // 100 s of simulated time

// One prototype: its hull as a triangle mesh (the geometry both sides use).
struct Prototype {
  // tris is a flat list of corner indices into points, three per triangle; Measure walks it in
  // steps of three, so the hull faces must be triangles.
  Geometry g;
  std::vector<Vec3> points;
  std::vector<int> tris;
  float min_y = 0, max_y = 0;
};

void Add_box(std::vector<Vec3>& p, float sx, float sy, float sz) {
  // The three low bits of k pick the sign on x, y and z, so k = 5 (binary 101) is the corner (+x,
  // -y, +z).
  for (int k = 0; k < 8; ++k) p.push_back(Vec3{(k & 1 ? 0.5f : -0.5f) * sx, (k & 2 ? 0.5f : -0.5f) * sy,
                                              (k & 4 ? 0.5f : -0.5f) * sz});
}

void Add_prism(std::vector<Vec3>& p, int sides, float r, float h) {
  for (int k = 0; k < sides; ++k) {
    // Each step adds a bottom and a top vertex at the same angle around the y axis; 6 sides give
    // 12 points, 60 degrees apart.
    const float a = 6.2831853f * static_cast<float>(k) / static_cast<float>(sides);
    p.push_back(Vec3{r * std::cos(a), -0.5f * h, r * std::sin(a)});
    p.push_back(Vec3{r * std::cos(a), 0.5f * h, r * std::sin(a)});
  }
}

// Points on an ellipsoid with flat caps: a rock with a top and a bottom.
void Add_rock(std::vector<Vec3>& p, std::mt19937& rng, float rx, float ry, float rz) {
  std::normal_distribution<float> n(0, 1);
  for (int k = 0; k < 90; ++k) {
    // Three normal draws divided by their length give a direction spread evenly over the sphere,
    // which the radii then stretch to the ellipsoid.
    float x = n(rng), y = n(rng), z = n(rng);
    const float l = std::sqrt(x * x + y * y + z * z);
    x = x / l * rx, y = y / l * ry, z = z / l * rz;
    // Clamping after the stretch flattens both ends: with ry = 0.4 every point beyond 0.24 in
    // height lands on the plane y = 0.24 or y = -0.24.
    y = std::clamp(y, -0.6f * ry, 0.6f * ry);
    p.push_back(Vec3{x, y, z});
  }
}

std::vector<Prototype>& Prototypes() {
  // Built once on first use and kept for the whole run. The object table in
  // BM_Ours_StackOnSupports points into these geometries, so the vector must not be resized or
  // freed afterwards.
  static std::vector<Prototype> protos = [] {
    std::vector<Prototype> out(kPrototypes);
    // One generator with a fixed seed feeds all prototypes in turn, so one more or one fewer draw
    // for a prototype changes the shape of those after it.
    std::mt19937 rng(68);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (int k = 0; k < kPrototypes; ++k) {
      std::vector<Vec3> pts;
      // Prototypes 0 and 1 are boxes, 2 and 3 prisms of 6 and 8 sides, 4 to 7 rocks. Boxes and
      // prisms are 0.4 to 0.8 high and rocks at most 0.6, limits that the start heights in Scene
      // and the Bullet lift depend on.
      if (k < 2) Add_box(pts, 0.5f + 0.5f * u(rng), 0.4f + 0.4f * u(rng), 0.5f + 0.5f * u(rng));
      else if (k < 4) Add_prism(pts, k == 2 ? 6 : 8, 0.35f + 0.15f * u(rng), 0.4f + 0.4f * u(rng));
      else Add_rock(pts, rng, 0.35f + 0.15f * u(rng), 0.3f + 0.2f * u(rng), 0.35f + 0.15f * u(rng));
      VectorArray cloud;
      VectorArray_init(&cloud);
      if (!VectorArray_resize(&cloud, pts.size())) std::abort();
      for (size_t i = 0; i < pts.size(); ++i) VectorArray_set(&cloud, i, pts[i]);
      Prototype& p = out[k];
      if (!ConvexHull_to_geometry(&cloud, 64, &p.g)) std::abort();
      VectorArray_free(&cloud);
      // Points are read back from the hull rather than from the cloud, so FCL, Bullet and our
      // solver share the same vertices and the triangle indices match them.
      const uint64_t np = Geometry_point_count(&p.g);
      p.min_y = INFINITY, p.max_y = -INFINITY;
      for (uint64_t i = 0; i < np; ++i) {
        const Vec3 v = VectorArray_get(&p.g.positions, i);
        p.points.push_back(v);
        p.min_y = std::min(p.min_y, v.y);
        p.max_y = std::max(p.max_y, v.y);
      }
      // Face f owns the corners from face_offsets[f] up to face_offsets[f + 1]; the f + 1 in the
      // loop test also makes an empty offset array give no faces.
      for (uint64_t f = 0; f + 1 < p.g.face_offsets.count; ++f)
        for (int32_t c = p.g.face_offsets.data[f]; c < p.g.face_offsets.data[f + 1]; ++c)
          p.tris.push_back(p.g.corner_points.data[c]);
    }
    return out;
  }();
  return protos;
}

// One pose per body: prototype, yaw (degrees) and position.
struct Pose {
  int proto;
  Vec3 rotation;  // Euler degrees
  Vec3 position;
  bool has_axes = false;  // axes below instead of the rotation (Bullet's result)
  Vec3 axes[3];
};

std::vector<Pose> Scene() {
  const auto& protos = Prototypes();
  std::vector<Pose> poses;
  // The fixed seed makes each call return the same heap, so both benchmarks start from equal
  // prototypes, yaws and horizontal positions.
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> pick(0, kPrototypes - 1);
  std::uniform_real_distribution<float> yaw(0.0f, 360.0f), jitter(-0.1f, 0.1f);
  for (uint64_t layer = 0; layer < 2; ++layer)
    for (uint64_t j = 0; j < kLayer; ++j) {
      Pose p;
      p.proto = pick(rng);
      p.rotation = Vec3{0, yaw(rng), 0};
      // The upper grid is shifted by half a step (0.625) in x and z, which puts its bodies over
      // the gaps between the lower ones.
      const float half = layer ? 0.5f * kSpacing : 0.0f;
      // The column is j % 71 and the row j / 71: body 100 sits in column 29 of row 1, near x =
      // 36.25 and z = 1.25 in the lower layer, with up to 0.1 of jitter on each axis.
      const float x = static_cast<float>(j % kRow) * kSpacing + half + jitter(rng);
      const float z = static_cast<float>(j / kRow) * kSpacing + half + jitter(rng);
      // Lower layer: standing on y = 0. Upper: its bottom sunk to 0.3.
      const float y = layer ? 0.3f - protos[p.proto].min_y : -protos[p.proto].min_y;
      p.position = Vec3{x, y, z};
      poses.push_back(p);
    }
  return poses;
}

// The body frame: columns right, up and -forward of the Euler rotation.
void Frame(Vec3 degrees, Vec3 axes[3]) {
  // Local z points against the forward axis, hence the sign change. FCL and Bullet both take their
  // start orientation from here, so they see the same pose.
  Vec3 fwd;
  Instancing_rotation_axes(degrees, &axes[0], &axes[1], &fwd);
  axes[2] = Vec3{-fwd.x, -fwd.y, -fwd.z};
}

struct Penetration {
  uint64_t touching = 0;  // pairs whose world boxes come within kNear
  uint64_t deep = 0;      // of those, deeper than kDeep by FCL
  double deepest = 0;
};

// FCL's convex-convex contact over every pair of enabled bodies whose world
// boxes come within kNear (a sweep along x finds them).
Penetration Measure(const std::vector<Pose>& poses, const std::vector<uint8_t>& on) {
  // The prototypes become FCL shapes once, then each enabled body gets a transform and a world
  // box. Sorting by the low x edge lets the sweep skip far pairs before the costly convex test.
  const auto& protos = Prototypes();
  std::vector<std::shared_ptr<fcl::Convexd>> shapes;
  for (const Prototype& p : protos) {
    auto v = std::make_shared<std::vector<fcl::Vector3d>>();
    for (Vec3 q : p.points) v->emplace_back(q.x, q.y, q.z);
    auto f = std::make_shared<std::vector<int>>();
    // FCL expects each face as its vertex count followed by the indices, so triangle (4, 7, 9) is
    // stored as 3, 4, 7, 9.
    for (size_t t = 0; t + 2 < p.tris.size(); t += 3) f->insert(f->end(), {3, p.tris[t], p.tris[t + 1], p.tris[t + 2]});
    shapes.push_back(std::make_shared<fcl::Convexd>(v, static_cast<int>(p.tris.size() / 3), f));
  }
  struct Item {
    double lo[3], hi[3];
    fcl::Transform3d tf;
    int proto;
  };
  std::vector<Item> items;
  for (size_t i = 0; i < poses.size(); ++i) {
    // A disabled body takes no part, so its overlaps count neither as touching nor as deep.
    if (!on[i]) continue;
    Item it;
    Vec3 ax[3];
    Frame(poses[i].rotation, ax);
    // Bullet's result comes as a matrix with no Euler angles; its axes replace those computed from
    // the rotation, which still holds the start yaw.
    if (poses[i].has_axes) std::memcpy(ax, poses[i].axes, sizeof(ax));
    fcl::Matrix3d r;
    for (int c = 0; c < 3; ++c) r.col(c) = fcl::Vector3d(ax[c].x, ax[c].y, ax[c].z);
    it.tf = fcl::Transform3d::Identity();
    it.tf.linear() = r;
    it.tf.translation() = fcl::Vector3d(poses[i].position.x, poses[i].position.y, poses[i].position.z);
    // The box starts inverted so that the first vertex sets both ends; the vertices are then
    // transformed one by one, which gives a tight box for the turned hull.
    for (int k = 0; k < 3; ++k) it.lo[k] = INFINITY, it.hi[k] = -INFINITY;
    for (Vec3 q : protos[poses[i].proto].points) {
      const fcl::Vector3d w = it.tf * fcl::Vector3d(q.x, q.y, q.z);
      for (int k = 0; k < 3; ++k) it.lo[k] = std::min(it.lo[k], w[k]), it.hi[k] = std::max(it.hi[k], w[k]);
    }
    it.proto = poses[i].proto;
    items.push_back(it);
  }
  // The inner loop below may stop at the first body that starts too far right only because of this
  // order; all later ones start at least as far right.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.lo[0] < b.lo[0]; });
  Penetration out;
  for (size_t a = 0; a < items.size(); ++a)
    for (size_t b = a + 1; b < items.size() && items[b].lo[0] < items[a].hi[0] + kNear; ++b) {
      const Item &p = items[a], &q = items[b];
      // Only y and z need testing here: the loop condition bounds x on one side and the sort order
      // on the other. Boxes 0.001 apart pass, boxes 0.002 or more apart are dropped.
      if (p.lo[1] >= q.hi[1] + kNear || q.lo[1] >= p.hi[1] + kNear || p.lo[2] >= q.hi[2] + kNear ||
          q.lo[2] >= p.hi[2] + kNear)
        continue;
      // Counted before the convex test, so the total also holds pairs whose boxes are close while
      // the hulls are apart.
      ++out.touching;
      // One contact is enough, but contact data must be switched on, as the depth is read from it
      // below.
      fcl::CollisionRequestd req(1, true);
      fcl::CollisionResultd res;
      fcl::collide(shapes[p.proto].get(), p.tf, shapes[q.proto].get(), q.tf, req, res);
      // Without a collision there is no contact 0 to read.
      if (!res.isCollision()) continue;
      const double depth = res.getContact(0).penetration_depth;
      out.deepest = std::max(out.deepest, depth);
      if (depth > kDeep) ++out.deep;
    }
  return out;
}

void Report(benchmark::State& state, const Penetration& p, uint64_t bodies) {
  state.counters["bodies"] = static_cast<double>(bodies);
  state.counters["touching_pairs"] = static_cast<double>(p.touching);
  state.counters["deep_pairs"] = static_cast<double>(p.deep);
  // With no touching pair the share is reported as 0 instead of dividing by zero.
  state.counters["deep_share"] = p.touching ? static_cast<double>(p.deep) / static_cast<double>(p.touching) : 0.0;
  state.counters["deepest"] = p.deepest;
}

void BM_Ours_StackOnSupports(benchmark::State& state) {
  const auto& protos = Prototypes();
  const std::vector<Pose> poses = Scene();
  std::vector<ObjectPair> pairs;
  // The keys are the made-up addresses 16, 32 up to 128, distinct and not null; no object lies
  // there, so they must not be dereferenced. Table entry k is prototype k, which lets source_index
  // below take the pose's prototype number directly.
  for (int k = 0; k < kPrototypes; ++k)
    pairs.push_back(ObjectPair{reinterpret_cast<void*>(static_cast<uintptr_t>(16 * (k + 1))),
                               const_cast<Geometry*>(&protos[k].g)});
  Instancing start;
  Instancing_init(&start);
  Instancing_set_object_table(&start, pairs.data(), pairs.size());
  if (!Instancing_resize(&start, kCount)) std::abort();
  for (uint64_t i = 0; i < kCount; ++i) {
    VectorArray_set(&start.points.positions, i, poses[i].position);
    VectorArray_set(&start.points.rotations, i, poses[i].rotation);
    start.source_index.data[i] = poses[i].proto;
  }
  IntArray upper;
  PodArray_init(AsPod(&upper));
  // Only indices 5000 to 9999 are handed to the solver as the bodies to lift.
  for (uint64_t j = 0; j < kLayer; ++j)
    if (!IntArray_push(&upper, static_cast<int32_t>(kLayer + j))) std::abort();

  const int32_t old = Parallel_set_serial(1);
  Instancing work;
  Instancing_init(&work);
  StackRunRecord run{};
  for (auto _ : state) {
    // The solver works on the instancing in place, so each iteration gets the start heap back,
    // with the copy kept out of the time.
    state.PauseTiming();
    if (!Instancing_copy(&start, &work)) std::abort();
    state.ResumeTiming();
    if (!StackSolve_run(&work, nullptr, &upper, &run)) std::abort();
  }
  Parallel_set_serial(old);

  // Starting from the input poses keeps the prototype numbers; positions and rotations are then
  // overwritten with the result of the last iteration.
  std::vector<Pose> after = poses;
  std::vector<uint8_t> on(kCount);
  uint64_t moved = 0, off = 0;
  for (uint64_t i = 0; i < kCount; ++i) {
    after[i].position = VectorArray_get(&work.points.positions, i);
    after[i].rotation = VectorArray_get(&work.points.rotations, i);
    on[i] = BitArray_get(&work.points.enabled, i) ? 1 : 0;
    off += on[i] ? 0 : 1;
    // The comparison is with the start pose and has no tolerance, so a very small shift also
    // counts as moved.
    const Vec3 d = Vec3_sub(after[i].position, poses[i].position);
    moved += Vec3_length_sq(d) > 0 ? 1 : 0;
  }
  Report(state, Measure(after, on), kCount - off);
  state.counters["moved"] = static_cast<double>(moved);
  state.counters["disabled"] = static_cast<double>(off);
  state.counters["blocked_cells_out"] = static_cast<double>(run.blocked_cells_exhausted);
  state.counters["blocked_cands_out"] = static_cast<double>(run.blocked_candidates_exhausted);
  state.counters["gjk_out"] = static_cast<double>(run.gjk_iterations_exhausted);
  state.counters["support_cells_out"] = static_cast<double>(run.support_cells_exhausted);
  state.counters["support_cands_out"] = static_cast<double>(run.support_candidates_exhausted);
  state.counters["bridge_evals_out"] = static_cast<double>(run.bridge_evaluations_exhausted);
  Instancing_free(&work);
  Instancing_free(&start);
  PodArray_free(AsPod(&upper));
}

void BM_Bullet_DropUntilAsleep(benchmark::State& state) {
  const auto& protos = Prototypes();
  const std::vector<Pose> poses = Scene();
  std::vector<Pose> after = poses;
  int steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The world keeps pointers to these four objects, so they are declared first and destroyed
    // after it.
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &config);
    world.setGravity(btVector3(0, -9.81f, 0));
    std::vector<std::unique_ptr<btConvexHullShape>> shapes;
    for (const Prototype& p : protos) {
      auto s = std::make_unique<btConvexHullShape>();
      // The false flag puts off the bounding box update for each point; recalcLocalAabb then does
      // it once for the whole hull.
      for (Vec3 q : p.points) s->addPoint(btVector3(q.x, q.y, q.z), false);
      s->recalcLocalAabb();
      s->setMargin(kBulletMargin);
      shapes.push_back(std::move(s));
    }
    // A plane with normal +y through the origin, the same y = 0 on which the lower layer stands.
    btStaticPlaneShape ground_shape(btVector3(0, 1, 0), 0);
    btRigidBody ground(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &ground_shape));
    world.addRigidBody(&ground);
    // Bodies point to their motion states and shapes, so both are declared earlier and outlive
    // them.
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    for (uint64_t i = 0; i < kCount; ++i) {
      Vec3 ax[3];
      Frame(poses[i].rotation, ax);
      // btMatrix3x3 takes its values row by row, while the axes are columns, so each row gathers
      // one component of all three.
      const btMatrix3x3 basis(ax[0].x, ax[1].x, ax[2].x, ax[0].y, ax[1].y, ax[2].y, ax[0].z, ax[1].z, ax[2].z);
      const bool dynamic = i >= kLayer;
      // The upper layer starts clear of the lower one and falls onto it.
      const float lift = dynamic ? 0.6f : 0.0f;
      const Vec3 p = poses[i].position;
      motions.push_back(std::make_unique<btDefaultMotionState>(btTransform(basis, btVector3(p.x, p.y + lift, p.z))));
      btConvexHullShape* shape = shapes[poses[i].proto].get();
      // Mass 0 makes a body static in Bullet, and its inertia then stays zero;
      // calculateLocalInertia is needed only for the falling ones.
      const btScalar mass = dynamic ? 1.0f : 0.0f;
      btVector3 inertia(0, 0, 0);
      if (dynamic) shape->calculateLocalInertia(mass, inertia);
      bodies.push_back(std::make_unique<btRigidBody>(
          btRigidBody::btRigidBodyConstructionInfo(mass, motions.back().get(), shape, inertia)));
      world.addRigidBody(bodies.back().get());
    }
    state.ResumeTiming();
    for (steps = 0; steps < kBulletMaxSteps; ++steps) {
      // The time passed equals the fixed step and one substep is allowed, so each call advances
      // the world by one step of 1/60 s.
      world.stepSimulation(1.0f / 60.0f, 1, 1.0f / 60.0f);
      // The scan stops at the first upper body still awake, so the check is cheap until the heap
      // is nearly at rest.
      bool asleep = true;
      for (uint64_t i = kLayer; i < kCount && asleep; ++i)
        asleep = bodies[i]->getActivationState() == ISLAND_SLEEPING;
      // Leaving here skips the increment, so steps stays below kBulletMaxSteps even when the last
      // allowed step brings the rest; all_asleep relies on that.
      if (asleep) break;
    }
    state.PauseTiming();
    for (uint64_t i = 0; i < kCount; ++i) {
      const btTransform& t = bodies[i]->getWorldTransform();
      const btVector3& o = t.getOrigin();
      after[i].position = Vec3{o.x(), o.y(), o.z()};
      const btMatrix3x3& m = t.getBasis();
      after[i].has_axes = true;
      // Reads column c of the basis, the reverse of the row layout used when the bodies were
      // built.
      for (int c = 0; c < 3; ++c) after[i].axes[c] = Vec3{m[0][c], m[1][c], m[2][c]};
    }
    // The bodies are destroyed before the world, as they were declared after it, so they must
    // leave it first or it would keep dangling pointers.
    for (auto& b : bodies) world.removeRigidBody(b.get());
    world.removeRigidBody(&ground);
    state.ResumeTiming();
  }
  // Bullet disables no body, so all 10,000 are measured.
  Report(state, Measure(after, std::vector<uint8_t>(kCount, 1)), kCount);
  state.counters["steps"] = steps;
  state.counters["all_asleep"] = steps < kBulletMaxSteps ? 1 : 0;
}

// Fixed iteration counts keep the library from repeating these long runs until its minimum time is
// reached.
BENCHMARK(BM_Ours_StackOnSupports)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Bullet_DropUntilAsleep)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
