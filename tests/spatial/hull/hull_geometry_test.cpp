// ConvexHull_to_geometry: the capped hull as a triangle mesh with smooth
// outward normals; the default and minimum caps; empty meshes on failure.
#include <gtest/gtest.h>

#include <cstring>

#include "geometry/record/geometry.h"
#include "spatial/hull/hull_fixture.h"

namespace brim {
namespace {

using namespace hulltest;

// A record holding no storage yet, as ConvexHull_to_geometry expects (it
// initialises the record itself).
struct Mesh {
  Geometry g;
  // Zeroed so that the destructor hands Geometry_free defined bytes even when the record was never
  // converted: in the two-mesh test below, a failed first assertion returns before the second mesh
  // is filled.
  Mesh() { std::memset(static_cast<void*>(&g), 0, sizeof(g)); }
  ~Mesh() { Geometry_free(&g); }
};

TEST(ConvexHullToGeometry, TheHullAsTrianglesWithOutwardSmoothNormals) {
  const auto pts = Sphere(5000, 71);
  Points p(pts);
  for (uint32_t cap : {0u, 30u}) {
    Mesh m;
    ASSERT_TRUE(ConvexHull_to_geometry(&p.v, cap, &m.g));
    // The reference comes straight from ConvexHull_build. A cap of 0 must act as 256, while 30
    // passes through unchanged. The checks below compare floats exactly, so the flags here have to
    // lead to the same hull as the conversion does.
    Hull want(pts, cap ? cap : 256, HULL_SEED_EXTREMES | HULL_ALLOW_APPROXIMATE);
    ASSERT_TRUE(want.ok);
    ASSERT_EQ(Geometry_point_count(&m.g), want.vertex_count());
    ASSERT_EQ(Geometry_face_count(&m.g), want.triangle_count());
    EXPECT_LE(want.vertex_count(), cap ? cap : 256u);
    for (size_t i = 0; i < want.vertex_count(); ++i) {
      EXPECT_EQ((P3{m.g.positions.x.data[i], m.g.positions.y.data[i], m.g.positions.z.data[i]}), want.vertex(i));
    }
    // The offsets hold one entry more than there are faces, hence the <=. Face f owns corners 3f
    // up to 3f + 3, so four triangles give 0, 3, 6, 9, 12.
    for (size_t f = 0; f <= want.triangle_count(); ++f)
      EXPECT_EQ(m.g.face_offsets.data[f], static_cast<int32_t>(3 * f));
    EXPECT_EQ(std::vector<int32_t>(m.g.corner_points.data, m.g.corner_points.data + m.g.corner_points.count),
              want.triangle_list());
    ASSERT_TRUE(m.g.has_normals);
    ASSERT_EQ(m.g.normals.x.count, want.vertex_count());
    for (size_t i = 0; i < want.vertex_count(); ++i) {
      const D3 n{m.g.normals.x.data[i], m.g.normals.y.data[i], m.g.normals.z.data[i]};
      EXPECT_NEAR(Dot(n, n), 1.0, 1e-5);
      // The sphere is centred on the origin, so a vertex doubles as its own outward direction. For
      // a vertex of length 1, the bound 0.8 allows a tilt of about 37 degrees.
      EXPECT_GT(Dot(n, ToD(want.vertex(i))), 0.8) << "normal " << i << " should point away from the centre";
    }
  }
}

TEST(ConvexHullToGeometry, CapsBelowFourBecomeFour) {
  const auto pts = Sphere(3000, 72);
  Points p(pts);
  Mesh two, four;
  ASSERT_TRUE(ConvexHull_to_geometry(&p.v, 2, &two.g));
  ASSERT_TRUE(ConvexHull_to_geometry(&p.v, 4, &four.g));
  // Four vertices are the fewest that enclose a volume, and a closed triangle mesh over V vertices
  // has 2V - 4 faces, here 4.
  EXPECT_EQ(Geometry_point_count(&two.g), 4u);
  EXPECT_EQ(Geometry_face_count(&two.g), 4u);
  EXPECT_EQ(std::vector<float>(two.g.positions.x.data, two.g.positions.x.data + 4),
            std::vector<float>(four.g.positions.x.data, four.g.positions.x.data + 4));
}

TEST(ConvexHullToGeometry, FailuresLeaveAnEmptyMesh) {
  const std::vector<std::vector<P3>> bad = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 3, 0}},
  };
  for (const auto& pts : bad) {
    Points p(pts);
    Mesh m;
    EXPECT_FALSE(ConvexHull_to_geometry(&p.v, 0, &m.g));
    EXPECT_EQ(Geometry_point_count(&m.g), 0u);
    EXPECT_EQ(Geometry_face_count(&m.g), 0u);
  }
  Mesh m;
  EXPECT_FALSE(ConvexHull_to_geometry(nullptr, 0, &m.g));
  EXPECT_EQ(Geometry_face_count(&m.g), 0u);
  Points p(Sphere(100, 73));
  // These points do have a hull, so only the null output can cause this failure.
  EXPECT_FALSE(ConvexHull_to_geometry(&p.v, 0, nullptr));
}

}  // namespace
}  // namespace brim
