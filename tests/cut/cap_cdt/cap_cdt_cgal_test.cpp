// The cap CDT against CGAL's constrained Delaunay triangulation (EPICK,
// inside = odd nesting level) on random star polygons with a hole and
// inner points. Linux only; elsewhere this file compiles to nothing.
#if defined(BRIM_TEST_CGAL)
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "cut/cap_cdt/cap_cdt.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
struct FaceInfo {
  // A value of -1 marks a face no fill has reached. Both mark_domains functions rely on it, so a
  // face must start with it and get its level once.
  int nesting = -1;
};
using Vb = CGAL::Triangulation_vertex_base_with_info_2<int, K>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;

// Spreads one level breadth-first from start and stops at constrained edges. Those leading to an
// unmarked face go into border, seen from the marked side, for the caller to cross later.
void mark_domains(Cdt& cdt, Cdt::Face_handle start, int index, std::list<Cdt::Edge>& border) {
  if (start->info().nesting != -1) return;
  std::list<Cdt::Face_handle> queue{start};
  while (!queue.empty()) {
    Cdt::Face_handle fh = queue.front();
    queue.pop_front();
    // Several neighbours can queue the same face before its turn comes, so later copies are
    // dropped here.
    if (fh->info().nesting != -1) continue;
    fh->info().nesting = index;
    for (int i = 0; i < 3; ++i) {
      Cdt::Edge e(fh, i);
      Cdt::Face_handle n = fh->neighbor(i);
      if (n->info().nesting == -1) {
        if (cdt.is_constrained(e))
          border.push_back(e);
        else
          queue.push_back(n);
      }
    }
  }
}

// Starts at level 0 from the infinite face and adds one for each constrained edge crossed. Border
// is first in, first out, so lower levels are finished before higher ones: here 0 outside, 1
// between the loops, 2 in the hole.
void mark_domains(Cdt& cdt) {
  std::list<Cdt::Edge> border;
  mark_domains(cdt, cdt.infinite_face(), 0, border);
  while (!border.empty()) {
    Cdt::Edge e = border.front();
    border.pop_front();
    Cdt::Face_handle n = e.first->neighbor(e.second);
    // The face behind this edge may have been filled through another border edge since the edge
    // was queued.
    if (n->info().nesting == -1) mark_domains(cdt, n, e.first->info().nesting + 1, border);
  }
}

using Tri = std::array<int, 3>;

// Gives equal triangles equal keys whichever corner comes first: (5, 2, 7) and (7, 5, 2) both
// become (2, 7, 5). A triangle wound the other way keeps a different key, so comparing the sets
// also checks orientation.
Tri canonical(int a, int b, int c) {
  // Rotate so the smallest index leads; orientation is kept.
  if (b < a && b < c) return {b, c, a};
  if (c < a && c < b) return {c, a, b};
  return {a, b, c};
}

TEST(CapCdtCgal, RandomHoledPolygonsEqualCgal) {
  std::mt19937_64 rng(20261229);
  std::uniform_real_distribution<double> unit(0, 1);
  // One record and one output buffer serve all the polygons, so the loop also exercises reuse
  // after larger and smaller inputs.
  CapCdt cdt;
  CapCdt_init(&cdt);
  int32_t* out = nullptr;
  uint64_t count = 0, capacity = 0;
  for (int poly = 0; poly < 1000; ++poly) {
    std::vector<double> xs, ys;
    std::vector<uint32_t> seg;
    const double cx = unit(rng) * 10 - 5, cy = unit(rng) * 10 - 5;
    const int outer = 12 + static_cast<int>(unit(rng) * 20);
    const int inner = 3 + static_cast<int>(unit(rng) * 8);
    const int extra = static_cast<int>(unit(rng) * 30);
    // Outer star, counter-clockwise; radii in [2, 3).
    for (int i = 0; i < outer; ++i) {
      // Corner i stays in the first 0.8 of its own angular slot, so angles rise and the loop
      // cannot cross itself. Neighbours are at most 1.8 slots apart: 54 degrees with 12 corners,
      // which puts an edge no nearer than 2 * cos(27 degrees), about 1.78.
      const double a = 2 * M_PI * (i + 0.8 * unit(rng)) / outer;
      const double r = 2 + unit(rng);
      xs.push_back(cx + r * std::cos(a));
      ys.push_back(cy + r * std::sin(a));
    }
    // Hole star, clockwise; radii in [0.5, 1).
    for (int i = 0; i < inner; ++i) {
      const double a = -2 * M_PI * (i + 0.8 * unit(rng)) / inner;
      const double r = 0.5 + 0.5 * unit(rng);
      xs.push_back(cx + r * std::cos(a));
      ys.push_back(cy + r * std::sin(a));
    }
    // Inner points in the annulus 1.05 .. 1.7: at least 12 outer corners
    // keep the outer edges beyond radius 1.78.
    for (int i = 0; i < extra; ++i) {
      const double a = 2 * M_PI * unit(rng);
      // Hole corners have radii below 1, and so do the edges between them. These points therefore
      // lie on no segment and outside the hole.
      const double r = 1.05 + 0.65 * unit(rng);
      xs.push_back(cx + r * std::cos(a));
      ys.push_back(cy + r * std::sin(a));
    }
    for (int i = 0; i < outer; ++i) seg.insert(seg.end(), {uint32_t(i), uint32_t((i + 1) % outer)});
    // Hole corners follow the outer ones in the arrays. With 12 outer and 3 inner corners the
    // pairs are 12-13, 13-14 and 14-12.
    for (int i = 0; i < inner; ++i) seg.insert(seg.end(), {uint32_t(outer + i), uint32_t(outer + (i + 1) % inner)});

    ASSERT_EQ(CapCdt_run(&cdt, xs.data(), ys.data(), xs.size(), seg.data(), seg.size() / 2, &out, &count, &capacity),
              1)
        << poly;
    std::set<Tri> ours;
    for (uint64_t t = 0; t < count; ++t) ours.insert(canonical(out[3 * t], out[3 * t + 1], out[3 * t + 2]));

    Cdt ref;
    std::vector<Cdt::Vertex_handle> vh;
    for (size_t i = 0; i < xs.size(); ++i) {
      // Each vertex carries its input index, so both triangulations can be compared by index.
      vh.push_back(ref.insert(K::Point_2(xs[i], ys[i])));
      vh.back()->info() = static_cast<int>(i);
    }
    for (size_t s = 0; s < seg.size(); s += 2) ref.insert_constraint(vh[seg[s]], vh[seg[s + 1]]);
    mark_domains(ref);
    std::set<Tri> theirs;
    for (auto f = ref.finite_faces_begin(); f != ref.finite_faces_end(); ++f)
      if (f->info().nesting % 2 == 1)
        theirs.insert(canonical(f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()));
    // A constrained Delaunay triangulation is unique only while no cocircular points leave a
    // choice of diagonal, so the set comparison depends on the scattered coordinates.
    ASSERT_EQ(ours, theirs) << "polygon " << poly;
  }
  CapCdt_free(&cdt);
  Heap_free(out);
}

}  // namespace
}  // namespace brim
#endif
