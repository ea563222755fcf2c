// The exact booleans on surface meshes with exact constructions.
#include "foundation/boolean_result/boolean_volume_oracle.h"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

namespace brim_boolean::test {

namespace {

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Triangle ids index v directly, so each must be below the number of points; an incomplete
// trailing triple is ignored. add_face returns the null face for a triangle that would break the
// manifold mesh, and that ends the fill with false.
bool Fill(Mesh& mesh, const std::vector<double>& points, const std::vector<uint32_t>& triangles) {
  std::vector<Mesh::Vertex_index> v;
  for (size_t i = 0; i + 2 < points.size(); i += 3)
    v.push_back(mesh.add_vertex(K::Point_3(points[i], points[i + 1], points[i + 2])));
  for (size_t i = 0; i + 2 < triangles.size(); i += 3)
    if (mesh.add_face(v[triangles[i]], v[triangles[i + 1]], v[triangles[i + 2]]) == Mesh::null_face()) return false;
  return true;
}

// An empty mesh, such as the intersection of disjoint operands, counts as 0 without a library
// call. The exact volume is rounded to double only here.
double Volume(const Mesh& m) { return m.number_of_faces() ? CGAL::to_double(PMP::volume(m)) : 0.0; }

}  // namespace

BooleanVolumes Oracle_boolean_volumes(const std::vector<double>& points_a, const std::vector<uint32_t>& triangles_a,
                                      const std::vector<double>& points_b, const std::vector<uint32_t>& triangles_b) {
  BooleanVolumes out;
  Mesh a, b;
  if (!Fill(a, points_a, triangles_a) || !Fill(b, points_b, triangles_b)) return out;
  Mesh join, cut, meet;
  {
    // Corefinement cuts new edges into its inputs in place, so each operation works on fresh
    // copies of a and b.
    Mesh a1 = a, b1 = b;
    if (!PMP::corefine_and_compute_union(a1, b1, join)) return out;
  }
  {
    Mesh a1 = a, b1 = b;
    if (!PMP::corefine_and_compute_difference(a1, b1, cut)) return out;
  }
  {
    Mesh a1 = a, b1 = b;
    if (!PMP::corefine_and_compute_intersection(a1, b1, meet)) return out;
  }
  out.join = Volume(join);
  out.cut = Volume(cut);
  out.meet = Volume(meet);
  // Set last, so an early return leaves ok false and the volumes it has not reached at zero.
  out.ok = true;
  return out;
}

}  // namespace brim_boolean::test
