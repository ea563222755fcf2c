// Carve mode 2 end to end on real meshes: a cube edge against the closed
// form of its chamfer, a cube corner and a cylinder rim closed, the export
// with no option record, a thin box narrowing, worker counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <map>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "../../offsets/offsets_fixture.h"
#include "api/shapeforge.h"
#include "geometry/handle/geometry_handle.h"
#include "meshops/bevel/carve1/carve1_border_zip.h"
#include "runtime/parallel/parallel.h"
#include "support/alloc_failure.h"
#include "support/mesh_measure.h"

namespace brim {
namespace {

struct Mode2Case {
  const char* name;
  uint32_t segments;
};

// The failure line of the run (BRIM_BEVEL_DEBUG set for the call only).
std::string Carve_message(Geometry* g, std::vector<int32_t> edges, uint32_t segments, int32_t* result) {
  const IntArray list = test::IntArray_view(edges);
  BevelOptions o = test::Bevel_options(0.1f, segments);
  setenv("BRIM_BEVEL_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  *result = Bevel_run(g, &list, &o, nullptr, nullptr, kBevelModeCarve, 1.0, nullptr, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("BRIM_BEVEL_DEBUG");
  std::smatch m;
  if (std::regex_search(err, m, std::regex("bevel carve failed: ([^\\n]*) \\(face"))) return m[1];
  return "";
}

// Directed-edge census of a mesh: every directed edge once and with its
// twin (closed and consistently wound); the enclosed volume by the
// divergence theorem (fan triangulation of each face).
struct Census {
  bool closed = true;
  double volume = 0;
  uint64_t faces = 0;
};
Census Census_of(const Geometry* g) {
  Census c;
  std::map<std::pair<int32_t, int32_t>, int> seen;
  c.faces = Geometry_face_count(g);
  for (uint64_t f = 0; f < c.faces; ++f) {
    const int32_t lo = g->face_offsets.data[f], hi = g->face_offsets.data[f + 1];
    const Vec3 p0 = VectorArray_get(&g->positions, g->corner_points.data[lo]);
    for (int32_t k = lo; k < hi; ++k) {
      const int32_t a = g->corner_points.data[k], b = g->corner_points.data[k + 1 < hi ? k + 1 : lo];
      if (++seen[{a, b}] > 1) c.closed = false;
      if (k > lo && k + 1 < hi) {
        const Vec3d x = Vec3d_of(p0), y = Vec3d_of(VectorArray_get(&g->positions, a)),
                    z = Vec3d_of(VectorArray_get(&g->positions, b));
        c.volume += Vec3d_dot(x, Vec3d_cross(y, z)) / 6.0;
      }
    }
  }
  for (const auto& [e, n] : seen) {
    if (!seen.count({e.second, e.first})) c.closed = false;
  }
  return c;
}

// A prism over a regular 24-gon: a cylinder with flat caps.
void Cylinder(Geometry* g) {
  std::vector<Vec3> pts;
  for (int z = 0; z < 2; ++z) {
    for (int i = 0; i < 24; ++i) {
      const double a = 2 * kTestPi * i / 24;
      pts.push_back(Vec3{float(std::cos(a)), float(std::sin(a)), float(z)});
    }
  }
  test::FaceList faces;
  std::vector<uint32_t> bottom, top;
  for (uint32_t i = 0; i < 24; ++i) bottom.push_back(23 - i), top.push_back(24 + i);
  faces.push_back(bottom);
  faces.push_back(top);
  for (uint32_t i = 0; i < 24; ++i) faces.push_back({i, (i + 1) % 24, 24 + (i + 1) % 24, 24 + i});
  test::Mesh_set(g, pts, faces);
}

std::vector<int32_t> Corner_edges(Geometry* g) {
  std::vector<int32_t> e;
  const EdgeTopology* t = Geometry_edge_topology(g);
  for (uint32_t k = 0; k < t->edge_count; ++k) {
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(t, k, &a, &b);
    if (a == 0 || b == 0) e.push_back(int32_t(k));
  }
  return e;
}

std::vector<int32_t> Rim_edges(Geometry* g) {
  std::vector<int32_t> e;
  for (uint32_t i = 0; i < 24; ++i) e.push_back(test::Edge_of(g, 24 + i, 24 + (i + 1) % 24));
  return e;
}

// Faces lying within tol on one of the cube's six planes.
uint32_t Faces_on_cube_planes(const Geometry* g, double tol) {
  uint32_t count = 0;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    bool any = false;
    for (int axis = 0; axis < 3 && !any; ++axis) {
      for (float side : {0.0f, 1.0f}) {
        bool all = true;
        for (int32_t k = g->face_offsets.data[f]; k < g->face_offsets.data[f + 1]; ++k) {
          const Vec3 p = VectorArray_get(&g->positions, g->corner_points.data[k]);
          const float v = axis == 0 ? p.x : axis == 1 ? p.y : p.z;
          all = all && std::fabs(v - side) <= tol;
        }
        any = any || all;
      }
    }
    count += any;
  }
  return count;
}

TEST(CarveMode2Run, ACubeEdgeCarvesItsChamferExactly) {
  // Width 0.1 across the band: legs of w / sqrt 2 along the faces. One
  // segment cuts a right triangle (area w^2 / 4), three the polygon of a
  // quarter circle in three steps (area r^2 / 4 with r = w / sqrt 2).
  const double w = 0.1, r2 = w * w / 2;
  for (auto [segments, removed] : {std::pair{1u, w * w / 4}, std::pair{3u, r2 / 4}}) {
    test::Mesh m;
    test::Mesh_unit_cube(m.get());
    int32_t result = -1;
    const std::string message = Carve_message(m.get(), {test::Edge_of(m.get(), 0, 1)}, segments, &result);
    ASSERT_EQ(result, kBevelFinished) << segments << " " << message;
    const Census c = Census_of(m.get());
    EXPECT_TRUE(c.closed) << segments;
    EXPECT_NEAR(c.volume, 1.0 - removed, 1e-6) << segments;
    EXPECT_EQ(c.faces, 6u + segments);
    EXPECT_EQ(Faces_on_cube_planes(m.get(), 1e-6), 6u) << segments;
  }
}

TEST(CarveMode2Run, PlanarPointUvsStayExactOnCarvedPoints) {
  // Per-point UVs u = x + 2z, v = y - z: linear on every face, so every
  // carved point on the surface must carry the value of its position.
  test::Mesh m;
  test::Mesh_unit_cube(m.get());
  const uint64_t n = m->positions.x.count;
  ASSERT_TRUE(VectorArray_resize_fill(&m->uvs, n, Vec3{0, 0, 0}));
  for (uint64_t p = 0; p < n; ++p) {
    const Vec3 x = VectorArray_get(&m->positions, p);
    VectorArray_set(&m->uvs, p, Vec3{x.x + 2 * x.z, x.y - x.z, 0});
  }
  m->has_uvs = 1;
  int32_t result = -1;
  const std::string message = Carve_message(m.get(), {test::Edge_of(m.get(), 0, 1)}, 1, &result);
  ASSERT_EQ(result, kBevelFinished) << message;
  ASSERT_EQ(VectorArray_length(&m->uvs), VectorArray_length(&m->positions));
  ASSERT_GT(m->positions.x.count, n);
  for (uint64_t p = 0; p < m->positions.x.count; ++p) {
    const Vec3 x = VectorArray_get(&m->positions, p), uv = VectorArray_get(&m->uvs, p);
    EXPECT_NEAR(uv.x, x.x + 2 * x.z, 1e-6) << p;
    EXPECT_NEAR(uv.y, x.y - x.z, 1e-6) << p;
  }
}

TEST(CarveMode2Run, ACubeCornerAndACylinderRimCarveClosed) {
  for (uint32_t segments : {1u, 3u}) {
    struct Shape {
      const char* name;
      void (*build)(Geometry*);
      std::vector<int32_t> (*edges)(Geometry*);
    };
    for (const Shape& sh : {Shape{"cube corner", test::Mesh_unit_cube, Corner_edges},
                            Shape{"cylinder rim", Cylinder, Rim_edges}}) {
      test::Mesh m;
      sh.build(m.get());
      int32_t result = -1;
      const std::string message = Carve_message(m.get(), sh.edges(m.get()), segments, &result);
      EXPECT_EQ(result, kBevelFinished) << sh.name << " " << segments << " " << message;
      EXPECT_TRUE(Census_of(m.get()).closed) << sh.name << " " << segments;
    }
  }
}

TEST(CarveMode2Run, WorkerCountGivesTheSameBytes) {
  auto carve = [](Geometry* g) {
    Cylinder(g);
    int32_t result = -1;
    Carve_message(g, Rim_edges(g), 3, &result);
    return result;
  };
  test::Mesh pooled, serial;
  const int32_t a = carve(pooled.get());
  const int32_t before = Parallel_set_serial(1);
  const int32_t b = carve(serial.get());
  Parallel_set_serial(before);
  EXPECT_EQ(a, b);
  EXPECT_EQ(test::MeshState_of(pooled.get()), test::MeshState_of(serial.get()));
}

#if BRIM_TEST_CGAL
// A committed Blender 3.4 result (bench/carve1_blender_fixtures.py), its
// polygons split as fans.
test::MeasureMesh Fixture(const std::string& name) {
  test::MeasureMesh m;
  std::ifstream in(std::string(BRIM_CARVE1_FIXTURES) + "/" + name);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "v") {
      double x, y, z;
      ls >> x >> y >> z;
      m.points.insert(m.points.end(), {x, y, z});
    } else if (tag == "f") {
      std::vector<uint32_t> f;
      uint32_t i;
      while (ls >> i) f.push_back(i - 1);
      for (size_t k = 1; k + 1 < f.size(); ++k) m.triangles.insert(m.triangles.end(), {f[0], f[k], f[k + 1]});
    }
  }
  return m;
}

TEST(CarveMode2Blender, TheEdgeAndTheRimStayWithinTwoPercentOfTheWidth) {
  const double width = 0.1;
  for (uint32_t segments : {1u, 3u}) {
    for (bool rim : {false, true}) {
      test::Mesh m;
      std::vector<int32_t> edges;
      if (rim) {
        Cylinder(m.get());
        edges = Rim_edges(m.get());
      } else {
        test::Mesh_unit_cube(m.get());
        edges = {test::Edge_of(m.get(), 0, 1)};
      }
      int32_t result = -1;
      const std::string message = Carve_message(m.get(), edges, segments, &result);
      ASSERT_EQ(result, kBevelFinished) << message;
      const std::string name = std::string(rim ? "rim_" : "cube_edge_") + std::to_string(segments) + ".obj";
      const test::MeasureMesh theirs = Fixture(name);
      ASSERT_FALSE(theirs.triangles.empty()) << name;
      const double d = test::Measure_hausdorff(test::MeasureMesh_of(m.get()), theirs, 2e-4);
      EXPECT_LE(d, 0.02 * width) << name;
    }
  }
}
#endif

TEST(CarveMode2Export, NoOptionRecordCarvesWhenAskedToAlways) {
  if (!std::getenv("BRIM_BEVEL_CARVE_ALWAYS") || !std::getenv("BRIM_BEVEL_CARVE_V1"))
    GTEST_SKIP() << "runs with BRIM_BEVEL_CARVE_ALWAYS and BRIM_BEVEL_CARVE_V1 set";
  Geometry built;
  Geometry_init(&built);
  test::Mesh_unit_cube(&built);
  const int32_t edge = test::Edge_of(&built, 0, 1);
  GeometryHandle* handle = CApi_wrap_geometry(&built);
  ASSERT_NE(handle, nullptr);
  ::IntArray* list = Vevuvez_IntArray_from_size(1);
  reinterpret_cast<IntArray*>(list)->data[0] = edge;
  setenv("BRIM_BEVEL_DEBUG", "1", 1);
  // The zip's test hook fails the border attempt (result 3); the retry
  // without the border rebuild carves and commits.
  const int32_t before = CarveBorder_fail_zip_for_test(1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges(reinterpret_cast<::Geometry*>(handle), list, nullptr), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  CarveBorder_fail_zip_for_test(before);
  unsetenv("BRIM_BEVEL_DEBUG");
  const size_t retry = err.find("bevel carve: retrying without the border rebuild");
  ASSERT_NE(retry, std::string::npos) << err;
  EXPECT_TRUE(std::regex_search(err.substr(retry), std::regex("bevel carve: [0-9]+ segments, [0-9]+ stops"))) << err;
  EXPECT_EQ(err.find("bevel carve failed", retry), std::string::npos) << err;
  Geometry* m = &handle->geometry;
  const Census c = Census_of(m);
  EXPECT_TRUE(c.closed);
  EXPECT_NEAR(c.volume, 1.0 - 0.02 * 0.02 / 4, 1e-6);
  Vevuvez_release_int_array(list);
  GeometryHandle_release(handle);
}

// A box thinner than the bevel is wide: the need stage asks for a narrower
// bevel (result 2 with a factor below 1); at that factor the run goes on.
TEST(CarveMode2Run, AThinBoxAsksForANarrowerBevel) {
  test::Mesh m;
  test::Mesh_set(m.get(), test::PolyMesh_cube(0.0f, 1.0f));
  for (uint64_t p = 0; p < m->positions.z.count; ++p) m->positions.z.data[p] *= 0.05f;
  const test::MeshState before = test::MeshState_of(m.get());
  std::vector<int32_t> edges{0};
  const IntArray list = test::IntArray_view(edges);
  BevelOptions o = test::Bevel_options(0.1f, 1);
  double factor = 1.0;
  ASSERT_EQ(Bevel_run(m.get(), &list, &o, nullptr, nullptr, kBevelModeCarve, 1.0, &factor, nullptr), kBevelNarrower);
  EXPECT_LT(factor, 1.0);
  EXPECT_GE(factor, 0.02);
  EXPECT_EQ(test::MeshState_of(m.get()), before);
  double again = 1.0;
  const int32_t r = Bevel_run(m.get(), &list, &o, nullptr, nullptr, kBevelModeCarve, factor, &again, nullptr);
  EXPECT_NE(r, kBevelNarrower) << again;
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Random edge subsets of a cube, a cylinder and a sphere: every carve run
// ends in a driver result, and a committed one is closed.
TEST(CarveMode2Run, RandomSelectionsCommitClosedOrFallBack) {
  std::mt19937 rng(137);
  for (int trial = 0; trial < 60; ++trial) {
    test::Mesh m;
    const int shape = trial % 3;
    if (shape == 0) test::Mesh_unit_cube(m.get());
    if (shape == 1) Cylinder(m.get());
    if (shape == 2) test::Mesh_uv_sphere(m.get(), 8, 12, 1.0f);
    const EdgeTopology* t = Geometry_edge_topology(m.get());
    std::vector<int32_t> edges;
    for (uint32_t e = 0; e < t->edge_count; ++e) {
      if (rng() % 4 == 0) edges.push_back(int32_t(e));
    }
    if (edges.empty()) edges.push_back(0);
    const test::MeshState before = test::MeshState_of(m.get());
    int32_t result = -1;
    const std::string message = Carve_message(m.get(), edges, 1 + trial % 3, &result);
    ASSERT_TRUE(result >= 0 && result <= 4) << trial;
    if (result == kBevelFinished && !(test::MeshState_of(m.get()) == before)) {
      EXPECT_TRUE(Census_of(m.get()).closed) << trial;
    } else {
      EXPECT_EQ(test::MeshState_of(m.get()), before) << trial << " " << message;
    }
  }
}

}  // namespace
}  // namespace brim
