// Carve mode 1 end to end through the dispatcher (BRIM_BEVEL_CARVE_ALWAYS
// and BRIM_BEVEL_CARVE_V1 set by the ctest entry): the top rim of a
// cylinder whose cap is finely tessellated, so the carve line crosses many
// cap edges that the border stage may drop. Checked against the same run in
// mode 2 (BRIM_BEVEL_CARVE_NO_BORDER), CGAL's closedness and
// self-intersection tests, and Blender 3.4 fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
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

constexpr uint32_t kSides = 24;
constexpr uint32_t kRings = 8;

// A prism over the regular 24-gon of radius 1 (z 0 to 1); the top cap is
// kRings rings of 24 points at radii 1 - k * ring_step, each turned by half
// a step against the one outside it, joined by triangle strips, and a fan
// to the centre. Points 0..23 the bottom ring, then the top rings, then
// the centre.
void Tessellated_cylinder(Geometry* g, double ring_step, double turn = 0.5) {
  std::vector<Vec3> pts;
  for (uint32_t i = 0; i < kSides; ++i) {
    const double a = 2 * kTestPi * i / kSides;
    pts.push_back(Vec3{float(std::cos(a)), float(std::sin(a)), 0.0f});
  }
  for (uint32_t k = 0; k <= kRings; ++k) {
    const double r = 1.0 - k * ring_step;
    for (uint32_t i = 0; i < kSides; ++i) {
      const double a = 2 * kTestPi * (i + turn * k) / kSides;
      pts.push_back(Vec3{float(r * std::cos(a)), float(r * std::sin(a)), 1.0f});
    }
  }
  const uint32_t centre = static_cast<uint32_t>(pts.size());
  pts.push_back(Vec3{0, 0, 1});
  auto top = [](uint32_t k, uint32_t i) { return kSides * (k + 1) + i % kSides; };
  test::FaceList faces;
  std::vector<uint32_t> bottom;
  for (uint32_t i = 0; i < kSides; ++i) bottom.push_back(kSides - 1 - i);
  faces.push_back(bottom);
  for (uint32_t i = 0; i < kSides; ++i) faces.push_back({i, (i + 1) % kSides, top(0, i + 1), top(0, i)});
  for (uint32_t k = 0; k < kRings; ++k) {
    for (uint32_t i = 0; i < kSides; ++i) {
      faces.push_back({top(k, i), top(k, i + 1), top(k + 1, i)});
      faces.push_back({top(k, i + 1), top(k + 1, i + 1), top(k + 1, i)});
    }
  }
  for (uint32_t i = 0; i < kSides; ++i) faces.push_back({top(kRings, i), top(kRings, i + 1), centre});
  test::Mesh_set(g, pts, faces);
}

std::vector<int32_t> Rim_edges(Geometry* g) {
  std::vector<int32_t> e;
  for (uint32_t i = 0; i < kSides; ++i) e.push_back(test::Edge_of(g, kSides + i, kSides + (i + 1) % kSides));
  return e;
}

// The ctest entry carve_v1_border.end_to_end sets both switches.
#define REQUIRE_CARVE_SWITCHES()                                                   \
  if (!std::getenv("BRIM_BEVEL_CARVE_ALWAYS") || !std::getenv("BRIM_BEVEL_CARVE_V1")) \
  GTEST_SKIP() << "runs with BRIM_BEVEL_CARVE_ALWAYS and BRIM_BEVEL_CARVE_V1 set"

struct CarveRun {
  test::Mesh mesh;
  std::string log;
};

// One dispatcher call with the carve flag (the switches named are set for
// the call only); BRIM_BEVEL_DEBUG captures the stage lines.
void Carve(CarveRun* run, double width, uint32_t segments, std::vector<const char*> switches = {},
           double turn = 0.5, double ring_step = 0) {
  Tessellated_cylinder(run->mesh.get(), ring_step > 0 ? ring_step : width / 4, turn);
  std::vector<int32_t> edges = Rim_edges(run->mesh.get());
  const IntArray list = test::IntArray_view(edges);
  BevelOptions o = test::Bevel_options(static_cast<float>(width), segments);
  o.carve = 1;
  for (const char* s : switches) setenv(s, "1", 1);
  setenv("BRIM_BEVEL_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  Bevel_apply_profile(run->mesh.get(), &list, &o, nullptr, nullptr);
  run->log = ::testing::internal::GetCapturedStderr();
  unsetenv("BRIM_BEVEL_DEBUG");
  for (const char* s : switches) unsetenv(s);
}

Vec3d Point(const Geometry* g, int32_t p) { return Vec3d_of(VectorArray_get(&g->positions, p)); }

// Smallest corner angle (degrees) over the faces lying on the top plane
// that reach the border zone (a corner within 2 widths of the rim).
double Border_min_angle(const Geometry* g, double width) {
  double best = 180;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t lo = g->face_offsets.data[f], hi = g->face_offsets.data[f + 1];
    bool on_top = true, near_rim = false;
    for (int32_t k = lo; k < hi; ++k) {
      const Vec3d p = Point(g, g->corner_points.data[k]);
      on_top = on_top && std::fabs(p.z - 1) <= 1e-6;
      near_rim = near_rim || std::hypot(p.x, p.y) > 1 - 2 * width;
    }
    if (!on_top || !near_rim) continue;
    const int32_t n = hi - lo;
    for (int32_t k = 0; k < n; ++k) {
      const Vec3d p = Point(g, g->corner_points.data[lo + k]);
      const Vec3d a = Vec3d_sub(Point(g, g->corner_points.data[lo + (k + n - 1) % n]), p);
      const Vec3d b = Vec3d_sub(Point(g, g->corner_points.data[lo + (k + 1) % n]), p);
      const double c = Vec3d_dot(a, b) / std::sqrt(Vec3d_length_sq(a) * Vec3d_length_sq(b));
      best = std::min(best, std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / kTestPi);
    }
  }
  return best;
}

// Every face keeps its corners on one plane, and a face reaching well
// inside the cap lies on the cap's plane.
void Expect_faces_on_their_planes(const Geometry* g, double width, const std::string& what) {
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t lo = g->face_offsets.data[f], hi = g->face_offsets.data[f + 1];
    Vec3d normal{0, 0, 0}, centre{0, 0, 0};
    bool inside = false;
    for (int32_t k = lo; k < hi; ++k) {
      const Vec3d p = Point(g, g->corner_points.data[k]);
      const Vec3d q = Point(g, g->corner_points.data[k + 1 < hi ? k + 1 : lo]);
      normal = Vec3d_add(normal, Vec3d_cross(p, q));
      centre = Vec3d_add(centre, p);
      inside = inside || (p.z > 0.5 && std::hypot(p.x, p.y) < 1 - 1.5 * width);
    }
    const double len = Vec3d_length(normal);
    ASSERT_GT(len, 0) << what << " face " << f;
    centre = Vec3d_scale(centre, 1.0 / (hi - lo));
    for (int32_t k = lo; k < hi; ++k) {
      const Vec3d p = Point(g, g->corner_points.data[k]);
      EXPECT_LE(std::fabs(Vec3d_dot(Vec3d_sub(p, centre), normal)) / len, 1e-5) << what << " face " << f;
      if (inside) EXPECT_NEAR(p.z, 1.0, 1e-6) << what << " face " << f;
    }
  }
}

// CGAL's closedness and self-intersection tests on the faces split as fans,
// each from a corner that leaves no zero-area triangle: a face may keep a
// straight corner, which a fan from the wrong corner turns into a sliver.
void Expect_valid(const Geometry* g, const std::string& what) {
#if BRIM_TEST_CGAL
  test::MeasureMesh m;
  for (uint64_t p = 0; p < g->positions.x.count; ++p) {
    const Vec3d q = Point(g, static_cast<int32_t>(p));
    m.points.insert(m.points.end(), {q.x, q.y, q.z});
  }
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t lo = g->face_offsets.data[f], n = g->face_offsets.data[f + 1] - lo;
    auto at = [&](int32_t apex, int32_t k) { return static_cast<uint32_t>(g->corner_points.data[lo + (apex + k) % n]); };
    int32_t apex = 0;
    for (int32_t a = 0; a < n; ++a) {
      bool fine = true;
      for (int32_t k = 1; k + 1 < n && fine; ++k) {
        const Vec3d p0 = Point(g, at(a, 0)), p1 = Point(g, at(a, k)), p2 = Point(g, at(a, k + 1));
        fine = Vec3d_length(Vec3d_cross(Vec3d_sub(p1, p0), Vec3d_sub(p2, p0))) > 1e-12;
      }
      if (fine) {
        apex = a;
        break;
      }
    }
    for (int32_t k = 1; k + 1 < n; ++k) m.triangles.insert(m.triangles.end(), {at(apex, 0), at(apex, k), at(apex, k + 1)});
  }
  EXPECT_TRUE(test::Measure_is_closed(m)) << what;
  EXPECT_FALSE(test::Measure_self_intersects(m)) << what;
#else
  (void)g, (void)what;
#endif
}

TEST(CarveBorderEndToEnd, TheTessellatedCapBeatsModeTwoWithFewerPoints) {
  REQUIRE_CARVE_SWITCHES();
  const double width = 0.1;
  for (uint32_t segments : {1u, 3u}) {
    const std::string what = "segments " + std::to_string(segments);
    CarveRun one, two;
    Carve(&one, width, segments);
    Carve(&two, width, segments, {"BRIM_BEVEL_CARVE_NO_BORDER"});
    // Mode 1 committed without the retry; both carved.
    EXPECT_NE(one.log.find("bevel carve border:"), std::string::npos) << what << one.log;
    EXPECT_EQ(one.log.find("retrying without the border rebuild"), std::string::npos) << what << one.log;
    EXPECT_EQ(one.log.find("falling back"), std::string::npos) << what << one.log;
    EXPECT_EQ(two.log.find("falling back"), std::string::npos) << what << two.log;
    Expect_valid(one.mesh.get(), what);
    Expect_faces_on_their_planes(one.mesh.get(), width, what);
    EXPECT_LT(one.mesh->positions.x.count, two.mesh->positions.x.count) << what;
    EXPECT_GE(Border_min_angle(one.mesh.get(), width), Border_min_angle(two.mesh.get(), width) - 1e-9) << what;
  }
}

TEST(CarveBorderEndToEnd, NoOptionRecordCarvesTheCapInModeOne) {
  REQUIRE_CARVE_SWITCHES();
  // NULL options: width 0.02, one segment, carved.
  Geometry built;
  Geometry_init(&built);
  Tessellated_cylinder(&built, 0.025);
  const std::vector<int32_t> edges = Rim_edges(&built);
  GeometryHandle* handle = CApi_wrap_geometry(&built);
  ASSERT_NE(handle, nullptr);
  ::IntArray* list = Vevuvez_IntArray_from_size(edges.size());
  for (size_t i = 0; i < edges.size(); ++i) reinterpret_cast<IntArray*>(list)->data[i] = edges[i];
  setenv("BRIM_BEVEL_DEBUG", "1", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Vevuvez_Geometry_bevel_edges(reinterpret_cast<::Geometry*>(handle), list, nullptr), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("BRIM_BEVEL_DEBUG");
  EXPECT_NE(err.find("bevel carve border:"), std::string::npos) << err;
  EXPECT_EQ(err.find("retrying"), std::string::npos) << err;
  EXPECT_EQ(err.find("falling back"), std::string::npos) << err;
  Expect_valid(&handle->geometry, "no options");
  Expect_faces_on_their_planes(&handle->geometry, 0.02, "no options");
  Vevuvez_release_int_array(list);
  GeometryHandle_release(handle);
}

TEST(CarveBorderEndToEnd, AFailedZipRetriesInModeTwoAndCommits) {
  REQUIRE_CARVE_SWITCHES();
  CarveRun run;
  const int32_t before = CarveBorder_fail_zip_for_test(1);
  Carve(&run, 0.1, 3);
  CarveBorder_fail_zip_for_test(before);
  const size_t retry = run.log.find("bevel carve: retrying without the border rebuild");
  ASSERT_NE(retry, std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("falling back", retry), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("bevel carve border:", retry), std::string::npos) << run.log;
  Expect_valid(run.mesh.get(), "retry");
}

TEST(CarveBorderEndToEnd, WorkerCountGivesTheSameBytes) {
  REQUIRE_CARVE_SWITCHES();
  CarveRun pooled, serial;
  Carve(&pooled, 0.1, 3);
  const int32_t before = Parallel_set_serial(1);
  Carve(&serial, 0.1, 3);
  Parallel_set_serial(before);
  EXPECT_EQ(test::MeshState_of(pooled.mesh.get()), test::MeshState_of(serial.mesh.get()));
}

// A unit box whose faces are n x n triangulated quads, and the mesh edges
// along its 12 edges.
std::vector<int32_t> Subdivided_box(Geometry* g, uint32_t n) {
  std::vector<Vec3> pts;
  std::map<uint32_t, uint32_t> index;
  auto point = [&](uint32_t i, uint32_t j, uint32_t k) {
    const uint32_t key = (i * (n + 1) + j) * (n + 1) + k;
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    const uint32_t p = static_cast<uint32_t>(pts.size());
    pts.push_back(Vec3{float(i) / n, float(j) / n, float(k) / n});
    index.emplace(key, p);
    return p;
  };
  test::FaceList faces;
  for (uint32_t axis = 0; axis < 3; ++axis) {
    for (uint32_t side = 0; side < 2; ++side) {
      auto at = [&](uint32_t u, uint32_t v) {
        uint32_t c[3];
        c[axis] = side ? n : 0;
        c[(axis + 1) % 3] = u;
        c[(axis + 2) % 3] = v;
        return point(c[0], c[1], c[2]);
      };
      for (uint32_t u = 0; u < n; ++u) {
        for (uint32_t v = 0; v < n; ++v) {
          uint32_t q[4] = {at(u, v), at(u + 1, v), at(u + 1, v + 1), at(u, v + 1)};
          if (!side) std::swap(q[1], q[3]);
          faces.push_back({q[0], q[1], q[2]});
          faces.push_back({q[0], q[2], q[3]});
        }
      }
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t axis = 0; axis < 3; ++axis) {
    for (uint32_t a = 0; a < 2; ++a) {
      for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t s = 0; s < n; ++s) {
          uint32_t p0[3], p1[3];
          p0[axis] = s, p1[axis] = s + 1;
          p0[(axis + 1) % 3] = p1[(axis + 1) % 3] = a ? n : 0;
          p0[(axis + 2) % 3] = p1[(axis + 2) % 3] = c ? n : 0;
          pairs.push_back({point(p0[0], p0[1], p0[2]), point(p1[0], p1[1], p1[2])});
        }
      }
    }
  }
  test::Mesh_set(g, pts, faces);
  std::vector<int32_t> edges;
  for (const auto& [a, b] : pairs) edges.push_back(test::Edge_of(g, a, b));
  return edges;
}

// Width 0.2 over n x n cells: at n = 8 the carve line needs no snapping; at
// n = 32 it runs 0.016 from a grid line, within the snap tolerance, so the
// carve points on grid edges merge into the grid line's points.
TEST(CarveBorderEndToEnd, ASubdividedBoxCarvesAllItsEdges) {
  REQUIRE_CARVE_SWITCHES();
  struct Case {
    uint32_t n;
    bool no_snap;
  } cases[] = {{8, false}, {32, true}, {32, false}};
  for (const Case& c : cases) {
    const std::string what = "box " + std::to_string(c.n) + (c.no_snap ? " no snap" : "");
    test::Mesh m;
    std::vector<int32_t> edges = Subdivided_box(m.get(), c.n);
    const IntArray list = test::IntArray_view(edges);
    BevelOptions o = test::Bevel_options(0.2f, 1);
    o.carve = 1;
    if (c.no_snap) setenv("BRIM_BEVEL_NO_SNAP", "1", 1);
    setenv("BRIM_BEVEL_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    Bevel_apply_profile(m.get(), &list, &o, nullptr, nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    unsetenv("BRIM_BEVEL_DEBUG");
    unsetenv("BRIM_BEVEL_NO_SNAP");
    EXPECT_NE(log.find("bevel carve border:"), std::string::npos) << what << log;
    EXPECT_EQ(log.find("retrying"), std::string::npos) << what << log;
    EXPECT_EQ(log.find("falling back"), std::string::npos) << what << log;
    Expect_valid(m.get(), what);
  }
}

// Faces (as rounded corner positions, from the smallest corner) far from
// the border zone: neither within 1.5 widths of the rim on the cap nor on
// the side above z = 1 - 1.5 widths.
std::multimap<std::vector<long long>, int> Far_faces(const Geometry* g, double width) {
  std::multimap<std::vector<long long>, int> out;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f) {
    const int32_t lo = g->face_offsets.data[f], hi = g->face_offsets.data[f + 1];
    std::vector<std::vector<long long>> corners;
    bool far = true;
    for (int32_t k = lo; k < hi; ++k) {
      const Vec3d p = Point(g, g->corner_points.data[k]);
      far = far && (p.z < 1 - 1.5 * width || std::hypot(p.x, p.y) < 1 - 1.5 * width);
      corners.push_back({std::llround(p.x * 1e6), std::llround(p.y * 1e6), std::llround(p.z * 1e6)});
    }
    if (!far) continue;
    size_t first = 0;
    for (size_t k = 1; k < corners.size(); ++k) first = corners[k] < corners[first] ? k : first;
    std::vector<long long> key;
    for (size_t k = 0; k < corners.size(); ++k) {
      const auto& c = corners[(first + k) % corners.size()];
      key.insert(key.end(), c.begin(), c.end());
    }
    out.emplace(key, 0);
  }
  return out;
}

TEST(CarveBorderEndToEnd, NoSnapChangesOnlyTheBorder) {
  REQUIRE_CARVE_SWITCHES();
  const double width = 0.1;
  CarveRun snapped, plain;
  Carve(&snapped, width, 3);
  Carve(&plain, width, 3, {"BRIM_BEVEL_NO_SNAP"});
  Expect_valid(plain.mesh.get(), "no snap");
  const auto a = Far_faces(snapped.mesh.get(), width), b = Far_faces(plain.mesh.get(), width);
  EXPECT_FALSE(a.empty());
  EXPECT_TRUE(a == b);
}

#if BRIM_TEST_CGAL
// The committed Blender 3.4 results of the mode-2 tests
// (bench/carve1_blender_fixtures.py: the plain 24-gon prism's top rim, width
// 0.1), polygons split as fans. On the tessellated cap the peer only moves
// the rim points along the cap's edges (clamped by their length), so it is
// no reference there.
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

// The prism over the regular 24-gon with one-face caps.
void Plain_cylinder(Geometry* g) {
  std::vector<Vec3> pts;
  for (int z = 0; z < 2; ++z) {
    for (uint32_t i = 0; i < kSides; ++i) {
      const double a = 2 * kTestPi * i / kSides;
      pts.push_back(Vec3{float(std::cos(a)), float(std::sin(a)), float(z)});
    }
  }
  test::FaceList faces;
  std::vector<uint32_t> bottom, top;
  for (uint32_t i = 0; i < kSides; ++i) bottom.push_back(kSides - 1 - i), top.push_back(kSides + i);
  faces.push_back(bottom);
  faces.push_back(top);
  for (uint32_t i = 0; i < kSides; ++i) faces.push_back({i, (i + 1) % kSides, kSides + (i + 1) % kSides, kSides + i});
  test::Mesh_set(g, pts, faces);
}

TEST(CarveBorderEndToEnd, ThePlainRimStaysWithinTwoPercentOfTheWidthOfBlender) {
  REQUIRE_CARVE_SWITCHES();
  const double width = 0.1;
  for (uint32_t segments : {1u, 3u}) {
    test::Mesh m;
    Plain_cylinder(m.get());
    std::vector<int32_t> edges = Rim_edges(m.get());
    const IntArray list = test::IntArray_view(edges);
    BevelOptions o = test::Bevel_options(static_cast<float>(width), segments);
    o.carve = 1;
    setenv("BRIM_BEVEL_DEBUG", "1", 1);
    ::testing::internal::CaptureStderr();
    Bevel_apply_profile(m.get(), &list, &o, nullptr, nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    unsetenv("BRIM_BEVEL_DEBUG");
    EXPECT_NE(log.find("bevel carve border:"), std::string::npos) << log;
    EXPECT_EQ(log.find("retrying"), std::string::npos) << log;
    EXPECT_EQ(log.find("falling back"), std::string::npos) << log;
    const std::string name = "rim_" + std::to_string(segments) + ".obj";
    const test::MeasureMesh theirs = Fixture(name);
    ASSERT_FALSE(theirs.triangles.empty()) << name;
    const double d = test::Measure_hausdorff(test::MeasureMesh_of(m.get()), theirs, 2e-4);
    EXPECT_LE(d, 0.02 * width) << name;
  }
}
#endif

}  // namespace
}  // namespace brim
