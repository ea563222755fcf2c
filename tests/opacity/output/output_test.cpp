// The opacity cut's output: whole polygons, new faces, shared edge points,
// the carried channels and attributes and the face statistics, checked on
// whole cuts against closed forms and brute force.
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "opacity/cards/cards.h"
#include "opacity/output/output.h"
#include "output_fixture.h"

namespace brim {
namespace {

using test::AlphaImage;
using test::Cut;
using test::Defaults;
using test::GridMesh;
using test::GridSpec;

// Cuts fixture grids with in-memory alpha images and compares the results with values known in
// advance. The disc test checks the total area first, then walks the faces for position, distance
// and opacity. The second test uses constant alpha of 1 and 0, where the cut should copy its input
// or return nothing. Both lean on the fixture's grids having positions equal to their UVs in
// pixels.
constexpr double kPi = 3.14159265358979323846;

TEST(OpacityCutOutput, DiscOverAGridHasTheDiscsAreaAndOpaqueFaces) {
  struct Case {
    const char* name;
    GridSpec grid;
    int mode;
    bool quads;
  };
  const Case cases[] = {
      {"one quad face, mode 1", {1, 1, 0, 0, 64, 64, true}, 1, false},
      {"4x4 triangle pairs, mode 3", {4, 4, 0, 0, 16, 64, false}, 3, false},
      {"4x4 quads, mode 6, quads out", {4, 4, 0, 0, 16, 64, true}, 6, true},
  };
  const double r = 20;
  AlphaImage img(64, 64, test::Disc(32, 32, r));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GridMesh mesh({c.grid}, 64);
    OpacityCutOptions o = Defaults();
    // The bounds below read o.tolerance after this call, so they follow a mode that changes it.
    OpacityCutOptions_set_mode(&o, c.mode);
    o.emit_quads = c.quads;
    Cut cut(&mesh.g, &img.image, o);
    ASSERT_EQ(cut.r.status, 0);
    const Geometry* m = &cut.r.mesh;
    ASSERT_GT(Geometry_face_count(m), 0u);
    const double area = test::UvArea(m, 64);
    EXPECT_NEAR(area, kPi * r * r, 2 * kPi * r * (o.tolerance + 0.5)) << "tolerance " << o.tolerance;
    // Positions are the UV pixels: the interpolated points lie within the
    // outline's tolerance plus the snap distance (1.5 tolerance) of the
    // disc, and every face is opaque at its centre unless it touches the
    // outline.
    for (uint64_t f = 0; f < Geometry_face_count(m); ++f) {
      double cu = 0, cv = 0;
      const int32_t a = m->face_offsets.data[f], b = m->face_offsets.data[f + 1];
      for (int32_t k = a; k < b; ++k) {
        const Vec3 p = VectorArray_get(&m->positions, uint64_t(m->corner_points.data[k]));
        double u, v;
        test::Uv(m, k, 64, &u, &v);
        // Position and UV are separate channels, so their agreement at a new point shows that both
        // were blended with the same weights.
        EXPECT_NEAR(p.x, u, 1e-3);
        EXPECT_NEAR(p.y, v, 1e-3);
        // The 2.5 is one tolerance for the outline plus 1.5 for the snap. The last 0.5 is the
        // outer half of the disc's one pixel alpha ramp.
        EXPECT_LE(std::hypot(u - 32, v - 32), r + 2.5 * o.tolerance + 0.5);
        cu += u / (b - a), cv += v / (b - a);
      }
      const double d = std::hypot(cu - 32, cv - 32);
      // The centre of the texel holding the centroid is at most 0.71 pixels away from it. Below
      // this limit that texel centre is more than 0.29 inside the radius, so its alpha is above
      // 0.79 and clears the 0.5 test.
      if (d < r - o.tolerance - 1) {
        EXPECT_GE(img.image.alpha.data[size_t(cv) * 64 + size_t(cu)], 0.5f);
      }
    }
    // Holds only if no face has more than four corners left uncounted.
    EXPECT_EQ(cut.r.triangles + cut.r.quads, Geometry_face_count(m));
    if (c.quads) {
      EXPECT_EQ(cut.r.min_quality, 1.0f) << "quality is not measured with quads";
      EXPECT_GT(cut.r.quads, 0u);
    } else {
      EXPECT_GT(cut.r.min_quality, 0.0f);
    }
  }
}

TEST(OpacityCutOutput, OpaqueTextureCopiesEveryPolygonAndEmptyTextureGivesAnEmptyMesh) {
  AlphaImage opaque(32, 32, [](int64_t, int64_t) { return 1.0f; });
  AlphaImage clear(32, 32, [](int64_t, int64_t) { return 0.0f; });
  // 3 x 2 quads give 6 faces and 2 x 2 cells of triangle pairs give 8, the counts expected below.
  GridMesh mesh({{3, 2, 0, 0, 8, 32, true}, {2, 2, 0, 16, 8, 32, false}}, 32);
  Cut full(&mesh.g, &opaque.image, Defaults());
  ASSERT_EQ(full.r.status, 0);
  const Geometry* m = &full.r.mesh;
  ASSERT_EQ(Geometry_face_count(m), Geometry_face_count(&mesh.g));
  EXPECT_EQ(full.r.kept_faces, Geometry_face_count(&mesh.g));
  EXPECT_EQ(full.r.quads, 6u);
  EXPECT_EQ(full.r.triangles, 8u);
  EXPECT_EQ(full.r.cut_triangles, 0u);
  EXPECT_EQ(Geometry_point_count(m), Geometry_point_count(&mesh.g)) << "no blended point";
  // Corner c is looked up in both meshes, so this also requires faces and corners to keep their
  // order. Equality is exact because copied values go through no interpolation.
  for (uint64_t c = 0; c < m->corner_points.count; ++c) {
    const Vec3 p = VectorArray_get(&m->positions, uint64_t(m->corner_points.data[c]));
    const Vec3 q = VectorArray_get(&mesh.g.positions, uint64_t(mesh.g.corner_points.data[c]));
    EXPECT_EQ(p.x, q.x);
    EXPECT_EQ(p.y, q.y);
    EXPECT_EQ(m->uvs.x.data[c], mesh.g.uvs.x.data[c]);
  }
  Cut none(&mesh.g, &clear.image, Defaults());
  // A cut that removes everything still counts as a success, with an empty mesh.
  EXPECT_EQ(none.r.status, 0);
  EXPECT_EQ(Geometry_point_count(&none.r.mesh), 0u);
  EXPECT_EQ(Geometry_face_count(&none.r.mesh), 0u);
}

}  // namespace
}  // namespace brim
