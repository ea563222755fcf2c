// The collider primitives and point queries on colliders built from closed
// meshes: samples against numpy's trilinear port (field_reference.txt, made
// by make_field_reference.py), distances and pushes against closed forms on
// boxes and spheres.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "cables/support/cable_collider_fixture.h"

namespace brim {
namespace {

using test::box_collider;
using test::box_sdf;
using test::CableColliderScene;
using test::P3;
using test::sphere_collider;
using test::sphere_sdf;

float len(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

TEST(CableColliders, AnEmptyOrMissingListAnswersAsNoCollider) {
  CableScene scene;
  CableScene_init(&scene);
  const float p[3] = {0, 0, 0}, lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1};
  for (const CableScene* s : {static_cast<const CableScene*>(&scene), static_cast<const CableScene*>(nullptr)}) {
    EXPECT_EQ(CableBuilder_scene_has_colliders(s), 0);
    EXPECT_EQ(CableBuilder_scene_has_any_collider(s), 0);
    EXPECT_EQ(CableBuilder_scene_has_magnets(s), 0);
    EXPECT_EQ(CableBuilder_segment_hits_collider(s, lo, hi, 1.0f), 0);
    EXPECT_EQ(CableBuilder_point_near_collider(s, p, 1.0f), 0);
    EXPECT_EQ(CableBuilder_collider_clearance(s, p, 1.0f), 0.0f);
    float v[3] = {9, 9, 9}, dir[3] = {9, 9, 9}, gap = 0;
    CableBuilder_magnet_pull(s, p, 1.0f, v);
    EXPECT_EQ(len(v), 0.0f);
    int32_t hints[4] = {-1, -1, -1, -1};
    CableBuilder_collider_query(s, p, 1.0f, 0.0f, dir, &gap, hints, 3.0f, nullptr, v);
    EXPECT_EQ(len(v), 0.0f);
    EXPECT_EQ(len(dir), 0.0f);
    EXPECT_EQ(gap, FLT_MAX);
    EXPECT_EQ(CableBuilder_point_in_zone(s, p, 0.0f, v), 1);
  }
}

TEST(CableColliders, QueryRadiusClampsMarginAndStrength) {
  struct Case {
    uint32_t kind;
    float margin, strength, expect;  // at x = 1
  } cases[] = {
      {kCableColliderObstacle, 0.2f, 2.0f, 1.4f},  {kCableColliderObstacle, 0.2f, 20.0f, 3.0f},
      {kCableColliderObstacle, NAN, 2.0f, 1.0f},   {kCableColliderObstacle, 0.5f, NAN, 1.5f},
      {kCableColliderObstacle, -3.0f, 2.0f, 1.0f}, {kCableColliderObstacle, 1e9f, 1.0f, 1e6f + 1.0f},
      {kCableColliderMagnet, 0.2f, 2.0f, 1.02f},   {kCableColliderZone, 5.0f, 5.0f, 1.02f},
  };
  for (const Case& k : cases) {
    CableCollider c{};
    c.kind = k.kind, c.margin = k.margin, c.strength = k.strength;
    EXPECT_FLOAT_EQ(CableCollider_query_radius(&c, 1.0f), k.expect) << k.kind << " " << k.margin;
  }
}

TEST(CableColliders, FieldSamplesEqualNumpysTrilinearPort) {
  std::ifstream in(std::string(BRIM_CABLES_TEST_DIR) + "/colliders/field_reference.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  std::vector<float> grid;
  CableCollider c{};
  int points = 0, inside = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "grid") {
      s >> c.grid_size[0] >> c.grid_size[1] >> c.grid_size[2] >> c.grid_origin[0] >> c.grid_origin[1] >>
          c.grid_origin[2] >> c.cell_size;
      grid.assign(size_t(c.grid_size[0]) * c.grid_size[1] * c.grid_size[2], 0.0f);
      for (float& v : grid) s >> v;
      c.grid = grid.data();
      continue;
    }
    float p[3], d, g[3];
    int want;
    s >> p[0] >> p[1] >> p[2] >> want >> d >> g[0] >> g[1] >> g[2];
    float got_d = 0, got_g[3] = {0, 0, 0};
    const int32_t ok = CableCollider_sample_field(&c, p, &got_d, got_g);
    ++points;
    ASSERT_EQ(ok, want) << line;
    if (!ok) continue;
    ++inside;
    EXPECT_NEAR(got_d, d, 2e-5 * (1 + std::fabs(d))) << line;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got_g[k], g[k], 2e-4 * (1 + std::fabs(g[k]))) << line;
    float only_d = 0;
    EXPECT_EQ(CableCollider_sample_field(&c, p, &only_d, nullptr), 1);
    EXPECT_EQ(only_d, got_d);
  }
  EXPECT_GT(inside, 300);
  EXPECT_GT(points - inside, 60);
}

TEST(CableColliders, FieldSampleOnTheLastSampleOrWithoutGridFails) {
  auto box = box_collider(kCableColliderObstacle, {0, 0, 0}, {1, 1, 1});
  box->add_grid(box_sdf({0, 0, 0}, {1, 1, 1}), 0.25f, 0.5f);
  const CableCollider& c = box->c;
  float d, g[3];
  // The last sample on x: u = size - 1 is outside; just below it is inside.
  const float at_last = c.grid_origin[0] + float(c.grid_size[0] - 1) * c.cell_size;
  const float p[3] = {at_last, 0.5f, 0.5f}, q[3] = {std::nextafter(at_last, 0.0f), 0.5f, 0.5f};
  EXPECT_EQ(CableCollider_sample_field(&c, p, &d, g), 0);
  EXPECT_EQ(CableCollider_sample_field(&c, q, &d, g), 1);
  EXPECT_NEAR(d, 0.5f, 1e-5);  // half a unit past the x = 1 face
  const float nan[3] = {NAN, 0.5f, 0.5f};
  EXPECT_EQ(CableCollider_sample_field(&c, nan, &d, g), 0);
  CableCollider none = c;
  none.grid = nullptr;
  const float mid[3] = {0.5f, 0.5f, 0.5f};
  EXPECT_EQ(CableCollider_sample_field(&none, mid, &d, g), 0);
  none = c;
  none.cell_size = 0.0f;
  EXPECT_EQ(CableCollider_sample_field(&none, mid, &d, g), 0);
}

TEST(CableColliders, ClosestPointGivesTheFaceDistanceAndNormal) {
  auto box = box_collider(kCableColliderObstacle, {0, 0, 0}, {2, 1, 1});
  const float p[3] = {1.0f, 1.75f, 0.5f};
  float cp[3], n[3], D;
  ASSERT_EQ(CableCollider_closest_point(&box->c, p, -1.0f, cp, n, &D), 1);
  EXPECT_NEAR(D, 0.75f, 1e-6);
  EXPECT_NEAR(cp[1], 1.0f, 1e-6);
  EXPECT_NEAR(n[1], 1.0f, 1e-6);
  EXPECT_EQ(CableCollider_closest_point(&box->c, p, 0.5f, cp, n, &D), 0);
  CableCollider none = box->c;
  none.bvh = nullptr;
  EXPECT_EQ(CableCollider_closest_point(&none, p, -1.0f, cp, n, &D), 0);
}

TEST(CableColliders, ScenePredicatesReadKindMeshAndStrength) {
  struct Case {
    uint32_t kind;
    bool mesh;
    float strength;
    int any, with_mesh, magnets;
  } cases[] = {
      {kCableColliderZone, true, 1, 1, 1, 0},     {kCableColliderObstacle, true, 1, 1, 1, 0},
      {kCableColliderMagnet, true, 1, 1, 1, 1},   {kCableColliderMagnet, true, 0, 1, 1, 0},
      {kCableColliderMagnet, true, NAN, 1, 1, 1}, {kCableColliderMagnet, false, 1, 1, 0, 0},
      {kCableColliderObstacle, false, 1, 1, 0, 0}, {kCableColliderCutter, true, 1, 0, 0, 0},
      {7, true, 1, 0, 0, 0},
  };
  auto box = box_collider(kCableColliderZone, {0, 0, 0}, {1, 1, 1});
  for (const Case& k : cases) {
    CableCollider c = box->c;
    c.kind = k.kind, c.strength = k.strength;
    if (!k.mesh) c.bvh = nullptr;
    CableScene scene;
    CableScene_init(&scene);
    scene.colliders = &c;
    scene.collider_count = 1;
    EXPECT_EQ(CableBuilder_scene_has_any_collider(&scene), k.any) << k.kind;
    EXPECT_EQ(CableBuilder_scene_has_colliders(&scene), k.with_mesh) << k.kind;
    EXPECT_EQ(CableBuilder_scene_has_magnets(&scene), k.magnets) << k.kind << " " << k.strength;
  }
}

TEST(CableColliders, ClearanceOutsideInsideAndFar) {
  // Obstacle box [0,1]^3, margin 0.2 x strength 1, radius 0.1: R = 0.3.
  auto solid = box_collider(kCableColliderObstacle, {0, 0, 0}, {1, 1, 1}, true, 0.2f, 1.0f);
  auto open = box_collider(kCableColliderObstacle, {0, 0, 0}, {1, 1, 1}, false, 0.2f, 1.0f);
  CableColliderScene s({solid.get()}), o({open.get()});
  const float above[3] = {0.5f, 1.125f, 0.5f}, deep[3] = {0.5f, 0.75f, 0.5f}, far[3] = {0.5f, 1.5f, 0.5f};
  EXPECT_NEAR(CableBuilder_collider_clearance(&s.scene, above, 0.1f), 0.3f - 0.125f, 1e-6);
  EXPECT_NEAR(CableBuilder_collider_clearance(&s.scene, deep, 0.1f), 0.3f + 0.25f, 1e-6);
  EXPECT_EQ(CableBuilder_collider_clearance(&s.scene, far, 0.1f), 0.0f);
  // Open: no inside, and the search stops at R.
  EXPECT_NEAR(CableBuilder_collider_clearance(&o.scene, above, 0.1f), 0.3f - 0.125f, 1e-6);
  EXPECT_NEAR(CableBuilder_collider_clearance(&o.scene, deep, 0.1f), 0.05f, 1e-6);
  // Magnets and zones add nothing.
  auto magnet = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1});
  CableColliderScene m({magnet.get()});
  EXPECT_EQ(CableBuilder_collider_clearance(&m.scene, deep, 0.1f), 0.0f);
}

TEST(CableColliders, PointNearWithinNineTenthsOrInside) {
  auto solid = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1}, true);
  auto open = box_collider(kCableColliderObstacle, {0, 0, 0}, {1, 1, 1}, false);
  CableColliderScene s({solid.get()}), o({open.get()});
  struct Case {
    float y;
    int solid, open;
  } cases[] = {{1.08f, 1, 1}, {1.095f, 0, 0}, {0.5f, 1, 0}, {0.95f, 1, 1}, {3.0f, 0, 0}};
  for (const Case& k : cases) {
    const float p[3] = {0.5f, k.y, 0.5f};
    EXPECT_EQ(CableBuilder_point_near_collider(&s.scene, p, 0.1f), k.solid) << k.y;
    EXPECT_EQ(CableBuilder_point_near_collider(&o.scene, p, 0.1f), k.open) << k.y;
  }
}

TEST(CableColliders, SegmentBoxTestGrowsByReach) {
  auto obstacle = box_collider(kCableColliderObstacle, {0, 0, 0}, {1, 1, 1}, true, 0.2f, 2.0f);
  auto magnet = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1}, true, 0.5f, 1.0f);
  auto weak = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1}, true, 0.0f, 0.0f);
  auto unbounded = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1}, true, 0.0f, 1.0f);
  CableColliderScene o({obstacle.get()}), m({magnet.get()}), w({weak.get()}), u({unbounded.get()});
  auto hits = [](const CableColliderScene& s, float gap) {
    const float lo[3] = {1.0f + gap, 0, 0}, hi[3] = {2.0f + gap, 1, 1};
    return CableBuilder_segment_hits_collider(&s.scene, lo, hi, 0.1f);
  };
  EXPECT_EQ(hits(o, 0.49f), 1);  // R = 0.1 + 0.4
  EXPECT_EQ(hits(o, 0.51f), 0);
  EXPECT_EQ(hits(m, 0.59f), 1);  // margin + x
  EXPECT_EQ(hits(m, 0.61f), 0);
  EXPECT_EQ(hits(w, 0.0f), 0);  // strength 0 is skipped
  EXPECT_EQ(hits(u, 1e6f), 1);  // margin 0: everywhere
}

TEST(CableColliders, MagnetPullByMeshAndByGrid) {
  // Face y = 1 of a unit box; x = 0.5, so 1.5 x = 0.75.
  auto mesh = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1}, true, 0.0f, 1.0f);
  CableColliderScene s({mesh.get()});
  float v[3];
  const float at[3] = {0.5f, 1.75f, 0.5f}, beyond[3] = {0.5f, 3.0f, 0.5f};
  CableBuilder_magnet_pull(&s.scene, at, 0.5f, v);
  EXPECT_EQ(len(v), 0.0f);
  CableBuilder_magnet_pull(&s.scene, beyond, 0.5f, v);
  EXPECT_NEAR(v[1], -1.0f, 1e-6);  // unit length times strength 1
  EXPECT_NEAR(v[0], 0.0f, 1e-6);
  const float distant[3] = {0.5f, 1000.0f, 0.5f};  // margin 0 reaches any distance
  CableBuilder_magnet_pull(&s.scene, distant, 0.5f, v);
  EXPECT_NEAR(v[1], -1.0f, 1e-6);
  // Strength 3 clamps nothing; strength 0 pulls nothing.
  auto strong = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1}, true, 0.0f, 3.0f);
  auto none = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1}, true, 0.0f, 0.0f);
  CableColliderScene st({strong.get()}), no({none.get()});
  CableBuilder_magnet_pull(&st.scene, beyond, 0.5f, v);
  EXPECT_NEAR(v[1], -3.0f, 1e-5);
  CableBuilder_magnet_pull(&no.scene, beyond, 0.5f, v);
  EXPECT_EQ(len(v), 0.0f);
  // Margin 2: the weight is smoothstep(1 - (g - x) / c) inside the reach.
  auto reach = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1}, true, 2.0f, 1.0f);
  CableColliderScene r({reach.get()});
  const float mid[3] = {0.5f, 2.0f, 0.5f}, out[3] = {0.5f, 3.6f, 0.5f};
  CableBuilder_magnet_pull(&r.scene, mid, 0.5f, v);
  const double t = 1.0 - (1.0 - 0.5) / 2.0;
  EXPECT_NEAR(v[1], -(t * t * (3 - 2 * t)), 1e-5);
  CableBuilder_magnet_pull(&r.scene, out, 0.5f, v);
  EXPECT_EQ(len(v), 0.0f);  // past margin + x
  // A sphere's distance grid pulls along the gradient, toward the centre.
  auto ball = sphere_collider(kCableColliderMagnet, {0, 0, 0}, 1.0f, true, 0.0f, 2.0f);
  ball->add_grid(sphere_sdf({0, 0, 0}, 1.0), 0.02f, 0.5f);
  CableColliderScene b({ball.get()});
  const float p[3] = {0.9f, 0.8f, -0.5f};
  CableBuilder_magnet_pull(&b.scene, p, 0.1f, v);
  const float pl = len(p);
  EXPECT_NEAR(len(v), 2.0f, 1e-4);
  // The grid's gradient is the exact one to about a cell over the distance.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], -2.0f * p[k] / pl, 0.02);
}

TEST(CableColliders, SideDirectionFromOffsetsOrTheEndHash) {
  auto box = box_collider(kCableColliderObstacle, {-1, 0, -1}, {1, 1, 1});
  CableColliderScene s({box.get()});
  float v[3];
  // An open line along x passing the box on its +z side: side = up x x = -z,
  // and the offsets point +z, so the result is +z... by the sign of H.
  const float x[3] = {-3, 0, 3}, y[3] = {0.5f, 0.5f, 0.5f}, z[3] = {0.8f, 0.8f, 0.8f};
  CableBuilder_collider_side(&s.scene, x, y, z, 3, 0, 0.5f, v);
  EXPECT_NEAR(v[2], 1.0f, 1e-6);
  EXPECT_NEAR(len(v), 1.0f, 1e-6);
  const float zn[3] = {-0.8f, -0.8f, -0.8f};
  CableBuilder_collider_side(&s.scene, x, y, zn, 3, 0, 0.5f, v);
  EXPECT_NEAR(v[2], -1.0f, 1e-6);
  // Closed: the normalised sum of the horizontal offsets.
  const float cx[3] = {0.6f, 0.6f, 0.6f}, cz[3] = {0.8f, 0.8f, 0.8f};
  CableBuilder_collider_side(&s.scene, cx, y, cz, 3, 1, 0.5f, v);
  EXPECT_NEAR(v[0], 0.6f, 1e-6);
  EXPECT_NEAR(v[2], 0.8f, 1e-6);
  EXPECT_NEAR(v[1], 0.0f, 1e-6);
  // Far from every box: zero.
  const float fz[3] = {9, 9, 9};
  CableBuilder_collider_side(&s.scene, x, y, fz, 3, 0, 0.5f, v);
  EXPECT_EQ(len(v), 0.0f);
}

// The end hash in 64-bit arithmetic reduced mod 2^32, from the floors
// clamped to the int32 range.
int32_t end_hash_sign(float last_x, float first_z, float first_x) {
  auto fl = [](float v) {
    const double f = std::floor(double(v));
    return int64_t(f < -2147483648.0 ? -2147483648.0 : (f > 2147483520.0 ? 2147483520.0 : f));
  };
  const uint64_t a = uint64_t(fl(last_x * 83.0f) * -73), b = uint64_t(fl(first_z * 89.0f) * -97),
                 c = uint64_t(fl(first_x * 97.0f) * 93);
  const uint32_t v = uint32_t((a ^ b ^ c) & 0xFFFFFFFFu);
  return int8_t(v & 0xFF) < 0 ? 1 : -1;
}

TEST(CableColliders, SideTieTakesTheEndHashAlsoForFarEnds) {
  // Interior points on the box's centre line give H = 0: the sign comes
  // from the end coordinates, defined for ends far past the int32 range.
  auto box = box_collider(kCableColliderObstacle, {-1, 0, -1}, {1, 1, 1});
  CableColliderScene s({box.get()});
  struct Case {
    float first_x, last_x, first_z;
  } cases[] = {{-3e9f, 1e12f, 0.0f}, {-2.0f, 2.0f, 0.0f}, {-1.37f, 2.9f, 0.0f}, {1e12f, -3e9f, 0.0f},
               {-0.61f, 3.3f, 0.0f}};
  for (const Case& k : cases) {
    const float x[3] = {k.first_x, 0.0f, k.last_x}, y[3] = {0.5f, 0.5f, 0.5f}, z[3] = {k.first_z, 0.0f, 0.0f};
    float v[3];
    CableBuilder_collider_side(&s.scene, x, y, z, 3, 0, 0.5f, v);
    // side = normalise(up x chord direction): -z for +x chords, +z for -x.
    const float side_z = k.last_x > k.first_x ? -1.0f : 1.0f;
    const int sign = end_hash_sign(k.last_x, k.first_z, k.first_x);
    EXPECT_NEAR(v[2], sign * side_z, 1e-6) << k.first_x << " " << k.last_x;
  }
}

TEST(CableColliders, AvoidVectorPushesPullsAndSteersToZones) {
  // Obstacle margin 1, strength 1: at distance 0.5 from the face the push
  // is (1 - 0.5) x 2 along the outward normal.
  auto obstacle = box_collider(kCableColliderObstacle, {0, 0, 0}, {1, 1, 1}, true, 1.0f, 1.0f);
  CableColliderScene o({obstacle.get()});
  const float a[3] = {0.5f, 1.5f, 0.5f};
  float v[3];
  CableBuilder_collider_avoid_vector(&o.scene, a, a, 0.1f, v);
  EXPECT_NEAR(v[1], 1.0f, 1e-6);
  // Magnet margin 0: beyond 4x a pull of strength toward the surface.
  auto magnet = box_collider(kCableColliderMagnet, {0, 0, 0}, {1, 1, 1}, true, 0.0f, 2.0f);
  CableColliderScene m({magnet.get()});
  CableBuilder_collider_avoid_vector(&m.scene, a, a, 0.1f, v);
  EXPECT_NEAR(v[1], -2.0f, 1e-6);
  CableBuilder_collider_avoid_vector(&m.scene, a, a, 0.2f, v);  // 0.5 is not beyond 4 x 0.2
  EXPECT_EQ(len(v), 0.0f);
  // A zone: b outside it steers 3 toward its closest point.
  auto zone = box_collider(kCableColliderZone, {0, 0, 0}, {1, 1, 1});
  CableColliderScene z({zone.get()});
  const float b[3] = {3.0f, 0.5f, 0.5f}, inside[3] = {0.5f, 0.5f, 0.5f};
  CableBuilder_collider_avoid_vector(&z.scene, a, b, 0.1f, v);
  EXPECT_NEAR(v[0], -3.0f, 1e-6);
  CableBuilder_collider_avoid_vector(&z.scene, a, inside, 0.1f, v);
  EXPECT_EQ(len(v), 0.0f);
}

struct Query {
  float disp[3], dir[3], gap;
  float moved[3];
};

Query query(const CableScene* s, P3 p, float x, float ground, float slack, const float* side = nullptr) {
  Query q;
  int32_t hints[4] = {-1, -1, -1, -1};
  CableBuilder_collider_query(s, p.data(), x, ground, q.dir, &q.gap, hints, slack, side, q.disp);
  for (int k = 0; k < 3; ++k) q.moved[k] = p[k] + q.disp[k];
  return q;
}

TEST(CableColliders, QueryPushesOutOfTheClearanceByMeshAndByGrid) {
  // Obstacle margin 0.3 x strength 1 at x = 0.1: R' = 0.3 off the surface.
  for (int grid = 0; grid < 2; ++grid) {
    auto box = box_collider(kCableColliderObstacle, {0, 0, 0}, {1, 1, 1}, true, 0.3f, 1.0f);
    if (grid) box->add_grid(box_sdf({0, 0, 0}, {1, 1, 1}), 0.05f, 1.0f);
    CableColliderScene s({box.get()});
    // Above the top face within R': pushed up to 0.3 off it.
    Query q = query(&s.scene, {0.5f, 1.1f, 0.5f}, 0.1f, -INFINITY, 0.2f);
    EXPECT_NEAR(q.moved[1], 1.3f, 2e-5) << grid;
    EXPECT_NEAR(q.dir[1], 1.0f, 1e-4) << grid;
    EXPECT_EQ(q.gap, 0.0f);
    // Clear of it: no move, the gap is the distance left.
    q = query(&s.scene, {0.5f, 1.45f, 0.5f}, 0.1f, -INFINITY, 0.2f);
    EXPECT_EQ(len(q.disp), 0.0f);
    EXPECT_EQ(len(q.dir), 0.0f);
    EXPECT_NEAR(q.gap, 0.15f, 2e-5) << grid;
    // Far outside the box grown by R' + slack: the gap is the slack.
    q = query(&s.scene, {0.5f, 3.0f, 0.5f}, 0.1f, -INFINITY, 0.2f);
    EXPECT_EQ(q.gap, 0.2f);
    // Beside the +x face: pushed along +x.
    q = query(&s.scene, {1.1f, 0.5f, 0.5f}, 0.1f, -INFINITY, 0.2f);
    EXPECT_NEAR(q.moved[0], 1.3f, 2e-5) << grid;
    EXPECT_NEAR(q.moved[1], 0.5f, 1e-6);
  }
}

TEST(CableColliders, QueryNeverPushesDownward) {
  // Under the bottom face the push would point down (n . up = -1): the
  // point moves sideways, away from the box centre, until it is clear.
  for (int grid = 0; grid < 2; ++grid) {
    auto box = box_collider(kCableColliderObstacle, {0, 1, 0}, {2, 2, 2}, true, 0.2f, 1.0f);
    if (grid) box->add_grid(box_sdf({0, 1, 0}, {2, 2, 2}), 0.05f, 1.0f);
    CableColliderScene s({box.get()});
    Query q = query(&s.scene, {1.6f, 0.9f, 1.0f}, 0.1f, -INFINITY, 0.2f);
    EXPECT_NEAR(q.moved[1], 0.9f, 1e-6) << grid;  // no vertical move
    EXPECT_GT(q.moved[0], 1.6f) << grid;
    EXPECT_NEAR(q.dir[0], 1.0f, 1e-6);
    if (!grid) {
      // The mesh path steps R' - D past the surface distance: 0.1 along +x.
      EXPECT_NEAR(q.moved[0], 1.7f, 1e-5);
    } else {
      // The march ends where the field reaches R'.
      float d;
      EXPECT_EQ(CableCollider_sample_field(&s.list[0], q.moved, &d, nullptr), 1);
      EXPECT_GE(d, 0.2f - 1e-5f);
    }
    // The preferred side replaces the direction from the box centre.
    const float side[3] = {0, 0, -1};
    q = query(&s.scene, {1.6f, 0.9f, 1.0f}, 0.1f, -INFINITY, 0.2f, side);
    EXPECT_LT(q.moved[2], 1.0f) << grid;
    EXPECT_NEAR(q.moved[0], 1.6f, 1e-6);
  }
}

TEST(CableColliders, QueryKeepsTheGroundLimit) {
  // Above a low box's top the push is up; with the limit above where the
  // push lands, the point goes sideways from the box centre instead.
  auto box = box_collider(kCableColliderObstacle, {0, 0, 0}, {2, 1, 2}, true, 0.2f, 1.0f);
  CableColliderScene s({box.get()});
  Query q = query(&s.scene, {1.5f, 1.1f, 1.0f}, 0.1f, 5.0f, 0.2f);
  EXPECT_NEAR(q.moved[1], 1.1f, 1e-6);
  EXPECT_GT(q.moved[0], 1.5f);
  EXPECT_NEAR(q.dir[0], 1.0f, 1e-6);
  q = query(&s.scene, {1.5f, 1.1f, 1.0f}, 0.1f, 0.0f, 0.2f);
  EXPECT_NEAR(q.moved[1], 1.2f, 1e-5);
}

TEST(CableColliders, QueryKeepsMagnetsAtTwoPercentPastTheRadius) {
  auto magnet = sphere_collider(kCableColliderMagnet, {0, 0, 0}, 1.0f, true, 0.0f, 1.0f);
  CableColliderScene s({magnet.get()});
  // Just outside the surface along +y (a vertex of the sphere's mesh).
  Query q = query(&s.scene, {0.0f, 1.05f, 0.0f}, 0.1f, -INFINITY, 0.1f);
  EXPECT_NEAR(q.moved[1], 1.0f + 0.102f, 1e-5);
  // Inside: out along the face normal, 1.02 r past the surface.
  q = query(&s.scene, {0.0f, 0.9f, 0.0f}, 0.1f, -INFINITY, 0.1f);
  float cp[3], n[3], D;
  ASSERT_EQ(CableCollider_closest_point(&s.list[0], q.moved, -1.0f, cp, n, &D), 1);
  EXPECT_NEAR(D, 0.102f, 2e-3);
  EXPECT_GT(n[0] * (q.moved[0] - cp[0]) + n[1] * (q.moved[1] - cp[1]) + n[2] * (q.moved[2] - cp[2]), 0.0f);
}

}  // namespace
}  // namespace brim
