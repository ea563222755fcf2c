// Caps of whole cells: a cell inside a closed surface, a cell outside it,
// and an edge shared by two shards split at the same lattice points.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "cut/fracture_caps/fracture_caps.h"
#include "cut/power_cell/power_cell.h"
#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"
#include "spatial/bvh/bvh.h"

namespace brim {
namespace {

// Two sites at x = -0.5 and 0.5 in the box [-1, 1]^3, and a closed
// outward cube of half size `half` around the origin as the surface.
struct CellScene {
  std::vector<double> sites = {-0.5, 0, 0, 0.5, 0, 0};
  std::vector<double> weights = {0, 0}, lifted = {0.25, 0.25};
  VectorArray points;
  IntArray corners;
  Bvh tree;
  FractureShell shell;
  FractureWorker w;
  PowerCell cell, spare;
  PowerClipScratch scratch;

  explicit CellScene(float half, float offset = 0) {
    std::memset(&shell, 0, sizeof shell);
    std::memset(&w, 0, sizeof w);
    std::memset(&cell, 0, sizeof cell);
    std::memset(&spare, 0, sizeof spare);
    std::memset(&scratch, 0, sizeof scratch);
    VectorArray_init(&points);
    PodArray_init(AsPod(&corners));
    for (int i = 0; i < 8; ++i) {
      const Vec3 p = {offset + ((i & 1) ? half : -half), (i & 2) ? half : -half, (i & 4) ? half : -half};
      EXPECT_TRUE(VectorArray_push(&points, p));
    }
    const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (const auto& q : quads)
      for (int t : {0, 1, 2, 0, 2, 3}) EXPECT_TRUE(IntArray_push(&corners, q[t]));
    Bvh_init(&tree);
    BvhBuildOptions o;
    BvhBuildOptions_preset(&o, 1);
    o.builder = 1;
    Bvh_build_triangles(&tree, &points, &corners, &o);
    shell.tree_in_use = &tree;
    PowerDiagram& d = shell.diagram;
    d.sites = sites.data();
    d.weights = weights.data();
    d.lifted = lifted.data();
    d.site_count = 2;
    for (int k = 0; k < 3; ++k) {
      d.bounds_min[k] = -1;
      d.bounds_max[k] = 1;
    }
    shell.site_count = 2;
  }
  ~CellScene() {
    Bvh_free(&tree);
    VectorArray_free(&points);
    PodArray_free(AsPod(&corners));
    FractureWorker_free(&w);
    PowerCell_free(&cell);
    PowerCell_free(&spare);
    PowerClipScratch_free(&scratch);
  }
  // Cell 0 alone in its shard.
  int cap_cell0() {
    if (!FractureWorker_begin_shell(&w, &shell)) return 0;
    w.member_stamps[0] = w.member_stamp;
    if (!PowerCell_compute(&shell, 0, &cell, &spare, &scratch)) return 0;
    return FractureCaps_build_cell(&w, &shell, 0, &cell, 0, 0, 0, 0);
  }
};

TEST(FractureCapsCell, CellInsideTheSurfaceIsCappedTowardsItsNeighbour) {
  CellScene sc(5.0f);
  ASSERT_EQ(sc.cap_cell0(), 1);
  ASSERT_EQ(sc.w.facet_count, 1u);  // box facets stay open
  EXPECT_EQ(sc.w.facet_list[0], 0u);
  EXPECT_EQ(sc.w.facet_list[1], 1u);
  ASSERT_EQ(sc.w.triangle_count, 2u);
  double area = 0;
  for (uint64_t t = 0; t < 2; ++t) {
    const FractureTriangle& tr = sc.w.triangles[t];
    const FractureVertex &a = sc.w.vertices[tr.v[0]], &b = sc.w.vertices[tr.v[1]], &c = sc.w.vertices[tr.v[2]];
    const double nx = (b.y - a.y) * (c.z - a.z) - (b.z - a.z) * (c.y - a.y);
    EXPECT_GT(nx, 0);
    area += 0.5 * nx;
    EXPECT_EQ(a.kind, kFractureVertexCellCorner);
  }
  EXPECT_NEAR(area, 4.0, 1e-12);
}

TEST(FractureCapsCell, CellOutsideTheSurfaceGetsNoCap) {
  CellScene sc(0.5f, 10.0f);  // the surface is far away
  ASSERT_EQ(sc.cap_cell0(), 1);
  EXPECT_EQ(sc.w.facet_count, 0u);
  EXPECT_EQ(sc.w.triangle_count, 0u);
}

TEST(FractureCapsCell, SharedCellEdgeSplitsAtTheSameLatticePoints) {
  // Three sites whose common edge runs along z through the origin.
  std::vector<double> sites = {1, 0, 0, -0.5, 0.8660254037844386, 0, -0.5, -0.8660254037844386, 0};
  std::vector<double> weights = {0, 0, 0}, lifted = {1, 1, 1};
  FractureShell shell;
  std::memset(&shell, 0, sizeof shell);
  shell.diagram.sites = sites.data();
  shell.diagram.weights = weights.data();
  shell.diagram.lifted = lifted.data();
  shell.diagram.site_count = 3;
  shell.site_count = 3;
  shell.refine_length = 0.1;
  FractureWorker w[2];
  std::vector<uint64_t> keys[2];
  std::vector<std::array<double, 3>> pos[2];
  for (int side = 0; side < 2; ++side) {
    std::memset(&w[side], 0, sizeof w[side]);
    ASSERT_EQ(FractureWorker_begin_shell(&w[side], &shell), 1);
    // Ends at z = -1 and z = 1.03; the second shard makes them in the other
    // order and walks the edge the other way.
    PowerCellVertex lo{}, hi{};
    lo.z = -1, hi.z = 1.03;
    const uint32_t lo_ids[4] = {0, 1, 2, 7}, hi_ids[4] = {0, 1, 2, 8};
    std::memcpy(lo.ids, lo_ids, sizeof lo_ids);
    std::memcpy(hi.ids, hi_ids, sizeof hi_ids);
    const int32_t a = FractureWorker_corner_vertex(&w[side], &shell.diagram, side ? &hi : &lo);
    const int32_t b = FractureWorker_corner_vertex(&w[side], &shell.diagram, side ? &lo : &hi);
    // side 0 walks lo -> hi in cell 0; side 1 walks hi -> lo in cell 1.
    ASSERT_EQ(FractureCaps_add_edge_segment(&w[side], &shell, side ? 1 : 0, 2, side ? 0 : 1, a, b), 1);
    for (uint64_t s = 0; s < w[side].facet_segment_count; ++s) {
      const FractureVertex& v = w[side].vertices[w[side].facet_segments[2 * s + 1]];
      if (v.kind != kFractureVertexCellEdge) continue;
      keys[side].push_back(v.key1);
      pos[side].push_back({v.x, v.y, v.z});
    }
  }
  // The chain is contiguous and covers the lattice k = -9 .. 9 (0.35 S
  // clearance at both ends).
  ASSERT_EQ(keys[0].size(), 19u);
  std::reverse(keys[1].begin(), keys[1].end());
  std::reverse(pos[1].begin(), pos[1].end());
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_EQ(pos[0], pos[1]);  // bit-equal
  EXPECT_EQ(static_cast<int64_t>(keys[0].front()), -9);
  for (int side = 0; side < 2; ++side) FractureWorker_free(&w[side]);
}

}  // namespace
}  // namespace brim
