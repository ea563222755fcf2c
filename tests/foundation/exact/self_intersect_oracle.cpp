// The self-intersection oracle on a surface mesh with exact predicates.
#include "foundation/exact/self_intersect_oracle.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

namespace gbx::test {

// Loads the flat arrays into a CGAL mesh, whose refusal of a face gives -1 before any intersection
// test; ids must be below points.size() / 3.
int Oracle_self_intersects(const std::vector<double>& points, const std::vector<uint32_t>& triangles) {
  using K = CGAL::Exact_predicates_inexact_constructions_kernel;
  using Mesh = CGAL::Surface_mesh<K::Point_3>;
  Mesh mesh;
  std::vector<Mesh::Vertex_index> v;
  for (size_t i = 0; i + 2 < points.size(); i += 3)
    v.push_back(mesh.add_vertex(K::Point_3(points[i], points[i + 1], points[i + 2])));
  // add_face refuses a halfedge already in use: after 0 1 2, triangle 0 1 3 runs 0->1 again and
  // yields the null face.
  for (size_t i = 0; i + 2 < triangles.size(); i += 3)
    if (mesh.add_face(v[triangles[i]], v[triangles[i + 1]], v[triangles[i + 2]]) == Mesh::null_face()) return -1;
  return CGAL::Polygon_mesh_processing::does_self_intersect(mesh) ? 1 : 0;
}

}  // namespace gbx::test
