// Meshes laid along the path of a curve set: frames, the span and position
// table, chained curves, normals and independence from the worker count.
#include <gtest/gtest.h>

#include <cstdint>

#include <cmath>
#include <cstring>
#include <vector>

#include "curves/curves_fixtures.h"
#include "meshops/deform/deform.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// A box [lo, hi] as a cube mesh of 8 points and 6 quads.
void Box(Geometry* g, Vec3 lo, Vec3 hi) {
  PolyMesh m = PolyMesh_cube(0.0f, 1.0f);
  // Cube coordinates are 0 or 1, so a 0 gives exactly lo. Tests that pick out the low end by
  // comparing x with 0.0f rely on this.
  for (Vec3& p : m.points) p = Vec3{lo.x + p.x * (hi.x - lo.x), lo.y + p.y * (hi.y - lo.y), lo.z + p.z * (hi.z - lo.z)};
  Mesh_set(g, m);
}

Vec3 Point(const Geometry* g, uint64_t i) {
  return Vec3{g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]};
}

void ExpectNear(Vec3 got, Vec3 want, float tol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// Takes over the Geometry a call returns and frees it at scope end. Copying is deleted because two
// Results would free the same buffers.
struct Result {
  Geometry g;
  explicit Result(Geometry built) : g(built) {}
  ~Result() { Geometry_free(&g); }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
};

// Axis 1 is x, 2 is y and 3 is z; any other value leaves the choice to the mesh's extents.
DeformAlongCurvesOptions Options(int32_t axis, float position, float span) {
  return DeformAlongCurvesOptions{axis, position, span};
}

TEST(CurveDeformAlong, StraightPlusXCurveKeepsTheSectionUpright) {
  Mesh m;
  Box(m.get(), {0, -0.5f, -0.25f}, {4, 0.5f, 0.25f});
  // The middle point splits the path into lengths 3 and 5. Placement goes by length, not by point
  // index, so the uneven split must not show in the result.
  OwnedCurves c{{{{0, 0, 0}, {3, 0, 0}, {8, 0, 0}}}};
  const DeformAlongCurvesOptions o = Options(1, 0.5f, 1.0f);
  Result r(MeshOps_deform_along_curves_ex(m.get(), c.get(), &o));
  ASSERT_EQ(Geometry_point_count(&r.g), 8u);
  for (uint64_t i = 0; i < 8; ++i) {
    const Vec3 p = Point(m.get(), i);
    // The mesh is 4 long and the path 8, so x doubles. The section keeps its size, with y
    // following the normal and z the binormal.
    ExpectNear(Point(&r.g, i), Vec3{2.0f * p.x, p.y, p.z}, 1e-5f);
  }
  Vec3 pos, n, b, t;
  CurvePath path;
  CurvePath_init(&path);
  ASSERT_TRUE(CurvePath_build(c.get(), &path));
  CurvePath_frame_at(&path, 0.3f, &pos, &n, &b, &t);
  // Zero tolerance: a curve along +X has to give the exact axes, with no rounding left over.
  ExpectNear(t, {1, 0, 0}, 0.0f);
  ExpectNear(n, {0, 1, 0}, 0.0f);
  ExpectNear(b, {0, 0, 1}, 0.0f);
  CurvePath_free(&path);
}

TEST(CurveDeformAlong, CurveStraightUpStartsWithTheSideFrame) {
  OwnedCurves c{{{{0, 0, 0}, {0, 2, 0}}}};
  CurvePath path;
  CurvePath_init(&path);
  ASSERT_TRUE(CurvePath_build(c.get(), &path));
  Vec3 pos, n, b, t;
  CurvePath_frame_at(&path, 0.0f, &pos, &n, &b, &t);
  ExpectNear(t, {0, 1, 0}, 0.0f);
  // As on the +X curve, the binormal is tangent cross normal: y cross x is -z.
  ExpectNear(b, {0, 0, -1}, 0.0f);
  ExpectNear(n, {1, 0, 0}, 0.0f);
  CurvePath_free(&path);
}

struct SpanCase {
  float position, span;
  float at_min, at_max;  // path fractions the axis ends land on
};

TEST(CurveDeformAlong, SpanAndPositionPlaceTheMeshOnThePath) {
  // The mesh starts at position * (1 - span): 0.5 and 0.5 give 0.25, so it covers 0.25 to 0.75. A
  // position below 0 counts as 0, a NAN position as 0.5 and a NAN span as 1, while a span of 0 is
  // raised to 0.0001 so the mesh keeps some length.
  const SpanCase cases[] = {{0.5f, 1.0f, 0.0f, 1.0f},        {0.0f, 0.5f, 0.0f, 0.5f},
                            {1.0f, 0.5f, 0.5f, 1.0f},        {0.5f, 0.5f, 0.25f, 0.75f},
                            {-1.0f, 0.5f, 0.0f, 0.5f},       {0.5f, NAN, 0.0f, 1.0f},
                            {NAN, 0.5f, 0.25f, 0.75f},       {0.0f, 0.0f, 0.0f, 0.0001f}};
  for (const SpanCase& k : cases) {
    Mesh m;
    Box(m.get(), {0, -0.1f, -0.1f}, {1, 0.1f, 0.1f});
    OwnedCurves c{{{{0, 0, 0}, {10, 0, 0}}}};
    const DeformAlongCurvesOptions o = Options(0, k.position, k.span);
    Result r(MeshOps_deform_along_curves_ex(m.get(), c.get(), &o));
    for (uint64_t i = 0; i < 8; ++i) {
      // Fractions turn into x by the path length of 10.
      const float want = (Point(m.get(), i).x == 0.0f ? k.at_min : k.at_max) * 10.0f;
      EXPECT_NEAR(Point(&r.g, i).x, want, 1e-4f) << k.position << " " << k.span;
    }
  }
}

TEST(CurveDeformAlong, CurvesOfLengthsThreeAndOneFormOnePathOfFour) {
  Mesh m;
  // The axis runs 0..4 along x, so mesh x lands at path length x.
  PolyMesh strip;
  // Each step adds a pair of points, so point 2i lies at x = i with z = -0.1 and point 2i + 1 at
  // the same x with z = 0.1.
  for (int i = 0; i <= 4; ++i) {
    strip.points.push_back(Vec3{static_cast<float>(i), 0.0f, -0.1f});
    strip.points.push_back(Vec3{static_cast<float>(i), 0.0f, 0.1f});
  }
  for (uint32_t i = 0; i < 4; ++i) strip.faces.push_back({2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
  Mesh_set(m.get(), strip);
  // The first curve runs up y for 3, the second along x for 1 from (5, 0, 0).
  OwnedCurves c{{{{0, 0, 0}, {0, 3, 0}}}, {{{5, 0, 0}, {6, 0, 0}}}};
  const DeformAlongCurvesOptions o = Options(1, 0.5f, 1.0f);
  Result r(MeshOps_deform_along_curves_ex(m.get(), c.get(), &o));
  // z follows the binormal: (0, 0, -1) up the first curve, (0, 0, 1) along
  // the second; length 3 is where the second curve begins.
  ExpectNear(Point(&r.g, 0), {0, 0, 0.1f}, 1e-5f);
  // Point 3 has x = 1 and z = 0.1. It lands 1 up the first curve, and the binormal there points to
  // -z, which flips the sign.
  ExpectNear(Point(&r.g, 3), {0, 1, -0.1f}, 1e-5f);
  ExpectNear(Point(&r.g, 4), {0, 2, 0.1f}, 1e-5f);
  // Point 7 has x = 3. The jump from (0, 3, 0) to (5, 0, 0) adds no length to the path, so it sits
  // right at the start of the second curve.
  ExpectNear(Point(&r.g, 7), {5, 0, 0.1f}, 1e-5f);
  ExpectNear(Point(&r.g, 9), {6, 0, 0.1f}, 1e-5f);
}

TEST(CurveDeformAlong, ClosedCurveBringsTheFarEndBackToTheStart) {
  Mesh m;
  Box(m.get(), {0, -0.1f, -0.1f}, {1, 0.1f, 0.1f});
  // The trailing 1 closes the curve, which adds a segment from the last point back to the first:
  // four sides of length sqrt(2).
  OwnedCurves c{{{{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}}, 1}};
  CurvePath path;
  CurvePath_init(&path);
  ASSERT_TRUE(CurvePath_build(c.get(), &path));
  EXPECT_EQ(path.segment_count, 4u);
  EXPECT_NEAR(path.total, 4.0f * std::sqrt(2.0f), 1e-5f);
  Vec3 p0, p1, n, b, t;
  CurvePath_frame_at(&path, 0.0f, &p0, &n, &b, &t);
  // This call overwrites n, b and t, so the positions are what gets compared.
  CurvePath_frame_at(&path, 1.0f, &p1, &n, &b, &t);
  ExpectNear(p0, p1, 1e-6f);
  CurvePath_free(&path);
}

TEST(CurveDeformAlong, NothingToFollowGivesAnUnchangedCopy) {
  Mesh m;
  Box(m.get(), {0, 0, 0}, {2, 1, 1});
  // Curves of one point have no segments, and repeated points give segments of zero length. Either
  // way the path has no direction to follow.
  OwnedCurves single{{{{1, 1, 1}}}, {{{2, 2, 2}}}}, same{{{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}}};
  for (Curves* c : {single.get(), same.get()}) {
    // Null options are accepted and stand for the defaults.
    Result r(MeshOps_deform_along_curves_ex(m.get(), c, nullptr));
    for (uint64_t i = 0; i < 8; ++i) ExpectNear(Point(&r.g, i), Point(m.get(), i), 0.0f);
  }
  // A point cloud has no faces.
  Mesh cloud;
  // The line below has a real length of 5, so it is the empty face list that leaves the points
  // where they were.
  Mesh_set(cloud.get(), std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}}, FaceList{});
  OwnedCurves line{{{{0, 0, 0}, {0, 5, 0}}}};
  Result r(MeshOps_deform_along_curves_ex(cloud.get(), line.get(), nullptr));
  ExpectNear(Point(&r.g, 1), {1, 0, 0}, 0.0f);
}

TEST(CurveDeformAlong, AutomaticAxisIsTheLongestAndXForACube) {
  struct AxisCase {
    Vec3 hi;
    int32_t axis;
    int longest;
  };
  // Values far outside 1..3 (the ends of the 32-bit range) choose too.
  const AxisCase cases[] = {{{1, 1, 1}, 0, 0},         {{1, 3, 1}, -1, 1},       {{1, 1, 3}, 7, 2},
                            {{2, 2, 1}, 0, 0},         {{1, 3, 1}, INT32_MIN, 1}, {{1, 1, 3}, INT32_MAX, 2},
                            {{3, 1, 1}, INT32_MIN, 0}, {{1, 3, 1}, 2, 1}};
  for (const AxisCase& k : cases) {
    Mesh m;
    Box(m.get(), {0, 0, 0}, k.hi);
    // The first curve has zero length and has to drop out, leaving a path of 10 along x.
    OwnedCurves c{{{{0, 0, 0}, {0, 0, 0}}}, {{{0, 0, 0}, {10, 0, 0}}}};
    const DeformAlongCurvesOptions o = Options(k.axis, 0.5f, 1.0f);
    Result r(MeshOps_deform_along_curves_ex(m.get(), c.get(), &o));
    for (uint64_t i = 0; i < 8; ++i) {
      const Vec3 p = Point(m.get(), i);
      // The fraction of the way along the chosen axis. The path runs along x, so the other two
      // mesh axes leave the result's x unchanged and it can be checked alone.
      const float along = k.longest == 0 ? p.x / k.hi.x : (k.longest == 1 ? p.y / k.hi.y : p.z / k.hi.z);
      EXPECT_NEAR(Point(&r.g, i).x, 10.0f * along, 1e-4f) << k.axis;
    }
  }
}

TEST(CurveDeformAlong, PerCornerNormalsBecomePerPoint) {
  Mesh m;
  Box(m.get(), {0, 0, 0}, {3, 1, 1});
  const uint64_t corners = Geometry_corner_count(m.get());
  // One normal per corner makes 24 entries on a box of 8 points, so the result's normal count
  // tells the two layouts apart.
  ASSERT_TRUE(VectorArray_fill(&m->normals, corners, Vec3{0, 0, 1}));
  m->has_normals = 1;
  OwnedCurves c{{{{0, 0, 0}, {0, 0, 4}}}};
  Result r(MeshOps_deform_along_curves_ex(m.get(), c.get(), nullptr));
  ASSERT_EQ(r.g.has_normals, 1u);
  EXPECT_EQ(VectorArray_length(&r.g.normals), Geometry_point_count(&r.g));
}

TEST(CurveDeformAlong, PointNormalsTurnWithTheFrame) {
  Mesh m;
  Box(m.get(), {0, 0, 0}, {3, 1, 1});
  // Eight entries match the point count, which makes these normals per point.
  ASSERT_TRUE(VectorArray_fill(&m->normals, 8, Vec3{0, 1, 0}));
  m->has_normals = 1;
  // Straight up +y: the mesh's y (first cross axis) follows N = (1, 0, 0).
  OwnedCurves c{{{{0, 0, 0}, {0, 5, 0}}}};
  Result r(MeshOps_deform_along_curves_ex(m.get(), c.get(), nullptr));
  for (uint64_t i = 0; i < 8; ++i) {
    EXPECT_NEAR(r.g.normals.x.data[i], 1.0f, 1e-6f);
    EXPECT_NEAR(r.g.normals.y.data[i], 0.0f, 1e-6f);
  }
}

TEST(CurveDeformAlong, SameBitsOnOneWorkerAndOnThePoolWorkerCount) {
  Mesh m;
  Mesh_grid(m.get(), 300, 200, false);
  std::vector<Vec3> helix;
  // A helix turns at every segment, so the frames change along the whole path and any dependence
  // on how the work is divided has a chance to show.
  for (int i = 0; i < 400; ++i) helix.push_back(Vec3{std::cos(0.05f * i) * 20.0f, 0.3f * i, std::sin(0.05f * i) * 20.0f});
  OwnedCurves c{{helix}};
  const DeformAlongCurvesOptions o = Options(0, 0.3f, 0.8f);
  Result pooled(MeshOps_deform_along_curves_ex(m.get(), c.get(), &o));
  // The old setting is put back right after the serial run, so later tests are unaffected.
  const int32_t old = Parallel_set_serial(1);
  Result serial(MeshOps_deform_along_curves_ex(m.get(), c.get(), &o));
  Parallel_set_serial(old);
  const uint64_t n = Geometry_point_count(m.get());
  ASSERT_EQ(Geometry_point_count(&pooled.g), n);
  // Bytes are compared instead of values within a tolerance, so a difference in the last bit
  // fails. The 4 is the size of a float.
  EXPECT_EQ(0, std::memcmp(pooled.g.positions.x.data, serial.g.positions.x.data, n * 4));
  EXPECT_EQ(0, std::memcmp(pooled.g.positions.y.data, serial.g.positions.y.data, n * 4));
  EXPECT_EQ(0, std::memcmp(pooled.g.positions.z.data, serial.g.positions.z.data, n * 4));
}

}  // namespace
}  // namespace brim::test
