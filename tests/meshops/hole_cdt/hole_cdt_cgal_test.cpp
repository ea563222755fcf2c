// The hole triangulation against CGAL's constrained Delaunay triangulation
// (exact predicates) on random rims, with and without interior sites. Only
// this file uses CGAL; it is built where the tests' CMake found it.
#include <gtest/gtest.h>

#if BRIM_TEST_CGAL

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include "meshops/hole_cdt/rim_fixtures.h"

namespace brim::test {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<int32_t, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;

// CGAL's constrained Delaunay triangles inside the rim, canonical.
std::vector<Triangle> Cgal_triangles(const Rim& rim) {
  Cdt cdt;
  std::vector<Cdt::Vertex_handle> vh;
  const size_t R = rim.u.size();
  // info carries the index that our triangulation uses: rim points from 0 to R - 1, then sites
  // from R on. Without the shared numbering the triangles could not be compared.
  for (size_t i = 0; i < R; ++i) {
    vh.push_back(cdt.insert(K::Point_2(rim.u[i], rim.v[i])));
    vh.back()->info() = static_cast<int32_t>(i);
  }
  for (size_t i = 0; i < rim.su.size(); ++i) {
    Cdt::Vertex_handle h = cdt.insert(K::Point_2(rim.su[i], rim.sv[i]));
    h->info() = static_cast<int32_t>(R + i);
  }
  // The modulo joins the last rim point to the first and so closes the rim.
  for (size_t i = 0; i < R; ++i) cdt.insert_constraint(vh[i], vh[(i + 1) % R]);
  std::vector<int32_t> flat;
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    const K::Point_2 c = CGAL::centroid(f->vertex(0)->point(), f->vertex(1)->point(), f->vertex(2)->point());
    // CGAL covers the whole convex hull, including the pockets outside the rim. No triangle
    // crosses a constrained edge, so its centroid is enough to tell on which side it lies.
    if (!Rim_contains(rim, c.x(), c.y())) continue;
    for (int k = 0; k < 3; ++k) flat.push_back(f->vertex(k)->info());
  }
  return Canonical(flat.data(), flat.size());
}

TEST(HoleCdtPeer, EqualsConstrainedDelaunayOnRandomRims) {
  // Seeds count up from a fixed start, so each rim differs from the others yet is the same in
  // every run.
  uint64_t seed = 1;
  for (const uint32_t n : {4u, 7u, 16u, 50u, 200u, 1000u}) {
    for (const double lo : {0.1, 0.5, 0.95}) {
      const Rim rim = Rim_random_star(n, lo, seed++);
      int ok = 0;
      const auto ours = Triangulate(rim, HoleCdtRecovery::kWalk, &ok);
      // Success is asserted first, so that a refused rim is reported as such and not as a
      // difference in triangles.
      ASSERT_EQ(ok, 1) << "n " << n << " lo " << lo;
      EXPECT_EQ(ours, Cgal_triangles(rim)) << "n " << n << " lo " << lo;
    }
  }
}

TEST(HoleCdtPeer, EqualsConstrainedDelaunayWithSites) {
  uint64_t seed = 500;
  for (const uint32_t n : {12u, 60u, 300u}) {
    for (const uint32_t sites : {1u, 20u, 200u}) {
      Rim rim = Rim_random_star(n, 0.5, seed++);
      // Rim and sites draw separate seeds, 500 and 501 in the first case.
      Rim_add_random_sites(&rim, sites, seed++);
      int ok = 0;
      const auto ours = Triangulate(rim, HoleCdtRecovery::kWalk, &ok);
      ASSERT_EQ(ok, 1) << "n " << n << " sites " << sites;
      EXPECT_EQ(ours, Cgal_triangles(rim)) << "n " << n << " sites " << sites;
    }
  }
}

}  // namespace
}  // namespace brim::test

#endif  // BRIM_TEST_CGAL
