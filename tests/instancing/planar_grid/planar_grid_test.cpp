// The planar grid scatter: counts on squares, regions split by creases,
// the steep filter, the per-axis and total limits, world-anchored lattices
// against a brute-force enumeration, and tiny spacings far from the origin.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "instancing/instancing_fixtures.h"
#include "instancing/planar_grid/planar_grid.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::Mesh;
using test::TestSet;

// Runs the init function on the raw struct before any field is read, so a test states just the
// fields it is about.
PlanarGridOptions Defaults() {
  PlanarGridOptions o;
  PlanarGridOptions_init(&o);
  return o;
}

// A square in the plane y = 0 facing +y, its first edge along +x, so its
// grid axes are +x and -z.
void FloorSquare(std::vector<Vec3>& pts, test::FaceList& faces, float x0, float z0, float side) {
  // Taken before the insertion, so the new face refers to its own four corners. Squares added to
  // the same lists therefore share no vertex, even when they are coplanar.
  const uint32_t b = static_cast<uint32_t>(pts.size());
  // (x0, z0) is the corner with the smallest x and the largest z: the square spans x0 to x0 + side
  // and z0 - side to z0. This order of corners makes the normal +y.
  pts.insert(pts.end(), {{x0, 0, z0}, {x0 + side, 0, z0}, {x0 + side, 0, z0 - side}, {x0, 0, z0 - side}});
  faces.push_back({b, b + 1, b + 2, b + 3});
}

std::vector<Vec3> Positions(const Instancing& inst) {
  std::vector<Vec3> out;
  for (uint64_t i = 0; i < inst.points.count; ++i) out.push_back(VectorArray_get(&inst.points.positions, i));
  return out;
}

// At the default spacing a side of 4 holds 4 cells, with centres at 0.5, 1.5, 2.5 and 3.5 from the
// corner. A margin of 0.5 on both sides leaves 4 - 1 = 3, hence 3 x 3 = 9 points.
TEST(PlanarGrid, SideFourSquareGivesSixteenCellsAndNineWithMargin) {
  std::vector<Vec3> pts;
  test::FaceList faces;
  FloorSquare(pts, faces, 0, 0, 4);
  Mesh m;
  test::Mesh_set(m.get(), pts, faces);
  PlanarGridOptions o = Defaults();
  o.anchored = 0;
  TestSet out;
  ASSERT_EQ(Instancing_planar_grid_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  ASSERT_EQ(out->points.count, 16u);
  // Exact float keys work because these halves have exact binary forms. Sixteen instances and
  // sixteen different centres found together rule out duplicates.
  std::set<std::pair<float, float>> got;
  for (Vec3 p : Positions(out.inst)) got.insert({p.x, p.z});
  for (float x : {0.5f, 1.5f, 2.5f, 3.5f})
    for (float z : {-0.5f, -1.5f, -2.5f, -3.5f}) EXPECT_EQ(got.count({x, z}), 1u) << x << " " << z;
  // No object pairs were passed, so the instances have no source and carry -1.
  EXPECT_EQ(out->source_index.data[0], -1);
  EXPECT_FLOAT_EQ(VectorArray_get(&out->points.normals, 0).y, 1.0f);
  o.margin = 0.5f;
  TestSet inner;
  ASSERT_EQ(Instancing_planar_grid_scatter(m.get(), nullptr, 0, &o, inner.get()), 1);
  EXPECT_EQ(inner->points.count, 9u);
}

TEST(PlanarGrid, TenDegreeCreaseSplitsRegionsUnlessTheAngleAllowsIt) {
  // The second face hangs from the edge between vertices 0 and 1 and falls by h over a run of d,
  // which is 2 units of slope at 10 degrees. The constant turns degrees into radians.
  const float h = 2.0f * std::sin(10.0f * 0.017453292f), d = 2.0f * std::cos(10.0f * 0.017453292f);
  Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {2, 0, 0}, {2, 0, -2}, {0, 0, -2}, {0, -h, d}, {2, -h, d}},
                 {{0, 1, 2, 3}, {0, 4, 5, 1}});
  // Counts regions through their normals, as the points of one region share one normal. Rounding
  // to 1e-4 hides float noise yet keeps the two faces apart, whose y components are 1 and about
  // 0.985.
  auto normals = [&](float angle) {
    PlanarGridOptions o = Defaults();
    o.angle = angle;
    o.spacing_u = 0.5f;
    TestSet out;
    EXPECT_EQ(Instancing_planar_grid_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
    std::set<std::pair<int, int>> distinct;
    for (uint64_t i = 0; i < out->points.count; ++i) {
      const Vec3 n = VectorArray_get(&out->points.normals, i);
      distinct.insert({static_cast<int>(std::lround(n.y * 1e4)), static_cast<int>(std::lround(n.z * 1e4))});
    }
    return distinct.size();
  };
  // The crease is 10 degrees: a limit of 5 keeps the faces apart, and 15 joins them under one
  // common normal.
  EXPECT_EQ(normals(5.0f), 2u);
  EXPECT_EQ(normals(15.0f), 1u);
}

TEST(PlanarGrid, SeparateCoplanarFacesStayTwoRegions) {
  std::vector<Vec3> pts;
  test::FaceList faces;
  FloorSquare(pts, faces, 0, 0, 0.4f);
  FloorSquare(pts, faces, 3, 0, 0.4f);
  Mesh m;
  test::Mesh_set(m.get(), pts, faces);
  PlanarGridOptions o = Defaults();
  o.anchored = 0;
  TestSet out;
  ASSERT_EQ(Instancing_planar_grid_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  // Each is under half a cell, so each gets its origin point.
  ASSERT_EQ(out->points.count, 2u);
  // The single point sits at the middle of its square: 0.4 / 2 = 0.2, and 3 + 0.2 = 3.2 for the
  // second.
  EXPECT_NEAR(VectorArray_get(&out->points.positions, 0).x, 0.2f, 1e-6);
  EXPECT_NEAR(VectorArray_get(&out->points.positions, 1).x, 3.2f, 1e-6);
  // With a margin these small squares do not get the lone middle point either. An empty result
  // still counts as success.
  o.margin = 0.1f;
  TestSet none(4);
  ASSERT_EQ(Instancing_planar_grid_scatter(m.get(), nullptr, 0, &o, none.get()), 1);
  EXPECT_EQ(none->points.count, 0u);
}

// Each face is 2 x 2, so spacing 0.5 gives 4 x 4 = 16 points and six faces give 96. Without top
// and bottom, 64 remain. Only spacing_u is set, and the counts need v to follow it.
TEST(PlanarGrid, SteepOnlyFillsTheFourWallsOfABox) {
  Mesh m;
  test::Mesh_set(m.get(), test::PolyMesh_cube(0.0f, 2.0f));
  PlanarGridOptions o = Defaults();
  o.anchored = 0;
  o.spacing_u = 0.5f;
  TestSet all, walls;
  ASSERT_EQ(Instancing_planar_grid_scatter(m.get(), nullptr, 0, &o, all.get()), 1);
  EXPECT_EQ(all->points.count, 96u);
  o.steep_only = 1;
  ASSERT_EQ(Instancing_planar_grid_scatter(m.get(), nullptr, 0, &o, walls.get()), 1);
  ASSERT_EQ(walls->points.count, 64u);
  for (uint64_t i = 0; i < 64; ++i) EXPECT_NEAR(VectorArray_get(&walls->points.normals, i).y, 0.0f, 1e-6);
  // A flat plane has no steep region, so the filter is off.
  Mesh plane;
  test::Mesh_grid(plane.get(), 2, 2, false);
  TestSet flat;
  ASSERT_EQ(Instancing_planar_grid_scatter(plane.get(), nullptr, 0, &o, flat.get()), 1);
  EXPECT_GT(flat->points.count, 0u);
}

TEST(PlanarGrid, LargePlaneStaysWithinTheAxisLimitAndTheBudget) {
  Mesh m;
  test::Mesh_grid(m.get(), 300, 300, false);
  // A max_count of 0 sets no limit of its own, but the overall ceiling of 16384 still holds.
  for (int32_t max_count : {0, 1000}) {
    PlanarGridOptions o = Defaults();
    o.spacing_u = 0.1f;
    o.max_count = max_count;
    TestSet out;
    ASSERT_EQ(Instancing_planar_grid_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
    EXPECT_GT(out->points.count, 0u);
    EXPECT_LE(out->points.count, max_count ? 1000u : 16384u);
    // Distinct x and y values stand for the columns and rows of the grid, so their numbers check
    // the limit of 256 per axis apart from the total.
    std::set<float> xs, ys;
    for (Vec3 p : Positions(out.inst)) xs.insert(p.x), ys.insert(p.y);
    EXPECT_LE(xs.size(), 256u);
    EXPECT_LE(ys.size(), 256u);
  }
}

// Every lattice point ((k + 0.5) su + offset_u, (j + 0.5) sv + offset_v)
// along (+x, -z) that falls strictly inside one of the squares.
std::set<std::pair<long, long>> Lattice(const std::vector<std::array<float, 3>>& squares, double su, double sv,
                                        double ou, double ov) {
  std::set<std::pair<long, long>> out;
  for (int k = -200; k < 200; ++k)
    for (int j = -200; j < 200; ++j) {
      // mz is measured along the grid's second axis, which is -z, so the world coordinate is -mz.
      // With su = 0.5 and no offset, k = 0 gives x = 0.25, and 200 steps either way reach well
      // past the squares used here.
      const double x = (k + 0.5) * su + ou, mz = (j + 0.5) * sv + ov;
      for (const auto& s : squares)
        if (x > s[0] && x < s[0] + s[2] && -mz < s[1] && -mz > s[1] - s[2])
          out.insert({std::lround(x * 1000), std::lround(-mz * 1000)});
    }
  return out;
}

TEST(PlanarGrid, AnchoredRegionsShareOneWorldLattice) {
  // The corners are not multiples of the spacings, so a lattice started at a square's own corner
  // would miss the expected points. Each entry is x0, z0 and side.
  const std::vector<std::array<float, 3>> squares = {{0.13f, 0.37f, 2.9f}, {5.31f, -1.22f, 1.7f}};
  std::vector<Vec3> pts;
  test::FaceList faces;
  for (const auto& s : squares) FloorSquare(pts, faces, s[0], s[1], s[2]);
  Mesh m;
  test::Mesh_set(m.get(), pts, faces);
  for (std::array<float, 2> offset : {std::array<float, 2>{0, 0}, std::array<float, 2>{0.3f, -0.15f}}) {
    PlanarGridOptions o = Defaults();
    o.spacing_u = 0.5f;
    o.spacing_v = 0.4f;
    o.offset_u = offset[0];
    o.offset_v = offset[1];
    TestSet out;
    ASSERT_EQ(Instancing_planar_grid_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
    std::set<std::pair<long, long>> got;
    // Thousandths absorb float error. The expected coordinates are multiples of 0.05, so none
    // falls on a rounding boundary. Comparing whole sets reports missing points as well as extra
    // ones.
    for (Vec3 p : Positions(out.inst)) got.insert({std::lround(p.x * 1000), std::lround(p.z * 1000)});
    EXPECT_EQ(got, Lattice(squares, 0.5, 0.4, offset[0], offset[1])) << offset[0];
  }
}

TEST(PlanarGrid, TinySpacingFarFromTheOriginStaysBounded) {
  int32_t nu = 0, nv = 0;
  float su = 1e-8f, sv = 1e-8f;
  // 1e6 / 1e-8 is 1e14 cells along one axis, far beyond int32_t, so the counts have to be limited
  // before they become integers.
  PlanarGrid_fit_counts(1e6f, 1e6f, &su, &sv, 256, 16384, &nu, &nv);
  EXPECT_GE(nu, 1);
  EXPECT_LE(nu, 256);
  // Widened first so that the product itself cannot overflow.
  EXPECT_LE(static_cast<int64_t>(nu) * nv, 16384);
  std::vector<Vec3> pts;
  test::FaceList faces;
  // Near 1e5 neighbouring floats are 1/128, about 0.008, apart. The requested spacing vanishes in
  // that rounding, and the bounds below allow 0.01 for it.
  FloorSquare(pts, faces, 1e5f, -3e4f, 1.0f);
  Mesh m;
  test::Mesh_set(m.get(), pts, faces);
  PlanarGridOptions o = Defaults();
  o.spacing_u = 1.5e-8f;
  TestSet out;
  ASSERT_EQ(Instancing_planar_grid_scatter(m.get(), nullptr, 0, &o, out.get()), 1);
  EXPECT_GT(out->points.count, 0u);
  EXPECT_LE(out->points.count, 16384u);
  for (Vec3 p : Positions(out.inst)) {
    EXPECT_GE(p.x, 1e5f - 0.01f);
    EXPECT_LE(p.x, 1e5f + 1.01f);
  }
}

TEST(PlanarGrid, EmptyMeshGivesAnEmptySetAndNullArgumentsFail) {
  Mesh empty;
  TestSet out(3);
  // Null options are accepted, and a mesh without faces is a success with an empty result. A null
  // mesh or a null output set is a failure.
  EXPECT_EQ(Instancing_planar_grid_scatter(empty.get(), nullptr, 0, nullptr, out.get()), 1);
  EXPECT_EQ(out->points.count, 0u);
  EXPECT_EQ(Instancing_planar_grid_scatter(nullptr, nullptr, 0, nullptr, out.get()), 0);
  EXPECT_EQ(Instancing_planar_grid_scatter(empty.get(), nullptr, 0, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace brim
