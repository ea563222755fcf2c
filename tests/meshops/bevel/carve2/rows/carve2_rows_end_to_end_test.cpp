// The rows path end to end: a cube edge, three edges at a cube corner and
// the rim of a 64-sided cylinder carved through the whole pipeline. Each
// result is closed and manifold, points outside the band stay on the
// input's (convex) surface, and the cube edge's band lies on the sampled
// arc about the profile's corner. The dispatcher commits carve v2 when
// forced and as the fallback after a failed carve v1, the same bytes with
// and without the pool, and a refused allocation leaves the input whole.
#include <cmath>
#include <cstdio>
#include <functional>
#include <regex>
#include <string>

#include "carve2_rows_fixture.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim::test {
namespace {

// Builds convex test shapes, carves them with BevelCarve2_run and measures the output mesh. A
// Shape carries points and faces, the selected edges as pairs of end points and the input's face
// planes; Carve loads it into a geometry, turns the pairs into edge numbers and leaves status and
// mesh in a RunResult. The tests then hold that mesh against the planes, an arc, reference meshes
// or what the dispatcher commits. Carve asserts nothing about the status, so a caller has to check
// it before trusting the mesh. Tests of log lines depend on environment switches and skip
// themselves without them.
constexpr double kPi = 3.14159265358979323846;

// Points p with n . p = d lie on the plane. n has unit length and points out of the solid, so n .
// p - d is a signed distance, negative on the inner side.
struct Plane {
  Carve2Vec n;
  double d;
};

struct Shape {
  Shared mesh;
  std::vector<std::pair<Vec3, Vec3>> selected;
  std::vector<Plane> planes;  // the convex input's face planes, outward
  // No default: the maker of a shape has to set it, because Carve passes it on as the bevel width
  // and the tests scale their bounds by it.
  float width;
};

Shape CubeShape(uint32_t subdivisions, std::vector<std::pair<Vec3, Vec3>> edges) {
  Shape s{Carve2Fixture_box({0, 0, 0}, {1, 1, 1}, subdivisions), {}, {}, 0.2f};
  // Each box edge is `subdivisions` mesh edges.
  for (const auto& [a, b] : edges)
    for (uint32_t k = 0; k < subdivisions; ++k) {
      // Gives the i-th cut point of the edge. The end points must match points of the box, since
      // the selection is looked up by coordinates; with 2 subdivisions t is 0, 0.5 or 1, which
      // floats hold exactly.
      auto at = [&](uint32_t i) {
        const float t = static_cast<float>(static_cast<double>(i) / subdivisions);
        return Vec3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
      };
      s.selected.push_back({at(k), at(k + 1)});
    }
  for (int axis = 0; axis < 3; ++axis)
    for (int top = 0; top < 2; ++top) {
      // The low side of an axis has normal -1 and d = 0, the high side +1 and d = 1. For x = 0.9
      // that gives -0.9 and -0.1, both negative as the point is inside.
      Carve2Vec n{0, 0, 0};
      (axis == 0 ? n.x : axis == 1 ? n.y : n.z) = top ? 1 : -1;
      s.planes.push_back({n, top ? 1.0 : 0.0});
    }
  return s;
}

// A 64-sided prism of radius 1 and height 1 with its top rim selected.
Shape CylinderShape() {
  Shape s;
  const uint32_t n = 64;
  std::vector<uint32_t> bottom, top;
  for (uint32_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(std::cos(2 * kPi * i / n)), y = static_cast<float>(std::sin(2 * kPi * i / n));
    bottom.push_back(s.mesh.at(x, y, 0));
    top.push_back(s.mesh.at(x, y, 1));
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = (i + 1) % n;
    // This corner order runs counter-clockwise seen from outside. The caps below follow the same
    // rule: the top ring as it stands faces up, and the bottom ring has to be reversed to face
    // down. Then neighbours run along a shared edge in opposite directions.
    s.mesh.faces.push_back({bottom[i], bottom[j], top[j], top[i]});
    const Vec3 a = s.mesh.points[top[i]], b = s.mesh.points[top[j]];
    s.selected.push_back({a, b});
    const Vec3 p = s.mesh.points[bottom[i]], q = s.mesh.points[bottom[j]];
    // The direction from p to q turned by -90 degrees in the xy plane. The ring runs
    // counter-clockwise, so this points outward: near (1, 0) the side runs along +y and the result
    // is close to +x.
    const Carve2Vec out = Carve2V_unit({q.y - p.y, -(q.x - p.x), 0});
    s.planes.push_back({out, out.x * p.x + out.y * p.y});
  }
  s.mesh.faces.push_back(top);
  s.mesh.faces.push_back(std::vector<uint32_t>(bottom.rbegin(), bottom.rend()));
  s.planes.push_back({{0, 0, 1}, 1});
  s.planes.push_back({{0, 0, -1}, 0});
  s.width = 0.1f;
  return s;
}

// Signed distance to the convex input as the largest of its plane distances: zero on the surface,
// negative inside, positive outside. In the unit cube (0.9, 0.95, 0.5) has -0.1 to the plane x = 1
// and -0.05 to y = 1, so the result is -0.05, the nearest face.
double SurfaceDistance(const Shape& s, Vec3 p) {
  double worst = -1e300;
  for (const Plane& pl : s.planes) worst = std::fmax(worst, pl.n.x * p.x + pl.n.y * p.y + pl.n.z * p.z - pl.d);
  return worst;
}

struct RunResult {
  Mesh g;
  int32_t status = 0;
};

void Carve(const Shape& shape, uint32_t segments, float profile, RunResult* r) {
  shape.mesh.set(r->g.get());
  std::vector<int32_t> sel = Carve2Rows_edges(r->g.get(), shape.selected);
  IntArray selection = IntArray_view(sel);
  const BevelOptions o = Carve2Rows_options(shape.width, segments, profile);
  r->status = BevelCarve2_run(r->g.get(), &selection, &o, nullptr, nullptr);
}

struct ShapeCase {
  const char* name;
  std::function<Shape()> make;
};

// The order matters: other tests take entry 0 as the cube edge and entry 2 as the cylinder rim by
// index.
const ShapeCase kShapes[] = {
    {"cube edge", [] { return CubeShape(2, {{{1, 1, 0}, {1, 1, 1}}}); }},
    {"cube corner", [] { return CubeShape(2, {{{1, 1, 1}, {0, 1, 1}}, {{1, 1, 1}, {1, 0, 1}}, {{1, 1, 1}, {1, 1, 0}}}); }},
    {"cylinder rim", CylinderShape},
};

TEST(Carve2RowsEndToEnd, ClosedManifoldAndOnTheInputOutsideTheBand) {
  for (const ShapeCase& sc : kShapes) {
    const Shape shape = sc.make();
    for (uint32_t segments : {1u, 2u, 3u, 6u})
      for (float profile : {0.5f, 0.25f}) {
        RunResult r;
        Carve(shape, segments, profile, &r);
        const std::string what = std::string(sc.name) + " segments " + std::to_string(segments) + " profile " +
                                 std::to_string(profile);
        ASSERT_EQ(r.status, 1) << what;
        EXPECT_TRUE(Carve2Rows_closed_manifold(r.g.get())) << what;
#if BRIM_TEST_CGAL
        EXPECT_TRUE(Measure_is_closed(MeasureMesh_of(r.g.get()))) << what;
#endif
        // Nothing leaves the convex input; points away from the band stay on it.
        uint32_t inside = 0;
        // Points farther than this from the selected edges must not have left the surface: 0.3 for
        // the cube, 0.15 for the cylinder. Nearer points may lie inside, so for them only the
        // outer limit is checked.
        const double reach = 1.5 * shape.width;
        for (uint32_t p = 0; p < Geometry_point_count(r.g.get()); ++p) {
          const Vec3 q = Carve2Rows_point(r.g.get(), p);
          const double d = SurfaceDistance(shape, q);
          EXPECT_LE(d, 1e-6) << what << " point " << p;
          double near = 1e300;
          for (const auto& [a, b] : shape.selected) {
            const double pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z}, pq[3] = {q.x, q.y, q.z};
            near = std::fmin(near, Carve2_point_segment_distance(pq, pa, pb));
          }
          if (near > reach) EXPECT_NEAR(d, 0, 1e-6) << what << " point " << p << " off its plane";
          if (d < -1e-6) ++inside;
        }
        // An untouched input would also be closed and lie on its own planes, so at least one point
        // must have moved inside.
        EXPECT_GT(inside, 0u) << what << ": the band moved inward";
      }
  }
}

// The cube edge (1,1,z) with a circular profile: every band point away from
// the ends lies between the chords and the arc of radius w about the axis
// through K = (1 - w, 1 - w).
TEST(Carve2RowsEndToEnd, CubeEdgeBandLiesOnTheSampledArc) {
  const Shape shape = CubeShape(2, {{{1, 1, 0}, {1, 1, 1}}});
  // The width is the length of the chord across the band, not the distance along a side. Each side
  // is cut w = 0.2 / sqrt(2) = 0.1414 from the edge, and the chord from (1 - w, 1) to (1, 1 - w)
  // is again 0.2 long.
  const double w = static_cast<double>(shape.width) / std::sqrt(2.0);
  for (uint32_t n : {1u, 2u, 3u, 6u}) {
    RunResult r;
    Carve(shape, n, 0.5f, &r);
    ASSERT_EQ(r.status, 1);
    uint32_t band = 0;
    for (uint32_t p = 0; p < Geometry_point_count(r.g.get()); ++p) {
      const Vec3 q = Carve2Rows_point(r.g.get(), p);
      // Leaves out points still on the input's surface, among them the band's borders, and those
      // within 2w = 0.283 of either end, where the end faces may affect the shape. What remains
      // has z between 0.283 and 0.717.
      if (SurfaceDistance(shape, q) > -1e-6 || q.z < 2 * w || q.z > 1 - 2 * w) continue;
      ++band;
      const double dist = std::hypot(q.x - (1 - w), q.y - (1 - w));
      const double slack = 1e-9 * shape.width + 1e-7;  // positions come back as floats
      // The quarter circle is split into n chords of angle pi / (2n), and a chord comes closest to
      // the axis at its middle, at w cos(pi / (4n)). For n = 1 that is 0.1, for n = 2 about
      // 0.1307, against a radius of 0.1414.
      EXPECT_GE(dist, w * std::cos(kPi / (4 * n)) - slack) << n << " point " << p;
      EXPECT_LE(dist, w + slack) << n << " point " << p;
    }
    EXPECT_GT(band, 0u) << n;
  }
}

#if BRIM_TEST_CGAL
TEST(Carve2RowsEndToEnd, EdgeAndRimDoNotSelfIntersect) {
  for (const ShapeCase* sc : {&kShapes[0], &kShapes[2]}) {
    const Shape shape = sc->make();
    for (uint32_t segments : {1u, 3u, 6u}) {
      RunResult r;
      Carve(shape, segments, 0.5f, &r);
      ASSERT_EQ(r.status, 1);
      EXPECT_FALSE(Measure_self_intersects(MeasureMesh_of(r.g.get()))) << sc->name << " " << segments;
    }
  }
}


// The committed reference bevels of the same edges (fixtures/
// make_blender_bevels.py: Blender 3.4's bmesh.ops.bevel, offset_type
// 'WIDTH', the same segments, profile 0.5), fan-triangulated.
MeasureMesh ReadObj(const std::string& path) {
  // Reads only the v and f lines. A file that cannot be opened gives an empty mesh besides the
  // failed expectation, which the caller catches by asserting that there are triangles.
  MeasureMesh m;
  std::FILE* f = std::fopen(path.c_str(), "r");
  EXPECT_NE(f, nullptr) << path;
  if (!f) return m;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    if (line[0] == 'v' && line[1] == ' ') {
      double x, y, z;
      if (std::sscanf(line + 2, "%lf %lf %lf", &x, &y, &z) == 3) m.points.insert(m.points.end(), {x, y, z});
    } else if (line[0] == 'f' && line[1] == ' ') {
      std::vector<uint32_t> face;
      char* p = line + 2;
      // strtol leaves end at p when no number follows, which ends the face. Corners must be plain
      // indices: at a slash the loop would stop after the first number. OBJ counts from 1, hence
      // the v - 1.
      for (char* end = nullptr;; p = end) {
        const long v = std::strtol(p, &end, 10);
        if (end == p) break;
        face.push_back(static_cast<uint32_t>(v - 1));
      }
      // Five corners give (0,1,2), (0,2,3) and (0,3,4). A face with fewer than three corners adds
      // nothing, and the k + 1 form avoids wrapping below zero when the face is empty.
      for (size_t k = 1; k + 1 < face.size(); ++k) m.triangles.insert(m.triangles.end(), {face[0], face[k], face[k + 1]});
    }
  }
  std::fclose(f);
  return m;
}

// The cube edge and the cylinder rim, whose one-face top the cut pass
// clips into long triangles with every corner on the rim. One ctest entry
// per case: the peer's bounded-error measure takes up to a minute on a rim.
struct ReferenceCase {
  const ShapeCase* shape;
  const char* file;
  uint32_t segments;
};

class Carve2RowsReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(Carve2RowsReference, WithinTwoPercentOfTheWidthOfTheReferenceBevel) {
  const ReferenceCase& ref = GetParam();
  const Shape shape = ref.shape->make();
  RunResult r;
  Carve(shape, ref.segments, 0.5f, &r);
  ASSERT_EQ(r.status, 1);
#if defined(__SANITIZE_ADDRESS__)
  // The carve above runs instrumented; the peer's measure, instrumented too,
  // takes past the time limit on a rim, so the comparison is the release
  // build's.
  if (std::string(ref.file) == "rim") GTEST_SKIP() << "the rim's reference measure runs in the release build";
#endif
  const MeasureMesh theirs =
      ReadObj(std::string(BRIM_CARVE2_ROWS_FIXTURES) + "/" + ref.file + "_" + std::to_string(ref.segments) + ".obj");
  ASSERT_FALSE(theirs.triangles.empty());
  // The last argument is the error allowed in the measure, a twentieth of the bound below: for the
  // cube 0.0002 against 0.004, so it hardly blurs the verdict.
  const double d = Measure_hausdorff(MeasureMesh_of(r.g.get()), theirs, 1e-3 * shape.width);
  EXPECT_LE(d, 0.02 * shape.width) << ref.file << " segments " << ref.segments;
  std::printf("%s segments %u: Hausdorff %.5f (bound %.5f)\n", ref.file, ref.segments, d, 0.02 * shape.width);
}

const ReferenceCase kReferences[] = {
    {&kShapes[0], "cube_edge", 1}, {&kShapes[0], "cube_edge", 2}, {&kShapes[0], "cube_edge", 3},
    {&kShapes[0], "cube_edge", 6}, {&kShapes[2], "rim", 1},       {&kShapes[2], "rim", 2},
    {&kShapes[2], "rim", 3},       {&kShapes[2], "rim", 6},
};

INSTANTIATE_TEST_SUITE_P(EdgeAndRim, Carve2RowsReference, ::testing::ValuesIn(kReferences),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) {
                           // googletest accepts only letters, digits and underscores here and
                           // needs distinct names. File stem and segment count give both, as in
                           // rim_3, and match the stem of the reference file.
                           return std::string(info.param.file) + "_" + std::to_string(info.param.segments);
                         });
#endif

TEST(Carve2RowsDebug, EdgeAndRimTurnNoFaceOver) {
  if (!Carve2_debug_enabled() || Os_getenv("BRIM_BEVEL_CARVE2_DUPS")) GTEST_SKIP() << "runs in carve2_rows.debug";
  for (const ShapeCase* sc : {&kShapes[0], &kShapes[2]}) {
    const Shape shape = sc->make();
    for (uint32_t segments : {1u, 2u, 3u, 6u}) {
      RunResult r;
      ::testing::internal::CaptureStderr();
      Carve(shape, segments, 0.5f, &r);
      // Taken before the assertion, which returns from the test on failure, so that the capture is
      // ended in either case.
      const std::string err = ::testing::internal::GetCapturedStderr();
      ASSERT_EQ(r.status, 1);
      // The second number must start with a nonzero digit, so a run that looked at no band faces
      // at all does not pass as one that turned none over.
      EXPECT_TRUE(std::regex_search(err, std::regex("carve2: 0 of [1-9][0-9]* band faces turned over by the move\n")))
          << sc->name << " " << segments << "\n"
          << err;
      EXPECT_TRUE(std::regex_search(err, std::regex("carve2: displaced [1-9][0-9]* vertices onto the bevel\n"))) << err;
      EXPECT_TRUE(std::regex_search(err, std::regex("carve2: validate: 0 repeated half-edges, 0 open generated edges\n")));
    }
  }
}

TEST(Carve2RowsProfile, CutAndDisplaceTimingLines) {
  if (!Os_getenv("BRIM_BEVEL_PROFILE")) GTEST_SKIP() << "runs in carve2_rows.profile";
  RunResult r;
  ::testing::internal::CaptureStderr();
  Carve(kShapes[0].make(), 3, 0.5f, &r);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.status, 1);
  // The labels are spliced into a regular expression, so a literal plus sign has to be escaped.
  for (const char* label : {"band\\+triangulate", "refine", "crossings", "pieces"})
    EXPECT_TRUE(std::regex_search(err, std::regex(std::string("  cut ") + label + " +[0-9]+\\.[0-9]{2} ms\n"))) << label;
  for (const char* label : {"owners\\+maps", "triangulate", "delaunay", "back-off"})
    EXPECT_TRUE(std::regex_search(err, std::regex(std::string("  displace ") + label + " +[0-9]+\\.[0-9]{2} ms\n")))
        << label;
  EXPECT_TRUE(std::regex_search(err, std::regex("  cut round 0: [0-9]+ changes\n")));
  EXPECT_TRUE(std::regex_search(err, std::regex("  cut refine: edges [0-9.]+ retri [0-9.]+ centroid [0-9.]+ chords [0-9.]+ ms\n")));
}

TEST(Carve2Probe, TheProbeLineForVerticesNearThePoint) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_PROBE")) GTEST_SKIP() << "runs in carve2_rows.probe";
  RunResult r;
  ::testing::internal::CaptureStderr();
  Carve(kShapes[0].make(), 2, 0.5f, &r);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.status, 1);
  // The printed offset is 0.2 / sqrt(2) to four digits, and tau is the z direction of the selected
  // edge. The optional minus signs let a zero print as -0.00.
  EXPECT_TRUE(std::regex_search(
      err, std::regex("probe v[0-9]+ \\([-0-9. ]+\\) -> \\([-0-9. ]+\\) own 0 l[0-9.]+ sh[0-9]+ \\[A sh[0-9]+ B sh[0-9]+\\] "
                      "own2 -?[0-9]+ l[-0-9.e+]+ tsh -?[0-9]+ tau\\(-?0\\.00 -?0\\.00 1\\.00\\) dA\\([-0-9. ]+\\) "
                      "dB\\([-0-9. ]+\\) off 0\\.1414\n")))
      << err;
  // This second run is in the same process as the one that printed, so the setting has to be read
  // again for each run and not kept from the first.
  EnvScope few("BRIM_BEVEL_CARVE2_PROBE", "0,0");
  RunResult quiet;
  ::testing::internal::CaptureStderr();
  Carve(kShapes[0].make(), 2, 0.5f, &quiet);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("probe v"), std::string::npos) << "fewer than three numbers";
}

// ---------------------------------------------------------------- dispatcher

TEST(Carve2Forced, TheExportWithDefaultsCommitsCarveTwo) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_FORCE")) GTEST_SKIP() << "runs in carve2_rows.forced";
  const Shape shape = CubeShape(2, {{{1, 1, 0}, {1, 1, 1}}});
  Mesh direct, exported;
  shape.mesh.set(direct.get());
  shape.mesh.set(exported.get());
  // Edge numbers found in one mesh serve for both, because both were filled from the same shape.
  std::vector<int32_t> sel = Carve2Rows_edges(direct.get(), shape.selected);
  IntArray selection = IntArray_view(sel);
  const BevelOptions defaults = BevelOptions_from_public(nullptr);
  ASSERT_EQ(BevelCarve2_run(direct.get(), &selection, &defaults, nullptr, nullptr), 1);
  // The export without an option record calls the dispatcher on these defaults.
  Bevel_apply_profile(exported.get(), &selection, &defaults, nullptr, nullptr);
  EXPECT_EQ(MeshState_of(exported.get()), MeshState_of(direct.get()));
  EXPECT_TRUE(Carve2Rows_closed_manifold(exported.get()));
}

int32_t g_v1_calls = 0;
// Stands in for the dispatcher's run hook. A probe is told that carving is needed, an uncarved run
// goes to the real Bevel_run, and an attempt in another mode is counted and fails, which forces
// the fallback.
int32_t CarveOneFails(Geometry* g, const IntArray* e, const BevelOptions* o, const Vector2Array* p, BevelOutput* out,
                      int32_t mode, double scale, double* factor, uint8_t* creases) {
  if (mode == kBevelModeProbe) return kBevelNeedsCarving;
  if (mode != kBevelModeUncarved) {
    ++g_v1_calls;
    return kBevelCarveFailed;
  }
  return Bevel_run(g, e, o, p, out, mode, scale, factor, creases);
}

TEST(Carve2Dispatch, AFailedCarveOneFallsBackToCarveTwoWorkerCountGivesTheSameBytes) {
  // Starts from the hooks this call returns and replaces only run, so the other hooks keep their
  // values.
  BevelDispatchHooks hooks = BevelDispatch_set_hooks_for_test(nullptr);
  hooks.run = CarveOneFails;
  BevelDispatch_set_hooks_for_test(&hooks);
  // The destructor resets the hooks even when an assertion below leaves the test early; otherwise
  // later tests in this process would keep the failing carve.
  struct Restore {
    ~Restore() { BevelDispatch_set_hooks_for_test(nullptr); }
  } restore;
  const Shape shape = CylinderShape();
  auto bevel = [&](Geometry* g) {
    shape.mesh.set(g);
    std::vector<int32_t> sel = Carve2Rows_edges(g, shape.selected);
    IntArray selection = IntArray_view(sel);
    const BevelOptions o = Carve2Rows_options(0.1f, 3, 0.5f);
    g_v1_calls = 0;
    Bevel_apply_profile(g, &selection, &o, nullptr, nullptr);
    EXPECT_EQ(g_v1_calls, 1) << "carve v2 answers after the first failed carve v1 attempt";
  };
  Mesh pooled, serial, direct;
  bevel(pooled.get());
  const int32_t before = Parallel_set_serial(1);
  bevel(serial.get());
  Parallel_set_serial(before);
  EXPECT_EQ(MeshState_of(pooled.get()), MeshState_of(serial.get()));
  RunResult r;
  // Must use the same options as the lambda above for the bytes to agree; the cylinder's own width
  // is the 0.1f given there.
  Carve(shape, 3, 0.5f, &r);
  ASSERT_EQ(r.status, 1);
  EXPECT_EQ(MeshState_of(pooled.get()), MeshState_of(r.g.get())) << "the committed mesh is carve v2's";
}

// ---------------------------------------------------------------- allocation failures

std::vector<int32_t> g_sweep_edges;
// Has to build the same mesh as the test below, whose edge numbers are reused here. The selected
// edges do not affect the mesh, so the list can be empty.
void BuildCubeEdge(Geometry* g) { CubeShape(2, {}).mesh.set(g); }
int RunCubeEdge(Geometry* g) {
  IntArray selection = IntArray_view(g_sweep_edges);
  const BevelOptions o = Carve2Rows_options(0.2f, 2, 0.5f);
  return BevelCarve2_run(g, &selection, &o, nullptr, nullptr);
}

TEST(Carve2RowsAllocFailure, EveryRefusedAllocationLeavesTheInputOrTheResult) {
  const Shape shape = CubeShape(2, {{{1, 1, 0}, {1, 1, 1}}});
  Mesh g;
  shape.mesh.set(g.get());
  // Filled before the sweep starts, since RunCubeEdge receives only the geometry and takes its
  // selection from this global.
  g_sweep_edges = Carve2Rows_edges(g.get(), shape.selected);
  const uint64_t made = AllocFailure_sweep({"carve2 rows cube edge", BuildCubeEdge, RunCubeEdge, true});
  EXPECT_GT(made, 100u);
}

}  // namespace
}  // namespace brim::test

