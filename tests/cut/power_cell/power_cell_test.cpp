// Power cells: the box, coincident sites, ties, shared corners, filling the
// box and independence from the worker count.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "cut/power_cell/power_cell.h"
#include "power_cell_fixture.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::CellBuffers;
using test::SiteSet;

TEST(PowerCell, SingleSiteGetsThePaddedBox) {
  SiteSet s;
  s.add(0.3, 0.4, 0.5, 0.01);
  s.finish(0, 1);
  CellBuffers b;
  ASSERT_EQ(PowerCell_compute(&s.shell, 0, &b.cell, &b.spare, &b.scratch), 1);
  ASSERT_EQ(b.cell.facets, 6u);
  ASSERT_EQ(b.cell.vertex_count, 8u);
  std::set<uint32_t> gens(b.cell.facet_generator, b.cell.facet_generator + 6);
  // Box sides take the ids from site_count upward, so with one site they are 1 to 6.
  // RandomWeightedCellsFillTheBox relies on this when it skips ids of n or more.
  EXPECT_EQ(gens, (std::set<uint32_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_NEAR(test::PowerCell_volume_for_test(b.cell), 1.0, 1e-15);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(b.cell.bounds[k], 0.0);
    EXPECT_EQ(b.cell.bounds[3 + k], 1.0);
  }
}

// Equal sites with equal weights tie at every point, and ties go to the lower index. Site 0
// therefore fills the box, while site 1 still returns 1 but ends with no vertices and no facets.
TEST(PowerCell, CoincidentSitesKeepTheLowerOne) {
  SiteSet s;
  s.add(0.5, 0.5, 0.5, 0);
  s.add(0.5, 0.5, 0.5, 0);
  s.finish(0, 1);
  CellBuffers b0, b1;
  ASSERT_EQ(PowerCell_compute(&s.shell, 0, &b0.cell, &b0.spare, &b0.scratch), 1);
  ASSERT_EQ(PowerCell_compute(&s.shell, 1, &b1.cell, &b1.spare, &b1.scratch), 1);
  EXPECT_NEAR(test::PowerCell_volume_for_test(b0.cell), 1.0, 1e-15);
  EXPECT_EQ(b1.cell.vertex_count, 0u);
  EXPECT_EQ(b1.cell.facets, 0u);
}

TEST(PowerCell, VertexOnTheBisectorStaysWithTheLowerSite) {
  // The bisector of the two sites is the box side x = 1.
  SiteSet s;
  s.add(0.5, 0.5, 0.5, 0);
  s.add(1.5, 0.5, 0.5, 0);
  s.finish(0, 1);
  CellBuffers b;
  ASSERT_TRUE(PowerCell_init_box(&s.shell.diagram, 0, &b.cell));
  // The clip works on an existing cell, so the box is set up first. The corners on x = 1 are
  // equally far from both sites; site 0 wins that tie, so nothing is cut off and the result is 0.
  EXPECT_EQ(PowerCell_clip(&s.shell.diagram, 0, 1, &b.cell, &b.spare, &b.scratch), 0);
  SiteSet t;  // the same sites with the indices swapped
  t.add(1.5, 0.5, 0.5, 0);
  t.add(0.5, 0.5, 0.5, 0);
  t.finish(0, 1);
  ASSERT_TRUE(PowerCell_init_box(&t.shell.diagram, 1, &b.cell));
  // Same geometry, but the cell's owner now has the higher index, so it loses the tied corners and
  // the clip returns 1.
  EXPECT_EQ(PowerCell_clip(&t.shell.diagram, 1, 0, &b.cell, &b.spare, &b.scratch), 1);
}

TEST(PowerCell, EqualWeightsGiveTheVoronoiHalves) {
  SiteSet s;
  s.add(0.25, 0.5, 0.5, 0);
  s.add(0.75, 0.5, 0.5, 0);
  s.finish(0, 1);
  CellBuffers b;
  ASSERT_EQ(PowerCell_compute(&s.shell, 0, &b.cell, &b.spare, &b.scratch), 1);
  EXPECT_NEAR(test::PowerCell_volume_for_test(b.cell), 0.5, 1e-15);
  EXPECT_EQ(b.cell.bounds[3], 0.5);
  // A weight moves the plane: w1 - w0 = 0.1 shifts it by 0.1 / (2 * 0.5).
  s.weights[1] = 0.1;
  // finish has to run again because lifted and max_weight are computed from the weights and would
  // otherwise be stale. Site 1's lifted value drops from 1.0625 to 0.9625, which moves the plane
  // from x = 0.5 to 0.4.
  s.finish(0, 1);
  ASSERT_EQ(PowerCell_compute(&s.shell, 0, &b.cell, &b.spare, &b.scratch), 1);
  EXPECT_NEAR(b.cell.bounds[3], 0.4, 1e-15);
}

TEST(PowerCell, FullListReportsComplete) {
  SiteSet s = SiteSet::random(20, 0.0, 3);
  std::vector<uint32_t> all;
  for (uint32_t i = 0; i < 20; ++i) all.push_back(i);
  CellBuffers b;
  // Starts at 0, so the check passes only if the call sets it. The list includes site 4 itself.
  int32_t complete = 0;
  ASSERT_TRUE(PowerCell_clip_by_list(&s.shell.diagram, 4, all.data(), all.size(), &b.cell, &b.spare, &b.scratch,
                                     &complete));
  EXPECT_EQ(complete, 1);
}

TEST(PowerCell, PlanesIntersectRejectsDependentPlanes) {
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1}, xy[3] = {1, 1, 0};
  double out[3];
  ASSERT_EQ(Planes3_intersect(x, 1, y, 2, z, 3, out), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 3);
  // The normal xy is x + y, so the three normals are dependent. As 1 + 2 = 3, the planes share the
  // whole line x = 1, y = 2 and have no single common point.
  EXPECT_EQ(Planes3_intersect(x, 1, y, 2, xy, 3, out), 0);
  const double zero[3] = {0, 0, 0};
  EXPECT_EQ(Planes3_intersect(x, 1, y, 2, zero, 3, out), 0);
}

struct AllCells {
  std::vector<std::vector<PowerCellVertex>> vertices;
  std::vector<std::vector<uint32_t>> generators, corners;
};

AllCells build_all(const SiteSet& s) {
  const uint32_t n = s.shell.diagram.site_count;
  AllCells all;
  all.vertices.resize(n);
  all.generators.resize(n);
  all.corners.resize(n);
  const uint32_t threads = Parallel_thread_count();
  // One buffer set per worker, indexed by the worker number, so no two workers share a cell or
  // scratch. Results are copied out because the next site reuses the buffers; each site writes
  // only its own slots, sized beforehand, so no lock is needed.
  std::vector<CellBuffers> buffers(threads);
  Parallel_for(0, n, 8, [&](uint32_t worker, uint64_t lo, uint64_t hi) {
    CellBuffers& b = buffers[worker];
    for (uint64_t i = lo; i < hi; ++i) {
      if (!PowerCell_compute(&s.shell, static_cast<uint32_t>(i), &b.cell, &b.spare, &b.scratch)) continue;
      all.vertices[i].assign(b.cell.vertices, b.cell.vertices + b.cell.vertex_count);
      all.generators[i].assign(b.cell.facet_generator, b.cell.facet_generator + b.cell.facets);
      all.corners[i].assign(b.cell.corners, b.cell.corners + b.cell.corner_count);
    }
  });
  return all;
}

TEST(PowerCell, RandomWeightedCellsFillTheBox) {
  SiteSet s = SiteSet::random(1000, 0.002, 11);
  const uint32_t n = 1000;
  CellBuffers b;
  double total = 0;
  std::map<std::array<uint32_t, 4>, std::array<double, 3>> shared;
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(PowerCell_compute(&s.shell, i, &b.cell, &b.spare, &b.scratch), 1);
    total += test::PowerCell_volume_for_test(b.cell);
    // Corners defined by four sites are bit-equal in every cell that has them.
    for (uint64_t v = 0; v < b.cell.vertex_count; ++v) {
      const PowerCellVertex& p = b.cell.vertices[v];
      // Looking at the last id alone relies on ids being in ascending order, with box sides at the
      // end. The map key needs the same order, or two cells could spell one corner differently.
      if (p.ids[3] >= n) continue;
      const std::array<uint32_t, 4> key = {p.ids[0], p.ids[1], p.ids[2], p.ids[3]};
      const std::array<double, 3> pos = {p.x, p.y, p.z};
      auto [it, fresh] = shared.emplace(key, pos);
      if (!fresh) {
        EXPECT_EQ(it->second, pos);
      }
    }
  }
  // The box is [-0.1, 1.1]^3, side 1.2. Overlapping cells would push the sum above its volume,
  // gaps below it.
  const double box = 1.2 * 1.2 * 1.2;
  EXPECT_NEAR(total, box, box * 1e-9);
}

TEST(PowerCell, CellsAreTheSameForAnyWorkerCount) {
  SiteSet s = SiteSet::random(600, 0.001, 5);
  const int32_t old = Parallel_set_serial(1);
  const AllCells serial = build_all(s);
  Parallel_set_serial(0);
  const AllCells parallel = build_all(s);
  // Restored before the first ASSERT, which returns from the test on failure and would leave the
  // changed setting for later tests.
  Parallel_set_serial(old);
  for (uint32_t i = 0; i < 600; ++i) {
    ASSERT_EQ(serial.vertices[i].size(), parallel.vertices[i].size());
    EXPECT_EQ(std::memcmp(serial.vertices[i].data(), parallel.vertices[i].data(),
                          serial.vertices[i].size() * sizeof(PowerCellVertex)),
              0);
    EXPECT_EQ(serial.generators[i], parallel.generators[i]);
    EXPECT_EQ(serial.corners[i], parallel.corners[i]);
  }
}

}  // namespace
}  // namespace brim
