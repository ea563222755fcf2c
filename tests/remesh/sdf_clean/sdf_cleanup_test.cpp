// Finishing of the contoured mesh: the weld, duplicates and needle flips,
// pinch separation and the small-shell filter, on small built meshes whose
// right answers are known, and against a union-find in the interpreter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <cstdlib>

#include "clean_test_support.h"
#include "geometry/normals/normals.h"
#include "support/alloc_failure.h"
#if BRIM_TEST_CGAL
#include "support/mesh_measure.h"
#endif

namespace brim {
namespace {

using test::FaceList;
using test::Mesh;
using test::TriMesh;

std::vector<Vec3> Points(const Geometry* g) {
  std::vector<Vec3> p;
  for (uint64_t i = 0; i < g->positions.count; ++i) p.push_back(VectorArray_get(&g->positions, i));
  return p;
}
std::vector<int32_t> Corners(const Geometry* g) {
  return std::vector<int32_t>(g->corner_points.data, g->corner_points.data + g->corner_points.count);
}
bool Same(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// ------------------------------------------------------------ quality

TEST(SdfTriangleQuality, EquilateralScaleFreeAndDegenerate) {
  const float h = std::sqrt(3.0f) / 2.0f;
  for (float s : {1e-3f, 1.0f, 1e3f}) {
    const float a[3] = {0, 0, 0}, b[3] = {s, 0, 0}, c[3] = {0.5f * s, h * s, 0};
    EXPECT_NEAR(SdfMesh_triangle_quality(a, b, c), 0.75, 1e-6) << s;
  }
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {2, 0, 0}, n[3] = {NAN, 0, 0};
  EXPECT_EQ(SdfMesh_triangle_quality(a, b, c), 0.0);
  EXPECT_EQ(SdfMesh_triangle_quality(a, a, a), 0.0);
  EXPECT_EQ(SdfMesh_triangle_quality(a, b, n), 0.0);
}

// ------------------------------------------------------------ finishing

struct FinishCase {
  const char* name;
  std::vector<Vec3> points;
  std::vector<uint32_t> corners;
  float voxel;
  bool degenerate;  // contouring recorded a degenerate split
  int welded, needles_left, repaired;
  std::vector<Vec3> want_points;  // empty: points unchanged
  std::vector<int32_t> want_corners;
  int want_triangles;  // -1: corners as want_corners
};

const float kShort = 1e-4f;  // of a unit voxel

TEST(SdfMeshFinish, CasesOfTheCleanUp) {
  const Vec3 A{0, 0, 0}, B{kShort, 0, 0}, C{0, 1, 0}, D{0, -1, 0}, E{1, 0, 0};
  const Vec3 F{5, 5, 5}, G{6, 5, 5}, H{5, 6, 5};
  const Vec3 nE{0, 0, 0}, nF{1, 0, 0}, nK{0.5f, -1, 0};
  const Vec3 fold{1e-8f, -1e-7f, 1e-7f};
  std::vector<FinishCase> cases = {
      {"clean contour", {A, E, C, D}, {0, 1, 2, 0, 3, 1}, 1.0f, true, 0, 0, 0, {}, {0, 1, 2, 0, 3, 1}, -1},
      // The short edge runs A -> B: B joins A, whose position stays; the two
      // triangles on the edge go, and so does B's slot.
      {"weld into the first end", {A, B, C, D, E}, {0, 1, 2, 1, 0, 3, 1, 4, 2, 4, 1, 3}, 1.0f, false, 1, 0, 0,
       {A, C, D, E}, {0, 3, 1, 3, 0, 2}, -1},
      {"weld into the other end", {A, B, C, D, E}, {1, 0, 2, 0, 1, 3, 1, 4, 2, 4, 1, 3}, 1.0f, false, 1, 0, 0,
       {B, C, D, E}, {0, 3, 1, 3, 0, 2}, -1},
      {"duplicate of one orientation", {A, B, C, D, E, F, G, H}, {0, 2, 4, 1, 2, 4, 0, 1, 3, 5, 6, 7}, 1.0f, false, 1,
       0, 0, {A, C, E, F, G, H}, {0, 1, 2, 3, 4, 5}, -1},
      {"duplicates of opposite orientations", {A, B, C, D, E, F, G, H}, {0, 2, 4, 1, 4, 2, 0, 1, 3, 5, 6, 7}, 1.0f,
       false, 1, 0, 0, {F, G, H}, {0, 1, 2}, -1},
      // A needle (E F G) on the neighbour (F E K) flips into (G E K), (K F G).
      {"needle flipped", {nE, nF, {0.5f, 1e-7f, 0}, nK}, {0, 1, 2, 1, 0, 3}, 1e-6f, true, 0, 0, 0, {},
       {2, 0, 3, 3, 1, 2}, -1},
      // Its flip would fold the neighbour: it stays, and the repair gets it.
      {"folding needle to the repair", {nE, nF, fold, nK}, {0, 1, 2, 1, 0, 3}, 1e-6f, true, 0, 1, 1, {}, {}, 1},
      {"folding needle without degenerate split", {nE, nF, fold, nK}, {0, 1, 2, 1, 0, 3}, 1e-6f, false, 0, 1, 0, {},
       {0, 1, 2, 1, 0, 3}, -1},
  };
  for (const FinishCase& c : cases) {
    Mesh g;
    TriMesh m;
    m.points = c.points;
    m.corners = c.corners;
    test::Mesh_set(g.get(), m);
    const SdfFinishReport r = SdfMesh_finish(g.get(), c.voxel, c.degenerate, c.degenerate ? 1 : 0, 1, 0);
    EXPECT_EQ(r.welded, c.welded) << c.name;
    EXPECT_EQ(r.needles_left, c.needles_left) << c.name;
    EXPECT_EQ(r.repaired, c.repaired) << c.name;
    EXPECT_EQ(r.unpinched, 0u) << c.name;
    const std::vector<Vec3> want = c.want_points.empty() ? c.points : c.want_points;
    if (c.want_triangles < 0) {
      const std::vector<Vec3> got = Points(g.get());
      ASSERT_EQ(got.size(), want.size()) << c.name;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(Same(got[i], want[i])) << c.name << " point " << i;
      EXPECT_EQ(Corners(g.get()), c.want_corners) << c.name;
    } else {
      EXPECT_EQ(Geometry_face_count(g.get()), uint64_t(c.want_triangles)) << c.name;
    }
    EXPECT_EQ(g->face_offsets.count, g->corner_points.count / 3 + 1) << c.name;
    EXPECT_FALSE(g->has_normals) << c.name;  // the repair leaves normals alone
  }
}

// Needle pairs far apart: 4,096 needles flip, one more and none does.
TEST(SdfMeshFinish, MoreThan4096NeedlesGoToTheRepairUnflipped) {
  for (uint32_t count : {4096u, 4097u}) {
    TriMesh m;
    for (uint32_t i = 0; i < count; ++i) {
      const float x = 3.0f * float(i % 64), y = 3.0f * float(i / 64);
      const uint32_t e = m.add_point({x, y, 0}), f = m.add_point({x + 1, y, 0});
      const uint32_t g = m.add_point({x + 0.5f, y + 1e-7f, 0}), k = m.add_point({x + 0.5f, y - 1, 0});
      m.add_triangle(e, f, g);
      m.add_triangle(f, e, k);
    }
    Mesh g;
    test::Mesh_set(g.get(), m);
    std::vector<uint8_t> marks(m.triangles());
    SdfMarkContext mc{g.get(), marks.data(), 1e-12f, 1e-12};
    SdfMesh_mark_triangles(&mc, 0, m.triangles());
    uint32_t needles = 0;
    for (uint8_t k : marks) needles += (k & 8) ? 1 : 0;
    ASSERT_EQ(needles, count);
    const std::vector<int32_t> before = Corners(g.get());
    const int ok = SdfMesh_flip_needles(g.get(), 1e-6, marks.data());
    if (count == 4096) {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(g->corner_points.data[0], 2);  // (G, E, K)
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(Corners(g.get()), before);
      Mesh h;
      test::Mesh_set(h.get(), m);
      const SdfFinishReport r = SdfMesh_finish(h.get(), 1e-6f, true, 1, 1, 0);
      EXPECT_EQ(r.needles_left, 1);
      EXPECT_EQ(r.repaired, 1);
    }
  }
}

// ------------------------------------------------------------ pinches

// Edges with more than two triangles, counted from the corners.
uint64_t Crowded_edges(const Geometry* g) {
  std::map<std::pair<int32_t, int32_t>, int> count;
  const int32_t* c = g->corner_points.data;
  for (uint64_t t = 0; t + 2 < g->corner_points.count; t += 3)
    for (int j = 0; j < 3; ++j) {
      int32_t a = c[t + j], b = c[t + (j + 1) % 3];
      if (a > b) std::swap(a, b);
      ++count[{a, b}];
    }
  uint64_t n = 0;
  for (const auto& [edge, k] : count) n += k > 2;
  return n;
}

// Joins points of equal coordinates.
TriMesh Merged(const TriMesh& m) {
  TriMesh out;
  std::map<std::tuple<float, float, float>, uint32_t> seen;
  std::vector<uint32_t> map;
  for (const Vec3& p : m.points) {
    auto [it, fresh] = seen.try_emplace({p.x, p.y, p.z}, uint32_t(out.points.size()));
    if (fresh) out.points.push_back(p);
    map.push_back(it->second);
  }
  for (uint32_t c : m.corners) out.corners.push_back(map[c]);
  return out;
}

TriMesh Moved(TriMesh m, Vec3 d) {
  for (Vec3& p : m.points) p = Vec3_add(p, d);
  return m;
}

TriMesh Cubes_on_an_edge() {
  TriMesh m = test::TriMesh_cube(0.0f, 1.0f);
  m.append(Moved(test::TriMesh_cube(0.0f, 1.0f), {1, 1, 0}));
  return Merged(m);
}

// n closed wedges of half their share of the turn around the z axis from
// (0, 0, 0) to (0, 0, 1), wound outward, all on that one edge.
TriMesh Wedges(uint32_t n) {
  TriMesh m;
  const uint32_t a0 = m.add_point({0, 0, 0}), a1 = m.add_point({0, 0, 1});
  for (uint32_t k = 0; k < n; ++k) {
    const double t1 = 2.0 * M_PI * k / n, t2 = t1 + M_PI / n;
    const uint32_t p0 = m.add_point({float(std::cos(t1)), float(std::sin(t1)), 0});
    const uint32_t p1 = m.add_point({float(std::cos(t1)), float(std::sin(t1)), 1});
    const uint32_t q0 = m.add_point({float(std::cos(t2)), float(std::sin(t2)), 0});
    const uint32_t q1 = m.add_point({float(std::cos(t2)), float(std::sin(t2)), 1});
    m.add_triangle(a0, q0, p0);
    m.add_triangle(a1, p1, q1);
    m.add_triangle(a0, p0, p1);
    m.add_triangle(a0, p1, a1);
    m.add_triangle(a0, a1, q1);
    m.add_triangle(a0, q1, q0);
    m.add_triangle(p0, q0, q1);
    m.add_triangle(p0, q1, p1);
  }
  return m;
}

TEST(SdfUnpinch, TwoCubesOnAnEdgeComeApart) {
  Mesh g;
  test::Mesh_set(g.get(), Cubes_on_an_edge());
  ASSERT_EQ(g->positions.count, 14u);
  ASSERT_EQ(Crowded_edges(g.get()), 1u);
  EXPECT_EQ(SdfMesh_unpinch(g.get()), 2u);
  EXPECT_EQ(g->positions.count, 16u);
  EXPECT_EQ(Crowded_edges(g.get()), 0u);
  // One copy per end vertex, at its position.
  for (uint64_t i = 14; i < 16; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, i);
    EXPECT_TRUE(p.x == 1.0f && p.y == 1.0f && (p.z == 0.0f || p.z == 1.0f));
  }
#if BRIM_TEST_CGAL
  EXPECT_TRUE(test::Measure_is_closed(test::MeasureMesh_of(g.get())));
#endif
}

TEST(SdfUnpinch, WedgesAroundOneEdge) {
  struct Case {
    uint32_t wedges;
    uint64_t added;
    uint32_t bottom_uses;  // corners left on the bottom end (point 0)
  };
  // Two wedges: one copy at each end. Twelve: 24 triangles on the edge, of
  // which the first 16 pair up; every wedge still comes apart (60 and 36
  // triangles at the ends). Thirteen: the bottom end has 65 triangles and
  // keeps them, the top end (39) comes apart.
  for (const Case c : {Case{2, 2, 5}, Case{12, 22, 5}, Case{13, 12, 65}}) {
    Mesh g;
    test::Mesh_set(g.get(), Wedges(c.wedges));
    EXPECT_EQ(SdfMesh_unpinch(g.get()), c.added) << c.wedges;
    EXPECT_EQ(Crowded_edges(g.get()), 0u) << c.wedges;
    uint32_t uses = 0;
    for (uint64_t i = 0; i < g->corner_points.count; ++i) uses += g->corner_points.data[i] == 0;
    EXPECT_EQ(uses, c.bottom_uses) << c.wedges;
#if BRIM_TEST_CGAL
    if (c.bottom_uses == 5) {
      EXPECT_TRUE(test::Measure_is_closed(test::MeasureMesh_of(g.get()))) << c.wedges;
    }
#endif
  }
}

TEST(SdfUnpinch, LeavesOtherMeshesByteForByte) {
  struct Case {
    const char* name;
    TriMesh mesh;
    bool normals;
  };
  auto fins = [](uint32_t n) {
    TriMesh m;
    const uint32_t a = m.add_point({0, 0, 0}), b = m.add_point({0, 0, 1});
    for (uint32_t k = 0; k < n; ++k) {
      const double t = 2.0 * M_PI * k / n;
      m.add_triangle(a, b, m.add_point({float(std::cos(t)), float(std::sin(t)), 0.5f}));
    }
    return m;
  };
  const std::vector<Case> cases = {{"manifold sphere", test::TriMesh_icosphere(2), false},
                                   {"three fins", fins(3), false},
                                   {"five fins", fins(5), false},
                                   {"pinched with normals", Cubes_on_an_edge(), true}};
  for (const Case& c : cases) {
    Mesh g;
    test::Mesh_set(g.get(), c.mesh);
    if (c.normals) {
      g->normals = MeshOps_vertex_normals(g.get());
      g->has_normals = 1;
    }
    const std::string before = test::Bytes(g.get());
    EXPECT_EQ(SdfMesh_unpinch(g.get()), 0u) << c.name;
    EXPECT_EQ(test::Bytes(g.get()), before) << c.name;
  }
}

// Through the whole remesh: the touching edge contours into a pinch that
// the finishing takes apart.
TEST(SdfUnpinch, TouchingCubesRemeshIntoManifoldSolids) {
  Mesh g;
  // Half a voxel off the grid: the contact line runs through cells, whose
  // vertices both solids then share.
  test::Mesh_set(g.get(), Moved(Cubes_on_an_edge(), {0.0625f, 0.0625f, 0.03125f}));
  test::Output out;
  setenv("BRIM_SDF_PROFILE", "1", 1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Remesh_sdf(g.get(), 0.0f, 3.0f, 16, 16, 0.0f, 0, 0, out.get()));
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("BRIM_SDF_PROFILE");
  const size_t at = err.find("to_mesh.unpinched_vertices ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::atoi(err.c_str() + at + 27), 0) << err.substr(at, 40);
  ASSERT_GT(Geometry_face_count(out.get()), 0u);
  EXPECT_EQ(Crowded_edges(out.get()), 0u);
#if BRIM_TEST_CGAL
  EXPECT_TRUE(test::Measure_is_closed(test::MeasureMesh_of(out.get())));
#endif
}

// ------------------------------------------------------------ shells

struct Scene {
  TriMesh mesh;
  std::vector<uint32_t> first_face;  // of each piece, in the order added
};

// A unit sphere, then cubes of the given sides well apart from it and
// from each other.
Scene Sphere_and_cubes(const std::vector<float>& sides) {
  Scene s;
  s.mesh = test::TriMesh_icosphere(3, 1.0f);
  s.first_face.push_back(0);
  for (size_t i = 0; i < sides.size(); ++i) {
    s.first_face.push_back(s.mesh.triangles());
    s.mesh.append(Moved(test::TriMesh_cube(0.0f, sides[i]), {3.0f + 2.0f * float(i), 0, 0}));
  }
  return s;
}

// Which pieces of the scene are left, by their points' x ranges.
std::vector<bool> Left(const Geometry* g, size_t pieces) {
  std::vector<bool> left(pieces, false);
  for (uint64_t i = 0; i < g->positions.count; ++i) {
    const float x = VectorArray_get(&g->positions, i).x;
    if (x <= 1.5f)
      left[0] = true;
    else
      left[1 + size_t((x - 3.0f) / 2.0f + 0.25f)] = true;
  }
  return left;
}

SdfMeshOptions Filter(uint32_t max_kept, float ratio) {
  SdfMeshOptions o;
  SdfMeshOptions_init(&o);
  o.keep_main_shells = 1;
  o.max_kept_shells = max_kept;
  o.min_shell_area_ratio = ratio;
  return o;
}

TEST(SdfShellFilter, KeepsTheMainShellsByRankAndByArea) {
  // Sides in a mixed order: the seven largest are 0.2 .. 0.14; 0.02 passes
  // the area ratio (2.4e-3 against 1.25e-3 of the sphere), 0.01 and 0.005
  // do not.
  const std::vector<float> sides = {0.01f, 0.2f, 0.15f, 0.02f, 0.19f, 0.005f, 0.18f, 0.17f, 0.16f, 0.14f};
  struct Case {
    const char* name;
    uint32_t max_kept;
    float ratio;
    std::vector<bool> left;
  };
  const std::vector<Case> cases = {
      {"defaults", 8, 1e-4f, {true, false, true, true, true, true, false, true, true, true, true}},
      {"zero acts as one", 0, 0.9f, {true, false, false, false, false, false, false, false, false, false, false}},
      {"one", 1, 0.9f, {true, false, false, false, false, false, false, false, false, false, false}},
      {"two", 2, 0.9f, {true, false, true, false, false, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    const Scene s = Sphere_and_cubes(sides);
    Mesh g;
    test::Mesh_set(g.get(), s.mesh);
    const SdfMeshOptions o = Filter(c.max_kept, c.ratio);
    SdfMesh_filter_shells(g.get(), &o, 0);
    EXPECT_EQ(Left(g.get(), s.first_face.size()), c.left) << c.name;
    EXPECT_EQ(Crowded_edges(g.get()), 0u);
  }
}

TEST(SdfShellFilter, EqualAreasRankByLowestFaceAndOffDoesNothing) {
  const Scene s = Sphere_and_cubes({0.125f, 0.125f});
  Mesh g;
  test::Mesh_set(g.get(), s.mesh);
  SdfMeshOptions o = Filter(2, 0.9f);
  SdfMesh_filter_shells(g.get(), &o, 0);
  EXPECT_EQ(Left(g.get(), 3), (std::vector<bool>{true, true, false}));
  Mesh h;
  test::Mesh_set(h.get(), s.mesh);
  const std::string before = test::Bytes(h.get());
  o.keep_main_shells = 0;
  EXPECT_EQ(SdfMesh_filter_shells(h.get(), &o, 0), 0u);
  EXPECT_EQ(test::Bytes(h.get()), before);
}

// Under every refused allocation the filter deletes exactly what it
// deletes unhindered, or nothing.
TEST(SdfShellFilter, RefusedAllocationsDeleteAllOrNothing) {
  const Scene s = Sphere_and_cubes({0.01f, 0.2f, 0.005f});
  const SdfMeshOptions o = Filter(2, 0.5f);
  Mesh full;
  test::Mesh_set(full.get(), s.mesh);
  const std::string original = test::Bytes(full.get());
  ASSERT_GT(SdfMesh_filter_shells(full.get(), &o, 0), 0u);
  const std::string unhindered = test::Bytes(full.get());
  bool refused = true;
  for (uint64_t n = 1; refused && n < 10000; ++n) {
    Mesh g;
    test::Mesh_set(g.get(), s.mesh);
    {
      test::HeapFailScope fail(n);
      SdfMesh_filter_shells(g.get(), &o, 0);
      refused = fail.refused();
    }
    const std::string got = test::Bytes(g.get());
    EXPECT_TRUE(got == unhindered || got == original) << "allocation " << n;
  }
  EXPECT_FALSE(refused);
}

#if BRIM_TEST_PYTHON_ORACLES
// Soups on few points: shared edges of every kind, non-manifold ones,
// corners shared alone, quads among the triangles.
TEST(SdfShells, MatchUnionFindOnSoups) {
  for (uint64_t seed : {1u, 2u, 3u, 4u}) {
    uint64_t x = seed * 0x9E3779B97F4A7C15ull;
    auto next = [&](uint32_t n) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      return uint32_t(x % n);
    };
    std::vector<Vec3> points;
    for (uint32_t i = 0; i < 60; ++i) points.push_back({float(i % 7), float(i / 7 % 5), float(i / 35)});
    FaceList faces;
    for (uint32_t f = 0; f < 70; ++f) {
      const uint32_t k = next(4) == 0 ? 4 : 3;
      std::vector<uint32_t> face;
      while (face.size() < k) {
        const uint32_t p = next(60);
        if (std::find(face.begin(), face.end(), p) == face.end()) face.push_back(p);
      }
      faces.push_back(face);
    }
    Mesh g;
    test::Mesh_set(g.get(), points, faces);
    IndexLists shells{};
    ASSERT_EQ(SdfMesh_shells(g.get(), &shells), 1);
    const std::vector<uint32_t> want = test::Shell_oracle(faces);
    ASSERT_EQ(want.size(), faces.size());
    std::vector<uint32_t> got(faces.size(), 0xFFFFFFFFu);
    for (uint64_t s = 0; s < shells.count; ++s) {
      for (uint64_t i = 0; i < shells.items[s].count; ++i) {
        got[shells.items[s].data[i]] = uint32_t(s);
        if (i) {
          EXPECT_LT(shells.items[s].data[i - 1], shells.items[s].data[i]);
        }
      }
    }
    EXPECT_EQ(got, want) << seed;
    EXPECT_GT(shells.count, 1u);
    EXPECT_LT(shells.count, faces.size());
    IndexLists_free(&shells);
  }
}
#endif

TEST(SdfShells, EmptyAndBrokenMeshes) {
  Mesh none;
  IndexLists shells{};
  EXPECT_EQ(SdfMesh_shells(none.get(), &shells), 1);
  EXPECT_EQ(shells.count, 0u);
  Mesh bad;
  test::Mesh_set(bad.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 5}});
  EXPECT_EQ(SdfMesh_shells(bad.get(), &shells), 0);
  EXPECT_EQ(shells.count, 0u);
}

}  // namespace
}  // namespace brim
