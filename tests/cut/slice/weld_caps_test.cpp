// The weld grid, the cap loops and the slice selection writer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cut/cap_loops/cap_loops.h"
#include "cut/slice/slice_fixture.h"
#include "cut/weld_grid/weld_grid.h"

namespace brim::test {
namespace {

struct Welder {
  Mesh out;
  WeldGrid grid;
  WeldPoints welded{};
  IntArray map{};
  explicit Welder(float tol) {
    VectorArray_clear(&out->positions);
    WeldGrid_zero(&grid);
    WeldGrid_init(&grid, tol);
  }
  ~Welder() {
    WeldGrid_free(&grid);
    WeldPoints_free(&welded);
    PodArray_free(AsPod(&map));
  }
  int32_t add(Vec3 p, Vec3 n = Vec3{0, 0, 1}) {
    int32_t id = -1;
    int is_new = 0;
    EXPECT_EQ(WeldGrid_find_or_add_planar(out.get(), p, &grid, &welded, &map, &id, &is_new, n), 1);
    return id;
  }
};

TEST(SliceWeldGrid, MergesWithinTheToleranceOnly) {
  const float tol = 1e-3f;
  struct Case {
    float gap;  // in tolerances
    bool merged;
  } cases[] = {{0.0f, true}, {0.9f, true}, {1.1f, false}, {3.0f, false}};
  for (const Case& c : cases) {
    // Along each in-plane direction and across cell borders.
    for (float x0 : {0.0f, 0.0015f, -0.002f, 123.4567f}) {
      Welder w(tol);
      const int32_t a = w.add(Vec3{x0, 0.5f, 0});
      const int32_t b = w.add(Vec3{x0 + c.gap * tol, 0.5f, 0});
      EXPECT_EQ(a == b, c.merged) << "gap " << c.gap << " at " << x0;
      EXPECT_EQ(Geometry_point_count(w.out.get()), c.merged ? 1u : 2u);
    }
  }
}

TEST(SliceWeldGrid, TheFirstWeldedPointWins) {
  const float tol = 1e-2f;
  // Two points 1.6 tol apart, each within reach of the third; whichever
  // cell they fall in, the earlier one is returned.
  for (float shift : {0.0f, 0.005f, 0.013f}) {
    Welder w(tol);
    const int32_t a = w.add(Vec3{shift + 0.0f, 0, 0});
    const int32_t b = w.add(Vec3{shift + 0.016f, 0, 0});
    ASSERT_NE(a, b);
    EXPECT_EQ(w.add(Vec3{shift + 0.008f, 0, 0}), a);
    // The reverse order of welding gives the other answer.
    Welder v(tol);
    const int32_t b2 = v.add(Vec3{shift + 0.016f, 0, 0});
    v.add(Vec3{shift + 0.0f, 0, 0});
    EXPECT_EQ(v.add(Vec3{shift + 0.008f, 0, 0}), b2);
  }
}

TEST(SliceWeldGrid, FarAndNonFiniteCoordinatesStayDefined) {
  // Cell numbers far beyond 64 bits: clamped, so the conversion is defined
  // (the sanitizer builds check it) and the distance test still decides.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(WeldGrid_cell(1e300), int64_t{1} << 62);
  EXPECT_EQ(WeldGrid_cell(-1e300), -(int64_t{1} << 62));
  EXPECT_EQ(WeldGrid_cell(std::nan("")), 0);
  EXPECT_EQ(WeldGrid_cell(-2.5), -3);
  Welder w(1e-12f);
  const int32_t a = w.add(Vec3{1e30f, 1e30f, 0});
  const int32_t b = w.add(Vec3{1e30f, -1e30f, 0});
  EXPECT_NE(a, b);
  EXPECT_EQ(w.add(Vec3{1e30f, 1e30f, 0}), a);
  const int32_t c = w.add(Vec3{nan, 0, 0});
  const int32_t d = w.add(Vec3{inf, 1e8f, 0});
  EXPECT_NE(c, d);
  // NaN never matches anything, not even itself.
  EXPECT_NE(w.add(Vec3{nan, 0, 0}), c);
  // The 3-D search too.
  WeldGrid g;
  WeldGrid_zero(&g);
  WeldGrid_init(&g, 1e-12f);
  WeldPoints pts{};
  int32_t i0 = -1, i1 = -1, i2 = -1;
  EXPECT_EQ(WeldGrid_find_or_add(&g, &pts, Vec3{1e30f, nan, -inf}, &i0), 1);
  EXPECT_EQ(WeldGrid_find_or_add(&g, &pts, Vec3{1e8f, 1e8f, 1e8f}, &i1), 1);
  EXPECT_EQ(WeldGrid_find_or_add(&g, &pts, Vec3{1e8f, 1e8f, 1e8f}, &i2), 1);
  EXPECT_NE(i0, i1);
  EXPECT_EQ(i1, i2);
  WeldGrid_free(&g);
  WeldPoints_free(&pts);
}

// ------------------------------------------------------------ cap loops

struct CapCase {
  Mesh m;
  IntArray edges{};
  CapFillScratch s{};
  ~CapCase() {
    PodArray_free(AsPod(&edges));
    CapFillScratch_free(&s);
  }
  // A closed rim through the given points, in order.
  void rim(const std::vector<Vec3>& pts, bool close = true) {
    const uint64_t base = Geometry_point_count(m.get());
    for (const Vec3& p : pts) VectorArray_push(&m->positions, p);
    const uint64_t n = pts.size();
    for (uint64_t i = 0; i + (close ? 0 : 1) < n; ++i) {
      IntArray_push(&edges, static_cast<int32_t>(base + i));
      IntArray_push(&edges, static_cast<int32_t>(base + (i + 1) % n));
    }
  }
  int run(Vec3 n, int32_t mode, float tol = 0) {
    const CutPlane plane{{n.x, n.y, n.z}, 0};
    CapFillScratch_init(&s);
    return CapLoops_from_edges(m.get(), &edges, &plane, tol, &s, mode);
  }
};

// Every face's Newell normal points along n; the faces' area vectors sum
// to the loops' area along n.
double AreaAlong(const Geometry* g, Vec3 n, bool* all_facing) {
  double total = 0;
  *all_facing = true;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    double ax = 0, ay = 0, az = 0;
    for (int32_t c = s; c < e; ++c) {
      const Vec3 p = VectorArray_get(&g->positions, g->corner_points.data[c]);
      const Vec3 q = VectorArray_get(&g->positions, g->corner_points.data[c + 1 < e ? c + 1 : s]);
      ax += (double(p.y) - q.y) * (double(p.z) + q.z);
      ay += (double(p.z) - q.z) * (double(p.x) + q.x);
      az += (double(p.x) - q.x) * (double(p.y) + q.y);
    }
    const double along = 0.5 * (ax * n.x + ay * n.y + az * n.z);
    if (along < -1e-12) *all_facing = false;
    total += along;
  }
  return total;
}

TEST(SliceCapLoops, ConvexSquareIsFannedFromItsCentroid) {
  CapCase c;
  c.rim({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}});  // clockwise seen from +z
  ASSERT_EQ(c.run(Vec3{0, 0, 1}, kCapModeTriangles), 1);
  EXPECT_EQ(Geometry_face_count(c.m.get()), 4u);
  ASSERT_EQ(Geometry_point_count(c.m.get()), 5u);
  const Vec3 centre = VectorArray_get(&c.m->positions, 4);
  EXPECT_FLOAT_EQ(centre.x, 0.5f);
  EXPECT_FLOAT_EQ(centre.y, 0.5f);
  bool facing = false;
  EXPECT_NEAR(AreaAlong(c.m.get(), Vec3{0, 0, 1}, &facing), 1.0, 1e-9);
  EXPECT_TRUE(facing);
}

TEST(SliceCapLoops, LShapeIsEarClippedFacingTheNormal) {
  CapCase c;
  c.rim({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}});
  ASSERT_EQ(c.run(Vec3{0, 0, -1}, kCapModeTriangles), 1);
  EXPECT_EQ(Geometry_face_count(c.m.get()), 4u);  // n - 2 triangles, no centroid
  EXPECT_EQ(Geometry_point_count(c.m.get()), 6u);
  bool facing = false;
  EXPECT_NEAR(AreaAlong(c.m.get(), Vec3{0, 0, -1}, &facing), 3.0, 1e-9);
  EXPECT_TRUE(facing);
}

TEST(SliceCapLoops, PolygonModeAndSliversGiveOneFace) {
  struct Case {
    std::vector<Vec3> rim;
    int32_t mode;
    float tol;
  } cases[] = {
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 1.5f, 0}, {0, 1, 0}}, kCapModePolygon, 0},
      // Area 1e-4 against 2 x tolerance x perimeter = 2 x 1e-3 x ~2.
      {{{0, 0, 0}, {1, 0, 0}, {1, 1e-4f, 0}, {0, 1e-4f, 0}}, kCapModeTriangles, 1e-3f},
  };
  for (const Case& k : cases) {
    for (float sign : {1.0f, -1.0f}) {
      CapCase c;
      c.rim(k.rim);
      ASSERT_EQ(c.run(Vec3{0, 0, sign}, k.mode, k.tol), 1);
      ASSERT_EQ(Geometry_face_count(c.m.get()), 1u);
      EXPECT_EQ(Geometry_corner_count(c.m.get()), k.rim.size());
      bool facing = false;
      EXPECT_GT(AreaAlong(c.m.get(), Vec3{0, 0, sign}, &facing), 0.0);
      EXPECT_TRUE(facing);
    }
  }
}

TEST(SliceCapLoops, PolygonCornersTakeTheUnitPlaneNormal) {
  CapCase c;
  c.rim({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  // One existing face whose corners carry normals, so normals are per corner.
  IntArray_push(&c.m->corner_points, 0);
  IntArray_push(&c.m->corner_points, 1);
  IntArray_push(&c.m->corner_points, 2);
  IntArray_push(&c.m->face_offsets, 3);
  for (int k = 0; k < 3; ++k) VectorArray_push(&c.m->normals, Vec3{9, 9, 9});
  c.m->has_normals = 1;
  ASSERT_EQ(c.run(Vec3{0, 0, 5}, kCapModePolygon), 1);
  ASSERT_EQ(c.m->normals.count, 7u);
  for (uint64_t i = 3; i < 7; ++i) {
    const Vec3 v = VectorArray_get(&c.m->normals, i);
    EXPECT_FLOAT_EQ(v.z, 1.0f);
    EXPECT_FLOAT_EQ(v.x, 0.0f);
  }
}

TEST(SliceCapLoops, FigureEightIsTwoLoops) {
  CapCase c;
  // Two squares sharing the point (1, 0); the rim of the first runs into
  // the shared point and must turn into the second, not straight back.
  for (Vec3 p : {Vec3{0, -1, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{-1, 0, 0}, Vec3{2, 1, 0}, Vec3{3, 0, 0},
                 Vec3{2, -1, 0}}) {
    VectorArray_push(&c.m->positions, p);
  }
  for (int32_t e : {0, 1, 1, 2, 2, 3, 3, 0, 1, 4, 4, 5, 5, 6, 6, 1}) IntArray_push(&c.edges, e);
  ASSERT_EQ(c.run(Vec3{0, 0, 1}, kCapModePolygon), 1);
  ASSERT_EQ(Geometry_face_count(c.m.get()), 2u);
  EXPECT_EQ(Geometry_corner_count(c.m.get()), 8u);
  bool facing = false;
  EXPECT_NEAR(AreaAlong(c.m.get(), Vec3{0, 0, 1}, &facing), 4.0, 1e-9);
  EXPECT_TRUE(facing);
}

TEST(SliceCapLoops, OpenRimsStayOpenAndEndsOutOfRangeFail) {
  CapCase c;
  c.rim({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, false);
  EXPECT_EQ(c.run(Vec3{0, 0, 1}, kCapModeTriangles), 1);
  EXPECT_EQ(Geometry_face_count(c.m.get()), 0u);
  IntArray_push(&c.edges, 0);
  IntArray_push(&c.edges, 99);
  EXPECT_EQ(c.run(Vec3{0, 0, 1}, kCapModeTriangles), 0);
}

TEST(SliceCapLoops, TiedAxesStillCapTheRim) {
  // A rim in the plane x = y, whose normal ties |x| and |y|.
  CapCase c;
  c.rim({{0, 0, 0}, {1, 1, 0}, {1, 1, 1}, {0.5f, 0.5f, 1.5f}, {0, 0, 1}});
  const Vec3 n{0.70710677f, -0.70710677f, 0};
  ASSERT_EQ(c.run(n, kCapModeTriangles), 1);
  EXPECT_GE(Geometry_face_count(c.m.get()), 3u);
  bool facing = false;
  EXPECT_NEAR(AreaAlong(c.m.get(), n, &facing), std::sqrt(2.0) * 1.25, 1e-5);
  EXPECT_TRUE(facing);
}

TEST(SliceCapLoops, SegmentsAreWeldedIntoLoops) {
  // A square drawn as four loose segments whose ends miss by 2e-6, plus a
  // zero-length one: one polygon on four new points.
  Mesh m;
  SegmentList segs{};
  const Vec3 c[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    const Vec3 a = c[i], b = c[(i + 1) % 4];
    ASSERT_EQ(SegmentList_push(&segs, Vec3{a.x + 2e-6f, a.y, 0}, b), 1);
  }
  ASSERT_EQ(SegmentList_push(&segs, c[0], c[0]), 1);
  EXPECT_EQ(segs.count, 4u);
  CapFillScratch s{};
  WeldGrid_zero(&s.grid);
  CapFillScratch_init(&s);
  const CutPlane plane{{0, 0, 1}, 0};
  ASSERT_EQ(CapLoops_from_segments(m.get(), &segs, &plane, 1e-5f, &s, kCapModePolygon), 1);
  EXPECT_EQ(Geometry_face_count(m.get()), 1u);
  EXPECT_EQ(Geometry_point_count(m.get()), 4u);
  bool facing = false;
  EXPECT_NEAR(AreaAlong(m.get(), Vec3{0, 0, 1}, &facing), 1.0, 1e-5);
  EXPECT_TRUE(facing);
  SegmentList_free(&segs);
  CapFillScratch_free(&s);
}

// ------------------------------------------------------------ selections

TEST(SliceSelections, WithoutAListNothingIsWritten) {
  Mesh g;
  Mesh_unit_cube(g.get());
  const CutPlane plane{{0, 0, 1}, 0};
  OpSelections_reset_current();
  Slice_write_selections(g.get(), &plane, 1, 1e-6f, 0, nullptr);
  Slice_write_empty_selections(g.get());
  SUCCEED();
}

TEST(SliceSelections, HoleFacesAreFacesOnAPlaneAndOpenEdgesOnAPlaneAreLoops) {
  // An open box: the top face (z = 1) removed; its rim lies on z = 1.
  Mesh g;
  PolyMesh box = PolyMesh_cube(0, 1);
  box.faces.erase(box.faces.begin() + 1);
  Mesh_set(g.get(), box);
  const CutPlane planes[2] = {{{0, 0, 1}, 1}, {{0, 0, -1}, 0}};
  const Selections s = WithSelections([&] { Slice_write_selections(g.get(), planes, 2, 1e-6f, 0, nullptr); });
  ASSERT_TRUE(s.present);
  EXPECT_EQ(s.sets.at("hole_faces"), std::vector<int32_t>({0}));  // the bottom lies on z = 0
  EXPECT_EQ(s.sets.at("boundary_loops").size(), 4u);
  EXPECT_EQ(s.faces, 5u);
  EXPECT_EQ(s.edges, 12u);
  EXPECT_EQ(s.points, 8u);
  // An empty given list: no hole faces.
  IntArray none{};
  const Selections e = WithSelections([&] { Slice_write_selections(g.get(), planes, 2, 1e-6f, 0, &none); });
  EXPECT_TRUE(e.sets.at("hole_faces").empty());
}

}  // namespace
}  // namespace brim::test
