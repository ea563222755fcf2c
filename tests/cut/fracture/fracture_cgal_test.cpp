// Each piece of the default fracture of a closed 20k-triangle sphere
// against a peer library's clip of the same sphere by the half-spaces of
// that piece's power cell. The peer's clips take about a minute, so their
// volumes are committed in fracture_cgal_reference.inc; with
// BRIM_FRACTURE_CGAL_WRITE=<file> the test clips afresh, compares against
// those volumes and writes them to <file>.
#include <gtest/gtest.h>

#if BRIM_TEST_CGAL
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cut/fracture/fracture_fixture.h"
#include "cut/fracture_shell/fracture_shell.h"
#include "runtime/heap/heap.h"

namespace brim::test {
namespace {

#include "cut/fracture/fracture_cgal_reference.inc"

// Exact constructions: each clip meets the corners the earlier ones made.
using Kernel = CGAL::Exact_predicates_exact_constructions_kernel;
using Surface = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

Surface SurfaceOf(const Geometry* g) {
  Surface s;
  std::vector<Surface::Vertex_index> v;
  for (uint64_t p = 0; p < Geometry_point_count(g); ++p) {
    const Vec3 q = Point(g, p);
    v.push_back(s.add_vertex(Kernel::Point_3(q.x, q.y, q.z)));
  }
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t* c = g->corner_points.data + g->face_offsets.data[f];
    s.add_face(v[c[0]], v[c[1]], v[c[2]]);
  }
  return s;
}

// The sites and weights the run works with, from the shell preparation.
struct Sites {
  std::vector<double> p, w;
};
Sites PreparedSites(const Geometry* g, const FractureOptions& o) {
  FractureContext ctx;
  std::memset(&ctx, 0, sizeof ctx);
  ctx.source = g;
  FractureOptions_normalize(&ctx.options, &o);
  ctx.stretch_factor = 1.0f;
  Sites s;
  EXPECT_EQ(Fracture_prepare_source(&ctx), 1);
  EXPECT_EQ(ctx.shell_count, 1u);
  ctx.shells = static_cast<FractureShell*>(Heap_calloc_array(1, sizeof(FractureShell)));
  if (ctx.shells && FractureShell_prepare(&ctx, 0)) {
    const FractureShell& sh = ctx.shells[0];
    s.p.assign(sh.sites, sh.sites + 3ull * sh.site_count);
    s.w.assign(sh.weights, sh.weights + sh.site_count);
  }
  FractureContext_release(&ctx);
  return s;
}

// The sphere clipped by every bisector plane of `cell`, nearest sites
// first; planes that leave every vertex inside are skipped.
double ClippedVolume(const Surface& sphere, const Sites& sites, size_t cell) {
  const size_t n = sites.w.size();
  const double* pi = &sites.p[3 * cell];
  std::vector<size_t> order;
  for (size_t j = 0; j < n; ++j)
    if (j != cell) order.push_back(j);
  auto d2 = [&](size_t j) {
    const double* pj = &sites.p[3 * j];
    return (pj[0] - pi[0]) * (pj[0] - pi[0]) + (pj[1] - pi[1]) * (pj[1] - pi[1]) + (pj[2] - pi[2]) * (pj[2] - pi[2]);
  };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return d2(a) < d2(b); });
  Surface s = sphere;
  for (size_t j : order) {
    const double* pj = &sites.p[3 * j];
    const double rhs = (pj[0] * pj[0] + pj[1] * pj[1] + pj[2] * pj[2]) -
                       (pi[0] * pi[0] + pi[1] * pi[1] + pi[2] * pi[2]) - sites.w[j] + sites.w[cell];
    const Kernel::Plane_3 plane(2 * (pj[0] - pi[0]), 2 * (pj[1] - pi[1]), 2 * (pj[2] - pi[2]), -rhs);
    bool cuts = false;
    for (auto v : s.vertices())
      if (plane.oriented_side(s.point(v)) == CGAL::ON_POSITIVE_SIDE) cuts = true;
    if (cuts) PMP::clip(s, plane, CGAL::parameters::clip_volume(true));
  }
  return CGAL::to_double(PMP::volume(s));
}

TEST(FractureCgal, DefaultSpherePiecesMatchClippedCells) {
  Mesh m;
  SetTriMesh(m.get(), TriMesh_uv_sphere(100, 101, 1.0));
  const FractureOptions o = DefaultFractureOptions();
  const Sites sites = PreparedSites(m.get(), o);
  const size_t n = sites.w.size();
  ASSERT_EQ(n, 32u);
  const char* write = std::getenv("BRIM_FRACTURE_CGAL_WRITE");
  std::vector<double> expected(kCgalCellVolumes, kCgalCellVolumes + sizeof kCgalCellVolumes / sizeof(double));
  if (write) {
    const Surface sphere = SurfaceOf(m.get());
    std::vector<double> fresh;
    for (size_t i = 0; i < n; ++i) fresh.push_back(ClippedVolume(sphere, sites, i));
    FILE* f = std::fopen(write, "w");
    ASSERT_TRUE(f);
    std::fprintf(f, "// Written by FractureCgal.DefaultSpherePiecesMatchClippedCells; per cell, in site order.\n");
    std::fprintf(f, "inline constexpr double kCgalCellVolumes[] = {\n");
    for (double v : fresh) std::fprintf(f, "    %.17g,\n", v);
    std::fprintf(f, "};\n");
    std::fclose(f);
    ASSERT_EQ(expected.size(), fresh.size());
    for (size_t i = 0; i < n; ++i) EXPECT_NEAR(expected[i], fresh[i], 1e-9) << "cell " << i;
  }
  ASSERT_EQ(expected.size(), n);
  FractureRun r;
  RunFracture(m.get(), &o, &r);
  ASSERT_EQ(r.status, kFractureDone);
  ASSERT_EQ(r.pieces(), n);
  std::vector<int> seen(n, 0);
  for (uint64_t piece = 0; piece < r.pieces(); ++piece) {
    const Vec3 c = VectorArray_get(&r.result.piece_centroid, piece);
    size_t cell = 0;
    double best = 1e300;
    for (size_t i = 0; i < n; ++i) {
      const double dx = c.x - sites.p[3 * i], dy = c.y - sites.p[3 * i + 1], dz = c.z - sites.p[3 * i + 2];
      const double pw = dx * dx + dy * dy + dz * dz - sites.w[i];
      if (pw < best) best = pw, cell = i;
    }
    ++seen[cell];
    const uint64_t f0 = r.result.piece_face_counts.data[piece], f1 = r.result.piece_face_counts.data[piece + 1];
    EXPECT_NEAR(FacesVolume(r.mesh(), f0, f1), expected[cell], 1e-4) << "piece " << piece << " cell " << cell;
  }
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "cell " << i;
}

}  // namespace
}  // namespace brim::test
#endif
