// The terrain deposit: drops onto a brute-force ray hit, slides on slopes
// within the travel budget and never uphill, contacts reused from the
// surface scatter's tags without rays, selections, and equal results on
// one worker and many.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/record/geometry.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/scatter_oracles.h"
#include "instancing/terrain_deposit/terrain_deposit.h"
#include "instancing/uniform_scatter/uniform_scatter.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim {
namespace {

using test::Mesh;
using test::TestSet;

// A triangle grid of n x n cells of size `cell` on the plane z = height.
void Plane(Geometry* g, uint32_t n, double cell, double height, double tilt = 0.0) {
  test::GridFrame f;
  // The grid starts at the origin and spans n * cell along x and y, so 8 cells of 0.5 cover 0 to
  // 4. The tilt is in radians and leans the plane so that z rises with y.
  f.size_x = f.size_y = n * cell;
  f.tilt = tilt;
  f.origin[2] = height;
  test::Mesh_set(g, test::TriMesh_grid(n, n, f));
}

// First hit of the ray o + t d (t > 0) on the mesh's triangles, by
// Moller-Trumbore over every triangle in double.
bool BruteHit(const Geometry* g, Vec3 o, Vec3 d, double out[3]) {
  // Infinity doubles as the "no hit yet" mark: the first accepted t is below it, and it is still
  // there at the end when no triangle was hit.
  double best = INFINITY;
  // The offsets hold one entry more than there are faces. Writing f + 1 < count instead of f <
  // count - 1 also keeps an empty array from wrapping the unsigned count.
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    double u, v, t;
    if (!test::Fixture_ray_face(g, f, o, d, &u, &v, &t)) continue;
    // The 1e-9 slack on u and v keeps a ray that runs through an edge shared by two triangles from
    // slipping between them. Hits at or behind the origin are dropped, and t >= best keeps the
    // nearest one.
    if (u < -1e-9 || v < -1e-9 || u + v > 1 + 1e-9 || t <= 0 || t >= best) continue;
    best = t;
  }
  if (!std::isfinite(best)) return false;
  out[0] = o.x + best * d.x, out[1] = o.y + best * d.y, out[2] = o.z + best * d.z;
  return true;
}

TerrainDepositOptions ZUp() {
  TerrainDepositOptions o;
  // The defaults come first and only the up axis is replaced, so a test that needs another setting
  // changes it on the returned copy.
  TerrainDepositOptions_init(&o);
  o.up[0] = 0, o.up[1] = 0, o.up[2] = 1;
  return o;
}

// n instances spread over [lo, hi]^2 at height z.
void Spread(Instancing* inst, uint64_t n, float lo, float hi, float z, uint64_t seed) {
  Instancing_resize(inst, n);
  // The points depend on the seed alone and are drawn in index order. Two sets with the same seed
  // and range therefore start alike, and a shorter set equals the beginning of a longer one.
  test::Rng rng(seed);
  for (uint64_t i = 0; i < n; ++i)
    VectorArray_set(&inst->points.positions, i, Vec3{rng.uniform(lo, hi), rng.uniform(lo, hi), z});
}

TEST(TerrainDeposit, FlatPlaneLandsOnTheRayHitLiftedByOffset) {
  Mesh m;
  Plane(m.get(), 8, 0.5, 0.3);
  TestSet set;
  Spread(set.get(), 40, 0.1f, 3.9f, 2.0f, 5);
  // The deposit overwrites the positions in place, so the starts are copied first; the brute-force
  // rays below need them.
  std::vector<Vec3> start;
  for (uint64_t i = 0; i < 40; ++i) start.push_back(VectorArray_get(&set->points.positions, i));
  TerrainDepositOptions o = ZUp();
  o.offset = 0.25f;
  TerrainDepositStats stats{};
  ASSERT_EQ(Instancing_terrain_deposit(set.get(), m.get(), &o, nullptr, &stats), 1);
  EXPECT_EQ(stats.rays, 40u);
  for (uint64_t i = 0; i < 40; ++i) {
    double hit[3];
    ASSERT_TRUE(BruteHit(m.get(), start[i], Vec3{0, 0, -1}, hit));
    const Vec3 p = VectorArray_get(&set->points.positions, i);
    EXPECT_NEAR(p.x, hit[0], 1e-5);
    EXPECT_NEAR(p.y, hit[1], 1e-5);
    // The plane lies at 0.3 and the offset is 0.25, so z ends at 0.55. On flat ground the normal
    // and the up axis coincide, so this doesn't tell along which of the two the lift is applied.
    EXPECT_NEAR(p.z, hit[2] + 0.25, 1e-5);
    EXPECT_NEAR(VectorArray_get(&set->points.normals, i).z, 1.0f, 1e-6);
  }
}

TEST(TerrainDeposit, ZeroTravelOnlyDrops) {
  Mesh m;
  Plane(m.get(), 8, 0.5, 0.0, 0.6);  // a steep slope
  TestSet set;
  Spread(set.get(), 20, 0.5f, 3.0f, 5.0f, 7);
  std::vector<Vec3> start;
  for (uint64_t i = 0; i < 20; ++i) start.push_back(VectorArray_get(&set->points.positions, i));
  TerrainDepositOptions o = ZUp();
  // The slope of 0.6 radians is about 34 degrees. With no travel allowed, an instance has to stay
  // where its vertical drop ended.
  o.max_travel = 0.0f;
  ASSERT_EQ(Instancing_terrain_deposit(set.get(), m.get(), &o, nullptr), 1);
  for (uint64_t i = 0; i < 20; ++i) {
    double hit[3];
    // A start whose vertical ray misses the mesh has no reference hit to compare with, so it is
    // passed over.
    if (!BruteHit(m.get(), start[i], Vec3{0, 0, -1}, hit)) continue;
    const Vec3 p = VectorArray_get(&set->points.positions, i);
    EXPECT_NEAR(p.y, hit[1], 1e-4);
    EXPECT_NEAR(p.z, hit[2], 1e-4);
  }
}

TEST(TerrainDeposit, BelowTheTerrainTakesTheClosestPointFacingUp) {
  Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}, {{0, 2, 1}});  // wound clockwise from above
  TestSet set(1);
  // The point is under the triangle, so a ray cast down from it meets nothing. (1, 1) lies inside
  // the triangle since 1 + 1 < 4, which makes (1, 1, 0) the closest point. The winding gives a
  // face normal along -z, yet the stored normal must point up.
  VectorArray_set(&set->points.positions, 0, Vec3{1, 1, -2});
  TerrainDepositOptions o = ZUp();
  ASSERT_EQ(Instancing_terrain_deposit(set.get(), m.get(), &o, nullptr), 1);
  const Vec3 p = VectorArray_get(&set->points.positions, 0);
  EXPECT_NEAR(p.x, 1.0f, 1e-6);
  EXPECT_NEAR(p.y, 1.0f, 1e-6);
  EXPECT_NEAR(p.z, 0.0f, 1e-6);
  EXPECT_NEAR(VectorArray_get(&set->points.normals, 0).z, 1.0f, 1e-6);
}

TEST(TerrainDeposit, SlopesSlideDownhillWithinTheTravelBudget) {
  Mesh m;
  const double tilt = 0.5;  // about 29 degrees, far above the rest angle
  Plane(m.get(), 20, 0.5, 0.0, tilt);
  TestSet set;
  Spread(set.get(), 30, 3.0f, 7.0f, 20.0f, 11);
  std::vector<Vec3> start;
  for (uint64_t i = 0; i < 30; ++i) start.push_back(VectorArray_get(&set->points.positions, i));
  TerrainDepositOptions o = ZUp();
  o.max_travel = 1.5f;
  ASSERT_EQ(Instancing_terrain_deposit(set.get(), m.get(), &o, nullptr), 1);
  for (uint64_t i = 0; i < 30; ++i) {
    double hit[3];
    ASSERT_TRUE(BruteHit(m.get(), start[i], Vec3{0, 0, -1}, hit));
    const Vec3 p = VectorArray_get(&set->points.positions, i);
    const double moved = std::sqrt((p.x - hit[0]) * (p.x - hit[0]) + (p.y - hit[1]) * (p.y - hit[1]) +
                                   (p.z - hit[2]) * (p.z - hit[2]));
    // The full budget of 1.5 along a 0.5 radian slope lowers an instance by 1.5 * sin(0.5), about
    // 0.72, so a drop of 0.1 is a loose lower bound.
    EXPECT_LT(p.z, hit[2] - 0.1) << i;       // went down
    EXPECT_LE(moved, 1.5 * 1.00001 + 1e-4);  // within the budget
    EXPECT_NEAR(p.x, hit[0], 1e-3);          // straight down the fall line
  }
  // Flat enough ground holds: rest angle above the slope keeps them put.
  TestSet held;
  // Seed 11 and the same range repeat the first five starts of the larger set, so start[i] still
  // matches held instance i.
  Spread(held.get(), 5, 3.0f, 7.0f, 20.0f, 11);
  o.rest_angle = 40.0f;
  ASSERT_EQ(Instancing_terrain_deposit(held.get(), m.get(), &o, nullptr), 1);
  for (uint64_t i = 0; i < 5; ++i) {
    double hit[3];
    ASSERT_TRUE(BruteHit(m.get(), start[i], Vec3{0, 0, -1}, hit));
    EXPECT_NEAR(VectorArray_get(&held->points.positions, i).z, hit[2], 1e-4);
  }
}

TEST(TerrainDeposit, ScatteredInstancesReuseTheirContactUntilTheTerrainChanges) {
  Mesh m;
  Plane(m.get(), 10, 1.0, 0.0);
  ScatterOptions so;
  ScatterOptions_init(&so);
  so.density = 0.1f;
  TestSet set;
  ASSERT_EQ(Instancing_uniform_scatter(m.get(), nullptr, 0, &so, set.get()), 1);
  // An empty scatter would meet the reuse counts below with zeros and prove nothing.
  ASSERT_GT(set->points.count, 0u);
  TerrainDepositOptions o = ZUp();
  TerrainDepositStats stats{};
  ASSERT_EQ(Instancing_terrain_deposit(set.get(), m.get(), &o, nullptr, &stats), 1);
  EXPECT_EQ(stats.rays, 0u);
  EXPECT_EQ(stats.reused, set->points.count);
  // Lift the whole terrain: the signature differs and no contact lies
  // within the reuse tolerance, so every instance is cast again.
  for (uint64_t p = 0; p < Geometry_point_count(m.get()); ++p) m->positions.z.data[p] += 0.5f;
  // The loop above writes the coordinates directly, so the mesh has to be told that they changed
  // before its signature is compared again.
  Geometry_invalidate(m.get());
  ASSERT_EQ(Instancing_terrain_deposit(set.get(), m.get(), &o, nullptr, &stats), 1);
  EXPECT_EQ(stats.rays, set->points.count);
}

TEST(TerrainDeposit, SelectionIndexAtTheCountFailsUnchanged) {
  Mesh m;
  Plane(m.get(), 4, 1.0, 0.0);
  TestSet set(3);
  const std::vector<float> z = std::vector<float>(set->points.positions.z.data, set->points.positions.z.data + 3);
  IntArray sel;
  PodArray_init(AsPod(&sel));
  ASSERT_TRUE(IntArray_push(&sel, 0));
  // Index 3 is the first one out of range for three instances. It follows a valid 0, so the
  // unchanged heights show that the list is checked before instance 0 is moved.
  ASSERT_TRUE(IntArray_push(&sel, 3));
  EXPECT_EQ(Instancing_terrain_deposit(set.get(), m.get(), nullptr, &sel), 0);
  EXPECT_EQ(std::vector<float>(set->points.positions.z.data, set->points.positions.z.data + 3), z);
  PodArray_free(AsPod(&sel));
}

TEST(TerrainDeposit, RepeatedIndexSettlesOnce) {
  Mesh m;
  Plane(m.get(), 4, 1.0, 0.0);
  TestSet set(3);
  for (uint64_t i = 0; i < 3; ++i) VectorArray_set(&set->points.positions, i, Vec3{1.5f, 1.5f, 3.0f});
  IntArray sel;
  PodArray_init(AsPod(&sel));
  for (int32_t i : {1, 1, 1}) ASSERT_TRUE(IntArray_push(&sel, i));
  TerrainDepositOptions o = ZUp();
  o.offset = 1.0f;
  TerrainDepositStats stats{};
  ASSERT_EQ(Instancing_terrain_deposit(set.get(), m.get(), &o, &sel, &stats), 1);
  // The list 1, 1, 1 names one instance three times and must count as one item. Its height is the
  // plane's 0 plus the offset 1.
  EXPECT_EQ(stats.items, 1u);
  EXPECT_NEAR(VectorArray_get(&set->points.positions, 1).z, 1.0f, 1e-6);
  EXPECT_EQ(VectorArray_get(&set->points.positions, 0).z, 3.0f);  // not selected
  PodArray_free(AsPod(&sel));
}

TEST(TerrainDeposit, OrientModesStandOnTheGround) {
  Mesh m;
  Plane(m.get(), 20, 0.5, 0.0, 0.5);
  TestSet set;
  Spread(set.get(), 10, 3.0f, 7.0f, 20.0f, 3);
  TerrainDepositOptions o = ZUp();
  o.orient_mode = 2;
  ASSERT_EQ(Instancing_terrain_deposit(set.get(), m.get(), &o, nullptr), 1);
  // This is the grid normal after the tilt, roughly (0, -0.479, 0.878).
  const Vec3 n{0.0f, -static_cast<float>(std::sin(0.5)), static_cast<float>(std::cos(0.5))};
  for (uint64_t i = 0; i < 10; ++i) {
    const Vec3 r = VectorArray_get(&set->points.rotations, i);
    // Local +Y through the Euler rotation is the ground normal.
    const test::D3 y = test::RotateEuler(r.x, r.y, r.z, test::D3{0, 1, 0});
    // Both vectors have unit length, so a dot product of 1 means they are parallel. The turn about
    // the normal is left unchecked.
    EXPECT_NEAR(y.x * n.x + y.y * n.y + y.z * n.z, 1.0, 1e-4) << i;
  }
}

TEST(TerrainDeposit, WorkerCountGivesTheSameSettlement) {
  Mesh m;
  Plane(m.get(), 40, 0.25, 0.0, 0.35);
  TestSet pooled, serial;
  Spread(pooled.get(), 3000, 0.5f, 9.5f, 20.0f, 21);
  Spread(serial.get(), 3000, 0.5f, 9.5f, 20.0f, 21);
  TerrainDepositOptions o = ZUp();
  ASSERT_EQ(Instancing_terrain_deposit(pooled.get(), m.get(), &o, nullptr), 1);
  // The call returns the previous setting, which is put back afterwards so that later tests run as
  // before.
  const int32_t prev = Parallel_set_serial(1);
  ASSERT_EQ(Instancing_terrain_deposit(serial.get(), m.get(), &o, nullptr), 1);
  Parallel_set_serial(prev);
  // Comparing hashes instead of positions within a tolerance also catches differences in the last
  // bit.
  EXPECT_EQ(Points_hash(&pooled->points), Points_hash(&serial->points));
}

}  // namespace
}  // namespace brim
