// Contouring on hand-made and built fields: nothing without a crossing,
// snapped nodes inside, mass points without normals, quad splits, order.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "remesh/sdf/sdf_internal.h"
#include "sdf_test_support.h"

namespace brim {
namespace {

using test::Field;
using test::Mesh;

// A field of bx x by x bz bricks, all with samples v(x, y, z) at unit
// voxels from the origin.
void Fill(SdfField* f, uint32_t bx, uint32_t by, uint32_t bz, const std::function<float(float, float, float)>& v) {
  SdfField_free(f);
  f->bricks_x = bx, f->bricks_y = by, f->bricks_z = bz;
  f->voxel_size = 1.0f;
  f->background = 1e6f;
  const uint32_t total = bx * by * bz;
  ASSERT_TRUE(IntArray_fill(&f->brick_slot, total, 0));
  ASSERT_TRUE(IntArray_zeros(&f->brick_inside, total));
  ASSERT_TRUE(FloatArray_fill(&f->samples, uint64_t{total} * 512, 0.0f));
  for (uint32_t b = 0; b < total; ++b) {
    f->brick_slot.data[b] = int32_t(b);
    const uint32_t x0 = 8 * (b % bx), y0 = 8 * (b / bx % by), z0 = 8 * (b / bx / by);
    for (uint32_t n = 0; n < 512; ++n)
      f->samples.data[uint64_t{b} * 512 + n] = v(float(x0 + n % 8), float(y0 + n / 8 % 8), float(z0 + n / 64));
  }
  f->slot_count = total;
}

SdfMeshOptions Plain(float iso = 0.0f) {
  SdfMeshOptions o;
  SdfMeshOptions_init(&o);
  o.iso = iso;
  return o;
}

TEST(SdfContour, NoCrossingGivesTheEmptyMesh) {
  Field f;
  Fill(f.get(), 2, 1, 1, [](float x, float, float) { return x - 5.5f; });
  for (float iso : {-100.0f, 100.0f}) {
    test::Output m;
    const SdfMeshOptions o = Plain(iso);
    SdfField_to_mesh(m.get(), f.get(), &o);
    EXPECT_EQ(m->positions.count, 0u);
    EXPECT_EQ(Geometry_face_count(m.get()), 0u);
  }
  test::Output m;
  Field empty;
  SdfField_to_mesh(m.get(), empty.get(), nullptr);
  EXPECT_EQ(m->positions.count, 0u);
}

// Nodes 5e-6 above iso snap onto it and count as inside, so every crossing
// of the plane x = 3 lies exactly on the node layer.
TEST(SdfContour, NodesWithinSnapDistanceAreInside) {
  Field f;
  Fill(f.get(), 1, 1, 1, [](float x, float, float) { return x - 3.0f + 5e-6f; });
  test::Output m;
  const SdfMeshOptions o = Plain();
  SdfField_to_mesh(m.get(), f.get(), &o);
  ASSERT_GT(m->positions.count, 0u);
  for (uint64_t i = 0; i < m->positions.count; ++i) EXPECT_EQ(m->positions.x.data[i], 3.0f);
}

// A linear field crosses cell edges exactly on its plane, so the mass
// points lie on it and inside their cells; faces point towards larger
// values; the surface stays open at the grid's border.
TEST(SdfContour, MassPointsWithoutAccel) {
  Field f;
  Fill(f.get(), 2, 2, 1, [](float x, float y, float z) { return x + 0.3f * y + 0.1f * z - 7.2f; });
  test::Output m;
  const SdfMeshOptions o = Plain();
  SdfField_to_mesh(m.get(), f.get(), &o);
  ASSERT_GT(Geometry_face_count(m.get()), 0u);
  for (uint64_t i = 0; i < m->positions.count; ++i) {
    const float x = m->positions.x.data[i], y = m->positions.y.data[i], z = m->positions.z.data[i];
    // The last node layer repeats the one below, so the field is linear
    // only off the upper border cells.
    if (x >= 14.999f || y >= 14.999f || z >= 6.999f) continue;
    EXPECT_NEAR(x + 0.3f * y + 0.1f * z - 7.2f, 0.0f, 1e-5);
  }
  std::map<std::pair<int32_t, int32_t>, int> edges;
  for (uint64_t t = 0; t < Geometry_face_count(m.get()); ++t) {
    const int32_t* c = m->corner_points.data + 3 * t;
    const Vec3 a = VectorArray_get(&m->positions, c[0]), b = VectorArray_get(&m->positions, c[1]),
               d = VectorArray_get(&m->positions, c[2]);
    const Vec3 n = Vec3_cross(Vec3_sub(b, a), Vec3_sub(d, a));
    EXPECT_GT(n.x + 0.3f * n.y + 0.1f * n.z, 0.0f) << t;
    for (int k = 0; k < 3; ++k) ++edges[{std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3])}];
  }
  int border = 0;
  for (const auto& [e, n] : edges) border += n == 1;
  EXPECT_GT(border, 0);
  EXPECT_TRUE(m->has_normals);
}

TEST(SdfContour, QuadSplitPicksTheBetterDiagonalAndMarksNeedles) {
  VectorArray pos;
  VectorArray_init(&pos);
  // A thin rhombus: a-c is the short diagonal.
  for (Vec3 p : {Vec3{0, 0, 0}, Vec3{2, 0.1f, 0}, Vec3{4, 0, 0}, Vec3{2, -0.1f, 0}}) ASSERT_TRUE(VectorArray_push(&pos, p));
  SdfBrickMesh m{};
  SdfMesh_split_quad(&m, &pos, 1, 2, 3, 0, false);
  ASSERT_EQ(m.triangles.count, 6u);
  EXPECT_EQ(m.degenerate, 0u);
  const int32_t want[6] = {1, 2, 3, 1, 3, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(m.triangles.data[k], want[k]);
  PodArray_free(AsPod(&m.triangles));
  m = SdfBrickMesh{};
  SdfMesh_split_quad(&m, &pos, 1, 2, 3, 0, true);
  EXPECT_EQ(m.triangles.data[1], 3);
  EXPECT_EQ(m.triangles.data[2], 2);
  PodArray_free(AsPod(&m.triangles));
  // Four collinear points: both splits are needles; still emitted, marked.
  VectorArray_clear(&pos);
  for (float x : {0.0f, 1.0f, 2.0f, 3.0f}) ASSERT_TRUE(VectorArray_push(&pos, Vec3{x, 0, 0}));
  m = SdfBrickMesh{};
  SdfMesh_split_quad(&m, &pos, 0, 1, 2, 3, false);
  EXPECT_EQ(m.triangles.count, 6u);
  EXPECT_EQ(m.degenerate, 1u);
  PodArray_free(AsPod(&m.triangles));
  // An index past the positions emits nothing.
  m = SdfBrickMesh{};
  SdfMesh_split_quad(&m, &pos, 0, 1, 2, 4, false);
  EXPECT_EQ(m.triangles.count, 0u);
  VectorArray_free(&pos);
}

TEST(SdfContour, TriangleQualityIsScaleFree) {
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0.5f, std::sqrt(3.0f) / 2, 0};
  EXPECT_NEAR(SdfMesh_triangle_quality(a, b, c), 0.75, 1e-6);
  const float a2[3] = {0, 0, 0}, b2[3] = {1000, 0, 0}, c2[3] = {500, 1000 * std::sqrt(3.0f) / 2, 0};
  EXPECT_NEAR(SdfMesh_triangle_quality(a2, b2, c2), 0.75, 1e-6);
  EXPECT_EQ(SdfMesh_triangle_quality(a, a, a), 0.0);
  const float inf[3] = {INFINITY, 0, 0};
  EXPECT_EQ(SdfMesh_triangle_quality(a, b, inf), 0.0);
}

TEST(SdfContour, NodeReadsClampAndRegionSigns) {
  Field f;
  Fill(f.get(), 2, 1, 1, [](float x, float, float) { return x; });
  EXPECT_EQ(SdfField_node(f.get(), -5, 0, 0), 0.0f);
  EXPECT_EQ(SdfField_node(f.get(), 100, 0, 0), 15.0f);
  f.get()->brick_slot.data[1] = -1;
  f.get()->brick_inside.data[1] = 1;
  EXPECT_EQ(SdfField_node(f.get(), 9, 3, 3), -1e6f);
  EXPECT_EQ(SdfField_node(nullptr, 0, 0, 0), 1e30f);
}

}  // namespace
}  // namespace brim
