// The cross section: the cube's sections worked out by hand, the plane
// normal's closed form, the cut of single triangles, the two triangles of an
// edge agreeing bit for bit, closed meshes giving only closed loops (planes
// at round heights and far from the origin included), the two passes
// agreeing, and the same curves at any worker count.
#include "curves/cross_section/cross_section.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cross_section/cross_section_fixtures.h"
#include "curve_gen_fixtures.h"
#include "curves_fixtures.h"
#include "curves/handle/curves_handle.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim {
namespace {

using test::Mesh_set;
using test::CurvePoints;
using test::CurvesHandle;
using test::Mesh;
using test::SameLoop;

// On the boundary of the square [0, 1]^2 at height z.
void ExpectOnSquare(const std::vector<Vec3>& p, float z, double tol) {
  for (const Vec3& q : p) {
    EXPECT_NEAR(q.z, z, tol);
    const double d =
        std::fmin(std::fmin(std::fabs(q.x), std::fabs(q.x - 1)), std::fmin(std::fabs(q.y), std::fabs(q.y - 1)));
    EXPECT_LT(d, tol);
    EXPECT_GT(q.x, -tol);
    EXPECT_LT(q.x, 1 + tol);
  }
}

void CubeSection(Geometry* g, float z, const float rotation[3], int32_t axis, int32_t join, Curves* out) {
  CrossSectionOptions o;
  CrossSectionOptions_init(&o);
  o.origin[2] = z;
  for (int k = 0; k < 3; ++k) o.rotation[k] = rotation[k];
  o.axis = axis;
  o.join = join;
  Curves_cross_section(g, &o, out);
}

TEST(CurveGenCrossSection, CubeAtHalfHeightIsOneClosedSquare) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  const float none[3] = {0, 0, 0};
  test::OwnedCurves out;
  CubeSection(m.get(), 0.5f, none, 2, 1, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 1u);
  EXPECT_TRUE(Curves_is_closed(out.get(), 0));
  const auto p = CurvePoints(out.get(), 0);
  // Two triangles per side, each cut once: the four corners and the four
  // points where the plane crosses the sides' diagonals.
  EXPECT_EQ(p.size(), 8u);
  ExpectOnSquare(p, 0.5f, 1e-6);
  for (Vec3 corner : {Vec3{0, 0, 0.5f}, Vec3{1, 0, 0.5f}, Vec3{1, 1, 0.5f}, Vec3{0, 1, 0.5f}}) {
    double best = 1;
    for (const Vec3& q : p) best = std::fmin(best, test::Distance(q, corner));
    EXPECT_LT(best, 1e-6);
  }
  // Unjoined, every cut triangle is a curve of its own.
  test::OwnedCurves loose;
  CubeSection(m.get(), 0.5f, none, 2, 0, loose.get());
  EXPECT_EQ(Curves_curve_count(loose.get()), 8u);
  EXPECT_EQ(Curves_point_count(loose.get()), 16u);
  for (uint64_t i = 0; i < 8; ++i) EXPECT_FALSE(Curves_is_closed(loose.get(), i));
}

// The bottom faces lie in the plane and give nothing; of each side only the
// triangle with both bottom corners gives its bottom edge.
TEST(CurveGenCrossSection, CubeAtItsBottomFaceIsOneLoopOfFourCorners) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  const float none[3] = {0, 0, 0};
  test::OwnedCurves out;
  CubeSection(m.get(), 0.0f, none, 2, 1, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 1u);
  EXPECT_TRUE(Curves_is_closed(out.get(), 0));
  EXPECT_TRUE(SameLoop(CurvePoints(out.get(), 0), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0));
}

TEST(CurveGenCrossSection, PlaneNormalIsTheRotatedAxis) {
  const double d2r = std::acos(-1.0) / 180;
  const float cases[][3] = {{0, 0, 0}, {90, 0, 0}, {30, -40, 75}, {-120, 10, 5}};
  for (const auto& r : cases) {
    const double x = r[0] * d2r, y = r[1] * d2r, z = r[2] * d2r;
    const double sx = std::sin(x), cx = std::cos(x), sy = std::sin(y), cy = std::cos(y), sz = std::sin(z),
                 cz = std::cos(z);
    const double expect[3][3] = {{sy * sx * sz + cz * cy, sz * cx, cy * sx * sz - cz * sy},
                                 {sy * sx * cz - sz * cy, cz * cx, cy * sx * cz + sz * sy},
                                 {sy * cx, -sx, cy * cx}};
    for (int axis = 0; axis < 3; ++axis) {
      const Vec3 n = CrossSection_plane_normal(r, axis);
      EXPECT_NEAR(n.x, expect[axis][0], 1e-6);
      EXPECT_NEAR(n.y, expect[axis][1], 1e-6);
      EXPECT_NEAR(n.z, expect[axis][2], 1e-6);
    }
    const Vec3 other = CrossSection_plane_normal(r, 7);
    EXPECT_NEAR(other.z, expect[2][2], 1e-6);
  }
  // Axis 1 turned 90 degrees about x is the z axis, and cuts the cube so.
  Mesh m;
  test::Mesh_unit_cube(m.get());
  const float turned[3] = {90, 0, 0};
  test::OwnedCurves out;
  CubeSection(m.get(), 0.5f, turned, 1, 1, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 1u);
  EXPECT_TRUE(Curves_is_closed(out.get(), 0));
  ExpectOnSquare(CurvePoints(out.get(), 0), 0.5f, 1e-6);
}

TEST(CurveGenCrossSection, SingleTriangleCuts) {
  const Vec3 p[3] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 2}};
  const uint32_t idx[3] = {0, 1, 2};
  SectionSegment s;
  struct Case {
    float d[3];
    int segments;
  } cases[] = {
      {{0, 1, 2}, 0},       // one corner on the plane, the others above: a single point
      {{-1, 1, 2}, 1},      // two crossings
      {{0, 0, 1}, 1},       // an edge on the plane
      {{0, 0, 0}, 0},       // the whole triangle in the plane
      {{1, 2, 3}, 0},       // all above
      {{-1e-7f, 1, 2}, 0},  // within the tolerance counts as on the plane
      {{-1, 0, 1}, 1},      // a corner on the plane and a crossing opposite it
  };
  for (const Case& k : cases) {
    EXPECT_EQ(CrossSection_triangle_segment(p, idx, k.d, 2.5e-6f, 1e-14f, &s), k.segments)
        << k.d[0] << " " << k.d[1] << " " << k.d[2];
  }
  // Shorter than the weld distance: kept only to join its ends.
  const float d[3] = {-1, 1, 2};
  EXPECT_EQ(CrossSection_triangle_segment(p, idx, d, 2.5e-6f, 100.0f, &s), kSectionWeldOnly);
  EXPECT_EQ(s.used, kSectionWeldOnly);
  // Two crossings closer than the tolerance: one point, and a weld of both.
  const Vec3 q[3] = {{0, 0, 1}, {1e-6f, 0, -1}, {0, 1e-6f, -1}};
  const float e[3] = {1, -1, -1};
  EXPECT_EQ(CrossSection_triangle_segment(q, idx, e, 2.5e-6f, 1e-14f, &s), kSectionWeldOnly);
}

// The crossing on an edge is the same float triple from either of its
// triangles, whichever way each runs along it: the joiner's cells then
// cannot split a loop there.
TEST(CurveGenCrossSection, BothTrianglesOfAnEdgeGiveTheSameCrossing) {
  uint64_t state = 12345;
  auto uniform = [&](float lo, float hi) {
    return lo + (hi - lo) * static_cast<float>(SplitMix64_next(&state) >> 40) * (1.0f / 16777216.0f);
  };
  int checked = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const Vec3 a{uniform(-3, 3), uniform(-3, 3), uniform(0.1f, 2)};
    const Vec3 b{uniform(-3, 3), uniform(-3, 3), uniform(-2, -0.1f)};
    const Vec3 c{uniform(-3, 3), uniform(-3, 3), 0.0f};
    const Vec3 d{uniform(-3, 3), uniform(-3, 3), 0.0f};
    const float offset = uniform(-0.05f, 0.05f);
    const uint32_t ia = 7, ib = 3, ic = 11, id = 12;
    // Triangle (a, b, c) runs a -> b, its neighbour (b, a, d) runs b -> a.
    const Vec3 t1[3] = {a, b, c}, t2[3] = {b, a, d};
    const uint32_t i1[3] = {ia, ib, ic}, i2[3] = {ib, ia, id};
    const float s1[3] = {a.z - offset, b.z - offset, c.z - offset};
    const float s2[3] = {b.z - offset, a.z - offset, d.z - offset};
    SectionSegment x, y;
    if (!CrossSection_triangle_segment(t1, i1, s1, 2.5e-6f, 1e-14f, &x)) continue;
    if (!CrossSection_triangle_segment(t2, i2, s2, 2.5e-6f, 1e-14f, &y)) continue;
    // Each segment joins the edge's crossing and the crossing of one more edge;
    // the shared one is the end nearest the line through a and b.
    auto on_ab = [&](const SectionSegment& s) {
      auto line_distance = [&](const float* q) {
        const Vec3 v = Vec3_sub(Vec3{q[0], q[1], q[2]}, a), e = Vec3_sub(b, a);
        return Vec3_length(Vec3_cross(v, e)) / Vec3_length(e);
      };
      return line_distance(s.start) < line_distance(s.end) ? s.start : s.end;
    };
    const float* p = on_ab(x);
    const float* q = on_ab(y);
    EXPECT_EQ(p[0], q[0]);
    EXPECT_EQ(p[1], q[1]);
    EXPECT_EQ(p[2], q[2]);
    ++checked;
  }
  EXPECT_GT(checked, 1000);
}

// Closed surfaces cut anywhere give closed loops only: planes at round
// heights (where the joining cells' edges lie), and the same far from the
// origin, where the floats are coarse.
TEST(CurveGenCrossSection, ClosedMeshesGiveOnlyClosedLoops) {
  Mesh sphere, torus;
  test::SectionIcosphere(sphere.get());
  test::SectionTorus(torus.get());
  struct Case {
    Geometry* g;
    float z0, dz;
    float rotation[3];
    Vec3 shift;
  } cases[] = {
      {sphere.get(), -0.99f, 0.01f, {0, 0, 0}, {0, 0, 0}},
      {sphere.get(), -0.95f, 0.05f, {13, 27, 0}, {0, 0, 0}},
      {torus.get(), -0.34f, 0.01f, {0, 0, 0}, {0, 0, 0}},
      {torus.get(), -1.2f, 0.03f, {40, 10, 0}, {0, 0, 0}},
      {sphere.get(), 9999.1f, 0.02f, {0, 0, 0}, {10000, 10000, 10000}},
  };
  for (const Case& k : cases) {
    if (k.shift.x != 0) Geometry_translate(k.g, k.shift);
    for (bool per_plane : {false, true}) {
      test::SectionRun run(k.g, test::PlaneOrigins(100, k.z0, k.dz), k.rotation, per_plane);
      ASSERT_GT(Curves_curve_count(run.get()), 30u);
      for (uint64_t i = 0; i < Curves_curve_count(run.get()); ++i)
        EXPECT_TRUE(Curves_is_closed(run.get(), i)) << "z0 " << k.z0 << " curve " << i << " per plane " << per_plane;
    }
    if (k.shift.x != 0) Geometry_translate(k.g, Vec3_scale(k.shift, -1.0f));
  }
}

TEST(CurveGenCrossSection, CubeFarFromTheOriginStillClosesIntoOneLoop) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  Geometry_translate(m.get(), Vec3{10000, 10000, 10000});
  const float tilts[][3] = {{0, 0, 0}, {7, 11, 0}, {-23, 5, 3}};
  for (const auto& r : tilts) {
    test::OwnedCurves out;
    CrossSectionOptions o;
    CrossSectionOptions_init(&o);
    o.origin[0] = o.origin[1] = 10000.5f;
    o.origin[2] = 10000.3f;
    for (int k = 0; k < 3; ++k) o.rotation[k] = r[k];
    Curves_cross_section(m.get(), &o, out.get());
    ASSERT_EQ(Curves_curve_count(out.get()), 1u) << r[0];
    EXPECT_TRUE(Curves_is_closed(out.get(), 0));
  }
}

// Both passes find the same loops; the tree's walk order may start and run
// them differently, and its distances round differently.
TEST(CurveGenCrossSection, SharedNormalAndPerPlanePassesAgree) {
  Mesh torus;
  test::SectionTorus(torus.get());
  const float rotation[3] = {20, -35, 0};
  const auto origins = test::PlaneOrigins(40, -1.3f, 0.065f);
  test::SectionRun shared(torus.get(), origins, rotation, false);
  test::SectionRun tree(torus.get(), origins, rotation, true);
  ASSERT_EQ(Curves_curve_count(shared.get()), Curves_curve_count(tree.get()));
  ASSERT_GT(Curves_curve_count(shared.get()), 20u);
  std::vector<bool> used(Curves_curve_count(tree.get()), false);
  for (uint64_t i = 0; i < Curves_curve_count(shared.get()); ++i) {
    const auto a = CurvePoints(shared.get(), i);
    bool found = false;
    for (uint64_t j = 0; j < used.size() && !found; ++j)
      if (!used[j] && SameLoop(a, CurvePoints(tree.get(), j), 1e-5)) used[j] = found = true;
    EXPECT_TRUE(found) << "loop " << i;
  }
}

TEST(CurveGenCrossSection, WorkerCountDoesNotChangeTheSections) {
  Mesh sphere;
  Mesh_set(sphere.get(), test::TriMesh_uv_sphere(160, 200, 1.0));
  Geometry_rotate(sphere.get(), 0.2f, 0.5f, 0.0f);
  const float rotation[3] = {10, 20, 30};
  const auto origins = test::PlaneOrigins(100, -0.99f, 0.02f);
  for (bool per_plane : {false, true}) {
    const int32_t old = Parallel_set_serial(1);
    test::SectionRun serial(sphere.get(), origins, rotation, per_plane);
    Parallel_set_serial(old);
    test::SectionRun pooled(sphere.get(), origins, rotation, per_plane);
    EXPECT_GT(Curves_curve_count(serial.get()), 90u);
    EXPECT_EQ(Curves_hash(serial.get()), Curves_hash(pooled.get())) << per_plane;
  }
}

TEST(CurveGenCrossSection, ExportCutsThroughItsHandle) {
  EXPECT_EQ(Vevuvez_Curves_cross_section(nullptr, 0, 0, 0, 0, 0, 0, 2, 0, 0, 1), nullptr);
  test::MeshHandle empty;
  CurvesHandle none(Vevuvez_Curves_cross_section(empty.handle(), 0, 0, 0, 0, 0, 0, 9, 0, 0, 1));
  ASSERT_NE(none.h, nullptr);
  EXPECT_EQ(Curves_curve_count(none.get()), 0u);
  test::MeshHandle cube;
  test::Mesh_unit_cube(cube.mesh());
  // Axis 9 counts as 2; join 5 as 1.
  CurvesHandle c(Vevuvez_Curves_cross_section(cube.handle(), 0.25f, 0.25f, 0.5f, 0, 0, 0, 9, 0, 0, 5));
  ASSERT_EQ(Curves_curve_count(c.get()), 1u);
  EXPECT_TRUE(Curves_is_closed(c.get(), 0));
  ExpectOnSquare(CurvePoints(c.get(), 0), 0.5f, 1e-6);
}

TEST(CurveGenCrossSection, WeldDistanceDropsShortSegments) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  test::OwnedCurves out;
  CrossSectionOptions o;
  CrossSectionOptions_init(&o);
  o.origin[2] = 0.5f;
  o.weld_distance = 0.8f;  // every cut of a side is half a side long
  Curves_cross_section(m.get(), &o, out.get());
  EXPECT_EQ(Curves_curve_count(out.get()), 0u);
}

}  // namespace
}  // namespace brim
