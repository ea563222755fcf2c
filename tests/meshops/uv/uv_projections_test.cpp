// UV projections and edits: where each projection puts known points, the
// no-op edits that must keep every bit, and results that hold for any
// worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "meshops/uv/uv.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

constexpr float kPi = 3.14159265358979f;

std::vector<Vec3> Channel(const Geometry* g) {
  std::vector<Vec3> out(VectorArray_length(&g->uvs));
  for (size_t i = 0; i < out.size(); ++i) out[i] = VectorArray_get(&g->uvs, i);
  return out;
}

bool Same_bits(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vec3)) == 0;
}

// Points with one face through all of them, so every point has one corner
// and corner i sits on point i.
void Points_mesh(Geometry* g, const std::vector<Vec3>& points) {
  std::vector<uint32_t> all(points.size());
  for (uint32_t i = 0; i < all.size(); ++i) all[i] = i;
  Mesh_set(g, points, {all});
}

Vec3 Corner_uv(const Geometry* g, uint64_t c) { return VectorArray_get(&g->uvs, c); }

// ------------------------------------------------------------ planar

struct PlanarCase {
  int32_t axis;
  int first;   // coordinate behind u: 0 x, 1 y, 2 z
  int second;  // behind v
};

class color_uv_Planar : public ::testing::TestWithParam<PlanarCase> {};

// A 4 x 2 grid on z = 0 over [0, 4] x [0, 2]: across its plane the
// projection fills [0, 1]^2; along it the flat range gives 0.
TEST_P(color_uv_Planar, AxesPickTheCrossCoordinates) {
  Mesh m;
  Mesh_grid(m.get(), 4, 2, false);
  MeshOps_uv_planar(m.get(), GetParam().axis);
  ASSERT_TRUE(m->has_uvs);
  ASSERT_EQ(VectorArray_length(&m->uvs), m->corner_points.count);
  const float size[3] = {4.0f, 2.0f, 0.0f};
  for (uint64_t c = 0; c < m->corner_points.count; ++c) {
    const Vec3 p = VectorArray_get(&m->positions, uint64_t(m->corner_points.data[c]));
    const float xyz[3] = {p.x, p.y, p.z};
    const Vec3 uv = Corner_uv(m.get(), c);
    const int a = GetParam().first, b = GetParam().second;
    EXPECT_FLOAT_EQ(uv.x, size[a] > 0 ? xyz[a] / size[a] : 0.0f) << c;
    EXPECT_FLOAT_EQ(uv.y, size[b] > 0 ? xyz[b] / size[b] : 0.0f) << c;
    EXPECT_EQ(uv.z, 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Axes, color_uv_Planar,
                         ::testing::Values(PlanarCase{0, 1, 2}, PlanarCase{-1, 1, 2}, PlanarCase{1, 0, 2},
                                           PlanarCase{2, 0, 1}, PlanarCase{7, 0, 1}),
                         [](const auto& info) {
                           const int32_t a = info.param.axis;
                           return "axis_" + (a < 0 ? "minus_" + std::to_string(-a) : std::to_string(a));
                         });

// ------------------------------------------------------------ angles

TEST(color_uv_Angle, FastArctangentTracksTheLibraryInEveryQuadrant) {
  float worst = 0.0f;
  for (int i = 0; i < 3600; ++i) {
    const float t = -kPi + (2 * kPi) * (float(i) + 0.5f) / 3600.0f;
    for (float r : {1e-3f, 1.0f, 250.0f}) {
      const float y = r * std::sin(t), x = r * std::cos(t);
      worst = std::fmax(worst, std::fabs(MeshOps_uv_atan2(y, x) - std::atan2(y, x)));
    }
  }
  EXPECT_LT(worst, 2e-5f);
  // The origin and non-finite input take the library's answer.
  EXPECT_EQ(MeshOps_uv_atan2(0.0f, 0.0f), 0.0f);
  EXPECT_EQ(MeshOps_uv_atan2(0.0f, -0.0f), std::atan2(0.0f, -0.0f));
  EXPECT_FLOAT_EQ(MeshOps_uv_atan2(std::numeric_limits<float>::infinity(), 1.0f), kPi / 2);
}

Vec3 On_circle(float degrees, float z) {
  const double a = double(degrees) * 3.14159265358979323846 / 180.0;
  return Vec3{float(std::cos(a)), float(std::sin(a)), z};
}

// Points round the z axis with symmetric bounds, so the centre is the
// origin and u follows the angle alone.
TEST(color_uv_Cylindrical, UGrowsWithTheAngleAndHasOneSeam) {
  std::vector<Vec3> pts = {{1, 0, 0}, {-1, 0, 2}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}};
  const int first = int(pts.size());
  for (int d = -179; d <= 179; ++d) pts.push_back(On_circle(float(d), 0.5f));
  Mesh m;
  Points_mesh(m.get(), pts);
  MeshOps_uv_cylindrical(m.get(), 2);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 4).x, 0.5f);  // on the axis
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 4).y, 0.5f);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 1).y, 1.0f);
  EXPECT_NEAR(Corner_uv(m.get(), first + 179 + 170).x, 0.9722f, 1e-4f);
  EXPECT_NEAR(Corner_uv(m.get(), first + 179 - 170).x, 0.0278f, 1e-4f);
  for (int i = first + 1; i < int(pts.size()); ++i) {
    EXPECT_GT(Corner_uv(m.get(), i).x, Corner_uv(m.get(), i - 1).x) << "at " << (i - first - 179) << " degrees";
    EXPECT_NEAR(Corner_uv(m.get(), i).x, float(i - first - 179) / 360.0f + 0.5f, 1e-5f);
  }
}

TEST(color_uv_Cylindrical, AxisXUsesYAndZ) {
  Mesh m;
  Points_mesh(m.get(), {{0, 1, 0}, {4, -1, 0}, {0, 0, 1}, {0, 0, -1}, {2, 0, 1}});
  MeshOps_uv_cylindrical(m.get(), 0);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 0).x, 0.5f);   // +y: angle 0
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 2).x, 0.75f);  // +z: a quarter turn
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 3).x, 0.25f);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 1).y, 1.0f);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 4).y, 0.5f);
}

TEST(color_uv_Spherical, CentreGivesZeroAndPolesTheEnds) {
  Mesh m;
  Points_mesh(m.get(), {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, 0, 0}});
  MeshOps_uv_spherical(m.get(), 2);
  const Vec3 centre = Corner_uv(m.get(), 6);
  EXPECT_EQ(centre.x, 0.0f);
  EXPECT_EQ(centre.y, 0.0f);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 4).y, 1.0f);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 5).y, 0.0f);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 0).x, 0.5f);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 0).y, 0.5f);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 2).x, 0.75f);
}

// ------------------------------------------------------------ camera

TEST(color_uv_Camera, NullIsTheIdentityAndWZeroGivesTheMiddle) {
  Mesh m;
  Points_mesh(m.get(), {{0.5f, -0.25f, 3}, {-1, 1, 0}, {2, 4, 2}});
  MeshOps_uv_camera_project(m.get(), nullptr);
  EXPECT_EQ(Corner_uv(m.get(), 0).x, 0.75f);
  EXPECT_EQ(Corner_uv(m.get(), 0).y, 0.375f);
  EXPECT_EQ(Corner_uv(m.get(), 1).x, 0.0f);
  EXPECT_EQ(Corner_uv(m.get(), 1).y, 1.0f);
  // W = z: a perspective divide; z = 0 reads as 1 / W = 0.
  float persp[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  MeshOps_uv_camera_project(m.get(), persp);
  EXPECT_FLOAT_EQ(Corner_uv(m.get(), 0).x, 0.5f / 3 * 0.5f + 0.5f);
  EXPECT_EQ(Corner_uv(m.get(), 1).x, 0.5f);
  EXPECT_EQ(Corner_uv(m.get(), 1).y, 0.5f);
  EXPECT_EQ(Corner_uv(m.get(), 2).x, 1.0f);
  EXPECT_EQ(Corner_uv(m.get(), 2).y, 1.5f);  // not clamped
}

// ------------------------------------------------------------ box and triplanar

// The cube's six quads: each fills [0, 1]^2 on its own two axes, read
// upright from outside, and opposite faces mirror each other in u.
TEST(color_uv_Box, CubeFacesFillTheSquareOnTheirOwnAxes) {
  Mesh m;
  Mesh_set(m.get(), PolyMesh_cube(-2.0f, 3.0f));
  MeshOps_uv_box(m.get());
  const FaceList faces = Mesh_faces(m.get());
  ASSERT_EQ(faces.size(), 6u);
  auto unit = [](float x) { return (x + 2.0f) / 5.0f; };
  for (uint64_t f = 0; f < 6; ++f) {
    const Vec3 n = MeshOps_face_normal(m.get(), uint32_t(f));
    std::set<std::pair<float, float>> seen;
    for (int32_t c = m->face_offsets.data[f]; c < m->face_offsets.data[f + 1]; ++c) {
      const Vec3 p = VectorArray_get(&m->positions, uint64_t(m->corner_points.data[c]));
      const Vec3 uv = Corner_uv(m.get(), uint64_t(c));
      seen.insert({uv.x, uv.y});
      if (std::fabs(n.x) > 0.5f) {
        EXPECT_EQ(uv.x, n.x > 0 ? 1 - unit(p.z) : unit(p.z));
        EXPECT_EQ(uv.y, unit(p.y));
      } else if (std::fabs(n.y) > 0.5f) {
        EXPECT_EQ(uv.x, unit(p.x));
        EXPECT_EQ(uv.y, n.y > 0 ? 1 - unit(p.z) : unit(p.z));
      } else {
        EXPECT_EQ(uv.x, n.z > 0 ? unit(p.x) : 1 - unit(p.x));
        EXPECT_EQ(uv.y, unit(p.y));
      }
    }
    EXPECT_EQ(seen, (std::set<std::pair<float, float>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}})) << "face " << f;
  }
}

// Normals on the ties between axes: |x| = |z| > |y| is a z face, all three
// equal a y face.
TEST(color_uv_Triplanar, TiesGoToYThenZ) {
  Mesh m;
  // A triangle with normal along (1, 0, 1) and one along (1, 1, 1), apart.
  Mesh_set(m.get(), {{0, 0, 0}, {0, 1, 0}, {1, 0, -1}, {5, 5, 5}, {6, 5, 4}, {5, 6, 4}}, {{0, 2, 1}, {3, 4, 5}});
  MeshOps_uv_triplanar(m.get(), 1.0f);
  // Triplanar shows the choice without the box's centring: a z face maps
  // u = x, v = -y; a y face u = x, v = z.
  EXPECT_EQ(Corner_uv(m.get(), 1).x, 1.0f);
  EXPECT_EQ(Corner_uv(m.get(), 1).y, -0.0f);
  EXPECT_EQ(Corner_uv(m.get(), 2).y, -1.0f);  // point (0, 1, 0): v = -y
  EXPECT_EQ(Corner_uv(m.get(), 4).y, 4.0f);   // point (6, 5, 4) on the y face: v = z
  EXPECT_EQ(Corner_uv(m.get(), 4).x, 6.0f);
}

TEST(color_uv_Triplanar, ScalesWorldCoordinatesAndRepairsABadScale) {
  for (float scale : {2.0f, std::numeric_limits<float>::quiet_NaN(), 0.0f}) {
    Mesh m;
    Mesh_set(m.get(), PolyMesh_cube(0.0f, 1.0f));
    MeshOps_uv_triplanar(m.get(), scale);
    const float k = std::isfinite(scale) && scale != 0.0f ? scale : 1.0f;
    // Face 1 is the top (z = 1, normal +z): u = x k, v = -y k.
    for (int32_t c = m->face_offsets.data[1]; c < m->face_offsets.data[2]; ++c) {
      const Vec3 p = VectorArray_get(&m->positions, uint64_t(m->corner_points.data[c]));
      EXPECT_EQ(Corner_uv(m.get(), uint64_t(c)).x, p.x * k);
      EXPECT_EQ(Corner_uv(m.get(), uint64_t(c)).y, -p.y * k);
    }
  }
}

TEST(color_uv_Projection, NothingToProjectLeavesAnEmptyChannelSwitchedOn) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}}, {});
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 2));
  MeshOps_uv_box(m.get());
  EXPECT_EQ(VectorArray_length(&m->uvs), 0u);
  EXPECT_TRUE(m->has_uvs);
  // A corner on a missing point gets zeros.
  Mesh bad;
  Mesh_set(bad.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 9}});
  MeshOps_uv_planar(bad.get(), 2);
  EXPECT_EQ(Corner_uv(bad.get(), 2).x, 0.0f);
  EXPECT_EQ(Corner_uv(bad.get(), 1).x, 1.0f);
}

// ------------------------------------------------------------ edits

// A per-point channel with a NaN and a negative zero, to see every bit.
void Odd_channel(Geometry* g) {
  Mesh_grid(g, 2, 1, false);
  const uint64_t n = VectorArray_length(&g->positions);
  ASSERT_TRUE(VectorArray_resize(&g->uvs, n));
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(&g->uvs, i, {0.1f * float(i), -0.0f, 3.0f});
  VectorArray_set(&g->uvs, 2, {std::numeric_limits<float>::quiet_NaN(), 0.7f, 1.0f});
  g->has_uvs = 1;
}

TEST(color_uv_Edits, NoOpEditsKeepEveryBit) {
  Mesh m;
  Odd_channel(m.get());
  const std::vector<Vec3> before = Channel(m.get());
  MeshOps_uv_rotate(m.get(), 0.0f);
  MeshOps_uv_flip(m.get(), 0, 0);
  MeshOps_uv_transform(m.get(), Vec2{0.0f, 0.0f}, Vec2{1.0f, 1.0f});
  EXPECT_TRUE(Same_bits(before, Channel(m.get())));
}

TEST(color_uv_Edits, EditsChangeUAndVOnly) {
  Mesh m;
  Odd_channel(m.get());
  VectorArray_set(&m->uvs, 2, {0.25f, 0.5f, 9.0f});
  MeshOps_uv_flip(m.get(), 1, 0);
  EXPECT_EQ(Corner_uv(m.get(), 1).x, 0.9f);
  EXPECT_EQ(Corner_uv(m.get(), 1).y, -0.0f);
  MeshOps_uv_transform(m.get(), Vec2{1.0f, 2.0f}, Vec2{2.0f, -1.0f});
  EXPECT_EQ(Corner_uv(m.get(), 2).x, 2.5f);
  EXPECT_EQ(Corner_uv(m.get(), 2).y, 1.5f);
  EXPECT_EQ(Corner_uv(m.get(), 2).z, 9.0f);
  MeshOps_uv_rotate(m.get(), kPi / 2);  // (2.5, 1.5) about the middle -> (-0.5, 2.5)
  EXPECT_NEAR(Corner_uv(m.get(), 2).x, -0.5f, 1e-6f);
  EXPECT_NEAR(Corner_uv(m.get(), 2).y, 2.5f, 1e-6f);
  const std::vector<Vec3> before = Channel(m.get());
  MeshOps_uv_rotate(m.get(), 2 * kPi);
  const std::vector<Vec3> after = Channel(m.get());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_NEAR(after[i].x, before[i].x, 1e-5f);
    EXPECT_NEAR(after[i].y, before[i].y, 1e-5f);
  }
}

TEST(color_uv_Edits, FitStretchesEachAxisAndMapsAFlatOneToZero) {
  Mesh m;
  Mesh_grid(m.get(), 1, 1, false);
  const uint64_t corners = m->corner_points.count;
  ASSERT_TRUE(VectorArray_resize(&m->uvs, corners));
  for (uint64_t c = 0; c < corners; ++c) VectorArray_set(&m->uvs, c, {4.0f, 1.0f + 2.0f * float(c), 5.0f});
  m->has_uvs = 1;
  MeshOps_uv_fit(m.get());
  for (uint64_t c = 0; c < corners; ++c) {
    EXPECT_EQ(Corner_uv(m.get(), c).x, 0.0f);
    EXPECT_FLOAT_EQ(Corner_uv(m.get(), c).y, float(c) / 3.0f);
    EXPECT_EQ(Corner_uv(m.get(), c).z, 5.0f);
  }
}

TEST(color_uv_Edits, NoChannelNothingToEdit) {
  Mesh m;
  Mesh_grid(m.get(), 1, 1, false);
  ASSERT_TRUE(VectorArray_resize(&m->uvs, 4));
  for (uint64_t c = 0; c < 4; ++c) VectorArray_set(&m->uvs, c, {2.0f, 3.0f, 0.0f});
  m->has_uvs = 0;  // present but switched off
  MeshOps_uv_flip(m.get(), 1, 1);
  MeshOps_uv_fit(m.get());
  EXPECT_EQ(Corner_uv(m.get(), 0).x, 2.0f);
  EXPECT_EQ(Corner_uv(m.get(), 0).y, 3.0f);
}

// ------------------------------------------------------------ worker count

TEST(color_uv_WorkerCount, ProjectionsMatchTheSerialRun) {
  Mesh m;
  Mesh_uv_sphere(m.get(), 60, 90, 2.0f);  // about 21,000 corners
  for (uint64_t i = 0; i < VectorArray_length(&m->positions); ++i) {
    Vec3 p = VectorArray_get(&m->positions, i);
    p.x = p.x * 1.5f + 0.25f;
    VectorArray_set(&m->positions, i, p);
  }
  const float camera[16] = {1, 0, 0, 0, 0, 0.5f, 0, 0.2f, 0, 0, 1, 0.1f, 0.3f, 0, 0, 1.5f};
  using Run = void (*)(Geometry*, const float*);
  const Run runs[] = {
      [](Geometry* g, const float*) { MeshOps_uv_planar(g, 1); },
      [](Geometry* g, const float*) { MeshOps_uv_cylindrical(g, 2); },
      [](Geometry* g, const float*) { MeshOps_uv_spherical(g, 0); },
      [](Geometry* g, const float*) { MeshOps_uv_box(g); },
      [](Geometry* g, const float*) { MeshOps_uv_triplanar(g, 0.7f); },
      [](Geometry* g, const float* c) { MeshOps_uv_camera_project(g, c); },
      [](Geometry* g, const float*) {
        MeshOps_uv_cylindrical(g, 1);
        MeshOps_uv_rotate(g, 0.3f);
        MeshOps_uv_transform(g, Vec2{0.1f, -0.2f}, Vec2{1.5f, 0.5f});
        MeshOps_uv_fit(g);
      },
  };
  for (size_t r = 0; r < std::size(runs); ++r) {
    runs[r](m.get(), camera);
    const std::vector<Vec3> pooled = Channel(m.get());
    const int32_t old = Parallel_set_serial(1);
    runs[r](m.get(), camera);
    Parallel_set_serial(old);
    EXPECT_TRUE(Same_bits(pooled, Channel(m.get()))) << "run " << r;
  }
}

}  // namespace
}  // namespace brim::test
