// Unweighted cell neighbours against qhull's Delaunay triangulation
// (libqhull_r, "qhull d Qt Qbb"): for every cell that does not touch the
// box, the sites across its facets are the ends of its Delaunay edges.
// Linux only; elsewhere this file compiles to nothing.
#if defined(BRIM_TEST_QHULL)
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "cut/power_cell/power_cell.h"
#include "power_cell_fixture.h"

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace brim {
namespace {

TEST(PowerCellQhull, UnweightedNeighboursEqualQhullDelaunayEdges) {
  test::SiteSet s = test::SiteSet::random(800, 0, 31);
  const uint32_t n = 800;
  std::vector<std::set<uint32_t>> theirs(n);
  std::vector<coordT> xyz(s.sites.begin(), s.sites.end());
  qhT qh_qh;
  qhT* qh = &qh_qh;
  qh_zero(qh, stderr);
  char flags[] = "qhull d Qt Qbb";
  ASSERT_EQ(qh_new_qhull(qh, 3, static_cast<int>(n), xyz.data(), False, flags, nullptr, stderr), 0);
  facetT* facet;
  FORALLfacets {
    if (facet->upperdelaunay) continue;
    std::vector<uint32_t> ids;
    vertexT *vertex, **vertexp;
    FOREACHvertex_(facet->vertices) ids.push_back(static_cast<uint32_t>(qh_pointid(qh, vertex->point)));
    for (uint32_t i : ids)
      for (uint32_t j : ids)
        if (i != j) theirs[i].insert(j);
  }
  qh_freeqhull(qh, !qh_ALL);
  int curlong, totlong;
  qh_memfreeshort(qh, &curlong, &totlong);

  test::CellBuffers b;
  int compared = 0;
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(PowerCell_compute(&s.shell, i, &b.cell, &b.spare, &b.scratch), 1);
    std::set<uint32_t> ours;
    bool touches_box = false;
    for (uint64_t f = 0; f < b.cell.facets; ++f) {
      if (b.cell.facet_generator[f] >= n)
        touches_box = true;
      else
        ours.insert(b.cell.facet_generator[f]);
    }
    if (touches_box) continue;
    EXPECT_EQ(ours, theirs[i]) << "site " << i;
    ++compared;
  }
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace brim
#endif
