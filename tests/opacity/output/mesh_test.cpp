// Whole cuts through the exports: the cut mesh is a valid polygon mesh
// without non-manifold vertices (a peer library's checks), faces keep their
// source's UV orientation, per-point UVs stay per point, and a batch equals
// the same requests one by one on one thread.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "output_fixture.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"

#if BRIM_TEST_CGAL
#include <CGAL/Polygon_mesh_processing/manifoldness.h>
#include <CGAL/Polygon_mesh_processing/polygon_soup_to_polygon_mesh.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#endif

namespace brim {
namespace {

using test::AlphaImage;
using test::Cut;
using test::Defaults;
using test::GridMesh;
using test::GridSpec;

// Runs the opacity cut on small grids and checks the result as a mesh. Two tests build a Geometry
// and cut it through the fixture's Cut; the CGAL one feeds the corner lists from Faces to a
// polygon soup check, the other takes signed UV areas face by face. The batch test goes through
// exported handles instead, made by Wrap and DiscTexture and compared by SameMesh. It also touches
// shared state, the cut cache and the serial switch, so the order of its clears, runs and restore
// matters.
constexpr double kPi = 3.14159265358979323846;

// The mesh as its faces' corner lists.
std::vector<std::vector<size_t>> Faces(const Geometry* m) {
  std::vector<std::vector<size_t>> faces;
  // face_offsets has one entry more than there are faces. Writing f + 1 < count instead of f <
  // count - 1 keeps an empty array from wrapping the unsigned subtraction.
  for (uint64_t f = 0; f + 1 < m->face_offsets.count; ++f) {
    std::vector<size_t> face;
    for (int32_t c = m->face_offsets.data[f]; c < m->face_offsets.data[f + 1]; ++c)
      face.push_back(size_t(m->corner_points.data[c]));
    faces.push_back(face);
  }
  return faces;
}

#if BRIM_TEST_CGAL
TEST(OpacityCutMesh, CutMeshesAreValidManifoldPolygonMeshes) {
  using K = CGAL::Simple_cartesian<double>;
  using SM = CGAL::Surface_mesh<K::Point_3>;
  namespace PMP = CGAL::Polygon_mesh_processing;
  AlphaImage disc(64, 64, test::Disc(32, 32, 20));
  AlphaImage ring(64, 64, [](int64_t x, int64_t y) {
    // The smaller of d - 10 and 26 - d is the distance to the nearer edge of the ring, negative
    // outside it. Adding 0.5 puts alpha 0.5 on both radii: d = 10.25 gives 0.75, d = 9 clamps to 0
    // and d = 18 clamps to 1.
    const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
    return float(std::clamp(std::min(d - 10, 26 - d) + 0.5, 0.0, 1.0));
  });
  struct Case {
    const char* name;
    GridSpec grid;
    const AlphaImage* image;
    int mode;
    bool quads;
  };
  // Each grid spans the whole 64 pixel image, as 4 x 16, 8 x 8 or 1 x 64. The annulus adds a hole,
  // and over one quad both of its outlines fall inside a single source face.
  const Case cases[] = {
      {"disc over triangle pairs", {4, 4, 0, 0, 16, 64, false}, &disc, 2, false},
      {"disc over quads, quads out", {4, 4, 0, 0, 16, 64, true}, &disc, 1, true},
      {"annulus over a fine grid", {8, 8, 0, 0, 8, 64, false}, &ring, 3, false},
      {"annulus over one quad", {1, 1, 0, 0, 64, 64, true}, &ring, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridMesh mesh({c.grid}, 64);
    OpacityCutOptions o = Defaults();
    OpacityCutOptions_set_mode(&o, c.mode);
    // Set after the mode, so that nothing the mode writes can override the case's choice.
    o.emit_quads = c.quads;
    Cut cut(&mesh.g, &c.image->image, o);
    ASSERT_EQ(cut.r.status, 0);
    const Geometry* m = &cut.r.mesh;
    std::vector<K::Point_3> points;
    for (uint64_t i = 0; i < Geometry_point_count(m); ++i) {
      const Vec3 p = VectorArray_get(&m->positions, i);
      points.push_back({p.x, p.y, p.z});
    }
    const auto faces = Faces(m);
    // An empty mesh would pass the checks below without testing anything.
    ASSERT_FALSE(faces.empty());
    EXPECT_TRUE(PMP::is_polygon_soup_a_polygon_mesh(faces)) << "oriented, manifold, no repeated face";
    SM sm;
    PMP::polygon_soup_to_polygon_mesh(points, faces, sm);
    EXPECT_TRUE(CGAL::is_valid_polygon_mesh(sm));
    // A pinched vertex joins two fans of faces that share just that point. Each edge can still
    // have at most two faces there, so looking at edges alone does not find it.
    std::vector<SM::Halfedge_index> pinched;
    PMP::non_manifold_vertices(sm, std::back_inserter(pinched));
    EXPECT_TRUE(pinched.empty());
    // Equal counts show that the conversion dropped no face.
    EXPECT_EQ(sm.number_of_faces(), faces.size());
  }
}
#endif

TEST(OpacityCutMesh, FacesKeepTheirSourcesOrientationAndPerPointUvsStayPerPoint) {
  AlphaImage disc(64, 64, test::Disc(32, 32, 20));
  const double r = 20;
  for (bool mirrored : {false, true}) {
    for (bool per_point : {false, true}) {
      SCOPED_TRACE(std::string(mirrored ? "mirrored" : "plain") + (per_point ? ", per point" : ", per corner"));
      // A 4 x 4 grid of quads; per-point UVs need one UV per point.
      Geometry g;
      Geometry_init(&g);
      for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i) {
          // Points go in row by row, so point p sits in column p % 5 and row p / 5; the per-corner
          // UVs below rely on this order.
          ASSERT_TRUE(VectorArray_push(&g.positions, Vec3{float(i * 16), float(j * 16), 0}));
          if (per_point) ASSERT_TRUE(VectorArray_push(&g.uvs, Vec3{float(i) / 4, float(j) / 4, 0}));
        }
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          int q[4] = {j * 5 + i, j * 5 + i + 1, (j + 1) * 5 + i + 1, (j + 1) * 5 + i};
          // Swapping the second and fourth corners reverses the winding while each UV stays with
          // its point. The first quad goes from 0, 1, 6, 5 to 0, 5, 6, 1, and its UV area turns
          // negative.
          if (mirrored) std::swap(q[1], q[3]);
          for (int p : q) {
            ASSERT_TRUE(IntArray_push(&g.corner_points, p));
            // Gives a corner the same UV its point would have: p = 13 is column 3, row 2, so
            // (0.75, 0.5).
            if (!per_point) ASSERT_TRUE(VectorArray_push(&g.uvs, Vec3{float(p % 5) / 4, float(p / 5) / 4, 0}));
          }
          ASSERT_TRUE(IntArray_push(&g.face_offsets, int32_t(g.corner_points.count)));
        }
      g.has_uvs = 1;
      Cut cut(&g, &disc.image, Defaults());
      ASSERT_EQ(cut.r.status, 0);
      const Geometry* m = &cut.r.mesh;
      // The input has 25 points but 64 corners, so the two layouts differ in length from the
      // start.
      EXPECT_EQ(VectorArray_length(&m->uvs), per_point ? Geometry_point_count(m) : m->corner_points.count);
      const double area = test::UvArea(m, 64);
      // The total is negative for the mirrored grid, hence fabs. The band is the perimeter times
      // 1.25 pixels, about 157 around an area of about 1257.
      EXPECT_NEAR(std::fabs(area), kPi * r * r, 2 * kPi * r * (0.75 + 0.5));
      for (uint64_t f = 0; f + 1 < m->face_offsets.count; ++f) {
        // Twice the face's signed area, as the shoelace sum is not halved; its sign is what
        // counts. Checking per face finds a single flipped face that the total above could hide,
        // and the strict comparisons also reject a face of zero area.
        double a = 0;
        const int32_t s = m->face_offsets.data[f], e = m->face_offsets.data[f + 1];
        for (int32_t c = s; c < e; ++c) {
          double u0, v0, u1, v1;
          test::Uv(m, c, 64, &u0, &v0);
          test::Uv(m, c + 1 < e ? c + 1 : s, 64, &u1, &v1);
          a += u0 * v1 - u1 * v0;
        }
        EXPECT_TRUE(mirrored ? a < 0 : a > 0) << "face " << f << " area " << a;
      }
      Geometry_free(&g);
    }
  }
}

::Geometry* Wrap(const Geometry& g) {
  // The handle outlives the GridMesh it is made from, whose destructor frees its arrays, so it is
  // built from a copy.
  Geometry copy;
  Geometry_init(&copy);
  EXPECT_TRUE(Geometry_copy(&g, &copy));
  return reinterpret_cast<::Geometry*>(CApi_wrap_geometry(&copy));
}

::Texture* DiscTexture(uint32_t size, double cx, double cy, double r) {
  // Starts as opaque white; the loop then overwrites just the fourth byte of each pixel. A pixel
  // centre exactly on the radius has alpha 0.5, and 127.5 rounds to 128.
  std::vector<uint8_t> px(size_t(size) * size * 4, 255);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x)
      px[(size_t(y) * size + x) * 4 + 3] =
          uint8_t(std::lround(255 * std::clamp(r - std::hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5, 0.0, 1.0)));
  return Vevuvez_Texture_from_rgba8(size, size, px.data());
}

bool SameMesh(::Geometry* a, ::Geometry* b) {
  // Two nulls count as equal and a single null as different, so the handles are read only when
  // both exist.
  if (!a || !b) return a == b;
  const Geometry& x = reinterpret_cast<GeometryHandle*>(a)->geometry;
  const Geometry& y = reinterpret_cast<GeometryHandle*>(b)->geometry;
  // Counts are compared first so that memcmp stays within both arrays, and empty arrays skip it
  // because their data may be null. Comparing bytes is stricter than comparing floats: 0.0 and
  // -0.0 differ.
  auto same = [](const auto& p, const auto& q, size_t size) {
    return p.count == q.count && (p.count == 0 || std::memcmp(p.data, q.data, p.count * size) == 0);
  };
  return same(x.positions.x, y.positions.x, 4) && same(x.positions.y, y.positions.y, 4) &&
         same(x.positions.z, y.positions.z, 4) && same(x.uvs.x, y.uvs.x, 4) && same(x.uvs.y, y.uvs.y, 4) &&
         same(x.corner_points, y.corner_points, 4) && same(x.face_offsets, y.face_offsets, 4) &&
         AttributeTable_hash(&x.attributes) == AttributeTable_hash(&y.attributes);
}

TEST(OpacityCutMeshWorkerCount, ABatchEqualsTheSameRequestsOneByOneOnOneThread) {
  std::vector<::Geometry*> meshes;
  for (int k = 0; k < 4; ++k) {
    // The second grid covers pixels 40 to 56 both ways and so overlaps the first in UV space. Odd
    // k makes the first grid quads.
    GridMesh mesh({{4, 4, 0, 0, 16, 64, k % 2 == 1}, {2, 2, 40, 40, 8, 64, false}}, 64);
    AttributeEntry* e = AttributeTable_add(&mesh.g.attributes, "w", kAttributeFloat, kGeometryDomainPoint,
                                           Geometry_point_count(&mesh.g), 1);
    ASSERT_NE(e, nullptr);
    // Values differ between the points of a mesh, so a point that took its value from the wrong
    // source would change the attribute hash.
    for (uint64_t i = 0; i < e->count; ++i) static_cast<float*>(e->data)[i] = float(i) * 0.37f + float(k);
    meshes.push_back(Wrap(mesh.g));
  }
  std::vector<::Texture*> textures = {DiscTexture(64, 32, 32, 20), DiscTexture(64, 20, 28, 14),
                                      DiscTexture(64, 40, 36, 24), DiscTexture(64, 30, 30, 9)};
  std::vector<OpacityCutApiJob> jobs(64);
  for (int i = 0; i < 64; ++i) {
    OpacityCutApiJob& j = jobs[size_t(i)];
    // Fields not set below, such as flip_v, stay zero.
    std::memset(&j, 0, sizeof j);
    // Mesh, texture and mode step at different rates, so the 64 requests all differ. Job 37 takes
    // mesh 1, texture 1 and, from block 37 / 16 = 2, mode 3 without quads.
    j.geometry = meshes[size_t(i % 4)];
    j.texture = textures[size_t((i / 4) % 4)];
    j.threshold = 0.5f;
    j.mode = 1 + (i / 16) % 6;
    j.emit_quads = (i / 16) % 2;
    j.alpha_source = 3;
    j.min_angle = i % 2 ? 12.0f : 0.0f;
    j.margin = 1;
    j.pixel_budget = 64000000;
    j.normals = j.colours = j.attributes = 1;
  }
  Vevuvez_opacity_cache_clear();
  ASSERT_EQ(Vevuvez_Geometry_opacity_cut_many(jobs.data(), 64), 64);
  // Without this second clear the single calls could be answered with the batch's stored results,
  // and the comparison would prove nothing.
  Vevuvez_opacity_cache_clear();
  // Returns the former setting, which is put back after the loop. The loop uses EXPECT, so a
  // mismatch does not skip the restore.
  const int32_t old = Parallel_set_serial(1);
  for (int i = 0; i < 64; ++i) {
    const OpacityCutApiJob& j = jobs[size_t(i)];
    ::Geometry* one = Vevuvez_Geometry_opacity_cut(j.geometry, j.texture, j.threshold, j.mode, j.emit_quads,
                                                    j.alpha_source, j.flip_v, j.min_angle, j.margin, j.pixel_budget,
                                                    j.normals, j.colours, j.attributes);
    EXPECT_TRUE(SameMesh(one, j.result)) << "job " << i;
    Duvezaz_uravovu_didoradu(one);
  }
  Parallel_set_serial(old);
  // The same request again is a hit.
  uint64_t before[9], after[9];
  Vevuvez_opacity_cache_stats(before);
  // Job 5 was run again after the last clear with 58 jobs following it, so a hit also needs its
  // entry to outlast those.
  const OpacityCutApiJob& j = jobs[5];
  ::Geometry* again = Vevuvez_Geometry_opacity_cut(j.geometry, j.texture, j.threshold, j.mode, j.emit_quads,
                                                    j.alpha_source, j.flip_v, j.min_angle, j.margin, j.pixel_budget,
                                                    j.normals, j.colours, j.attributes);
  Vevuvez_opacity_cache_stats(after);
  EXPECT_EQ(after[0], before[0] + 1) << "hits";
  EXPECT_TRUE(SameMesh(again, j.result));
  Duvezaz_uravovu_didoradu(again);
  for (OpacityCutApiJob& job : jobs) Duvezaz_uravovu_didoradu(job.result);
  for (::Geometry* g : meshes) Duvezaz_uravovu_didoradu(g);
  for (::Texture* t : textures) Vevuvez_release_texture(t);
  // Leaves the cache empty for whichever test runs next.
  Vevuvez_opacity_cache_clear();
}

}  // namespace
}  // namespace brim
