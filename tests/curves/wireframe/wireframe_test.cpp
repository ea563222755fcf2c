// Wireframe curves of meshes: the curves each shape gives, the invariants
// every result keeps (each mesh edge on exactly one curve, ids naming the
// mesh points), the normal offset, and equal results on both sides of the
// parallel thresholds and at any worker count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "curves/wireframe/wireframe.h"
#include "runtime/parallel/parallel.h"
#include "curves/curves_fixtures.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using test::FaceList;
using test::Mesh;

using test::OwnedCurves;

struct CurveView {
  std::vector<uint32_t> ids;
  bool closed;
};

std::vector<CurveView> Read(const Curves& c) {
  std::vector<CurveView> out;
  for (uint64_t k = 0; k + 1 < c.offsets.count; ++k) {
    CurveView v;
    for (int32_t i = c.offsets.data[k]; i < c.offsets.data[k + 1]; ++i)
      v.ids.push_back(static_cast<uint32_t>(c.point_ids.data[i]));
    v.closed = Curves_is_closed(&c, k);
    out.push_back(v);
  }
  return out;
}

// (closed, point count) -> how many curves.
std::map<std::pair<bool, size_t>, int> Census(const std::vector<CurveView>& curves) {
  std::map<std::pair<bool, size_t>, int> m;
  for (const CurveView& v : curves) ++m[{v.closed, v.ids.size()}];
  return m;
}

// Every mesh edge lies on exactly one curve, and curves use no other edge.
void ExpectEdgesCoveredOnce(const FaceList& faces, const std::vector<CurveView>& curves) {
  std::set<std::pair<uint32_t, uint32_t>> edges;
  for (const auto& f : faces)
    for (size_t i = 0; i < f.size(); ++i) {
      const uint32_t a = f[i], b = f[(i + 1) % f.size()];
      edges.insert({std::min(a, b), std::max(a, b)});
    }
  std::map<std::pair<uint32_t, uint32_t>, int> used;
  for (const CurveView& v : curves) {
    const size_t n = v.ids.size();
    for (size_t i = 0; i + 1 < n + (v.closed ? 1 : 0); ++i) {
      const uint32_t a = v.ids[i], b = v.ids[(i + 1) % n];
      ++used[{std::min(a, b), std::max(a, b)}];
    }
  }
  EXPECT_EQ(used.size(), edges.size());
  for (const auto& [e, k] : used) {
    EXPECT_EQ(k, 1) << e.first << "-" << e.second;
    EXPECT_TRUE(edges.count(e)) << e.first << "-" << e.second;
  }
}

// The side of a cylinder: `around` points per ring, `rings` rings, quads.
test::PolyMesh Cylinder(uint32_t around, uint32_t rings) {
  test::PolyMesh m;
  for (uint32_t r = 0; r < rings; ++r)
    for (uint32_t i = 0; i < around; ++i) {
      const double t = 2.0 * M_PI * i / around;
      m.points.push_back(Vec3{static_cast<float>(std::cos(t)), static_cast<float>(r), static_cast<float>(std::sin(t))});
    }
  for (uint32_t r = 0; r + 1 < rings; ++r)
    for (uint32_t i = 0; i < around; ++i) {
      const uint32_t j = (i + 1) % around;
      m.faces.push_back({r * around + i, r * around + j, (r + 1) * around + j, (r + 1) * around + i});
    }
  return m;
}

struct ShapeCase {
  const char* name;
  test::PolyMesh mesh;
  std::map<std::pair<bool, size_t>, int> census;
};

class WireframeShapes : public ::testing::TestWithParam<int> {};

std::vector<ShapeCase> Shapes() {
  std::vector<ShapeCase> v;
  v.push_back({"quad", test::PolyMesh{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}}}, {{{true, 4}, 1}}});
  v.push_back({"grid3", test::PolyMesh_grid(3, 3), {{{false, 4}, 4}, {{true, 12}, 1}}});
  v.push_back({"cube", test::PolyMesh_cube(), {{{false, 2}, 12}}});
  // Rims meet at 135 degrees and close; with four sides at 90 degrees they
  // break into two-point curves while the middle ring, paired by faces, closes.
  v.push_back({"cylinder8", Cylinder(8, 3), {{{true, 8}, 3}, {{false, 3}, 8}}});
  v.push_back({"cylinder4", Cylinder(4, 3), {{{true, 4}, 1}, {{false, 3}, 4}, {{false, 2}, 8}}});
  return v;
}

TEST_P(WireframeShapes, GivesTheExpectedCurvesAndCoversEveryEdgeOnce) {
  const ShapeCase s = Shapes()[GetParam()];
  SCOPED_TRACE(s.name);
  Mesh m;
  test::Mesh_set(m.get(), s.mesh);
  OwnedCurves out;
  Curves_create_wireframe(m.get(), 0.0f, &out.c);
  const std::vector<CurveView> curves = Read(out.c);
  EXPECT_EQ(Census(curves), s.census);
  ExpectEdgesCoveredOnce(s.mesh.faces, curves);
  // Ids are the mesh points, and the positions are theirs.
  EXPECT_EQ(out.c.next_point_id, s.mesh.points.size());
  ASSERT_EQ(out.c.point_ids.count, Curves_point_count(&out.c));
  for (uint64_t i = 0; i < out.c.point_ids.count; ++i) {
    const Vec3 p = s.mesh.points[out.c.point_ids.data[i]];
    EXPECT_EQ(out.c.positions.x.data[i], p.x);
    EXPECT_EQ(out.c.positions.y.data[i], p.y);
    EXPECT_EQ(out.c.positions.z.data[i], p.z);
  }
  EXPECT_EQ(out.c.radius.count, 0u);
  EXPECT_EQ(out.c.colors.count, 0u);
  EXPECT_EQ(out.c.arc_length_cache, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, WireframeShapes, ::testing::Range(0, 5),
                         [](const auto& info) { return std::string(Shapes()[info.param].name); });

TEST(Wireframe, GridCurvesAreStraightLinesAndTheBorder) {
  // Sizes on both sides of the parallel pairing (4096 points), setup (16384
  // edges) and emission (16384 curve points) thresholds; an n x n grid has n - 1 inner lines each way
  // of n + 1 points and the border loop of 4n.
  for (uint32_t n : {3u, 62u, 63u, 89u, 90u, 91u, 130u}) {
    SCOPED_TRACE(n);
    Mesh m;
    test::Mesh_grid(m.get(), n, n, false);
    OwnedCurves out;
    Curves_create_wireframe(m.get(), 0.0f, &out.c);
    const std::vector<CurveView> curves = Read(out.c);
    std::map<std::pair<bool, size_t>, int> want{{{false, n + 1}, int(2 * (n - 1))}, {{true, 4 * n}, 1}};
    EXPECT_EQ(Census(curves), want);
    for (const CurveView& v : curves) {
      if (v.closed) continue;
      // Straight: one coordinate constant along the whole line.
      const Vec3 a = VectorArray_get(&m->positions, v.ids.front());
      bool same_x = true, same_y = true;
      for (uint32_t id : v.ids) {
        const Vec3 p = VectorArray_get(&m->positions, id);
        same_x &= p.x == a.x;
        same_y &= p.y == a.y;
      }
      EXPECT_TRUE(same_x || same_y);
    }
  }
}

TEST(Wireframe, CurveOrderIsOpenChainsFirstFromTheirLowestEdge) {
  Mesh m;
  test::Mesh_grid(m.get(), 3, 3, false);
  OwnedCurves out;
  Curves_create_wireframe(m.get(), 0.0f, &out.c);
  const std::vector<CurveView> curves = Read(out.c);
  ASSERT_EQ(curves.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(curves[i].closed);
  EXPECT_TRUE(curves[4].closed);
}

TEST(Wireframe, OffsetMovesAlongStoredNormals) {
  // A grid in the x-z plane with stored normals +y.
  test::GridFrame frame;
  frame.size_x = frame.size_y = 3.0;
  frame.tilt = M_PI / 2;
  Mesh m;
  test::Mesh_set(m.get(), test::PolyMesh_grid(3, 3, frame));
  const uint64_t n = Geometry_point_count(m.get());
  ASSERT_TRUE(VectorArray_resize(&m->normals, n));
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(&m->normals, i, Vec3{0, 1, 0});
  m->has_normals = 1;
  for (float offset : {0.1f, 0.0f, 1e-21f}) {
    OwnedCurves out;
    Curves_create_wireframe(m.get(), offset, &out.c);
    ASSERT_GT(Curves_point_count(&out.c), 0u);
    for (uint64_t i = 0; i < Curves_point_count(&out.c); ++i) {
      const Vec3 src = VectorArray_get(&m->positions, out.c.point_ids.data[i]);
      EXPECT_FLOAT_EQ(out.c.positions.y.data[i], src.y + (offset == 0.1f ? 0.1f : 0.0f));
      EXPECT_EQ(out.c.positions.x.data[i], src.x);
    }
  }
}

TEST(Wireframe, OffsetWithoutStoredNormalsUsesComputedOnes) {
  Mesh m;
  test::Mesh_grid(m.get(), 2, 2, false);  // z = 0, counter-clockwise: +z
  OwnedCurves out;
  Curves_create_wireframe(m.get(), 0.5f, &out.c);
  for (uint64_t i = 0; i < Curves_point_count(&out.c); ++i) EXPECT_FLOAT_EQ(out.c.positions.z.data[i], 0.5f);
}

TEST(Wireframe, EmptyAndDegenerateMeshesGiveAnEmptySet) {
  Mesh none;
  OwnedCurves out;
  Curves_create_wireframe(none.get(), 0.0f, &out.c);
  EXPECT_EQ(Curves_curve_count(&out.c), 0u);
  // A face whose corners sit on one point makes only zero-length edges.
  Mesh same;
  test::Mesh_set(same.get(), {{0, 0, 0}}, FaceList{{0, 0, 0}});
  Curves_create_wireframe(same.get(), 0.0f, &out.c);
  EXPECT_EQ(Curves_curve_count(&out.c), 0u);
  EXPECT_EQ(Curves_point_count(&out.c), 0u);
}

TEST(Wireframe, CornersPastThePointsEndTheirChains) {
  // The quad's last corner names a point the mesh does not have: curves
  // stop before it instead of reading a position that is not there.
  Mesh m;
  test::Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, FaceList{{0, 1, 2, 99}});
  OwnedCurves out;
  Curves_create_wireframe(m.get(), 0.0f, &out.c);
  const std::vector<CurveView> curves = Read(out.c);
  ASSERT_EQ(curves.size(), 1u);
  EXPECT_FALSE(curves[0].closed);
  EXPECT_EQ(curves[0].ids, (std::vector<uint32_t>{0, 1, 2}));
}

TEST(Wireframe, PointsOfManyEdgesPairOppositeEdges) {
  // A star of 40 spokes (more than the inline buffers) around one hub:
  // opposite spokes continue each other through the hub.
  test::PolyMesh m;
  m.points.push_back({0, 0, 0});
  const uint32_t spokes = 40;
  for (uint32_t i = 0; i < spokes; ++i) {
    const double t = 2.0 * M_PI * i / spokes;
    m.points.push_back({static_cast<float>(std::cos(t)), static_cast<float>(std::sin(t)), 0});
  }
  for (uint32_t i = 0; i < spokes; ++i) m.faces.push_back({0, 1 + i, 1 + (i + 1) % spokes});
  Mesh g;
  test::Mesh_set(g.get(), m);
  OwnedCurves out;
  Curves_create_wireframe(g.get(), 0.0f, &out.c);
  const std::vector<CurveView> curves = Read(out.c);
  int through_hub = 0;
  for (const CurveView& v : curves)
    for (size_t i = 1; i + 1 < v.ids.size(); ++i)
      if (v.ids[i] == 0) {
        ++through_hub;
        EXPECT_EQ((v.ids[i - 1] - 1 + spokes / 2) % spokes, v.ids[i + 1] - 1);
      }
  EXPECT_EQ(through_hub, int(spokes / 2));
  ExpectEdgesCoveredOnce(m.faces, curves);
}

TEST(Wireframe, WorkerCountDoesNotChangeTheResult) {
  Mesh m;
  test::Mesh_grid(m.get(), 150, 120, false);  // above every parallel threshold
  OwnedCurves serial, pooled;
  const int32_t old = Parallel_set_serial(1);
  Curves_create_wireframe(m.get(), 0.25f, &serial.c);
  Parallel_set_serial(0);
  Curves_create_wireframe(m.get(), 0.25f, &pooled.c);
  Parallel_set_serial(old);
  ASSERT_EQ(Curves_point_count(&serial.c), Curves_point_count(&pooled.c));
  const uint64_t n = Curves_point_count(&serial.c);
  for (const auto& [a, b] : {std::pair{&serial.c.positions.x, &pooled.c.positions.x},
                             std::pair{&serial.c.positions.y, &pooled.c.positions.y},
                             std::pair{&serial.c.positions.z, &pooled.c.positions.z}})
    EXPECT_TRUE(std::equal(a->data, a->data + n, b->data));
  EXPECT_TRUE(std::equal(serial.c.point_ids.data, serial.c.point_ids.data + n, pooled.c.point_ids.data));
  ASSERT_EQ(serial.c.offsets.count, pooled.c.offsets.count);
  EXPECT_TRUE(std::equal(serial.c.offsets.data, serial.c.offsets.data + serial.c.offsets.count, pooled.c.offsets.data));
}

// The open chains walked in parallel give the serial walk's curves, on
// meshes of plain paths and on ones that send it back to the serial walk.
TEST(Wireframe, ParallelOpenWalkMatchesTheSerialWalk) {
  std::vector<test::PolyMesh> meshes;
  meshes.push_back(test::PolyMesh_grid(40, 30));
  meshes.push_back(test::PolyMesh_cube());
  meshes.push_back(Cylinder(8, 5));
  meshes.push_back(Cylinder(4, 5));
  meshes.push_back(test::PolyMesh_uv_sphere(12, 16, 1.0));
  test::PolyMesh tri;
  const test::TriMesh t = test::TriMesh_grid(20, 20);
  tri.points = t.points;
  for (uint32_t i = 0; i < t.triangles(); ++i) tri.faces.push_back({t.corners[3 * i], t.corners[3 * i + 1], t.corners[3 * i + 2]});
  meshes.push_back(tri);
  // Big enough for the hashed edge numbering and several walk chunks.
  meshes.push_back(test::PolyMesh_grid(300, 300));
  test::PolyMesh big_tri;
  const test::TriMesh bt = test::TriMesh_grid(160, 160);
  big_tri.points = bt.points;
  for (uint32_t i = 0; i < bt.triangles(); ++i)
    big_tri.faces.push_back({bt.corners[3 * i], bt.corners[3 * i + 1], bt.corners[3 * i + 2]});
  meshes.push_back(big_tri);
  test::PolyMesh bad = test::PolyMesh_grid(5, 5);
  bad.faces[3][2] = 999;  // a corner past the points
  meshes.push_back(bad);
  test::PolyMesh dup = test::PolyMesh_grid(5, 5);
  dup.faces[7] = {dup.faces[7][0], dup.faces[7][0], dup.faces[7][1], dup.faces[7][2]};  // a zero-length edge
  meshes.push_back(dup);
  for (size_t k = 0; k < meshes.size(); ++k) {
    SCOPED_TRACE(k);
    Mesh m;
    test::Mesh_set(m.get(), meshes[k]);
    OwnedCurves serial, parallel;
    Curves_create_wireframe_with(m.get(), 0.0f, &serial.c, UINT64_MAX);
    Curves_create_wireframe_with(m.get(), 0.0f, &parallel.c, 0);
    const std::vector<CurveView> a = Read(serial.c), b = Read(parallel.c);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].ids, b[i].ids) << i;
      EXPECT_EQ(a[i].closed, b[i].closed) << i;
    }
  }
}

// One line per successful call while BRIM_WIREFRAME_PROFILE is set (its own
// ctest entry sets it); none otherwise, and none for a call that stops early.
TEST(WireframeProfileLine, OneLinePerSuccessfulCall) {
  const bool on = std::getenv("BRIM_WIREFRAME_PROFILE") != nullptr;
  EXPECT_EQ(Wireframe_profile_enabled(), on ? 1 : 0);
  Mesh m;
  test::Mesh_grid(m.get(), 4, 4, false);
  Mesh none;
  OwnedCurves out;
  ::testing::internal::CaptureStderr();
  Curves_create_wireframe(m.get(), 0.0f, &out.c);
  Curves_create_wireframe(none.get(), 0.0f, &out.c);
  Curves_create_wireframe(m.get(), 0.0f, &out.c);
  const std::string err = ::testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = err.find("WIREFRAME_PROFILE extract edges=40 points="); at != std::string::npos;
       at = err.find("WIREFRAME_PROFILE extract", at + 1))
    ++lines;
  EXPECT_EQ(lines, on ? 2u : 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), on ? 2 : 0) << err;
  if (on) {
    const std::string v = "-?[0-9]+\\.[0-9]{2}";
    const std::regex line("WIREFRAME_PROFILE extract edges=40 points=46 segs=7 \\| ms adjacency=" + v + " setup=" + v +
                          " pair=" + v + " walk=" + v + " emit=" + v + " total=" + v + " \\| caller Mcyc adjacency=" +
                          v + " setup=" + v + " pair=" + v + " walk=" + v + " emit=" + v);
    EXPECT_TRUE(std::regex_match(err.substr(0, err.find('\n')), line)) << err;
  }
}

}  // namespace
}  // namespace brim
