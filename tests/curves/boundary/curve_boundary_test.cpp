// Boundary curves: the small cases whose chains can be told by hand, the
// offset sources, and agreement with a headless Blender 3.4's Mesh to Curve
// on the boundary edges of the meshes in fixtures/boundary_loops.txt (made
// by fixtures/make_boundary_loops.py).
#include "curves/boundary/curve_boundary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "curve_gen_fixtures.h"
#include "curves_fixtures.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::CurvePoints;
using test::Mesh;
using test::Mesh_set;
using test::SameLoop;

TEST(CurveGenBoundary, SingleQuadIsOneClosedLoopFromItsFirstEdge) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  test::OwnedCurves out;
  Curves_create_boundary(m.get(), 0.0f, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 1u);
  EXPECT_TRUE(Curves_is_closed(out.get(), 0));
  const auto p = CurvePoints(out.get(), 0);
  ASSERT_EQ(p.size(), 4u);
  // The quad's first edge runs from point 0 to point 1.
  EXPECT_EQ(p[0].x, 0.0f);
  EXPECT_EQ(p[0].y, 0.0f);
  EXPECT_EQ(p[1].x, 1.0f);
  EXPECT_EQ(p[1].y, 0.0f);
  EXPECT_TRUE(SameLoop(p, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0));
}

TEST(CurveGenBoundary, ClosedMeshHasNoBoundary) {
  Mesh m;
  test::Mesh_unit_cube(m.get());
  test::OwnedCurves out;
  Curves_create_boundary(m.get(), 0.5f, out.get());
  EXPECT_EQ(Curves_curve_count(out.get()), 0u);
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
}

TEST(CurveGenBoundary, GridBorderIsOneLoopOfEightPoints) {
  Mesh m;
  test::Mesh_grid(m.get(), 2, 2, false);
  test::OwnedCurves out;
  Curves_create_boundary(m.get(), 0.0f, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 1u);
  EXPECT_TRUE(Curves_is_closed(out.get(), 0));
  EXPECT_TRUE(SameLoop(CurvePoints(out.get(), 0),
                       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {0, 2, 0}, {0, 1, 0}}, 0));
}

// Stored per-point normals carry the offset as they are; stored normals of
// another length make way for computed ones (+z for this grid).
TEST(CurveGenBoundary, OffsetFollowsStoredOrComputedNormals) {
  Mesh m;
  test::Mesh_grid(m.get(), 3, 2, false);
  const uint64_t np = Geometry_point_count(m.get());
  struct Case {
    uint64_t normals;  // stored normals: 0 none, else this many of (1, 0, 0)
    float offset;
    Vec3 shift;
  } cases[] = {
      {0, 0.5f, {0, 0, 0.5f}},
      {np, 0.25f, {0.25f, 0, 0}},
      {Geometry_corner_count(m.get()), 0.5f, {0, 0, 0.5f}},
      {np, 1e-21f, {0, 0, 0}},
      {0, -0.5f, {0, 0, -0.5f}},
  };
  test::OwnedCurves plain;
  Curves_create_boundary(m.get(), 0.0f, plain.get());
  const auto base = CurvePoints(plain.get(), 0);
  ASSERT_EQ(base.size(), 10u);
  for (const Case& k : cases) {
    VectorArray_free(&m->normals);
    m->has_normals = 0;
    if (k.normals) {
      ASSERT_TRUE(VectorArray_fill(&m->normals, k.normals, Vec3{1, 0, 0}));
      m->has_normals = 1;
    }
    test::OwnedCurves out;
    Curves_create_boundary(m.get(), k.offset, out.get());
    const auto p = CurvePoints(out.get(), 0);
    ASSERT_EQ(p.size(), base.size());
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_FLOAT_EQ(p[i].x, base[i].x + k.shift.x) << k.normals << " " << k.offset;
      EXPECT_FLOAT_EQ(p[i].y, base[i].y + k.shift.y);
      EXPECT_FLOAT_EQ(p[i].z, base[i].z + k.shift.z);
    }
  }
}

// Two triangles meeting at one point: each walk comes back to its start
// before the other triangle's edges are due, so two loops of 3.
TEST(CurveGenBoundary, TrianglesSharingAPointGiveTwoLoops) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0, 2, 0}, {1, 2, 0}}, {{2, 0, 1}, {2, 4, 3}});
  test::OwnedCurves out;
  Curves_create_boundary(m.get(), 0.0f, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 2u);
  EXPECT_TRUE(SameLoop(CurvePoints(out.get(), 0), {{0.5f, 1, 0}, {0, 0, 0}, {1, 0, 0}}, 0));
  EXPECT_TRUE(SameLoop(CurvePoints(out.get(), 1), {{0.5f, 1, 0}, {1, 2, 0}, {0, 2, 0}}, 0));
  EXPECT_TRUE(Curves_is_closed(out.get(), 0));
  EXPECT_TRUE(Curves_is_closed(out.get(), 1));
}

// Here the lower triangle's second half comes last in face order, so at the
// shared point the walk meets the upper triangle's edges first and runs
// through it: one loop that passes the shared point twice.
TEST(CurveGenBoundary, WalkRunsThroughTheOtherTriangleWhenItsEdgeIsLower) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 1.5f, 0}, {0, 3, 0}, {1, 3, 0}},
           {{0, 1, 2}, {3, 5, 4}, {0, 2, 3}});
  test::OwnedCurves out;
  Curves_create_boundary(m.get(), 0.0f, out.get());
  ASSERT_EQ(Curves_curve_count(out.get()), 1u);
  EXPECT_TRUE(Curves_is_closed(out.get(), 0));
  const std::vector<Vec3> expect = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 1.5f, 0},
                                    {1, 3, 0}, {0, 3, 0}, {0.5f, 1.5f, 0}};
  EXPECT_TRUE(SameLoop(CurvePoints(out.get(), 0), expect, 0));
}

TEST(CurveGenBoundary, MeshWithoutFacesGivesNothing) {
  Mesh m;
  Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}}, {});
  test::OwnedCurves out;
  Curves_create_boundary(m.get(), 0.0f, out.get());
  EXPECT_EQ(Curves_curve_count(out.get()), 0u);
  Curves_create_boundary(nullptr, 0.0f, out.get());
  EXPECT_EQ(Curves_curve_count(out.get()), 0u);
}

struct FixtureMesh {
  std::string name;
  std::vector<Vec3> points;
  test::FaceList faces;
  std::vector<std::pair<int, std::vector<Vec3>>> loops;
};

std::string FixturePath() {
  return std::string(BRIM_TESTS_SOURCE_DIR "/curves/boundary/") + "fixtures/boundary_loops.txt";
}

std::vector<FixtureMesh> ReadFixtures() {
  std::vector<FixtureMesh> out;
  std::ifstream in(FixturePath());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "mesh") {
      out.emplace_back();
      s >> out.back().name;
    } else if (tag == "p") {
      Vec3 p;
      s >> p.x >> p.y >> p.z;
      out.back().points.push_back(p);
    } else if (tag == "f") {
      std::vector<uint32_t> f;
      uint32_t i;
      while (s >> i) f.push_back(i);
      out.back().faces.push_back(f);
    } else if (tag == "loop") {
      int cyclic = 0;
      s >> cyclic;
      std::vector<Vec3> pts;
      Vec3 p;
      while (s >> p.x >> p.y >> p.z) pts.push_back(p);
      out.back().loops.push_back({cyclic, pts});
    }
  }
  return out;
}

TEST(CurveGenBoundary, LoopsMatchBlendersMeshToCurve) {
  const auto fixtures = ReadFixtures();
  if (fixtures.empty()) GTEST_SKIP() << "fixture not reachable from here: " << FixturePath();
  ASSERT_GE(fixtures.size(), 6u);
  for (const FixtureMesh& f : fixtures) {
    Mesh m;
    Mesh_set(m.get(), f.points, f.faces);
    test::OwnedCurves out;
    Curves_create_boundary(m.get(), 0.0f, out.get());
    ASSERT_EQ(Curves_curve_count(out.get()), f.loops.size()) << f.name;
    std::vector<bool> matched(f.loops.size(), false);
    for (uint64_t i = 0; i < Curves_curve_count(out.get()); ++i) {
      const auto ours = CurvePoints(out.get(), i);
      bool found = false;
      for (size_t k = 0; k < f.loops.size() && !found; ++k) {
        if (matched[k] || !SameLoop(ours, f.loops[k].second, 1e-6)) continue;
        EXPECT_EQ(Curves_is_closed(out.get(), i), f.loops[k].first) << f.name;
        matched[k] = found = true;
      }
      EXPECT_TRUE(found) << f.name << ": curve " << i << " of " << ours.size() << " points has no Blender twin";
    }
  }
}

}  // namespace
}  // namespace brim
