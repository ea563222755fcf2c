// The settling driver: the cube lifted onto a stack at the corner its key
// chooses, the order of the passes (who may carry whom), bodies without
// hull, switching off, revisions; and random piles checked against FCL
// (no overlap), against a contact-polygon oracle (stable centroids) and
// against themselves at one and many workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/settle_bodies/settle_bodies.h"
#include "instancing/settle_run/run_scene.h"
#include "instancing/settle_run/settle_run.h"
#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull.h"

#if BRIM_TEST_FCL
#include <fcl/geometry/shape/convex.h>
#include <fcl/narrowphase/collision.h>
#include <fcl/narrowphase/distance.h>
#endif

namespace brim {
namespace {

using test::Mesh;
using test::RunScene;

constexpr float kGap = 0.001f;  // the default gap

void ExpectNear(Vec3 want, Vec3 got, float tol, const char* what) {
  EXPECT_NEAR(want.x, got.x, tol) << what;
  EXPECT_NEAR(want.y, got.y, tol) << what;
  EXPECT_NEAR(want.z, got.z, tol) << what;
}

Vec3 UpAxis(Vec3 degrees) {
  Vec3 up;
  Instancing_rotation_axes(degrees, nullptr, &up, nullptr);
  return up;
}

// A movable unit cube resting on the floor next to a fixed pile of two boxes of
// footprint (sx, sz) whose centres lie `apart` away along +x. With up +Y
// the 2D axes are t1 = +z and t2 = +x; key bit 0 picks the high side along
// z, bit 1 the high side along x, each by aligning the cube's footprint
// with the top's edge.
struct StackCase {
  const char* name;
  float sx, sz, apart;
  int32_t seed;
  float max_shift;
  Vec3 want;
};

TEST(StackSolveRun, LiftsTheCubeOntoTheStackAtTheKeyedCorner) {
  const StackCase cases[] = {
      // Key 1338: bit 0 clear, bit 1 set; the footprint equals the top.
      {"unit stack, seed 1337", 1, 1, 1, 1337, 2, {1, 2 + kGap, 0}},
      // A top of 2 x 2 centred at x 1.5: low z edge at -1, high x edge at 2.5.
      {"wide stack, key 1338", 2, 2, 1.5f, 1337, 3, {2, 2 + kGap, -0.5f}},
      // Key 1337: bit 0 set, bit 1 clear: high z edge 1, low x edge 0.5.
      {"wide stack, key 1337", 2, 2, 1.5f, 1336, 3, {1, 2 + kGap, 0.5f}},
  };
  for (const StackCase& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh cube;
    test::Mesh_run_cube(cube.get());
    RunScene s;
    const int32_t obj = s.add_object(cube.get());
    s.add({0, 0, 0}, obj);
    s.add({c.apart, 0, 0}, obj, {0, 0, 0}, {c.sx, 1, c.sz});
    s.add({c.apart, 1, 0}, obj, {0, 0, 0}, {c.sx, 1, c.sz});
    StackOnSupportsOptions o;
    StackOnSupportsOptions_init(&o);
    o.seed = c.seed;
    o.max_shift = c.max_shift;
    const int32_t movable[] = {0};
    const IntArray sel{const_cast<int32_t*>(movable), 1, 1};
    ASSERT_EQ(StackSolve_run(s.get(), &o, &sel), 1);
    EXPECT_TRUE(s.enabled(0));
    ExpectNear(c.want, s.position(0), 2e-5f, "position");
    // Bottom face down: the cube's +y still points up.
    EXPECT_GT(UpAxis(s.rotation(0)).y, 1.0f - 1e-6f);
    ExpectNear({c.apart, 0, 0}, s.position(1), 0, "fixed");
    ExpectNear({c.apart, 1, 0}, s.position(2), 0, "fixed");
  }
}

// Both instances movable: the first one has nothing standing under it and
// stays; the second may rest on it. Swapping the order swaps who carries.
TEST(StackSolveRun, OnlyLowerIndicesCarry) {
  Mesh cube;
  test::Mesh_run_cube(cube.get());
  {
    RunScene s;
    const int32_t obj = s.add_object(cube.get());
    s.add({0, 0, 0}, obj);
    s.add({1, 1, 0}, obj);
    ASSERT_EQ(StackSolve_run(s.get(), nullptr, nullptr), 1);
    ExpectNear({0, 0, 0}, s.position(0), 0, "ground cube stays");
    // Key 1339 (instance 1): both high sides of the ground cube's top.
    ExpectNear({0, 1 + kGap, 0}, s.position(1), 2e-5f, "rests on the lower index");
  }
  {
    RunScene s;
    const int32_t obj = s.add_object(cube.get());
    s.add({1, 1, 0}, obj);
    s.add({0, 0, 0}, obj);
    ASSERT_EQ(StackSolve_run(s.get(), nullptr, nullptr), 1);
    ExpectNear({1, 1, 0}, s.position(0), 0, "floating cube stays");
    ExpectNear({1, 2 + kGap, 0}, s.position(1), 2e-5f, "lifted onto the lower index");
  }
}

// A neighbour that would carry the cube when it has a hull, in the forms
// that leave it without one: it then neither carries nor moves.
TEST(StackSolveRun, BodiesWithoutHullNeitherCarryNorMove) {
  Mesh cube, flat;
  test::Mesh_run_cube(cube.get());
  test::Mesh_set(flat.get(), {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0, 0.5f, 0}}, {{0, 1, 2}});
  struct Case {
    const char* name;
    int kind;  // 0 real cube, 1 no object, 2 failed hull, 3 zero scale component
    bool carries;
  } cases[] = {{"cube", 0, true}, {"no object", 1, false}, {"failed hull", 2, false}, {"zero scale", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene s;
    const int32_t obj = s.add_object(cube.get());
    const int32_t bad = s.add_object(flat.get());
    const int32_t under = c.kind == 1 ? -1 : (c.kind == 2 ? bad : obj);
    const Vec3 scale = c.kind == 3 ? Vec3{1, 0, 1} : Vec3{1, 1, 1};
    s.add({0, 0, 0}, under, {0, 0, 0}, scale);  // movable too
    s.add({1, 0.5f, 0}, obj);                    // touches instance 0's box face, no overlap
    ASSERT_EQ(StackSolve_run(s.get(), nullptr, nullptr), 1);
    ExpectNear({0, 0, 0}, s.position(0), 0, "instance 0 never moves");
    EXPECT_TRUE(s.enabled(0));
    EXPECT_TRUE(s.enabled(1));
    if (c.carries) {
      EXPECT_NEAR(s.position(1).y, 1 + kGap, 2e-5f);
    } else {
      ExpectNear({1, 0.5f, 0}, s.position(1), 0, "nothing carries instance 1");
    }
  }
}

struct Revisions {
  uint64_t positions, mask, orientation, objects;
  explicit Revisions(const Instancing* s)
      : positions(s->points.positions_revision),
        mask(s->points.mask_revision),
        orientation(s->points.orientation_revision),
        objects(s->objects_revision) {}
};

TEST(StackSolveRun, RevisionsFollowWhatChanged) {
  Mesh cube;
  test::Mesh_run_cube(cube.get());
  struct Case {
    const char* name;
    std::vector<Vec3> at;  // instances, index order; instance 0 fixed unless it has no object
    bool zero_is_box;
    uint64_t d_positions, d_mask, d_orientation, d_objects;
    std::vector<int> enabled;
  } cases[] = {
      {"apart: nothing changes", {{0, 0, 0}, {5, 0, 0}}, false, 0, 0, 0, 0, {1, 1}},
      {"lifted", {{0, 0, 0}, {1, 0.5f, 0}}, false, 1, 0, 1, 2, {1, 1}},
      // Overlapping a box body with nowhere to go: switched off.
      {"switched off", {{0, 0, 0}, {0.3f, 0, 0}}, true, 0, 1, 0, 1, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunScene s;
    const int32_t obj = s.add_object(cube.get());
    for (size_t k = 0; k < c.at.size(); ++k) s.add(c.at[k], k == 0 && c.zero_is_box ? -1 : obj);
    const Revisions before(s.get());
    const int32_t movable[] = {1};
    const IntArray sel{const_cast<int32_t*>(movable), 1, 1};
    ASSERT_EQ(StackSolve_run(s.get(), nullptr, &sel), 1);
    const Revisions after(s.get());
    EXPECT_EQ(after.positions - before.positions, c.d_positions);
    EXPECT_EQ(after.mask - before.mask, c.d_mask);
    EXPECT_EQ(after.orientation - before.orientation, c.d_orientation);
    EXPECT_EQ(after.objects - before.objects, c.d_objects);
    for (size_t k = 0; k < c.enabled.size(); ++k) EXPECT_EQ(s.enabled(k), c.enabled[k] != 0) << k;
    if (c.d_positions == 0) ExpectNear(c.at[1], s.position(1), 0, "unmoved");
  }
}

TEST(StackSolveRun, DisabledInstancesNeitherCarryNorObstruct) {
  Mesh cube;
  test::Mesh_run_cube(cube.get());
  RunScene s;
  const int32_t obj = s.add_object(cube.get());
  s.add({0, 0, 0}, obj);     // disabled carrier
  s.add({0.3f, 0, 0}, -1);   // disabled box it would be blocked by
  s.add({1, 0.5f, 0}, obj);  // movable
  BitArray_set(&s.get()->points.enabled, 0, 0);
  BitArray_set(&s.get()->points.enabled, 1, 0);
  const int32_t movable[] = {2, 2};  // repeats are harmless
  const IntArray sel{const_cast<int32_t*>(movable), 2, 2};
  ASSERT_EQ(StackSolve_run(s.get(), nullptr, &sel), 1);
  ExpectNear({1, 0.5f, 0}, s.position(2), 0, "stays");
  EXPECT_TRUE(s.enabled(2));
}

// ------------------------------------------------------------ random piles

// Prototypes that are their own hulls: boxes, prisms and capped rocks.
struct Proto {
  Mesh mesh;
  std::vector<Vec3> points;
  std::vector<uint32_t> tris;
};

std::vector<std::unique_ptr<Proto>> MakeProtos(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 1);
  std::normal_distribution<float> nrm(0, 1);
  std::vector<std::unique_ptr<Proto>> out;
  for (int k = 0; k < 6; ++k) {
    std::vector<Vec3> pts;
    if (k < 2) {
      const float sx = 0.5f + 0.5f * u(rng), sy = 0.3f + 0.5f * u(rng), sz = 0.5f + 0.5f * u(rng);
      for (int c = 0; c < 8; ++c)
        pts.push_back({(c & 1 ? 0.5f : -0.5f) * sx, (c & 2 ? 0.5f : -0.5f) * sy, (c & 4 ? 0.5f : -0.5f) * sz});
    } else if (k < 4) {
      const int sides = k == 2 ? 5 : 7;
      const float r = 0.3f + 0.2f * u(rng), h = 0.3f + 0.5f * u(rng);
      for (int c = 0; c < sides; ++c) {
        const float a = 6.2831853f * static_cast<float>(c) / static_cast<float>(sides);
        pts.push_back({r * std::cos(a), -0.5f * h, r * std::sin(a)});
        pts.push_back({r * std::cos(a), 0.5f * h, r * std::sin(a)});
      }
    } else {
      const float rx = 0.3f + 0.2f * u(rng), ry = 0.25f + 0.2f * u(rng), rz = 0.3f + 0.2f * u(rng);
      for (int c = 0; c < 80; ++c) {
        float x = nrm(rng), y = nrm(rng), z = nrm(rng);
        const float l = std::sqrt(x * x + y * y + z * z);
        pts.push_back({x / l * rx, std::clamp(y / l * ry, -0.6f * ry, 0.6f * ry), z / l * rz});
      }
    }
    VectorArray cloud;
    VectorArray_init(&cloud);
    EXPECT_EQ(VectorArray_resize(&cloud, pts.size()), 1);
    for (size_t i = 0; i < pts.size(); ++i) VectorArray_set(&cloud, i, pts[i]);
    auto p = std::make_unique<Proto>();
    Geometry_free(p->mesh.get());
    EXPECT_EQ(ConvexHull_to_geometry(&cloud, 64, p->mesh.get()), 1);
    VectorArray_free(&cloud);
    const Geometry* g = p->mesh.get();
    for (uint64_t i = 0; i < Geometry_point_count(g); ++i) p->points.push_back(VectorArray_get(&g->positions, i));
    for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
      const int32_t a = g->face_offsets.data[f], b = g->face_offsets.data[f + 1];
      for (int32_t c = a + 1; c + 1 < b; ++c)
        p->tris.insert(p->tris.end(), {static_cast<uint32_t>(g->corner_points.data[a]),
                                       static_cast<uint32_t>(g->corner_points.data[c]),
                                       static_cast<uint32_t>(g->corner_points.data[c + 1])});
    }
    out.push_back(std::move(p));
  }
  return out;
}

// A two-layer pile on a side x side grid: the lower layer stands apart on
// y = 0 (fixed), the upper starts sunk into it at the cell corners (movable),
// some of it tilted.
struct Pile {
  std::vector<std::unique_ptr<Proto>> protos;
  RunScene scene;
  std::vector<int32_t> upper;
  std::vector<Vec3> start;
  Pile(uint32_t seed, int side) : protos(MakeProtos(seed)) {
    for (auto& p : protos) scene.add_object(p->mesh.get());
    std::mt19937 rng(seed * 7 + 1);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(protos.size()) - 1);
    std::uniform_real_distribution<float> yaw(0, 360), tilt(-25, 25), jit(-0.1f, 0.1f);
    const float step = 1.6f;
    for (int layer = 0; layer < 2; ++layer)
      for (int j = 0; j < side * side; ++j) {
        const int k = pick(rng);
        const Vec3 rot = layer && j % 3 == 0 ? Vec3{tilt(rng), yaw(rng), tilt(rng)} : Vec3{0, yaw(rng), 0};
        float lo = INFINITY;
        Vec3 ax[3];
        Instancing_rotation_axes(rot, &ax[0], &ax[1], &ax[2]);
        for (Vec3 q : protos[k]->points) lo = std::min(lo, ax[0].y * q.x + ax[1].y * q.y - ax[2].y * q.z);
        const float off = layer ? 0.5f * step : 0.0f;
        const Vec3 at{static_cast<float>(j % side) * step + off + jit(rng), (layer ? 0.25f : 0.0f) - lo,
                      static_cast<float>(j / side) * step + off + jit(rng)};
        const uint64_t i = scene.add(at, k, rot);
        if (layer) upper.push_back(static_cast<int32_t>(i));
        start.push_back(at);
      }
  }
  int run() {
    const IntArray sel{upper.data(), upper.size(), upper.size()};
    return StackSolve_run(scene.get(), nullptr, &sel);
  }
};

// World vertices of instance i from its written pose.
std::vector<Vec3> World(const Pile& p, uint64_t i) {
  const Instancing* s = &p.scene.set.inst;
  Vec3 ax[3];
  Instancing_rotation_axes(VectorArray_get(&s->points.rotations, i), &ax[0], &ax[1], &ax[2]);
  const Vec3 t = VectorArray_get(&s->points.positions, i);
  std::vector<Vec3> out;
  for (Vec3 q : p.protos[s->source_index.data[i]]->points)
    out.push_back({ax[0].x * q.x + ax[1].x * q.y - ax[2].x * q.z + t.x, ax[0].y * q.x + ax[1].y * q.y - ax[2].y * q.z + t.y,
                   ax[0].z * q.x + ax[1].z * q.y - ax[2].z * q.z + t.z});
  return out;
}

TEST(StackSolveRunPiles, InstancesAreOnlyLifted) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Pile p(seed, 6);
    std::vector<float> bottom0;
    for (uint64_t i = 0; i < p.start.size(); ++i) {
      float lo = INFINITY;
      for (Vec3 w : World(p, i)) lo = std::min(lo, w.y);
      bottom0.push_back(lo);
    }
    ASSERT_EQ(p.run(), 1);
    int moved = 0;
    for (uint64_t i = 0; i < p.start.size(); ++i) {
      const Vec3 now = p.scene.position(i);
      if (now.x == p.start[i].x && now.y == p.start[i].y && now.z == p.start[i].z) continue;
      ++moved;
      float lo = INFINITY;
      for (Vec3 w : World(p, i)) lo = std::min(lo, w.y);
      EXPECT_GE(lo - bottom0[i], 1e-4f - 1e-5f) << "seed " << seed << " instance " << i;
      EXPECT_LE(lo - bottom0[i], 5.0f + 1e-4f) << "seed " << seed << " instance " << i;
      EXPECT_GE(i, 36u) << "a fixed instance moved";
    }
    EXPECT_GT(moved, 10) << "seed " << seed << ": the pile should mostly settle";
  }
}

#if BRIM_TEST_FCL
using Convex = fcl::Convexd;

std::shared_ptr<Convex> FclShape(const Proto& p) {
  auto v = std::make_shared<std::vector<fcl::Vector3d>>();
  for (Vec3 q : p.points) v->emplace_back(q.x, q.y, q.z);
  auto f = std::make_shared<std::vector<int>>();
  for (size_t t = 0; t + 2 < p.tris.size(); t += 3)
    f->insert(f->end(), {3, static_cast<int>(p.tris[t]), static_cast<int>(p.tris[t + 1]), static_cast<int>(p.tris[t + 2])});
  return std::make_shared<Convex>(v, static_cast<int>(p.tris.size() / 3), f);
}

fcl::Transform3d FclPose(const Pile& p, uint64_t i) {
  const Instancing* s = &p.scene.set.inst;
  Vec3 ax[3];
  Instancing_rotation_axes(VectorArray_get(&s->points.rotations, i), &ax[0], &ax[1], &ax[2]);
  fcl::Transform3d tf = fcl::Transform3d::Identity();
  tf.linear().col(0) = fcl::Vector3d(ax[0].x, ax[0].y, ax[0].z);
  tf.linear().col(1) = fcl::Vector3d(ax[1].x, ax[1].y, ax[1].z);
  tf.linear().col(2) = fcl::Vector3d(-ax[2].x, -ax[2].y, -ax[2].z);
  const Vec3 t = VectorArray_get(&s->points.positions, i);
  tf.translation() = fcl::Vector3d(t.x, t.y, t.z);
  return tf;
}

// Penetration of every enabled pair whose boxes meet, by FCL's contact
// (EPA) and, for pairs reported apart, its distance as a second opinion.
TEST(StackSolveRunPiles, NoEnabledPairOverlapsByFcl) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Pile p(seed, 6);
    ASSERT_EQ(p.run(), 1);
    std::vector<std::shared_ptr<Convex>> shapes;
    for (auto& pr : p.protos) shapes.push_back(FclShape(*pr));
    const Instancing* s = p.scene.get();
    const uint64_t n = s->points.count;
    int disabled = 0, pairs = 0;
    for (uint64_t a = 0; a < n; ++a) {
      if (!p.scene.enabled(a)) {
        ++disabled;
        continue;
      }
      const auto wa = World(p, a);
      for (uint64_t b = a + 1; b < n; ++b) {
        if (!p.scene.enabled(b)) continue;
        const auto wb = World(p, b);
        bool apart = false;
        for (int k = 0; k < 3 && !apart; ++k) {
          auto axis = [k](Vec3 v) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); };
          float alo = INFINITY, ahi = -INFINITY, blo = INFINITY, bhi = -INFINITY;
          for (Vec3 w : wa) alo = std::min(alo, axis(w)), ahi = std::max(ahi, axis(w));
          for (Vec3 w : wb) blo = std::min(blo, axis(w)), bhi = std::max(bhi, axis(w));
          apart = alo > bhi + 2e-3f || blo > ahi + 2e-3f;  // resting pairs are gap apart
        }
        if (apart) continue;
        ++pairs;
        fcl::CollisionRequestd req(1, true);
        fcl::CollisionResultd res;
        fcl::collide(shapes[s->source_index.data[a]].get(), FclPose(p, a), shapes[s->source_index.data[b]].get(),
                     FclPose(p, b), req, res);
        if (res.isCollision())
          EXPECT_LE(res.getContact(0).penetration_depth, 1e-4)
              << "seed " << seed << ": instances " << a << " and " << b << " overlap";
      }
    }
    EXPECT_GT(pairs, 20) << "the pile should have touching pairs";
    EXPECT_LT(disabled, 36) << "seed " << seed;
  }
}
#endif

// The contact oracle: the vertices of the settled body within reach of a
// standing body's hull (by that hull's face planes) and the standing
// bodies' vertices within reach of the settled hull, projected onto the
// tangent plane; their convex hull must hold the volume centroid with the
// stability margin (a little slack for the reach).
struct Plane3 {
  Vec3 n;
  float d;
};

std::vector<Plane3> Planes(const std::vector<Vec3>& w, const std::vector<uint32_t>& tris) {
  Vec3 mean{0, 0, 0};
  for (Vec3 v : w) mean = Vec3_add(mean, v);
  mean = Vec3_scale(mean, 1.0f / static_cast<float>(w.size()));
  std::vector<Plane3> out;
  for (size_t t = 0; t + 2 < tris.size(); t += 3) {
    const Vec3 a = w[tris[t]], b = w[tris[t + 1]], c = w[tris[t + 2]];
    Vec3 n = Vec3_cross(Vec3_sub(b, a), Vec3_sub(c, a));
    const float l = Vec3_length(n);
    if (l < 1e-9f) continue;
    n = Vec3_scale(n, 1.0f / l);
    if (Vec3_dot(n, Vec3_sub(a, mean)) < 0) n = Vec3_scale(n, -1.0f);
    out.push_back({n, Vec3_dot(n, a)});
  }
  return out;
}

float Outside(const std::vector<Plane3>& planes, Vec3 q) {
  float m = -INFINITY;
  for (const Plane3& pl : planes) m = std::max(m, Vec3_dot(pl.n, q) - pl.d);
  return m;
}

using P2 = std::pair<double, double>;

double Cross2(P2 o, P2 a, P2 b) {
  return (a.first - o.first) * (b.second - o.second) - (a.second - o.second) * (b.first - o.first);
}

// Counter-clockwise hull without collinear points (Andrew's chain); fewer
// than 3 distinct points come back as they are.
std::vector<P2> Hull2(std::vector<P2> pts) {
  std::sort(pts.begin(), pts.end());
  pts.erase(std::unique(pts.begin(), pts.end()), pts.end());
  if (pts.size() < 3) return pts;
  std::vector<P2> h(2 * pts.size());
  size_t k = 0;
  for (size_t a = 0; a < pts.size(); ++a) {
    while (k >= 2 && Cross2(h[k - 2], h[k - 1], pts[a]) <= 1e-12) --k;
    h[k++] = pts[a];
  }
  for (size_t a = pts.size() - 1, t = k + 1; a-- > 0;) {
    while (k >= t && Cross2(h[k - 2], h[k - 1], pts[a]) <= 1e-12) --k;
    h[k++] = pts[a];
  }
  h.resize(k - 1);
  return h;
}

bool Inside2(const std::vector<P2>& poly, P2 q, double slack) {
  for (size_t a = 0; a < poly.size(); ++a) {
    const P2 e0 = poly[a], e1 = poly[(a + 1) % poly.size()];
    const double l = std::hypot(e1.first - e0.first, e1.second - e0.second);
    if (Cross2(e0, e1, q) < -slack * l) return false;
  }
  return true;
}

// The common part of two convex sets given as hulls: Sutherland-Hodgman
// when both are polygons; otherwise the points of the thinner one inside
// the other (a segment or a point resting on a face).
std::vector<P2> Clip2(const std::vector<P2>& a, const std::vector<P2>& b) {
  if (a.size() < 3 || b.size() < 3) {
    const auto& thin = a.size() < b.size() ? a : b;
    const auto& wide = a.size() < b.size() ? b : a;
    std::vector<P2> out;
    for (const P2& q : thin)
      if (wide.size() < 3 || Inside2(wide, q, 1e-4)) out.push_back(q);
    return out;
  }
  std::vector<P2> cur = a;
  for (size_t e = 0; e < b.size() && !cur.empty(); ++e) {
    const P2 e0 = b[e], e1 = b[(e + 1) % b.size()];
    std::vector<P2> next;
    for (size_t k = 0; k < cur.size(); ++k) {
      const P2 p0 = cur[k], p1 = cur[(k + 1) % cur.size()];
      const double f0 = Cross2(e0, e1, p0), f1 = Cross2(e0, e1, p1);
      if (f0 >= 0) next.push_back(p0);
      if ((f0 < 0) != (f1 < 0)) {
        const double t = f0 / (f0 - f1);
        next.push_back({p0.first + t * (p1.first - p0.first), p0.second + t * (p1.second - p0.second)});
      }
    }
    cur = next;
  }
  return cur;
}

// For every face plane of body b that body a lies outside of (within
// reach): a's vertices within reach of the plane and b's vertices on it,
// each as a convex patch in (x, z), and their common part.
void Patches(const std::vector<Vec3>& a, const std::vector<Plane3>& b_planes, const std::vector<Vec3>& b, float reach,
             std::vector<P2>* contact) {
  for (const Plane3& pl : b_planes) {
    float low = INFINITY;
    for (Vec3 q : a) low = std::min(low, Vec3_dot(pl.n, q) - pl.d);
    if (low < -reach || low > reach) continue;
    std::vector<P2> pa, pb;
    for (Vec3 q : a)
      if (Vec3_dot(pl.n, q) - pl.d <= reach) pa.push_back({q.x, q.z});
    for (Vec3 q : b)
      if (std::fabs(Vec3_dot(pl.n, q) - pl.d) <= 1e-4f) pb.push_back({q.x, q.z});
    for (const P2& q : Clip2(Hull2(pa), Hull2(pb))) contact->push_back(q);
  }
}

TEST(StackSolveRunPiles, SettledCentroidsLieInsideTheirContact) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Pile p(seed, 6);
    ASSERT_EQ(p.run(), 1);
    const Instancing* s = p.scene.get();
    const uint64_t n = s->points.count;
    int checked = 0;
    for (uint64_t i = 0; i < n; ++i) {
      const Vec3 now = p.scene.position(i);
      if (now.x == p.start[i].x && now.y == p.start[i].y && now.z == p.start[i].z) continue;
      const Proto& pr = *p.protos[s->source_index.data[i]];
      const auto wi = World(p, i);
      const auto pi = Planes(wi, pr.tris);
      // Volume centroid and shadow area along +Y of the settled hull.
      Vec3 centroid{0, 0, 0};
      float volume = 0, shadow = 0;
      for (size_t t = 0; t + 2 < pr.tris.size(); t += 3) {
        const Vec3 a = wi[pr.tris[t]], b = wi[pr.tris[t + 1]], c = wi[pr.tris[t + 2]];
        const float v = Vec3_dot(a, Vec3_cross(b, c)) / 6.0f;
        volume += v;
        centroid = Vec3_add(centroid, Vec3_scale(Vec3_add(Vec3_add(a, b), c), v / 4.0f));
        shadow += 0.5f * std::fabs(Vec3_cross(Vec3_sub(b, a), Vec3_sub(c, a)).y);
      }
      centroid = Vec3_scale(centroid, 1.0f / volume);
      shadow *= 0.5f;
      // The placement counts support points this far below the highest one.
      const float reach = kGap + 0.002f * std::sqrt(shadow) + 2e-4f;
      std::vector<P2> contact;  // (x, z)
      for (uint64_t j = 0; j < n; ++j) {
        if (j == i || !p.scene.enabled(j)) continue;
        const auto wj = World(p, j);
        const auto pj = Planes(wj, p.protos[s->source_index.data[j]]->tris);
        Patches(wi, pj, wj, reach, &contact);
        Patches(wj, pi, wi, reach, &contact);
      }
      std::vector<P2> hull = Hull2(contact);
      ASSERT_GE(hull.size(), 3u) << "seed " << seed << " instance " << i << " rests on nothing";
      // Distance of the centroid inside every edge (the hull is
      // counter-clockwise in (x, z); inside is to the left).
      double inside = INFINITY;
      for (size_t a = 0; a < hull.size(); ++a) {
        const auto e0 = hull[a], e1 = hull[(a + 1) % hull.size()];
        const double l = std::hypot(e1.first - e0.first, e1.second - e0.second);
        inside = std::min(inside, Cross2(e0, e1, P2{centroid.x, centroid.z}) / l);
      }
      const double margin = std::sqrt(shadow) * 0.015;
      EXPECT_GE(inside, 0.9 * margin - 1e-4) << "seed " << seed << " instance " << i;
      ++checked;
    }
    EXPECT_GT(checked, 10);
  }
}

// Hundreds of bodies (several init chunks), serial and on the pool.
TEST(StackSolveRunPiles, WorkerCountGivesTheSameBits) {
  auto run = [](int serial) {
    Pile p(9, 18);
    const int32_t old = Parallel_set_serial(serial);
    EXPECT_EQ(p.run(), 1);
    Parallel_set_serial(old);
    const Instancing* s = p.scene.get();
    std::vector<float> out;
    for (const VectorArray* a : {&s->points.positions, &s->points.rotations})
      for (const FloatArray* c : {&a->x, &a->y, &a->z}) out.insert(out.end(), c->data, c->data + s->points.count);
    for (uint64_t i = 0; i < s->points.count; ++i) out.push_back(p.scene.enabled(i) ? 1.0f : 0.0f);
    return out;
  };
  const auto a = run(1), b = run(0);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace brim
