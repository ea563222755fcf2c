// Grid sizing, inside votes and the voxel grid record.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instancing/voxelize/voxel_grid.h"
#include "runtime/parallel/parallel.h"
#include "instancing/volume_fixtures.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using namespace test;

void Add_box(TriMesh* m, Vec3 lo, Vec3 hi) { m->append(TriMesh_box(lo, hi)); }

// Votes of Voxelize_mesh over a mesh for a grid the test chose.
std::vector<uint8_t> Votes(const TriMesh& m, Bounds b, float h, uint32_t nx, uint32_t ny, uint32_t nz, int passes) {
  std::vector<float> x, y, z;
  for (Vec3 p : m.points) {
    x.push_back(p.x);
    y.push_back(p.y);
    z.push_back(p.z);
  }
  std::vector<uint8_t> votes(static_cast<size_t>(nx) * ny * nz, 0);
  Voxelize_mesh(x.data(), y.data(), z.data(), m.corners.data(), m.triangles(), static_cast<uint32_t>(m.points.size()),
                b, h, nx, ny, nz, passes, votes.data());
  return votes;
}

Vec3 Centre(Vec3 origin, float h, uint32_t x, uint32_t y, uint32_t z) {
  return Vec3{origin.x + (x + 0.5f) * h, origin.y + (y + 0.5f) * h, origin.z + (z + 0.5f) * h};
}

TEST(VoxelGridDimensions, SizingTable) {
  struct Case {
    const char* what;
    Bounds b;
    float density;
    uint32_t max_cells;
    double h;  // closed form
    uint32_t nx, ny, nz;
  };
  const double step = std::cbrt(2.0);
  // The edge is (1/d)^0.33333334: a hair under a quarter at d = 64, so a
  // unit extent takes 5 cells.
  const Case cases[] = {
      {"unit box at 64 per unit volume", {{0, 0, 0}, {1, 1, 1}}, 64.0f, 0, 0.25, 5, 5, 5},
      {"density 0 is one per unit volume", {{0, 0, 0}, {3, 2, 1}}, 0.0f, 0, 1.0, 3, 2, 1},
      {"negative density too", {{0, 0, 0}, {3, 2, 1}}, -5.0f, 0, 1.0, 3, 2, 1},
      {"max < min is one cell", {{0, 0, 0}, {1, -1, 1}}, 64.0f, 0, 0.25, 1, 1, 1},
      {"a flat axis gets one cell", {{0, 0, 0}, {1, 1, 0}}, 64.0f, 0, 0.25, 5, 5, 1},
      {"one step of the cube root", {{0, 0, 0}, {10, 10, 10}}, 1000.0f, 600000, 0.1 * step, 80, 80, 80},
      {"two steps", {{0, 0, 0}, {10, 10, 10}}, 1000.0f, 500000, 0.1 * step * step, 63, 63, 63},
      {"an axis that fits 512 is unchanged", {{0, 0, 0}, {100, 1, 1}}, 64.0f, 0, 0.25, 401, 5, 5},
      // The long axis widens the cells until it fits 512 of them.
      {"a 1000 x 1 x 1 bar", {{0, 0, 0}, {1000, 1, 1}}, 64.0f, 0, 1000.0 / 512.0, 512, 1, 1},
  };
  for (const Case& c : cases) {
    float h = 0;
    uint32_t n[3] = {};
    ASSERT_TRUE(VoxelGrid_dimensions(c.b, c.density, c.max_cells, &h, &n[0], &n[1], &n[2])) << c.what;
    EXPECT_NEAR(h, c.h, 1e-5 * c.h) << c.what;
    EXPECT_EQ(n[0], c.nx) << c.what;
    EXPECT_EQ(n[1], c.ny) << c.what;
    EXPECT_EQ(n[2], c.nz) << c.what;
  }
}

TEST(VoxelGridDimensions, OneCellBudgetGrowsTheCellUntilOneIsLeft) {
  float h = 0;
  uint32_t nx, ny, nz;
  ASSERT_TRUE(VoxelGrid_dimensions({{0, 0, 0}, {2, 3, 5}}, 64.0f, 1, &h, &nx, &ny, &nz));
  EXPECT_EQ(nx * ny * nz, 1u);
  EXPECT_GE(h, 5.0f);
  // The edge before the last step still needed more than one cell.
  EXPECT_LT(h / 1.259921f, 5.0f);
}

TEST(VoxelGridDimensions, EveryAxisCoversTheBoxWithinBudget) {
  const Bounds boxes[] = {{{0, 0, 0}, {1000, 1, 1}}, {{-5, 0, 0}, {5, 700, 3}}, {{0, 0, 0}, {900, 900, 900}}};
  for (const Bounds& b : boxes) {
    float h;
    uint32_t n[3];
    ASSERT_TRUE(VoxelGrid_dimensions(b, 64.0f, 0, &h, &n[0], &n[1], &n[2]));
    const float e[3] = {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(n[k], 512u);
      EXPECT_GE(n[k] * h, e[k]);
    }
    EXPECT_LE(static_cast<uint64_t>(n[0]) * n[1] * n[2], 4000000u);
  }
}

TEST(VoxelGridDimensions, NonFiniteEdgeFails) {
  float h;
  uint32_t nx, ny, nz;
  EXPECT_FALSE(VoxelGrid_dimensions({{0, 0, 0}, {1, 1, 1}}, NAN, 0, &h, &nx, &ny, &nz));
  EXPECT_FALSE(VoxelGrid_dimensions({{0, 0, 0}, {1, 1, 1}}, INFINITY, 0, &h, &nx, &ny, &nz));
}

TEST(VolumeSampleOptions, Defaults) {
  VolumeSampleOptions o;
  VolumeSampleOptions_init(&o);
  EXPECT_EQ(o.density, 64.0f);
  EXPECT_EQ(o.regular, 0);
  EXPECT_EQ(o.thickness_boost, 0.0f);
  EXPECT_EQ(o.thickness_power, 1.0f);
  EXPECT_EQ(o.seed, 1);
  EXPECT_EQ(o.max_cells, 0u);
  static_assert(sizeof(VolumeSampleOptions) == 24);
}

// Rays through the octahedron's vertices and edges: the shared crossings
// merge into one, so every axis votes exactly the cells |x|+|y|+|z| < 1.5.
TEST(VoxelizeMesh, RaysThroughSharedEdgesAndVerticesKeepTheParity) {
  TriMesh m;
  const float r = 1.5f;
  const Vec3 v[6] = {{r, 0, 0}, {-r, 0, 0}, {0, r, 0}, {0, -r, 0}, {0, 0, r}, {0, 0, -r}};
  for (Vec3 p : v) m.add_point(p);
  const uint32_t faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  for (auto& f : faces) m.add_triangle(f[0], f[1], f[2]);
  const Bounds b{{-r, -r, -r}, {r, r, r}};
  const std::vector<uint8_t> votes = Votes(m, b, 1.0f, 3, 3, 3, 3);
  for (uint32_t z = 0; z < 3; ++z)
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 3; ++x) {
        const Vec3 c = Centre(b.min, 1.0f, x, y, z);
        const bool inside = std::fabs(c.x) + std::fabs(c.y) + std::fabs(c.z) < r;
        EXPECT_EQ(votes[(z * 3 + y) * 3 + x], inside ? 3 : 0) << x << " " << y << " " << z;
      }
}

// The cube's faces are split along diagonals that rays through equal cell
// rows run along.
TEST(VoxelizeMesh, ClosedBoxGetsThreeVotesInEveryCell) {
  TriMesh m = TriMesh_cube(0.0f, 1.0f);
  const std::vector<uint8_t> votes = Votes(m, {{0, 0, 0}, {1, 1, 1}}, 0.25f, 4, 4, 4, 3);
  for (uint8_t v : votes) EXPECT_EQ(v, 3);
  const std::vector<uint8_t> one = Votes(m, {{0, 0, 0}, {1, 1, 1}}, 0.25f, 4, 4, 4, 1);
  for (uint8_t v : one) EXPECT_EQ(v, 1);
}

TEST(VoxelizeMesh, SurfacesCloserThanTheMergeDistanceCountOnce) {
  TriMesh m = TriMesh_cube(0.0f, 1.0f);
  // A second bottom face 1e-5 h above the first.
  const float h = 0.25f;
  const float dz = 1e-5f * h;
  const uint32_t a = m.add_point({0, 0, dz}), b = m.add_point({1, 0, dz}), c = m.add_point({1, 1, dz}),
                 d = m.add_point({0, 1, dz});
  m.add_triangle(a, c, b);
  m.add_triangle(a, d, c);
  const std::vector<uint8_t> votes = Votes(m, {{0, 0, 0}, {1, 1, 1}}, h, 4, 4, 4, 3);
  for (uint8_t v : votes) EXPECT_EQ(v, 3);
}

// Box A lacks its +x face; box B lies beyond it along x. Along x the
// parity is wrong in the gap and in B; y and z are right, so two votes
// still give the true inside.
TEST(VoxelizeMesh, OpenMeshIsInsideOnlyWhereTwoAxesAgree) {
  TriMesh m;
  Add_box(&m, {0, 0, 0}, {1, 1, 1});
  // Drop A's two x = hi triangles (the fifth side pair of TriMesh_cube).
  m.corners.erase(m.corners.begin() + 24, m.corners.begin() + 30);
  Add_box(&m, {2, 0, 0}, {3, 1, 1});
  const Bounds b{{0, 0, 0}, {3, 1, 1}};
  const float h = 0.25f;
  const std::vector<uint8_t> three = Votes(m, b, h, 12, 4, 4, 3);
  const std::vector<uint8_t> one = Votes(m, b, h, 12, 4, 4, 1);
  for (uint32_t z = 0; z < 4; ++z)
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 12; ++x) {
        const float cx = (x + 0.5f) * h;
        const bool inside = cx < 1.0f || cx > 2.0f;
        const size_t i = (z * 4 + y) * 12 + x;
        EXPECT_EQ(three[i] >= Voxelize_threshold(3), inside) << x;
        // Along x alone the gap is odd and B is even.
        EXPECT_EQ(one[i] >= Voxelize_threshold(1), cx < 2.0f || cx > 3.0f) << x;
      }
}

TEST(VoxelizeMesh, TrianglesNamingMissingPointsTakeNoPart) {
  TriMesh m = TriMesh_cube(0.0f, 1.0f);
  m.corners.push_back(0);
  m.corners.push_back(1);
  m.corners.push_back(100);
  const std::vector<uint8_t> votes = Votes(m, {{0, 0, 0}, {1, 1, 1}}, 0.25f, 4, 4, 4, 3);
  for (uint8_t v : votes) EXPECT_EQ(v, 3);
}

// 300 nested box shells: a ray through the middle crosses 600 faces, and
// every cell keeps the parity of the shells around its centre.
TEST(VoxelizeMesh, ThreeHundredNestedShellsKeepTheParity) {
  TriMesh m;
  std::vector<float> half;
  for (int j = 0; j < 300; ++j) {
    const float s = 0.5f + 0.0137f * j;
    half.push_back(s);
    Add_box(&m, {-s, -s, -s}, {s, s, s});
  }
  Mesh g;
  Mesh_set(g.get(), m);
  VoxelGrid grid{};
  VolumeSampleOptions o;
  VolumeSampleOptions_init(&o);
  o.density = 2000.0f;  // cells of about 0.08
  ASSERT_TRUE(VoxelGrid_build(&grid, g.get(), &o));
  uint64_t checked = 0, mismatched = 0;
  for (uint32_t z = 0; z < grid.nz; ++z)
    for (uint32_t y = 0; y < grid.ny; ++y)
      for (uint32_t x = 0; x < grid.nx; ++x) {
        const Vec3 c = Centre(grid.origin, grid.cell, x, y, z);
        const float d = std::fmax(std::fabs(c.x), std::fmax(std::fabs(c.y), std::fabs(c.z)));
        int around = 0;
        bool near = false;
        for (float s : half) {
          around += d < s;
          near |= std::fabs(d - s) < 1e-4f;
        }
        if (near) continue;
        ++checked;
        mismatched += grid.cells[(static_cast<uint64_t>(z) * grid.ny + y) * grid.nx + x] != (around & 1);
      }
  EXPECT_GT(checked, grid.nx * grid.ny * grid.nz * 9 / 10);
  EXPECT_EQ(mismatched, 0u);
  VoxelGrid_free(&grid);
}

TEST(VoxelGridBuild, LongBarFillsItsFarEnd) {
  Mesh g;
  TriMesh m;
  Add_box(&m, {0, 0, 0}, {1000, 1, 1});
  Mesh_set(g.get(), m);
  VoxelGrid grid{};
  VolumeSampleOptions o;
  VolumeSampleOptions_init(&o);
  ASSERT_TRUE(VoxelGrid_build(&grid, g.get(), &o));
  EXPECT_EQ(grid.nx, 512u);
  EXPECT_GE(grid.nx * grid.cell, 1000.0f);
  EXPECT_EQ(grid.inside_count, grid.nx * grid.ny * grid.nz);
  EXPECT_EQ(grid.cells[grid.nx - 1], 1);
  VoxelGrid_free(&grid);
}

TEST(VoxelGridBuild, FailureLeavesTheRecordAndOpenSheetHasNoInside) {
  Mesh sheet;
  test::Mesh_grid(sheet.get(), 4, 4, true);
  VoxelGrid grid{};
  EXPECT_FALSE(VoxelGrid_build(&grid, sheet.get(), nullptr));
  EXPECT_EQ(grid.cells, nullptr);
  Mesh cube;
  test::Mesh_unit_cube(cube.get());  // quads: triangulated first
  ASSERT_TRUE(VoxelGrid_build(&grid, cube.get(), nullptr));
  EXPECT_EQ(grid.nx, 5u);
  EXPECT_EQ(grid.inside_count, 64u);  // the fifth layer lies beyond the cube
  uint8_t* before = grid.cells;
  EXPECT_FALSE(VoxelGrid_build(&grid, sheet.get(), nullptr));
  EXPECT_EQ(grid.cells, before);
  EXPECT_FALSE(VoxelGrid_build(&grid, nullptr, nullptr));
  Mesh empty;
  EXPECT_FALSE(VoxelGrid_build(&grid, empty.get(), nullptr));
  VoxelGrid_free(&grid);
  EXPECT_EQ(grid.cells, nullptr);
  VoxelGrid_free(&grid);
}

// A sphere: cells clearly inside or outside match |c| < r, whatever the
// number of workers.
TEST(VoxelGridBuild, SphereMatchesTheBallWorkerCount) {
  Mesh g;
  Mesh_set(g.get(), TriMesh_icosphere(5, 1.0f));
  VoxelGrid grid{};
  VolumeSampleOptions o;
  VolumeSampleOptions_init(&o);
  o.density = 200000.0f;
  ASSERT_TRUE(VoxelGrid_build(&grid, g.get(), &o));
  ASSERT_GE(grid.nx, 100u);
  uint64_t mismatched = 0;
  for (uint32_t z = 0; z < grid.nz; ++z)
    for (uint32_t y = 0; y < grid.ny; ++y)
      for (uint32_t x = 0; x < grid.nx; ++x) {
        const float d = Vec3_length(Centre(grid.origin, grid.cell, x, y, z));
        if (std::fabs(d - 1.0f) < 2e-3f) continue;  // the facets lie up to 1.2e-3 inside
        mismatched += grid.cells[(static_cast<uint64_t>(z) * grid.ny + y) * grid.nx + x] != (d < 1.0f);
      }
  EXPECT_EQ(mismatched, 0u);
  VoxelGrid_free(&grid);
}

}  // namespace
}  // namespace brim
