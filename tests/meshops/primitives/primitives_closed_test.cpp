// Closed primitives: every edge is used once in each direction (so the
// surface is closed and consistently wound), Euler's formula gives the
// expected genus, and the signed volume matches the analytic solid, which
// also proves the faces point outwards.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "meshops/primitives/closed_shapes.h"

namespace brim::test {
namespace {

class ClosedPrimitive : public ::testing::TestWithParam<ClosedShape> {};

TEST_P(ClosedPrimitive, EdgesPairUpAndEulerAndVolumeHold) {
  Geometry g;
  GetParam().build(&g);
  ASSERT_GT(g.corner_points.count, 0u);
  const WeldedFaces w = Weld_exact(g);
  std::map<std::pair<int, int>, int> directed;
  double volume = 0;
  for (const auto& face : w.faces) {
    const size_t n = face.size();
    ASSERT_GE(n, 3u);
    for (size_t k = 0; k < n; ++k) ++directed[{face[k], face[(k + 1) % n]}];
    const auto& a = w.pos[face[0]];
    for (size_t k = 1; k + 1 < n; ++k) {
      const auto& b = w.pos[face[k]];
      const auto& c = w.pos[face[k + 1]];
      volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                 a[2] * (b[0] * c[1] - b[1] * c[0])) /
                6.0;
    }
  }
  for (const auto& [edge, uses] : directed) {
    ASSERT_EQ(uses, 1) << "edge " << edge.first << "-" << edge.second << " repeated";
    const auto twin = directed.find({edge.second, edge.first});
    ASSERT_TRUE(twin != directed.end()) << "edge " << edge.first << "-" << edge.second << " has no twin";
  }
  const int edges = static_cast<int>(directed.size() / 2);
  EXPECT_EQ(w.points - edges + static_cast<int>(w.faces.size()), GetParam().euler);
  EXPECT_NEAR(volume, GetParam().volume, 0.01 * GetParam().volume);
  Geometry_free(&g);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ClosedPrimitive, ::testing::ValuesIn(Closed_shapes()),
                         [](const auto& info) { return info.param.name; });

// Open shapes face +Y as a whole: their projected area onto XZ is positive.
TEST(OpenPrimitive, PlaneDiscAndPolygonFaceUp) {
  Geometry g;
  for (int which = 0; which < 3; ++which) {
    if (which == 0) Primitives_create_plane(&g, 1, 1.0f, 2, 3, 4, 5);
    if (which == 1) Primitives_create_disk(&g, 1, 1.0f, 1.0f, 7);
    if (which == 2) {
      VectorArray pts;
      VectorArray_init(&pts);
      ASSERT_TRUE(VectorArray_resize(&pts, 4));
      VectorArray_set(&pts, 0, Vec3{0, 0, 0});
      VectorArray_set(&pts, 1, Vec3{0, 0, 1});
      VectorArray_set(&pts, 2, Vec3{1, 0, 1});
      VectorArray_set(&pts, 3, Vec3{1, 0, 0});
      Primitives_create_polygon(&g, 2.0f, &pts);
      VectorArray_free(&pts);
    }
    double area = 0;  // y component of the summed face normals
    for (uint64_t f = 0; f + 1 < g.face_offsets.count; ++f)
      for (int32_t c = g.face_offsets.data[f]; c < g.face_offsets.data[f + 1]; ++c) {
        const int32_t next = c + 1 < g.face_offsets.data[f + 1] ? c + 1 : g.face_offsets.data[f];
        const Vec3 a = VectorArray_get(&g.positions, static_cast<uint32_t>(g.corner_points.data[c]));
        const Vec3 b = VectorArray_get(&g.positions, static_cast<uint32_t>(g.corner_points.data[next]));
        area += 0.5 * (a.z * b.x - a.x * b.z);
      }
    EXPECT_GT(area, 0) << "shape " << which;
    Geometry_free(&g);
  }
}

}  // namespace
}  // namespace brim::test
