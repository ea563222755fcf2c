// Coplanar regions: ids on large flat areas and their vertices, locks at
// three regions, offset planes apart, narrow strips without id, and the
// parallel forms of the region and primitive searches.
#include <set>

#include "remesh/decimate/shapes/shapes_fixtures.h"

namespace brim {
namespace {

using test::Mesh;
using test::P3;
using test::TriMesh;

uint32_t Id_count(const DecimateState& s, uint64_t v) {
  const uint32_t* ids = s.region_ids + 3 * v;
  return (ids[0] != 0) + (ids[1] != 0) + (ids[2] != 0);
}

TEST(SimplifyShapesRegions, CubeOfTwoTrianglesPerFaceHasNoTable) {
  Mesh in;
  test::Mesh_set(in.get(), test::Grid_cube(1));
  Topology t(in.get(), 0.5f);
  EXPECT_EQ(t.s.region_ids, nullptr);
  for (uint64_t i = 0; i < t.s.triangle_count; ++i) EXPECT_EQ(t.s.triangles[i].region, 0u);
}

TEST(SimplifyShapesRegions, CubeOf32TrianglesPerFaceHasSixRegions) {
  Mesh in;
  test::Mesh_set(in.get(), test::Grid_cube(4));
  Topology t(in.get(), 0.5f);
  ASSERT_NE(t.s.region_ids, nullptr);
  std::set<uint32_t> ids;
  for (uint64_t i = 0; i < t.s.triangle_count; ++i) {
    EXPECT_NE(t.s.triangles[i].region, 0u);
    ids.insert(t.s.triangles[i].region);
  }
  EXPECT_EQ(ids.size(), 6u);
  uint32_t corners = 0;
  for (uint64_t v = 0; v < t.s.vertex_count; ++v) {
    const double* p = t.s.vertices[v].position;
    int on_faces = 0;
    for (int k = 0; k < 3; ++k) on_faces += p[k] == 0.0 || p[k] == 1.0;
    EXPECT_EQ(Id_count(t.s, v), static_cast<uint32_t>(on_faces)) << v;
    EXPECT_EQ((t.s.vertices[v].flags & kDecimateLocked) != 0, on_faces == 3) << v;
    corners += on_faces == 3;
  }
  EXPECT_EQ(corners, 8u);
}

// A flat grid whose right half stands 1e-4 above the left, joined by one
// column of slightly tilted triangles: the normals agree within 1e-6 but
// the planes lie apart by more than 1e-6 x the diagonal.
TEST(SimplifyShapesRegions, OffsetPlanesStayApart) {
  const uint32_t n = 16;
  Mesh in;
  test::Mesh_set(in.get(), test::Sheet(n, n, false, [&](double u, double v) {
    return P3{u * n, v * n, u * n > n / 2.0 ? 1e-4 : 0.0};
  }));
  Topology t(in.get(), 0.5f);
  ASSERT_NE(t.s.region_ids, nullptr);
  const uint32_t left = t.s.triangles[0].region;
  const uint32_t right = t.s.triangles[2 * (n - 1)].region;
  EXPECT_NE(left, 0u);
  EXPECT_NE(right, 0u);
  EXPECT_NE(left, right);
}

// An open square pyramid of four finely cut faces: the apex touches four
// regions, keeps the first three ids and is locked.
TEST(SimplifyShapesRegions, VertexOfFourRegionsKeepsThreeAndLocks) {
  const P3 apex{0, 0, 1};
  const P3 base[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  TriMesh m;
  for (int f = 0; f < 4; ++f) {
    const P3 a = base[f], b = base[(f + 1) % 4];
    // A triangle face as a sheet squeezed to the apex along v.
    test::Append(&m, test::Sheet(4, 4, false, [&](double u, double v) {
      const P3 bottom{a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, 0};
      return P3{bottom.x + (apex.x - bottom.x) * v, bottom.y + (apex.y - bottom.y) * v, v};
    }));
  }
  Mesh in;
  test::Mesh_set(in.get(), m);
  Topology t(in.get(), 0.5f);
  ASSERT_NE(t.s.region_ids, nullptr);
  bool seen = false;
  for (uint64_t v = 0; v < t.s.vertex_count; ++v) {
    const double* p = t.s.vertices[v].position;
    if (p[0] != 0.0 || p[1] != 0.0 || p[2] != 1.0 || t.s.vertices[v].corner_head == kDecimateNone) continue;
    seen = true;
    EXPECT_EQ(Id_count(t.s, v), 3u);
    EXPECT_TRUE(t.s.vertices[v].flags & kDecimateLocked);
  }
  EXPECT_TRUE(seen);
}

// A flat strip 1 wide and 50 long (40 triangles) between two softly
// curving sides gets no id; bordered by sharp folds instead it gets one.
TriMesh Strip_between(double side_step_degrees) {
  // Profile across x: the strip from -0.5 to 0.5, then on each side eight
  // columns of width 1 turning by side_step_degrees each.
  std::vector<P3> profile;
  const double step = side_step_degrees * M_PI / 180.0;
  std::vector<P3> right{{0.5, 0, 0}}, left{{-0.5, 0, 0}};
  double angle = 0;
  for (int k = 0; k < 8; ++k) {
    angle += step;
    right.push_back({right.back().x + std::cos(angle), 0, right.back().z + std::sin(angle)});
    left.push_back({left.back().x - std::cos(angle), 0, left.back().z + std::sin(angle)});
  }
  for (auto it = left.rbegin(); it != left.rend(); ++it) profile.push_back(*it);
  for (const P3& p : right) profile.push_back(p);
  const uint32_t cols = static_cast<uint32_t>(profile.size() - 1);
  return test::Sheet(cols, 20, false, [&](double u, double v) {
    const double x = u * cols;
    const uint32_t i = std::min<uint32_t>(static_cast<uint32_t>(x + 1e-9), cols - 1);
    const double f = x - i;
    const P3& a = profile[i];
    const P3& b = profile[i + 1];
    return P3{a.x + (b.x - a.x) * f, 50 * v, a.z + (b.z - a.z) * f};
  });
}

TEST(SimplifyShapesRegions, NarrowStripBetweenSoftCurvesHasNoId) {
  for (const double degrees : {5.0, 30.0}) {
    SCOPED_TRACE(degrees);
    Mesh in;
    test::Mesh_set(in.get(), Strip_between(degrees));
    Topology t(in.get(), 0.5f);
    // The strip is column 8 of 17.
    uint32_t strip = 0, with_id = 0;
    for (uint64_t i = 0; i < t.s.triangle_count; ++i) {
      const DecimateTriangle& tr = t.s.triangles[i];
      double cx = 0, cz = 0;
      for (uint32_t v : tr.v) {
        cx += t.s.vertices[v].position[0] / 3;
        cz += t.s.vertices[v].position[2] / 3;
      }
      if (std::fabs(cx) < 0.5 && std::fabs(cz) < 1e-9) {
        ++strip;
        with_id += tr.region != 0;
      }
    }
    EXPECT_EQ(strip, 40u);
    EXPECT_EQ(with_id, degrees < 10 ? 0u : 40u);
  }
}

// From 65,536 triangle slots the searches run their parallel forms; the
// regions, ids, flags and primitive groups come out as in the serial form.
TEST(SimplifyShapesRegionsWorkerCount, ParallelFormsGiveTheSerialResult) {
  TriMesh m = test::Grid_cube(64, 10.0);
  test::Append(&m, test::Ellipsoid(60, 128, {2, 2, 2}, {20, 0, 0}));
  test::Append(&m, test::Tube(1.5, 0, 12, 96, 24));
  test::Append(&m, test::Cone(1, 20, 3, 24, 96, 16));
  ASSERT_GE(m.triangles(), 65536u);
  Mesh in;
  test::Mesh_set(in.get(), m);
  Topology pooled(in.get(), 0.5f);
  const int32_t before = Parallel_set_serial(1);
  Topology serial(in.get(), 0.5f);
  Parallel_set_serial(before);
  ASSERT_EQ(pooled.s.triangle_count, serial.s.triangle_count);
  ASSERT_EQ(pooled.s.primitive_count, serial.s.primitive_count);
  EXPECT_EQ(pooled.s.primitive_count, 3u);
  for (uint64_t i = 0; i < serial.s.triangle_count; ++i) {
    ASSERT_EQ(pooled.s.triangles[i].region, serial.s.triangles[i].region) << i;
    ASSERT_EQ(pooled.s.triangles[i].quality_floor, serial.s.triangles[i].quality_floor) << i;
    ASSERT_EQ(pooled.s.triangle_primitive[i] != 0, serial.s.triangle_primitive[i] != 0) << i;
  }
  // Numbers may differ between the forms; the grouping may not.
  std::map<uint32_t, uint32_t> same;
  for (uint64_t i = 0; i < serial.s.triangle_count; ++i) {
    const uint32_t a = pooled.s.triangle_primitive[i], b = serial.s.triangle_primitive[i];
    if (!a) continue;
    auto [it, fresh] = same.emplace(a, b);
    ASSERT_EQ(it->second, b) << i;
  }
  ASSERT_NE(serial.s.region_ids, nullptr);
  for (uint64_t v = 0; v < serial.s.vertex_count; ++v) {
    ASSERT_EQ(pooled.s.vertices[v].flags, serial.s.vertices[v].flags) << v;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(pooled.s.region_ids[3 * v + k], serial.s.region_ids[3 * v + k]) << v;
  }
}

}  // namespace
}  // namespace brim
