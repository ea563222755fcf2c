// Voxel grid and regions of the decomposition: the fill of closed and open
// meshes, touching triangles, the last cell, the span fill against the cell
// queue, region corners and splits, and worker counts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fitting/fitting_fixtures.h"
#include "geometry/measure/geometry_measure.h"
#include "fitting/voxels/voxels.h"
#include "geometry/triangulate/triangulate.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using vhacd::VoxelGrid;
using vhacd::VoxelHull;

// Owns a voxel grid together with the triangle list it is built from, and frees both when a test
// leaves scope, also after a failed ASSERT. The order of use is voxelize first, which marks
// surface cells, then a fill that changes the codes in place and turns the cells left empty into
// inside or outside. The readers below look at whatever state the codes are in, so a test that
// skips the fill still sees kVoxelEmpty.
struct Grid {
  VoxelGrid g;
  IntArray tris;
  Grid() {
    vhacd::VoxelGrid_init(&g);
    PodArray_init(AsPod(&tris));
  }
  ~Grid() {
    vhacd::VoxelGrid_free(&g);
    PodArray_free(AsPod(&tris));
  }
  int voxelize(const Geometry* m, uint32_t dim) {
    // The result of MeshOps_triangle_vertex_indices overwrites the whole array struct, so the old
    // storage has to go first or a second voxelize on the same Grid would leak it.
    PodArray_free(AsPod(&tris));
    tris = MeshOps_triangle_vertex_indices(m, 2, nullptr);
    return vhacd::VoxelGrid_voxelize(&g, m, &tris, dim);
  }
  // The first factor is widened so that the product is formed in 64 bits: a dim of 2048 gives 2^33
  // cells, which would wrap to 0 in 32 bits.
  uint64_t cells() const { return uint64_t{g.dim} * g.dim * g.dim; }
  uint64_t count(int32_t code) const {
    uint64_t n = 0;
    for (uint64_t i = 0; i < cells(); ++i) n += g.codes[i] == code;
    return n;
  }
  // Goes through VoxelGrid_index, so the tests do not depend on which axis runs fastest in memory.
  int32_t at(uint32_t x, uint32_t y, uint32_t z) const { return g.codes[vhacd::VoxelGrid_index(&g, x, y, z)]; }
  // A copy, so the codes can still be compared after the grid itself has been freed, as the worker
  // count test does.
  std::vector<int32_t> codes() const { return std::vector<int32_t>(g.codes, g.codes + cells()); }
};

// The cube spans the whole grid, so its faces touch the outermost layer of cells and nothing is
// left for the outside. Of the 16^3 = 4096 cells, 14^3 = 2744 must be inside and the other 1352
// surface.
TEST(VhacdVoxels, ClosedCubeFillsWithNoOutsideCell) {
  test::Mesh m;
  test::Mesh_set(m.get(), test::TriMesh_cube(0.0f, 1.0f));
  Grid grid;
  ASSERT_EQ(grid.voxelize(m.get(), 16), 1);
  EXPECT_FLOAT_EQ(grid.g.voxel_size, 1.0f / 16);
  vhacd::VoxelGrid_fill(&grid.g);
  EXPECT_EQ(grid.count(vhacd::kVoxelOutside), 0u);
  EXPECT_EQ(grid.count(vhacd::kVoxelEmpty), 0u);
  for (uint32_t x = 0; x < 16; ++x)
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t z = 0; z < 16; ++z) {
        const bool boundary = x == 0 || y == 0 || z == 0 || x == 15 || y == 15 || z == 15;
        ASSERT_EQ(grid.at(x, y, z), boundary ? vhacd::kVoxelSurface : vhacd::kVoxelInside) << x << y << z;
      }
}

// Boxes whose far faces lie on the grid's maximum with a cell size that is
// not a binary fraction (2 / 97 and the like): the faces must still mark
// the last cells, or the fill leaks in and no cell comes out inside. Every
// cell whose box lies inside the mesh box is inside or surface.
TEST(VhacdVoxels, FacesOnTheGridMaximumCloseTheFill) {
  struct Case {
    Vec3 lo, hi;
    uint32_t dim;
  };
  // The longest extent sets the cell size, and it lies on x, y, z and y in turn, so a far face on
  // the grid's maximum is tried on each axis. The third box has extents 1.4, 0.8 and 1.7, hence
  // cells of 1.7 / 97. The last sits near 100, where neighbouring floats are about 7.6e-6 apart
  // and rounding weighs more against a cell of 1.3 / 64.
  const Case cases[] = {{{0, 0, 0}, {2, 0.5f, 1}, 97},
                        {{0, 0, 0}, {0.5f, 2, 1}, 97},
                        {{-3.1f, 7.3f, 0.2f}, {-1.7f, 8.1f, 1.9f}, 97},
                        {{100, 100, 100}, {101, 101.3f, 100.7f}, 64}};
  for (const Case& c : cases) {
    test::TriMesh box = test::TriMesh_cube(0.0f, 1.0f);
    for (Vec3& p : box.points)
      p = Vec3{c.lo.x + p.x * (c.hi.x - c.lo.x), c.lo.y + p.y * (c.hi.y - c.lo.y), c.lo.z + p.z * (c.hi.z - c.lo.z)};
    test::Mesh m;
    test::Mesh_set(m.get(), box);
    Grid grid;
    ASSERT_EQ(grid.voxelize(m.get(), c.dim), 1);
    vhacd::VoxelGrid_fill(&grid.g);
    const double s = grid.g.voxel_size;
    const double lo[3] = {c.lo.x, c.lo.y, c.lo.z}, hi[3] = {c.hi.x, c.hi.y, c.hi.z};
    uint64_t wrong = 0, inside = 0;
    for (uint32_t x = 0; x < c.dim; ++x)
      for (uint32_t y = 0; y < c.dim; ++y)
        for (uint32_t z = 0; z < c.dim; ++z) {
          const uint32_t q[3] = {x, y, z};
          bool within = true;
          // A cell counts as within when its box clears both mesh faces on all three axes by a
          // ten-thousandth of a cell. The margin keeps cells flush with a face out of the check,
          // since rounding may put them on either side: in the first case the cell at x = 0 starts
          // exactly on the face and is skipped.
          for (int a = 0; a < 3; ++a) {
            const double c0 = grid.g.origin[a] + q[a] * s, c1 = c0 + s;
            within = within && c0 > lo[a] + 1e-4 * s && c1 < hi[a] - 1e-4 * s;
          }
          const int32_t code = grid.at(x, y, z);
          wrong += within && code != vhacd::kVoxelInside && code != vhacd::kVoxelSurface;
          inside += code == vhacd::kVoxelInside;
        }
    EXPECT_EQ(wrong, 0u) << c.hi.x << " " << c.hi.y << " " << c.hi.z;
    // The count of wrong cells would also be zero if everything had been marked surface, so some
    // inside cells are demanded as well.
    EXPECT_GT(inside, 0u);
  }
}

TEST(VhacdVoxels, OpenMeshLeaksAndSpanFillEqualsTheCellQueue) {
  test::Mesh open, torus;
  test::TriMesh cube = test::TriMesh_cube(0.0f, 1.0f);
  test::Mesh_set(open.get(), cube);
  // Drop the first face pair: the box has a hole.
  test::Mesh_set(torus.get(), test::Torus(24, 16, 1.0, 0.35));
  Geometry* holed = open.get();
  {
    // Points and faces are copied out before Mesh_set writes the reduced mesh back into the same
    // Geometry they were read from.
    std::vector<Vec3> pts;
    for (uint64_t i = 0; i < VectorArray_length(&holed->positions); ++i) pts.push_back(VectorArray_get(&holed->positions, i));
    test::FaceList faces = test::Mesh_faces(holed);
    faces.erase(faces.begin(), faces.begin() + 2);
    test::Mesh_set(holed, pts, faces);
  }
  Grid leak;
  ASSERT_EQ(leak.voxelize(holed, 16), 1);
  vhacd::VoxelGrid_fill(&leak.g);
  // The outside region enters through the missing side and reaches the cells in the middle, so an
  // open box ends with no inside cell at all, not with a partly filled one.
  EXPECT_EQ(leak.count(vhacd::kVoxelInside), 0u);
  EXPECT_GT(leak.count(vhacd::kVoxelOutside), 0u);
  EXPECT_EQ(leak.at(8, 8, 8), vhacd::kVoxelOutside);

  for (Geometry* m : {holed, torus.get()})
    for (uint32_t dim : {16u, 33u}) {
      // The fills work in place, so each needs its own freshly voxelized grid. The two must agree
      // cell by cell, on the leaking box and on the torus, at an even and an odd grid size.
      Grid a, b;
      ASSERT_EQ(a.voxelize(m, dim), 1);
      ASSERT_EQ(b.voxelize(m, dim), 1);
      vhacd::VoxelGrid_fill(&a.g);
      vhacd::VoxelGrid_fill_breadth_first(&b.g);
      EXPECT_EQ(a.codes(), b.codes()) << dim;
    }
  Grid t;
  ASSERT_EQ(t.voxelize(torus.get(), 32), 1);
  vhacd::VoxelGrid_fill(&t.g);
  // Unlike the box with a hole, the torus must keep its inside cells apart from the outside ones,
  // so both codes have to occur.
  EXPECT_GT(t.count(vhacd::kVoxelInside), 0u);
  EXPECT_GT(t.count(vhacd::kVoxelOutside), 0u);
  EXPECT_EQ(t.at(16, 16, 16), vhacd::kVoxelOutside);  // the hole of the ring
}

TEST(VhacdVoxels, TriangleOnACellFaceMarksBothSides) {
  test::Mesh m;
  test::TriMesh cube = test::TriMesh_cube(0.0f, 1.0f);
  // x = 0.5 is the face between cells 7 and 8 at 16 cells.
  const uint32_t a = cube.add_point(Vec3{0.5f, 0.2f, 0.2f}), b = cube.add_point(Vec3{0.5f, 0.8f, 0.2f}),
                 c = cube.add_point(Vec3{0.5f, 0.2f, 0.8f});
  cube.add_triangle(a, b, c);
  test::Mesh_set(m.get(), cube);
  Grid grid;
  // No fill follows, so cells that no triangle touches still read kVoxelEmpty. With cells of 1/16
  // the plane x = 0.5 is exactly 8 cells from the origin, a value without rounding error, and
  // touching alone must mark cells 7 and 8 but not 6 or 9.
  ASSERT_EQ(grid.voxelize(m.get(), 16), 1);
  EXPECT_EQ(grid.at(7, 6, 6), vhacd::kVoxelSurface);
  EXPECT_EQ(grid.at(8, 6, 6), vhacd::kVoxelSurface);
  EXPECT_EQ(grid.at(6, 6, 6), vhacd::kVoxelEmpty);
  EXPECT_EQ(grid.at(9, 6, 6), vhacd::kVoxelEmpty);
  // The cube's far faces sit on the grid's maximum: they land in cell 15.
  EXPECT_EQ(grid.at(15, 6, 6), vhacd::kVoxelSurface);
  EXPECT_EQ(grid.at(14, 6, 6), vhacd::kVoxelEmpty);
}

TEST(VhacdVoxels, TriangleBoxTouchingCountsAndApartDoesNot) {
  const float c[3] = {0, 0, 0}, h[3] = {0.5f, 0.5f, 0.5f};
  // The box is [-0.5, 0.5]^3. In the last row the triangle's range overlaps the box on x, y and z
  // taken singly, yet its three corners have x + y = 1.2 while the box reaches 1.0 at most. A test
  // of the coordinate axes alone would report an overlap there.
  struct Row {
    float a[3], b[3], d[3];
    int want;
  } rows[] = {
      {{0.5f, -1, -1}, {0.5f, 1, -1}, {0.5f, -1, 1}, 1},           // on the +x face
      {{0.5001f, -1, -1}, {0.5001f, 1, -1}, {0.5001f, -1, 1}, 0},  // just off it
      {{-2, -2, 0}, {2, -2, 0}, {0, 3, 0}, 1},                     // cuts through
      {{1, 1, 0.9f}, {2, 1, 0.9f}, {1, 2, 0.9f}, 0},               // beyond a corner
      {{0.5f, 0.5f, 0.5f}, {2, 2, 2}, {2, 0.5f, 3}, 1},            // touches a corner
      {{1.2f, 0, -2}, {0, 1.2f, -2}, {0.6f, 0.6f, 2}, 0},          // separated by an edge axis
  };
  for (const Row& r : rows) EXPECT_EQ(vhacd::TriangleBox_overlap(c, h, r.a, r.b, r.d), r.want);
}

TEST(VhacdVoxels, DegenerateAndNonFiniteBoundsFail) {
  test::Mesh flat, nan;
  // Three equal points give a box of zero extent, from which no cell size can be formed. A failed
  // voxelize must leave codes null.
  test::Mesh_set(flat.get(), std::vector<Vec3>{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, test::FaceList{{0, 1, 2}});
  test::Mesh_set(nan.get(), test::TriMesh_cube(0.0f, 1.0f));
  VectorArray_set(&nan->positions, 3, Vec3{std::nanf(""), 0, 0});
  Grid a, b;
  EXPECT_EQ(a.voxelize(flat.get(), 16), 0);
  EXPECT_EQ(a.g.codes, nullptr);
  // An infinite coordinate leaves no finite extent to divide into cells.
  VectorArray_set(&nan->positions, 3, Vec3{INFINITY, 0, 0});
  EXPECT_EQ(b.voxelize(nan.get(), 16), 0);
  EXPECT_EQ(b.g.codes, nullptr);
}

// A hand-made grid of `dim` cells of size 1 at the origin.
struct HandGrid {
  VoxelGrid g;
  explicit HandGrid(uint32_t dim) {
    vhacd::VoxelGrid_init(&g);
    g.dim = dim;
    g.voxel_size = 1.0f;
    // Allocated from the heap because VoxelGrid_free releases it in the destructor. Codes start at
    // zero, and a test changes just the cells it sets.
    g.codes = static_cast<int32_t*>(Heap_calloc(uint64_t{dim} * dim * dim, 4));
  }
  ~HandGrid() { vhacd::VoxelGrid_free(&g); }
  void set(uint32_t x, uint32_t y, uint32_t z, int32_t c) { g.codes[vhacd::VoxelGrid_index(&g, x, y, z)] = c; }
};

// Resets the region before use and releases it at scope exit, so a test can return early from an
// ASSERT without leaking the lists or the hull.
struct Region {
  VoxelHull r;
  Region() { vhacd::VoxelHull_reset(&r); }
  ~Region() { vhacd::VoxelHull_release(&r); }
};

TEST(VhacdRegions, SingleVoxelHullIsItsCellBox) {
  HandGrid hg(4);
  hg.g.origin[0] = 10.0f;
  hg.set(1, 2, 3, vhacd::kVoxelSurface);
  Region root;
  ASSERT_EQ(vhacd::VoxelHull_root(&root.r, &hg.g), 1);
  // Bounds are cell indices, the three minima followed by the three maxima, and the maxima are
  // inclusive: one voxel has equal halves. The hull must therefore reach one cell further, from 11
  // to 12 on x with the origin at 10.
  const uint32_t want[6] = {1, 2, 3, 1, 2, 3};
  EXPECT_EQ(std::memcmp(root.r.bounds, want, sizeof(want)), 0);
  const vhacd::RegionHullOptions o{64, 0};
  ASSERT_EQ(vhacd::VoxelHull_build_hull(&root.r, &o, nullptr), 1);
  EXPECT_EQ(VectorArray_length(&root.r.hull.positions), 8u);
  EXPECT_NEAR(root.r.hull_volume, 1.0, 1e-6);
  EXPECT_NEAR(root.r.error_percent, 0.0, 1e-4);
  // The corners are the cell box the voxelizer tested: [x, x + 1] * s.
  EXPECT_FLOAT_EQ(root.r.hull.bounds_min[0], 11.0f);
  EXPECT_FLOAT_EQ(root.r.hull.bounds_max[0], 12.0f);
  EXPECT_FLOAT_EQ(root.r.hull.bounds_min[1], 2.0f);
  EXPECT_FLOAT_EQ(root.r.hull.bounds_max[2], 4.0f);
}

TEST(VhacdRegions, ExtentTwoSplitPutsBothFaceLayersIntoCutLists) {
  HandGrid hg(8);
  // Six voxels: layers x = 2 and 4 are surface, layer x = 3 is inside, two voxels each.
  for (uint32_t x = 2; x <= 4; ++x)
    for (uint32_t y = 0; y < 2; ++y) hg.set(x, y, 0, x == 3 ? vhacd::kVoxelInside : vhacd::kVoxelSurface);
  Region root, low, high;
  ASSERT_EQ(vhacd::VoxelHull_root(&root.r, &hg.g), 1);
  EXPECT_EQ(root.r.bounds[0], 2u);
  EXPECT_EQ(root.r.bounds[3], 4u);
  EXPECT_EQ(vhacd::VoxelHull_split(&root.r, 0, 2, &low.r, &high.r), 0);  // on the minimum
  EXPECT_EQ(vhacd::VoxelHull_split(&root.r, 0, 4, &low.r, &high.r), 0);  // on the maximum
  // The plane's own layer goes to the low side, so low gets x = 2 and 3 and high gets x = 4.
  // Voxels next to the new face move to the cut list whether they were surface or inside before,
  // which is why high ends with no surface voxel.
  ASSERT_EQ(vhacd::VoxelHull_split(&root.r, 0, 3, &low.r, &high.r), 1);
  EXPECT_EQ(low.r.id, 1u);
  EXPECT_EQ(high.r.id, 2u);
  EXPECT_EQ(low.r.depth, 1u);
  EXPECT_EQ(low.r.surface.size(), 2u);  // x = 2
  EXPECT_EQ(low.r.cut.size(), 2u);      // x = 3, inside voxels on the new face
  EXPECT_EQ(low.r.inside.size(), 0u);
  EXPECT_EQ(high.r.cut.size(), 2u);     // x = 4
  EXPECT_EQ(high.r.surface.size(), 0u);
  for (uint32_t k : low.r.cut) EXPECT_EQ(vhacd::Voxel_coord(k, 0), 3u);
  for (uint32_t k : high.r.cut) EXPECT_EQ(vhacd::Voxel_coord(k, 0), 4u);
}

TEST(VhacdRegions, EmptyChildHasZeroBoundsAndNoHull) {
  HandGrid hg(8);
  hg.set(1, 1, 1, vhacd::kVoxelSurface);
  hg.set(6, 1, 1, vhacd::kVoxelSurface);
  Region root, low, high;
  ASSERT_EQ(vhacd::VoxelHull_root(&root.r, &hg.g), 1);
  // The root's own x bounds are 1 to 6, and a split on the maximum is refused, so the plane at 6
  // is accepted only after the bounds are widened. Both voxels then fall on the low side.
  root.r.bounds[3] = 7;  // widen so the plane at 6 leaves the high side empty
  root.r.bounds[0] = 0;
  ASSERT_EQ(vhacd::VoxelHull_split(&root.r, 0, 6, &low.r, &high.r), 1);
  // With no voxel to measure, the bounds must become zero instead of keeping the parent's values
  // or a start value of the search.
  vhacd::VoxelHull_update_bounds(&high.r);
  for (uint32_t b : high.r.bounds) EXPECT_EQ(b, 0u);
  const vhacd::RegionHullOptions o{64, 0};
  EXPECT_EQ(vhacd::VoxelHull_build_hull(&high.r, &o, nullptr), 0);
  EXPECT_EQ(high.r.hull.triangles.count, 0u);
  EXPECT_EQ(high.r.error_percent, 0.0);
}

TEST(VhacdVoxelsWorkerCount, CodesEqualOnOneWorkerAndThePool) {
  test::Mesh m;
  test::Mesh_set(m.get(), test::Torus(96, 48, 1.0, 0.4));  // above the serial triangle count
  std::vector<int32_t> codes[2];
  for (int serial = 0; serial < 2; ++serial) {
    // Pass 0 uses the pool and pass 1 a single worker. The call returns the former setting, which
    // is put back at the end of the pass.
    const int32_t was = Parallel_set_serial(serial);
    Grid g;
    ASSERT_EQ(g.voxelize(m.get(), 64), 1);
    vhacd::VoxelGrid_fill(&g.g);
    codes[serial] = g.codes();
    Parallel_set_serial(was);
  }
  EXPECT_EQ(codes[0], codes[1]);
}

}  // namespace
}  // namespace brim
