// The face builder's clean-up and splits, ear clipping, the fill kinds
// that planning picks, and what the commit carries: corner UVs, normals,
// unfit UVs, named attributes, and the same bytes on any worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "../offsets/offsets_fixture.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_stops.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"

namespace brim {
namespace {

using Faces = std::vector<std::vector<uint32_t>>;

// A builder writing into plain vectors, over a state that knows only the
// points of `mesh`.
struct Builder {
  test::Mesh mesh;
  BevelState s{};
  BevelFaceBuilder b{};
  std::vector<uint32_t> staging, offsets, out;
  std::vector<int32_t> flags;
  explicit Builder(const std::vector<Vec3>& pts, int32_t miter) {
    test::Mesh_set(mesh.get(), pts, {{0, 1, 2}});
    s.geometry = mesh.get();
    s.mesh_point_count = static_cast<uint32_t>(pts.size());
    s.miter = miter;
    staging.resize(1024);
    flags.resize(1024);
    offsets.resize(1024);
    out.resize(4096);
    b.state = &s;
    b.points = staging.data();
    b.flags = flags.data();
    b.capacity = 1024;
    b.out_offsets = offsets.data();
    b.out_points = out.data();
  }
  Faces finish(const std::vector<uint32_t>& ring, int32_t kind) {
    for (uint32_t p : ring) BevelFace_stage(&b, p, nullptr, 0);
    BevelFace_finish(&b, kind);
    return written();
  }
  Faces written() const {
    Faces f;
    for (uint64_t i = 0; i < b.out_face; ++i) {
      const uint64_t end = i + 1 < b.out_face ? offsets[i + 1] : b.out_corner;
      f.emplace_back(out.begin() + offsets[i], out.begin() + static_cast<int64_t>(end));
    }
    return f;
  }
};

std::vector<Vec3> Hexagon() {
  std::vector<Vec3> p;
  for (int i = 0; i < 6; ++i) {
    const double a = i * kTestPi / 3;
    p.push_back(Vec3{float(std::cos(a)), float(std::sin(a)), 0});
  }
  return p;
}

struct FinishCase {
  const char* name;
  std::vector<Vec3> points;
  std::vector<uint32_t> ring;
  int32_t miter, kind;
  Faces expected;
};

std::vector<FinishCase> Finish_cases() {
  const std::vector<Vec3> square{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // Q1 and Q3 on the same side of the diagonal Q0-Q2: the quad folds.
  const std::vector<Vec3> folded{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 0.5f, 0}};
  return {
      {"ClosingRepeatDropped", square, {0, 1, 2, 0}, 0, 1, {{0, 1, 2}}},
      {"TwoDistinctPointsNoFace", square, {0, 1, 1, 0}, 0, 1, {}},
      {"RebuiltKeepsTwoCorners", square, {0, 1, 1, 0}, 0, 0, {{0, 1}}},
      {"ConvexQuadWhole", square, {0, 1, 2, 3}, 1, 1, {{0, 1, 2, 3}}},
      {"FoldedQuadSplitOn13", folded, {0, 1, 2, 3}, 0, 1, {{1, 2, 3}, {1, 3, 0}}},
      {"MiterHexagonTwoQuads", Hexagon(), {0, 1, 2, 3, 4, 5}, 1, 1, {{0, 1, 2, 3}, {0, 3, 4, 5}}},
      {"MiterPentagonQuadAndTriangle", Hexagon(), {0, 1, 2, 3, 4}, 1, 1, {{0, 1, 2, 3}, {0, 3, 4}}},
      {"NoMiterHexagonWhole", Hexagon(), {0, 1, 2, 3, 4, 5}, 0, 1, {{0, 1, 2, 3, 4, 5}}},
      {"RebuiltHexagonWholeWithMiter", Hexagon(), {0, 1, 2, 3, 4, 5}, 1, 0, {{0, 1, 2, 3, 4, 5}}},
  };
}

class BevelFinish : public testing::TestWithParam<FinishCase> {};
INSTANTIATE_TEST_SUITE_P(Table, BevelFinish, testing::ValuesIn(Finish_cases()),
                         [](const testing::TestParamInfo<FinishCase>& i) { return std::string(i.param.name); });

TEST_P(BevelFinish, WritesTheExpectedFaces) {
  const FinishCase& c = GetParam();
  Builder w(c.points, c.miter);
  EXPECT_EQ(w.finish(c.ring, c.kind), c.expected);
  // The count pass counts what the write pass writes.
  Builder counting(c.points, c.miter);
  counting.b.count_only = 1;
  counting.finish(c.ring, c.kind);
  uint64_t corners = 0;
  for (const auto& f : c.expected) corners += f.size();
  EXPECT_EQ(counting.b.faces, c.expected.size());
  EXPECT_EQ(counting.b.corners, corners);
}

TEST(BevelTriangulate, ConcaveHexagonCoversItsArea) {
  // An L of area 3: every ear positive, the areas summing to the polygon's.
  const std::vector<Vec3> l{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
  Builder w(l, 0);
  for (uint32_t i = 0; i < 6; ++i) BevelFace_stage(&w.b, i, nullptr, 0);
  ASSERT_TRUE(BevelFace_triangulate(&w.b, 6));
  const Faces f = w.written();
  ASSERT_EQ(f.size(), 4u);
  double total = 0;
  for (const auto& t : f) {
    ASSERT_EQ(t.size(), 3u);
    const Vec3 a = l[t[0]], b = l[t[1]], c = l[t[2]];
    const double area = 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
    EXPECT_GT(area, 0);
    total += area;
  }
  EXPECT_NEAR(total, 3.0, 1e-12);
}

TEST(BevelTriangulate, RefusesOver512CornersAndFlatRings) {
  std::vector<Vec3> circle;
  for (int i = 0; i < 513; ++i) {
    const double a = 2 * kTestPi * i / 513;
    circle.push_back(Vec3{float(std::cos(a)), float(std::sin(a)), 0});
  }
  Builder w(circle, 0);
  for (uint32_t i = 0; i < 513; ++i) BevelFace_stage(&w.b, i, nullptr, 0);
  EXPECT_FALSE(BevelFace_triangulate(&w.b, 513));
  const std::vector<Vec3> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  Builder v(line, 0);
  for (uint32_t i = 0; i < 4; ++i) BevelFace_stage(&v.b, i, nullptr, 0);
  EXPECT_FALSE(BevelFace_triangulate(&v.b, 4));
  EXPECT_EQ(v.b.out_face, 0u);
}

TEST(BevelFinish, StagingOverflowSetsTheFlag) {
  Builder w({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0);
  w.b.capacity = 2;
  for (uint32_t i = 0; i < 3; ++i) BevelFace_stage(&w.b, i, nullptr, 0);
  EXPECT_EQ(w.b.overflow, 1);
  EXPECT_EQ(w.b.count, 2u);
}

// ---------------------------------------------------------------- fills

// A pyramid over an n-gon, apex at the top.
void Mesh_pyramid(Geometry* g, uint32_t n) {
  std::vector<Vec3> pts;
  FaceList faces;
  std::vector<uint32_t> base;
  for (uint32_t i = 0; i < n; ++i) {
    const double a = 2 * kTestPi * i / n;
    pts.push_back(Vec3{float(std::cos(a)), float(std::sin(a)), 0});
    base.push_back(n - 1 - i);
  }
  pts.push_back(Vec3{0, 0, 1});
  for (uint32_t i = 0; i < n; ++i) faces.push_back({i, (i + 1) % n, n});
  faces.push_back(base);
  test::Mesh_set(g, pts, faces);
}

std::vector<int32_t> Edges_at(Geometry* g, uint32_t point) {
  std::vector<int32_t> out;
  EdgeTopology* t = Geometry_edge_topology(g);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    uint32_t p = 0, q = 0;
    EdgeTopology_edge_points(t, e, &p, &q);
    if (p == point || q == point) out.push_back(static_cast<int32_t>(e));
  }
  return out;
}

TEST(BevelPlan, CubeCornersTakePolygonOrPatchByMiter) {
  struct Case {
    uint32_t segments;
    int32_t miter;
    uint8_t fill;
  };
  for (const Case c : {Case{1, 0, kBevelFillPolygon}, Case{3, 0, kBevelFillPolygon}, Case{3, 1, kBevelFillFan},
                       Case{3, 2, kBevelFillPatch}, Case{1, 2, kBevelFillPolygon}}) {
    SCOPED_TRACE(testing::Message() << c.segments << " " << c.miter);
    test::Mesh mesh;
    test::Mesh_unit_cube(mesh.get());
    test::BevelRun run;
    BevelOptions o = test::Bevel_options(0.1f, c.segments);
    o.miter = c.miter;
    ASSERT_TRUE(run.prepare(mesh.get(), test::All_edges(mesh.get()), o));
    ASSERT_EQ(run.stages(), kBevelFinished);
    for (uint32_t v = 0; v < run.s.vertex_count; ++v) {
      EXPECT_EQ(run.s.vertices[v].fill, c.fill);
      EXPECT_EQ(run.s.vertices[v].nloop, 3 * c.segments);
    }
  }
}

TEST(BevelPlan, BandsInLineShareTheirCrossSection) {
  // A 3 x 2 grid, the middle row of edges bevelled: the two inner points
  // join their two bands in line; the row's ends are terminal.
  test::Mesh mesh;
  test::Mesh_grid(mesh.get(), 3, 2, false);
  std::vector<int32_t> row;
  for (uint32_t i = 0; i < 3; ++i) row.push_back(test::Edge_of(mesh.get(), 4 + i, 5 + i));
  test::BevelRun run;
  ASSERT_TRUE(run.prepare(mesh.get(), row, test::Bevel_options(0.2f, 2)));
  ASSERT_EQ(run.stages(), kBevelFinished);
  EXPECT_EQ(run.vertex(5)->fill, kBevelFillInLine);
  EXPECT_EQ(run.vertex(6)->fill, kBevelFillInLine);
  EXPECT_EQ(run.vertex(4)->nbev, 1u);
  // In line, the second band's inner cross-section point resolves to the first's.
  const BevelEdgeRecord& a = run.s.bevel_edges[0];
  const BevelEdgeRecord& b = run.s.bevel_edges[1];
  const uint32_t* ra = run.s.edge_profile_points + (2 * 0 + (a.point_a == 5 ? 0 : 1)) * 3;
  const uint32_t* rb = run.s.edge_profile_points + (2 * 1 + (b.point_a == 5 ? 0 : 1)) * 3;
  EXPECT_EQ(Bevel_resolve(&run.s, ra[1]), Bevel_resolve(&run.s, rb[1]));
}

TEST(BevelPlan, SixtyFiveSidedPatchBecomesAFan) {
  test::Mesh mesh;
  Mesh_pyramid(mesh.get(), 65);
  test::BevelRun run;
  BevelOptions o = test::Bevel_options(0.05f, 2);
  o.miter = 3;
  ASSERT_TRUE(run.prepare(mesh.get(), Edges_at(mesh.get(), 65), o));
  ASSERT_EQ(run.s.miter, 2);
  ASSERT_EQ(run.stages(), kBevelFinished);
  const BevelVertex* apex = run.vertex(65);
  ASSERT_NE(apex, nullptr);
  EXPECT_EQ(apex->fill, kBevelFillFan);
  EXPECT_NE(apex->centre_point, kBevelNone);
  EXPECT_EQ(apex->grid_count, 0u);
}

// ---------------------------------------------------------------- commit

// A planar chart per cube face (the face's two free axes, shifted by a
// small per-face amount so that every edge is a seam).
Vec3 Chart(int axis, int side, Vec3d p) {
  const double c[3] = {p.x, p.y, p.z};
  const int u = (axis + 1) % 3, v = (axis + 2) % 3;
  const double shift = 0.03 * (2 * axis + side);
  return Vec3{float(0.3 * c[u] + shift), float(0.3 * c[v]), 0};
}

// The axis and side of a cube face from its points' shared coordinate.
std::pair<int, int> Face_axis(const Geometry* g, uint64_t f) {
  const int32_t b = g->face_offsets.data[f];
  const Vec3 p0 = VectorArray_get(&g->positions, g->corner_points.data[b]);
  for (int axis = 0; axis < 3; ++axis) {
    bool same = true;
    for (int32_t c = b; c < g->face_offsets.data[f + 1]; ++c) {
      const Vec3 p = VectorArray_get(&g->positions, g->corner_points.data[c]);
      const float a[3] = {p.x, p.y, p.z}, a0[3] = {p0.x, p0.y, p0.z};
      same = same && std::fabs(a[axis] - a0[axis]) < 1e-6f;
    }
    if (same) return {axis, (axis == 0 ? p0.x : axis == 1 ? p0.y : p0.z) > 0.5f};
  }
  return {-1, 0};
}

TEST(BevelCommit, CornerUvsFollowTheChartsAcrossSeams) {
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  ASSERT_TRUE(VectorArray_resize(&mesh->uvs, mesh->corner_points.count));
  for (uint64_t f = 0; f < Geometry_face_count(mesh.get()); ++f) {
    const auto [axis, side] = Face_axis(mesh.get(), f);
    for (int32_t c = mesh->face_offsets.data[f]; c < mesh->face_offsets.data[f + 1]; ++c) {
      VectorArray_set(&mesh->uvs, c, Chart(axis, side, Vec3d_of(VectorArray_get(&mesh->positions, mesh->corner_points.data[c]))));
    }
  }
  mesh->has_uvs = 1;
  std::vector<int32_t> all = test::All_edges(mesh.get());
  const IntArray view = test::IntArray_view(all);
  const BevelOptions o = test::Bevel_options(0.1f, 1);
  BevelOutput out{};
  Bevel_apply(mesh.get(), &view, &o, &out);
  ASSERT_EQ(Geometry_face_count(mesh.get()), 26u);
  ASSERT_EQ(mesh->uvs.count, mesh->corner_points.count);
  ASSERT_EQ(out.new_faces.count, 20u);
  EXPECT_EQ(out.new_faces.data[0], 6);
  for (uint64_t f = 0; f < 26; ++f) {
    for (int32_t c = mesh->face_offsets.data[f]; c < mesh->face_offsets.data[f + 1]; ++c) {
      const Vec3d p = Vec3d_of(VectorArray_get(&mesh->positions, mesh->corner_points.data[c]));
      const Vec3 uv = VectorArray_get(&mesh->uvs, c);
      if (f < 6) {
        // Rebuilt faces: their own chart, extrapolated exactly.
        const auto [axis, side] = Face_axis(mesh.get(), f);
        const Vec3 want = Chart(axis, side, p);
        EXPECT_NEAR(uv.x, want.x, 1e-5);
        EXPECT_NEAR(uv.y, want.y, 1e-5);
        continue;
      }
      // Band and corner faces with one segment: every corner is an end of
      // a cross-section, the chart of the face it came from.
      bool matched = false;
      const double q[3] = {p.x, p.y, p.z};
      for (int axis = 0; axis < 3 && !matched; ++axis) {
        const int side = q[axis] > 0.5;
        if (std::fabs(q[axis] - side) > 1e-6) continue;
        const Vec3 want = Chart(axis, side, p);
        matched = std::fabs(uv.x - want.x) < 1e-5 && std::fabs(uv.y - want.y) < 1e-5;
      }
      EXPECT_TRUE(matched) << "face " << f << " corner " << c;
    }
  }
  PodArray_free(AsPod(&out.new_faces));
  PodArray_free(AsPod(&out.new_face_corners));
}

TEST(BevelCommit, NormalsFreshWhenPresentAndUnfitUvsCleared) {
  for (bool normals : {false, true}) {
    SCOPED_TRACE(normals);
    test::Mesh mesh;
    test::Mesh_unit_cube(mesh.get());
    if (normals) {
      // Per corner, and all pointing one way: the bevel must recompute them.
      ASSERT_TRUE(VectorArray_resize_fill(&mesh->normals, mesh->corner_points.count, Vec3{0, 0, 1}));
      mesh->has_normals = 1;
    }
    ASSERT_TRUE(VectorArray_resize_fill(&mesh->uvs, 5, Vec3{0.5f, 0.5f, 0}));
    mesh->has_uvs = 1;
    std::vector<int32_t> all = test::All_edges(mesh.get());
    const IntArray view = test::IntArray_view(all);
    const BevelOptions o = test::Bevel_options(0.1f, 1);
    Bevel_apply(mesh.get(), &view, &o, nullptr);
    ASSERT_EQ(Geometry_face_count(mesh.get()), 26u);
    EXPECT_EQ(mesh->has_uvs, 0u);
    EXPECT_EQ(mesh->uvs.count, 0u);
    EXPECT_EQ(mesh->has_normals, normals ? 1u : 0u);
    if (!normals) {
      EXPECT_EQ(mesh->normals.count, 0u);
      continue;
    }
    ASSERT_EQ(mesh->normals.count, 24u);
    for (uint64_t i = 0; i < 24; ++i) {
      // Each point's normal leans out of the cube, along (p - centre).
      const Vec3d p = Vec3d_sub(Vec3d_of(VectorArray_get(&mesh->positions, i)), Vec3d{0.5, 0.5, 0.5});
      const Vec3d n = Vec3d_of(VectorArray_get(&mesh->normals, i));
      EXPECT_NEAR(Vec3d_length(n), 1.0, 1e-5);
      EXPECT_GT(Vec3d_dot(n, p), 0.0);
    }
  }
}

TEST(BevelCommit, NamedAttributesComeByClosestPoint) {
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  AttributeEntry* w = Geometry_ensure_attribute(mesh.get(), "w", kAttributeFloat, kGeometryDomainPoint);
  ASSERT_NE(w, nullptr);
  auto field = [](Vec3d p) { return p.x + 2 * p.y + 3 * p.z; };
  for (uint64_t i = 0; i < 8; ++i) {
    static_cast<float*>(w->data)[i] = float(field(Vec3d_of(VectorArray_get(&mesh->positions, i))));
  }
  std::vector<int32_t> all = test::All_edges(mesh.get());
  const IntArray view = test::IntArray_view(all);
  const BevelOptions o = test::Bevel_options(0.1f, 1);
  Bevel_apply(mesh.get(), &view, &o, nullptr);
  ASSERT_EQ(Geometry_point_count(mesh.get()), 24u);
  const AttributeEntry* after = Geometry_find_attribute(mesh.get(), "w", kGeometryDomainPoint);
  ASSERT_NE(after, nullptr);
  ASSERT_EQ(after->count, 24u);
  // A chamfer's points lie on the cube's faces, so their closest surface
  // point is themselves, where the linear field interpolates exactly.
  for (uint64_t i = 0; i < 24; ++i) {
    const Vec3d p = Vec3d_of(VectorArray_get(&mesh->positions, i));
    EXPECT_NEAR(static_cast<const float*>(after->data)[i], field(p), 1e-4);
  }
}

// No merged or unused point survives, and the same input gives the same
// bytes with the pool and in serial mode.
TEST(BevelCommit, WorkerCountGivesTheSameBytes) {
  auto bevel = [](Geometry* g) {
    test::Mesh_uv_sphere(g, 24, 48, 1.0f);
    std::vector<int32_t> all = test::All_edges(g);
    const IntArray view = test::IntArray_view(all);
    BevelOptions o = test::Bevel_options(0.02f, 3);
    o.miter = 3;
    Bevel_apply(g, &view, &o, nullptr);
  };
  test::Mesh pooled, serial;
  bevel(pooled.get());
  const int32_t before = Parallel_set_serial(1);
  bevel(serial.get());
  Parallel_set_serial(before);
  ASSERT_GT(Geometry_face_count(pooled.get()), 24u * 48u);
  EXPECT_EQ(test::MeshState_of(pooled.get()), test::MeshState_of(serial.get()));
  std::vector<int> used(Geometry_point_count(pooled.get()), 0);
  for (uint64_t c = 0; c < pooled->corner_points.count; ++c) used[pooled->corner_points.data[c]] = 1;
  for (size_t i = 0; i < used.size(); ++i) EXPECT_EQ(used[i], 1) << i;
  // Distinct points only: a merged point would leave a duplicate position.
  std::map<std::tuple<float, float, float>, int> at;
  for (uint64_t i = 0; i < Geometry_point_count(pooled.get()); ++i) {
    const Vec3 p = VectorArray_get(&pooled->positions, i);
    EXPECT_EQ(++at[std::make_tuple(p.x, p.y, p.z)], 1) << i;
  }
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// A flat disc of `spokes` triangles around point 0, one spoke bevelled:
// the centre is a terminal vertex whose far faces share the band's
// cross-section. Past 256 slots the emitter refuses: result 1, mesh as it was.
TEST(BevelEmit, TerminalVertexOfMoreThan256SlotsLeavesTheMesh) {
  struct Case {
    uint32_t spokes;
    bool bevelled;
  };
  for (const Case c : {Case{200, true}, Case{300, false}}) {
    SCOPED_TRACE(c.spokes);
    test::Mesh mesh;
    std::vector<Vec3> pts{{0, 0, 0}};
    FaceList faces;
    // The bevelled spoke's neighbours stand at right angles, so that its
    // cross-section passes through the centre; the rest fan out behind.
    for (uint32_t i = 0; i < c.spokes; ++i) {
      const double a = i == 0 ? 0.0 : kTestPi / 2 + kTestPi * (i - 1) / (c.spokes - 2);
      pts.push_back(Vec3{float(std::cos(a)), float(std::sin(a)), 0});
      faces.push_back({0, 1 + i, 1 + (i + 1) % c.spokes});
    }
    test::Mesh_set(mesh.get(), pts, faces);
    const test::MeshState before = test::MeshState_of(mesh.get());
    std::vector<int32_t> spoke{test::Edge_of(mesh.get(), 0, 1)};
    const IntArray view = test::IntArray_view(spoke);
    const BevelOptions o = test::Bevel_options(0.001f, 2);
    EXPECT_EQ(Bevel_run(mesh.get(), &view, &o, nullptr, nullptr, kBevelModeUncarved, 1.0, nullptr, nullptr),
              kBevelFinished);
    EXPECT_EQ(test::MeshState_of(mesh.get()) != before, c.bevelled);
  }
}

int32_t Carve2Refuses(Geometry*, const IntArray*, const BevelOptions*, const Vector2Array*, BevelOutput*) { return 0; }

// A box 1 x 1 x 0.01 with every edge and the default options: the probe
// asks for carving, carving gives up (carve v2 refused by the hook), and
// the clamped uncarved bevel leaves a closed mesh inside the box.
TEST(BevelEmit, ThinBoxWithDefaultsEndsInTheClampedBevel) {
  BevelDispatchHooks hooks = BevelDispatch_set_hooks_for_test(nullptr);
  hooks.carve2 = Carve2Refuses;
  BevelDispatch_set_hooks_for_test(&hooks);
  struct Restore {
    ~Restore() { BevelDispatch_set_hooks_for_test(nullptr); }
  } restore;
  test::Mesh mesh;
  test::Mesh_set(mesh.get(),
                 {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0.01f}, {1, 0, 0.01f}, {1, 1, 0.01f}, {0, 1, 0.01f}},
                 {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}});
  std::vector<int32_t> all = test::All_edges(mesh.get());
  const IntArray view = test::IntArray_view(all);
  const BevelOptions o = BevelOptions_from_public(nullptr);
  ASSERT_NE(o.carve, 0);
  Bevel_apply(mesh.get(), &view, &o, nullptr);
  EXPECT_EQ(Geometry_face_count(mesh.get()), 26u);
  std::map<std::pair<int32_t, int32_t>, int> directed;
  for (uint64_t f = 0; f < Geometry_face_count(mesh.get()); ++f) {
    const int32_t b = mesh->face_offsets.data[f], e = mesh->face_offsets.data[f + 1];
    for (int32_t c = b; c < e; ++c) ++directed[{mesh->corner_points.data[c], mesh->corner_points.data[c + 1 < e ? c + 1 : b]}];
  }
  for (const auto& [k, n] : directed) {
    EXPECT_EQ(n, 1);
    EXPECT_EQ(directed.count({k.second, k.first}), 1u);
  }
  for (uint64_t i = 0; i < Geometry_point_count(mesh.get()); ++i) {
    const Vec3 p = VectorArray_get(&mesh->positions, i);
    EXPECT_TRUE(p.x >= -1e-6f && p.x <= 1 + 1e-6f && p.y >= -1e-6f && p.y <= 1 + 1e-6f && p.z >= -1e-6f &&
                p.z <= 0.01f + 1e-6f);
  }
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// A hand-built split table with one entry on the edge 0-1 (points 4 and
// 5, stored from the smaller point to the larger), on a unit square.
struct SplitBuilder {
  std::vector<uint64_t> keys = std::vector<uint64_t>(4, ~uint64_t{0});
  std::vector<uint32_t> first = std::vector<uint32_t>(4, 0), counts = std::vector<uint32_t>(4, 0);
  std::vector<uint8_t> snap = std::vector<uint8_t>(4, 0);
  std::vector<uint32_t> points{4, 5};
  CarveState carve{};
  Builder w;
  std::vector<uint32_t> split_points = std::vector<uint32_t>(1024);
  std::vector<int32_t> split_flags = std::vector<int32_t>(1024);
  SplitBuilder(uint8_t entry_snap, uint32_t snap_count)
      : w({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1 / 3.0f, 0, 0}, {2 / 3.0f, 0, 0}}, 0) {
    carve.split_size = 4;
    carve.split_keys = keys.data();
    carve.split_first = first.data();
    carve.split_counts = counts.data();
    carve.split_snap = snap.data();
    carve.split_points = points.data();
    carve.split_point_count = 2;
    carve.split_max = 2;
    carve.split_snap_count = snap_count;
    const uint64_t key = uint64_t{0} << 32 | 1;
    const uint32_t slot = static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> 40) & 3;
    keys[slot] = key;
    counts[slot] = 2;
    snap[slot] = entry_snap;
    w.s.carve_state = &carve;
    w.b.split_points = split_points.data();
    w.b.split_flags = split_flags.data();
  }
};

TEST(BevelSplits, LookupFindsTheEdgeEitherWay) {
  SplitBuilder t(0, 0);
  EXPECT_NE(CarveSplit_find(&t.carve, 0, 1), kBevelNone);
  EXPECT_EQ(CarveSplit_find(&t.carve, 1, 0), CarveSplit_find(&t.carve, 0, 1));
  EXPECT_EQ(CarveSplit_find(&t.carve, 1, 2), kBevelNone);
}

TEST(BevelSplits, BandFaceGrowsAndIsTriangulated) {
  SplitBuilder t(0, 0);
  const Faces f = t.w.finish({0, 1, 2, 3}, 1);
  ASSERT_EQ(f.size(), 4u);
  double area = 0;
  const std::vector<Vec3> p{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1 / 3.0f, 0, 0}, {2 / 3.0f, 0, 0}};
  std::map<uint32_t, int> seen;
  for (const auto& tri : f) {
    ASSERT_EQ(tri.size(), 3u);
    for (uint32_t v : tri) ++seen[v];
    const Vec3 a = p[tri[0]], b = p[tri[1]], c = p[tri[2]];
    area += 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
  }
  EXPECT_NEAR(area, 1.0, 1e-6);
  EXPECT_EQ(seen.size(), 6u);  // both inserted points are used
}

TEST(BevelSplits, SnapEntriesGoOnlyIntoRebuiltFaces) {
  {
    SplitBuilder t(1, 1);
    EXPECT_EQ(t.w.finish({0, 1, 2, 3}, 1), (Faces{{0, 1, 2, 3}}));
  }
  {
    // Running 1 -> 0, the stored run is walked backwards.
    SplitBuilder t(1, 1);
    EXPECT_EQ(t.w.finish({3, 2, 1, 0}, 0), (Faces{{3, 2, 1, 5, 4, 0}}));
  }
  {
    SplitBuilder t(1, 0);
    EXPECT_EQ(t.w.finish({3, 2, 1, 0}, 0), (Faces{{3, 2, 1, 0}}));
  }
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Directed sides used once each and interior sides in both directions:
// the mesh stays a consistently wound manifold (with its boundary).
bool Consistently_wound(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> directed;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = b; c < e; ++c) ++directed[{g->corner_points.data[c], g->corner_points.data[c + 1 < e ? c + 1 : b]}];
  }
  for (const auto& [k, n] : directed) {
    if (n != 1) return false;
  }
  return true;
}

// A cube corner with two of its three edges bevelled at two segments: both
// bands slide onto the same point of the third edge, so their
// cross-sections share their ends and join in line; the mesh stays closed.
TEST(BevelEmit, TwoBandsAtACubeCornerJoinInLine) {
  test::Mesh mesh;
  test::Mesh_unit_cube(mesh.get());
  const VectorArray& p = mesh->positions;
  uint32_t origin = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (p.x.data[i] == 0 && p.y.data[i] == 0 && p.z.data[i] == 0) origin = i;
  }
  std::vector<int32_t> two;
  for (int32_t e : Edges_at(mesh.get(), origin)) {
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(Geometry_edge_topology(mesh.get()), uint32_t(e), &a, &b);
    const uint32_t other = a == origin ? b : a;
    if (p.z.data[other] == 0) two.push_back(e);  // the two edges in the z = 0 face
  }
  ASSERT_EQ(two.size(), 2u);
  BevelOptions o = test::Bevel_options(0.1f, 2);
  o.miter = 3;
  {
    test::Mesh copy;
    ASSERT_TRUE(Geometry_copy(mesh.get(), copy.get()));
    test::BevelRun run;
    ASSERT_TRUE(run.prepare(copy.get(), two, o));
    ASSERT_EQ(run.stages(), kBevelFinished);
    EXPECT_EQ(run.vertex(origin)->fill, kBevelFillInLine);
  }
  const IntArray view = test::IntArray_view(two);
  Bevel_apply(mesh.get(), &view, &o, nullptr);
  EXPECT_GT(Geometry_face_count(mesh.get()), 6u);
  EXPECT_TRUE(Consistently_wound(mesh.get()));
  std::map<std::pair<int32_t, int32_t>, int> sides;
  for (uint64_t f = 0; f < Geometry_face_count(mesh.get()); ++f) {
    const int32_t b = mesh->face_offsets.data[f], e = mesh->face_offsets.data[f + 1];
    for (int32_t c = b; c < e; ++c) {
      const int32_t u = mesh->corner_points.data[c], v = mesh->corner_points.data[c + 1 < e ? c + 1 : b];
      ++sides[{std::min(u, v), std::max(u, v)}];
    }
  }
  for (const auto& [k, n] : sides) EXPECT_EQ(n, 2);
}

// One bevelled edge ending at the centre of a flat 2 x 2 grid, 4 segments:
// the two faces away from it take steps 0..2 and 2..4 of its
// cross-section at their corner (a quad becomes a hexagon).
TEST(BevelEmit, TerminalFacesShareTheCrossSectionSteps) {
  test::Mesh mesh;
  test::Mesh_grid(mesh.get(), 2, 2, false);
  std::vector<int32_t> one{test::Edge_of(mesh.get(), 4, 5)};
  const IntArray view = test::IntArray_view(one);
  const BevelOptions o = test::Bevel_options(0.2f, 4);
  Bevel_apply(mesh.get(), &view, &o, nullptr);
  ASSERT_EQ(Geometry_face_count(mesh.get()), 4u + 4u);
  std::vector<int> sizes;
  for (uint64_t f = 0; f < 4; ++f) sizes.push_back(mesh->face_offsets.data[f + 1] - mesh->face_offsets.data[f]);
  // Faces 0 and 2 lie left of the centre (away from the edge).
  EXPECT_EQ(sizes[0], 6);
  EXPECT_EQ(sizes[2], 6);
  EXPECT_TRUE(Consistently_wound(mesh.get()));
}

}  // namespace
}  // namespace brim
