// The unrelaxed chart solve against CGAL's least-squares conformal map
// (Linux only; CGAL is a test peer): the conformal energy per unit UV area
// of both layouts agrees to 1%, measured here from positions and UVs alone.
#include <gtest/gtest.h>

#if defined(BRIM_TEST_CGAL)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_parameterization/LSCM_parameterizer_3.h>
#include <CGAL/Surface_mesh_parameterization/parameterize.h>
#pragma GCC diagnostic pop
#endif

#include <cmath>
#include <vector>

#include "support/random.h"
#include "uv/solve/solve_fixtures.h"
#include "uv/solve/uv_solve.h"

namespace brim {
namespace {

#if defined(BRIM_TEST_CGAL)

// Flattens the same small surfaces with two solvers and reduces each layout to one number that can
// be compared. Hemisphere and Grid make points p and triangles t that index into p, all wound the
// same way. Ours and Theirs each round the points to float, solve, and gather UVs in the order of
// t, which Energy_per_uv_area relies on to pair each triangle with its UVs.
struct Surface {
  std::vector<std::array<double, 3>> p;
  std::vector<std::array<uint32_t, 3>> t;
};

Surface Hemisphere(uint32_t rings, uint32_t segments) {
  Surface s;
  s.p.push_back({0, 0, 1});
  for (uint32_t r = 1; r <= rings; ++r) {
    // The last ring reaches pi/2, the equator, and is left open, so the surface is a disc with one
    // border.
    const double th = 0.5 * M_PI * r / rings;
    for (uint32_t k = 0; k < segments; ++k) {
      const double ph = 2 * M_PI * k / segments;
      s.p.push_back({std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th)});
    }
  }
  // Ring 1 starts at index 1 because the pole is point 0, so r must be at least 1. The modulo
  // closes the seam: with 20 segments, id(1, 20) is 1 again, not the first point of ring 2.
  const auto id = [&](uint32_t r, uint32_t k) { return 1 + (r - 1) * segments + k % segments; };
  for (uint32_t k = 0; k < segments; ++k) s.t.push_back({0, id(1, k), id(1, k + 1)});
  for (uint32_t r = 1; r < rings; ++r) {
    for (uint32_t k = 0; k < segments; ++k) {
      s.t.push_back({id(r, k), id(r + 1, k), id(r + 1, k + 1)});
      s.t.push_back({id(r, k), id(r + 1, k + 1), id(r, k + 1)});
    }
  }
  return s;
}

Surface Grid(uint32_t cells, double noise, bool dome, uint64_t seed) {
  test::Rng rng(seed);
  Surface s;
  for (uint32_t y = 0; y <= cells; ++y) {
    for (uint32_t x = 0; x <= cells; ++x) {
      const double u = 2.0 * x / cells - 1, v = 2.0 * y / cells - 1;
      double z = dome ? 0.8 * std::exp(-1.5 * (u * u + v * v)) : 0.0;
      // One draw per point in row order, so the seed alone fixes the noise.
      z += noise * rng.uniform_double(-1, 1);
      s.p.push_back({u, v, z});
    }
  }
  const uint32_t w = cells + 1;
  for (uint32_t y = 0; y < cells; ++y) {
    for (uint32_t x = 0; x < cells; ++x) {
      // With 15 cells, w is 16, and the cell at x = 0, y = 1 has a = 16, b = 17, c = 32, d = 33.
      // Both triangles share the diagonal a-d and run counterclockwise seen from +z.
      const uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
      s.t.push_back({a, b, d});
      s.t.push_back({a, d, c});
    }
  }
  return s;
}

// Sum over triangles of area x ((J11 - J22)^2 + (J12 + J21)^2), divided by
// the UV area; uv per triangle corner.
double Energy_per_uv_area(const Surface& s, const std::vector<std::array<double, 6>>& uv) {
  // Scaling the UVs by s multiplies both sums by s squared, so the ratio compares layouts of
  // different size. A mirrored isometric layout scores 4, not 0.
  double e = 0, area_uv = 0;
  for (size_t i = 0; i < s.t.size(); ++i) {
    const auto& a = s.p[s.t[i][0]];
    const auto& b = s.p[s.t[i][1]];
    const auto& c = s.p[s.t[i][2]];
    const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double l = std::sqrt(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
    // Lays the triangle flat with ab on the x axis. For (0,0,0), (2,0,0), (1,3,0): l = 2, x2 = 1,
    // area2 = 6, y2 = 3. A zero-length ab or collinear corners would divide by zero.
    const double x2 = (ab[0] * ac[0] + ab[1] * ac[1] + ab[2] * ac[2]) / l;
    const double cr[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    const double area2 = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
    const double y2 = area2 / l;
    // Affine map from (0,0), (l,0), (x2,y2) to the UVs.
    const double du1 = uv[i][2] - uv[i][0], dv1 = uv[i][3] - uv[i][1];
    const double du2 = uv[i][4] - uv[i][0], dv2 = uv[i][5] - uv[i][1];
    const double J11 = du1 / l, J21 = dv1 / l;
    // Solves du2 = x2 * J11 + y2 * J12 for J12, and likewise for J22.
    const double J12 = (du2 - x2 * J11) / y2, J22 = (dv2 - x2 * J21) / y2;
    e += 0.5 * area2 * ((J11 - J22) * (J11 - J22) + (J12 + J21) * (J12 + J21));
    area_uv += 0.5 * std::fabs(du1 * dv2 - dv1 * du2);
  }
  return e / area_uv;
}

double Ours(const Surface& s) {
  test::Chart c;
  std::vector<Vec3> p;
  for (const auto& q : s.p) p.push_back(Vec3{static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])});
  test::FaceList f;
  for (const auto& t : s.t) f.push_back({t[0], t[1], t[2]});
  test::Mesh_set(c.geo.get(), p, f);
  c.build();
  c.m.relax_iterations = 0;
  int32_t reason = -1;
  // EXPECT rather than ASSERT, since gtest's fatal checks need a void function; the energy is
  // still computed after a failure.
  EXPECT_EQ(c.solve(&reason), 1);
  EXPECT_EQ(reason, 0);
  std::vector<std::array<double, 6>> uv(s.t.size());
  // Each face is a triangle added in the order of t, so corner k of triangle i is 3 * i + k.
  for (size_t i = 0; i < s.t.size(); ++i)
    for (int k = 0; k < 3; ++k) uv[i][2 * k] = c.m.u[3 * i + k], uv[i][2 * k + 1] = c.m.v[3 * i + k];
  // Energies are measured on the float positions both sides see.
  Surface sf = s;
  for (size_t i = 0; i < sf.p.size(); ++i) sf.p[i] = {p[i].x, p[i].y, p[i].z};
  return Energy_per_uv_area(sf, uv);
}

double Theirs(const Surface& s) {
  using Kernel = CGAL::Simple_cartesian<double>;
  using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
  namespace SMP = CGAL::Surface_mesh_parameterization;
  Mesh sm;
  std::vector<Mesh::Vertex_index> v;
  // Rounded to float before entering the double kernel, so both solvers get the same points.
  for (const auto& q : s.p)
    v.push_back(sm.add_vertex(Kernel::Point_3(static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2]))));
  for (const auto& t : s.t) sm.add_face(v[t[0]], v[t[1]], v[t[2]]);
  // The parameterizer takes a halfedge on the border, which is the first of the returned pair; the
  // second is the border's length.
  const auto border = CGAL::Polygon_mesh_processing::longest_border(sm).first;
  auto uvmap = sm.add_property_map<Mesh::Vertex_index, Kernel::Point_2>("v:uv").first;
  // By default this pins two border vertices and leaves the others free, so the pins set the
  // layout's scale.
  const SMP::Error_code err = SMP::parameterize(sm, SMP::LSCM_parameterizer_3<Mesh>(), border, uvmap);
  EXPECT_EQ(err, SMP::OK);
  std::vector<std::array<double, 6>> uv(s.t.size());
  for (size_t i = 0; i < s.t.size(); ++i)
    for (int k = 0; k < 3; ++k) uv[i][2 * k] = uvmap[v[s.t[i][k]]].x(), uv[i][2 * k + 1] = uvmap[v[s.t[i][k]]].y();
  Surface sf = s;
  for (auto& q : sf.p) q = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
  return Energy_per_uv_area(sf, uv);
}

TEST(UvLscmOracle, ConformalEnergyMatchesCgalWithinOnePercent) {
  struct Case {
    const char* name;
    Surface s;
  };
  const std::vector<Case> cases = {
      {"hemisphere", Hemisphere(10, 20)},
      {"plane patch", Grid(15, 0.0, false, 1)},
      {"noisy dome", Grid(14, 0.02, true, 2)},
  };
  for (const Case& k : cases) {
    const double ours = Ours(k.s), theirs = Theirs(k.s);
    // The 1e-12 matters for the plane patch, whose energy is near zero and would leave the
    // relative bound with almost no room. At an energy of 0.05 the allowed gap is 0.0005.
    EXPECT_LE(std::fabs(ours - theirs), 0.01 * theirs + 1e-12) << k.name << ": " << ours << " vs " << theirs;
  }
}

#else
// Keeps the same test name, so builds without CGAL report a skip instead of lacking the test.
TEST(UvLscmOracle, ConformalEnergyMatchesCgalWithinOnePercent) { GTEST_SKIP() << "CGAL is a Linux test peer"; }
#endif

}  // namespace
}  // namespace brim
