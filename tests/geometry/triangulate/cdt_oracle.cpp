// The only translation unit that sees the peer library's triangulation.
#include "cdt_oracle.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <list>

namespace brim::test {

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<uint32_t, K>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<int, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;

// Nesting depth of every face: 0 outside, 1 inside, found by flooding from
// the infinite face and stepping over a constraint once per level.
void Mark_depths(Cdt& cdt) {
  // -1 marks a face not reached yet. Infinite faces are reset too, because the flood starts from
  // one.
  for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = -1;
  std::list<Cdt::Edge> border;
  auto flood = [&](Cdt::Face_handle start, int depth) {
    if (start->info() != -1) return;
    std::list<Cdt::Face_handle> queue{start};
    while (!queue.empty()) {
      Cdt::Face_handle f = queue.front();
      queue.pop_front();
      // Several neighbours can queue the same face before it is labelled, so it is tested again
      // here.
      if (f->info() != -1) continue;
      f->info() = depth;
      for (int i = 0; i < 3; ++i) {
        Cdt::Face_handle n = f->neighbor(i);
        if (n->info() != -1) continue;
        if (cdt.is_constrained(Cdt::Edge(f, i))) {
          // The edge is stored from its labelled side, so its face later gives the depth to count
          // up from.
          border.push_back(Cdt::Edge(f, i));
        } else {
          queue.push_back(n);
        }
      }
    }
  };
  flood(cdt.infinite_face(), 0);
  while (!border.empty()) {
    const Cdt::Edge e = border.front();
    border.pop_front();
    Cdt::Face_handle n = e.first->neighbor(e.second);
    // A face behind several constraints is flooded from the first one taken; later entries find it
    // labelled.
    if (n->info() == -1) flood(n, e.first->info() + 1);
  }
}

}  // namespace

// Corner numbers travel as vertex info, and the outline's sides become constraints that bound the
// depth flood.
std::vector<std::array<uint32_t, 3>> Cdt_polygon_triangles(const std::vector<double>& x, const std::vector<double>& y) {
  Cdt cdt;
  std::vector<Cdt::Vertex_handle> v;
  for (size_t i = 0; i < x.size(); ++i) {
    v.push_back(cdt.insert(K::Point_2(x[i], y[i])));
    v.back()->info() = static_cast<uint32_t>(i);
  }
  for (size_t i = 0; i < v.size(); ++i) cdt.insert_constraint(v[i], v[(i + 1) % v.size()]);
  std::vector<std::array<uint32_t, 3>> out;
  // Crossing sides raise the vertex count. A repeated point lowers it, as insert then returns the
  // existing vertex, so that outline gives an empty result too.
  if (cdt.number_of_vertices() != x.size()) return out;
  Mark_depths(cdt);
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    // Odd depth is inside. The library keeps face vertices counter-clockwise, whichever way the
    // outline was wound.
    if (f->info() % 2 == 1) out.push_back({f->vertex(0)->info(), f->vertex(1)->info(), f->vertex(2)->info()});
  }
  return out;
}

}  // namespace brim::test
