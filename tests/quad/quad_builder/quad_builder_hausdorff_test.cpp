// The quad builder's closed results against their inputs with CGAL's
// sampled Hausdorff distance, both ways: a hole or a stray patch shows as
// a distance of a sizeable share of the spacing. Linux only (no CGAL for the
// cross build).
#ifdef BRIM_TEST_CGAL
#include <gtest/gtest.h>

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/distance.h>
#include <CGAL/Surface_mesh.h>

#include <cmath>
#include <vector>

#include "quad/quad_builder/quad_builder.h"
#include "quad/quad_entry/quad_entry.h"
#include "support/shapes.h"

namespace brim {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using SurfaceMesh = CGAL::Surface_mesh<K::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Vertices are added in input order, so v[i] is the handle of input point i and the triangle
// indices can be used unchanged.
SurfaceMesh FromTriangles(const std::vector<float>& p, const std::vector<uint32_t>& t) {
  SurfaceMesh m;
  std::vector<SurfaceMesh::Vertex_index> v;
  for (size_t i = 0; i < p.size(); i += 3) v.push_back(m.add_vertex(K::Point_3(p[i], p[i + 1], p[i + 2])));
  for (size_t i = 0; i < t.size(); i += 3) m.add_face(v[t[i]], v[t[i + 1]], v[t[i + 2]]);
  return m;
}

// Quads split along a diagonal.
SurfaceMesh FromQuads(const QuadBuilderOutput& o) {
  // Copies the positions out of the builder's output, which lets the caller free it once the mesh
  // is made.
  std::vector<float> p(o.positions, o.positions + 3 * o.vertex_count);
  std::vector<uint32_t> t;
  for (uint32_t q = 0; q < o.quad_count; ++q) {
    const uint32_t* c = o.quads + 4 * q;
    // Both triangles share the diagonal from c[0] to c[2] and keep the quad's winding.
    t.insert(t.end(), {c[0], c[1], c[2], c[0], c[2], c[3]});
  }
  return FromTriangles(p, t);
}

// A closed torus of radius 1 with a tube of radius 0.4: i goes round the ring, j round the tube,
// and the triangles wind outwards.
test::TriMesh Torus(uint32_t u, uint32_t v) {
  test::TriMesh m;
  const double pi = 3.14159265358979;
  for (uint32_t i = 0; i < u; ++i)
    for (uint32_t j = 0; j < v; ++j) {
      const double a = 2 * pi * i / u, b = 2 * pi * j / v, r = 1.0 + 0.4 * std::cos(b);
      m.points.push_back(Vec3{float(r * std::cos(a)), float(r * std::sin(a)), float(0.4 * std::sin(b))});
    }
  // The modulo joins the last row and column to the first, so no seam is left open. With u = 120
  // and v = 48, id(120, 3) is 3, the same point as id(0, 3).
  const auto id = [&](uint32_t i, uint32_t j) { return (i % u) * v + (j % v); };
  for (uint32_t i = 0; i < u; ++i)
    for (uint32_t j = 0; j < v; ++j) {
      m.corners.insert(m.corners.end(), {id(i, j), id(i + 1, j), id(i + 1, j + 1)});
      m.corners.insert(m.corners.end(), {id(i, j), id(i + 1, j + 1), id(i, j + 1)});
    }
  return m;
}

TEST(QuadBuilderHausdorff, ClosedResultsCoverTheirInputsBothWays) {
  struct Case {
    const char* name;
    test::TriMesh mesh;
    float h;
  } cases[] = {{"icosphere", test::TriMesh_icosphere(5, 1.0f), 0.08f}, {"torus", Torus(120, 48), 0.1f}};
  for (const Case& c : cases) {
    std::vector<float> positions;
    for (const Vec3& p : c.mesh.points) positions.insert(positions.end(), {p.x, p.y, p.z});
    QuadRemeshRunInput in{};
    // The input holds bare pointers into `positions` and the case's mesh, so both must stay alive
    // and unresized until the builder returns.
    in.positions = positions.data();
    in.vertex_count = static_cast<uint32_t>(c.mesh.points.size());
    in.triangles = c.mesh.corners.data();
    in.triangle_count = static_cast<uint32_t>(c.mesh.corners.size() / 3);
    in.scale = c.h;
    in.curvature_weight = 1.0f;
    in.crease_angle = -1.0f;
    QuadBuilderOutput out{};
    ASSERT_EQ(QuadBuilder_execute(&in, &out), 0u) << c.name;
    const SurfaceMesh input = FromTriangles(positions, c.mesh.corners);
    const SurfaceMesh result = FromQuads(out);
    QuadBuilderOutput_free(&out);
    // Measured from samples on the input to the result, so a hole shows here: input points above
    // it have nothing near them. At 400 points per unit area the unit sphere, about 12.6 in area,
    // gets roughly 5000 samples.
    const double there = PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(
        input, result, CGAL::parameters::number_of_points_per_area_unit(400), CGAL::parameters::all_default());
    // The opposite direction catches stray patches, which lie far from the input but leave the
    // first distance small.
    const double back = PMP::approximate_Hausdorff_distance<CGAL::Sequential_tag>(
        result, input, CGAL::parameters::number_of_points_per_area_unit(400), CGAL::parameters::all_default());
    // About 0.1 h closed; the pinched holes left without the cancellation
    // give about 0.3 h from the input side.
    EXPECT_LT(there, 0.2 * c.h) << c.name;
    // The bound scales with the spacing: 0.016 for the icosphere at 0.08 and 0.02 for the torus at
    // 0.1.
    EXPECT_LT(back, 0.2 * c.h) << c.name;
  }
}

}  // namespace
}  // namespace brim
#endif
