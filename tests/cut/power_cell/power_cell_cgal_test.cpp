// Cell neighbours against CGAL's regular triangulation (weighted and
// unweighted): for every cell that does not touch the box, the sites across
// its facets are exactly its triangulation neighbours, and points the
// triangulation hides get empty cells. Linux only.
#if defined(BRIM_TEST_CGAL)
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Regular_triangulation_3.h>
#include <CGAL/Regular_triangulation_vertex_base_3.h>
#include <CGAL/Triangulation_vertex_base_with_info_3.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "cut/power_cell/power_cell.h"
#include "power_cell_fixture.h"

namespace brim {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb0 = CGAL::Regular_triangulation_vertex_base_3<K>;
using Vb = CGAL::Triangulation_vertex_base_with_info_3<uint32_t, K, Vb0>;
using Cb = CGAL::Regular_triangulation_cell_base_3<K>;
using Tds = CGAL::Triangulation_data_structure_3<Vb, Cb>;
using Rt = CGAL::Regular_triangulation_3<K, Tds>;

// Returns the number of hidden sites seen.
int compare_with_cgal(const test::SiteSet& s) {
  const uint32_t n = s.shell.diagram.site_count;
  Rt rt;
  std::vector<std::pair<Rt::Weighted_point, uint32_t>> points;
  for (uint32_t i = 0; i < n; ++i)
    points.emplace_back(Rt::Weighted_point(K::Point_3(s.sites[3 * i], s.sites[3 * i + 1], s.sites[3 * i + 2]),
                                           s.weights[i]),
                        i);
  rt.insert(points.begin(), points.end());
  std::vector<Rt::Vertex_handle> handle(n);
  std::vector<char> present(n, 0);
  for (auto v = rt.finite_vertices_begin(); v != rt.finite_vertices_end(); ++v) {
    handle[v->info()] = v;
    present[v->info()] = 1;
  }
  test::CellBuffers b;
  int inner = 0, hidden = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!PowerCell_compute(&s.shell, i, &b.cell, &b.spare, &b.scratch)) {
      ADD_FAILURE() << "out of memory at site " << i;
      return hidden;
    }
    if (!present[i]) {
      EXPECT_EQ(b.cell.vertex_count, 0u) << "hidden site " << i;
      ++hidden;
      continue;
    }
    std::set<uint32_t> ours;
    bool touches_box = false;
    for (uint64_t f = 0; f < b.cell.facets; ++f) {
      const uint32_t g = b.cell.facet_generator[f];
      if (g >= n)
        touches_box = true;
      else
        ours.insert(g);
    }
    if (touches_box) continue;
    std::vector<Rt::Vertex_handle> adj;
    rt.finite_adjacent_vertices(handle[i], std::back_inserter(adj));
    std::set<uint32_t> theirs;
    for (auto& v : adj) theirs.insert(v->info());
    EXPECT_EQ(ours, theirs) << "site " << i;
    ++inner;
  }
  EXPECT_GT(inner, 0);
  return hidden;
}

TEST(PowerCellCgal, UnweightedNeighboursEqualTheDelaunayEdges) { compare_with_cgal(test::SiteSet::random(1000, 0, 21)); }

TEST(PowerCellCgal, WeightedNeighboursAndHiddenSitesEqualTheRegularTriangulation) {
  // Weights large enough to hide some sites. A light site's cell need not
  // hold the site itself, so the box is padded wide enough to hold every
  // bounded cell.
  EXPECT_GT(compare_with_cgal(test::SiteSet::random(1000, 0.01, 22, 1.0)), 0);
}

}  // namespace
}  // namespace brim
#endif
