// The corefinement oracle on surface meshes with exact constructions.
#include "foundation/exact/corefine_oracle.h"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

namespace gbx::test {

namespace {

using K = CGAL::Exact_predicates_exact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Measures what CGAL makes of two triangle surfaces, as reference values for the tests. Fill turns
// the flat arrays into a mesh and reports failure when a triangle cannot be added as a face. The
// entry points build fresh meshes for each call, because corefinement refines its input meshes in
// place. Coordinates and constructions stay exact until a measure is converted to double, and a
// result keeps ok false unless its function reached the end.
bool Fill(Mesh& mesh, const std::vector<double>& points, const std::vector<uint32_t>& triangles) {
  std::vector<Mesh::Vertex_index> v;
  for (size_t i = 0; i + 2 < points.size(); i += 3)
    v.push_back(mesh.add_vertex(K::Point_3(points[i], points[i + 1], points[i + 2])));
  for (size_t i = 0; i + 2 < triangles.size(); i += 3)
    if (mesh.add_face(v[triangles[i]], v[triangles[i + 1]], v[triangles[i + 2]]) == Mesh::null_face()) return false;
  return true;
}

}  // namespace

CorefineMeasures Oracle_corefine(const std::vector<double>& points_a, const std::vector<uint32_t>& triangles_a,
                                 const std::vector<double>& points_b, const std::vector<uint32_t>& triangles_b) {
  CorefineMeasures out;
  Mesh a, b;
  if (!Fill(a, points_a, triangles_a) || !Fill(b, points_b, triangles_b)) return out;
  // The map belongs to mesh a, so cut edges are marked there and the cut is measured once, not
  // once per surface.
  auto constrained = a.add_property_map<Mesh::Edge_index, bool>("e:constrained", false).first;
  PMP::corefine(a, b, CGAL::parameters::edge_is_constrained_map(constrained));
  // Refinement splits faces without moving the surface, so this stays the area of the two inputs.
  out.area = CGAL::to_double(PMP::area(a)) + CGAL::to_double(PMP::area(b));
  // The squared length is exact; the root is taken after the conversion to double.
  for (const Mesh::Edge_index e : a.edges())
    if (constrained[e]) out.cut_length += std::sqrt(CGAL::to_double(PMP::squared_edge_length(e, a)));
  out.ok = true;
  return out;
}

BooleanVolume Oracle_boolean_volume(const std::vector<double>& points_a, const std::vector<uint32_t>& triangles_a,
                                    const std::vector<double>& points_b, const std::vector<uint32_t>& triangles_b,
                                    int operation) {
  BooleanVolume out;
  Mesh a, b, result;
  if (!Fill(a, points_a, triangles_a) || !Fill(b, points_b, triangles_b)) return out;
  bool ok = false;
  try {
    // Any value other than 0 and 1 gives the intersection.
    if (operation == 0)
      ok = PMP::corefine_and_compute_union(a, b, result);
    else if (operation == 1)
      ok = PMP::corefine_and_compute_difference(a, b, result);
    else
      ok = PMP::corefine_and_compute_intersection(a, b, result);
  } catch (...) {
    // An exception from the library counts as a failed boolean, like a false return.
    ok = false;
  }
  if (!ok) return out;
  // An empty result is a valid answer with volume 0, as for the intersection of two solids that
  // lie apart.
  out.volume = result.number_of_faces() ? CGAL::to_double(PMP::volume(result)) : 0.0;
  out.ok = true;
  return out;
}

BooleanVolumes Oracle_boolean_volumes(const std::vector<double>& points_a, const std::vector<uint32_t>& triangles_a,
                                      const std::vector<double>& points_b, const std::vector<uint32_t>& triangles_b) {
  BooleanVolumes out;
  const BooleanVolume join = Oracle_boolean_volume(points_a, triangles_a, points_b, triangles_b, 0);
  const BooleanVolume cut = Oracle_boolean_volume(points_a, triangles_a, points_b, triangles_b, 1);
  const BooleanVolume meet = Oracle_boolean_volume(points_a, triangles_a, points_b, triangles_b, 2);
  // All or nothing: one failed boolean leaves the three volumes at 0 and ok false.
  if (!join.ok || !cut.ok || !meet.ok) return out;
  out.join = join.volume;
  out.cut = cut.volume;
  out.meet = meet.volume;
  out.ok = true;
  return out;
}

}  // namespace gbx::test
