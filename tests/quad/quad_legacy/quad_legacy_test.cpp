// The field-aligned remesher end to end: closed pure quad meshes of the
// input's topology, identical output at any optimisation width and worker
// count, the face limit, and the statuses of failures through the hooks.
#include "quad/quad_legacy/quad_legacy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include "quad/quad_legacy_mesh/quad_legacy_mesh_fixture.h"
#include "quad/quad_parallel/quad_parallel.h"
#include "runtime/parallel/parallel.h"
#include "geometry/handle/geometry_handle.h"
#include "support/mesh_fixtures.h"
#include "support/mesh_measure.h"
#include "support/shapes.h"

namespace brim {
namespace {

using test::QuadTestMesh;

// Starts zeroed and frees its arrays when it leaves scope, so an ASSERT that returns early still
// releases them. Pass it by reference: a copy would hold the same pointers and free them a second
// time.
struct Output {
  QuadFieldOutput o{};
  ~Output() { QuadFieldOutput_free(&o); }
};

// Each column of V and F holds one vertex or one triangle, so data() is already a packed run of
// triples and cols() the element count. The default face_limit of 0 sets no limit.
uint32_t Remesh(const QuadTestMesh& m, float edge, Output& out, uint32_t face_limit = 0) {
  return QuadField_remesh(m.V.data(), static_cast<uint32_t>(m.V.cols()), m.F.data(), nullptr,
                          static_cast<uint32_t>(m.F.cols()), edge, -1.0f, 1, 0, 0, 0, face_limit, &out.o);
}

struct Topology {
  bool pure = true, closed = true;
  int64_t euler = 0;
};
// Counts every directed edge of the quads. In a closed, consistently oriented mesh each directed
// edge occurs once and its reverse once, so half the map's size is the edge count. A cube of 6
// quads has 24 directed edges and 8 used vertices: 8 - 12 + 6 = 2. The Euler number means this
// only when closed is true, and vertices no quad uses are not counted.
Topology Check(const QuadFieldOutput& o) {
  Topology t;
  std::map<std::pair<uint32_t, uint32_t>, int> directed;
  std::set<uint32_t> used;
  for (uint32_t f = 0; f < o.quad_count; ++f) {
    // The index is widened before the multiplication, since 4 * f in 32 bits would wrap from f =
    // 2^30.
    const uint32_t* q = o.quads + 4 * size_t{f};
    // A triangle padded to four corners repeats an index, so its set holds fewer than four.
    if (std::set<uint32_t>(q, q + 4).size() != 4) t.pure = false;
    for (int k = 0; k < 4; ++k) {
      ++directed[{q[k], q[(k + 1) % 4]}];
      used.insert(q[k]);
    }
  }
  for (auto [e, n] : directed) {
    // A count above 1 means two faces run the same way along an edge, through a flipped face or an
    // extra sheet; a missing reverse means an open border.
    if (n != 1 || !directed.count({e.second, e.first})) t.closed = false;
  }
  t.euler = static_cast<int64_t>(used.size()) - static_cast<int64_t>(directed.size() / 2) + o.quad_count;
  return t;
}

QuadTestMesh Icosphere() { return test::QuadTestMesh_from(test::TriMesh_icosphere(3, 1.0f)); }

TEST(QuadLegacy, ClosedInputsGiveClosedPureQuadsOfTheirTopology) {
  struct Case {
    const char* name;
    QuadTestMesh mesh;
    float edge;
    int64_t euler;
  } cases[] = {{"icosphere", Icosphere(), 0.2f, 2},
               {"torus", test::QuadTestMesh_torus(48, 24), 0.12f, 0},
               {"cube", test::QuadTestMesh_cube_grid(8), 0.15f, 2}};
  for (const Case& c : cases) {
    Output out;
    ASSERT_EQ(Remesh(c.mesh, c.edge, out), kQuadOk) << c.name;
    // Guards the checks below against passing on nothing: with no quads, pure and closed stay true
    // and the Euler number is 0, which would even match the torus.
    ASSERT_GT(out.o.quad_count, 20u) << c.name;
    const Topology t = Check(out.o);
    EXPECT_TRUE(t.pure) << c.name;
    EXPECT_TRUE(t.closed) << c.name;
    EXPECT_EQ(t.euler, c.euler) << c.name;
    EXPECT_GT(out.o.counts[0], 0u);
    for (uint32_t v = 0; v < out.o.vertex_count; ++v) EXPECT_LE(out.o.crease_flags[v], 1u);
  }
}

// The counts are compared first because the byte comparisons read both sides with a's sizes.
// Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ.
bool SameOutput(const QuadFieldOutput& a, const QuadFieldOutput& b) {
  return a.vertex_count == b.vertex_count && a.quad_count == b.quad_count &&
         std::memcmp(a.positions, b.positions, sizeof(float) * 3 * a.vertex_count) == 0 &&
         std::memcmp(a.quads, b.quads, sizeof(uint32_t) * 4 * a.quad_count) == 0 &&
         std::memcmp(a.crease_flags, b.crease_flags, a.vertex_count) == 0;
}

// 32,768 vertices: colour phases of several thousand, so width 8 really
// splits the sweeps (the computed width is 4).
TEST(QuadLegacy, OutputIdenticalAtWidthsOneAndEightWorkerCount) {
  const QuadTestMesh m = test::QuadTestMesh_torus(256, 128);
  Output one, eight, again;
  const uint32_t old = QuadField_set_optimisation_width(1);
  ASSERT_EQ(Remesh(m, 0.1f, one), kQuadOk);
  QuadField_set_optimisation_width(8);
  ASSERT_EQ(Remesh(m, 0.1f, eight), kQuadOk);
  // the pool's serial switch: one thread for every loop, width 8 or not
  Output serial;
  const int32_t was_serial = Parallel_set_serial(1);
  ASSERT_EQ(Remesh(m, 0.1f, serial), kQuadOk);
  Parallel_set_serial(was_serial);
  QuadField_set_optimisation_width(old);
  // Runs at the restored width after the other three, so it also shows that no state left by them
  // changes the result.
  ASSERT_EQ(Remesh(m, 0.1f, again), kQuadOk);
  EXPECT_TRUE(SameOutput(one.o, serial.o));
  EXPECT_TRUE(SameOutput(one.o, eight.o));
  EXPECT_TRUE(SameOutput(one.o, again.o));
  // SameOutput does not look at the counters, so this one is compared separately.
  EXPECT_EQ(one.o.counts[1], eight.o.counts[1]);
}

TEST(QuadLegacy, FaceLimitGivesNineWithCountsAndNoArrays) {
  const QuadTestMesh m = Icosphere();
  Output full;
  ASSERT_EQ(Remesh(m, 0.2f, full), kQuadOk);
  Output limited;
  // The limit is inclusive: one face below the full result is refused, while a limit equal to it
  // passes at the end of the test.
  EXPECT_EQ(Remesh(m, 0.2f, limited, full.o.quad_count - 1), kQuadOverLimit);
  EXPECT_EQ(limited.o.positions, nullptr);
  EXPECT_EQ(limited.o.quads, nullptr);
  EXPECT_EQ(limited.o.crease_flags, nullptr);
  EXPECT_EQ(limited.o.counts[0], full.o.counts[0]);
  EXPECT_EQ(limited.o.counts[1], full.o.counts[1]);
  Output exact;
  EXPECT_EQ(Remesh(m, 0.2f, exact, full.o.quad_count), kQuadOk);
}

// The hook receives only the stage name, so the failure to raise travels through these globals.
// g_fail_at must be set before a remesh runs with the hook installed, as strcmp cannot take null.
const char* g_fail_at = nullptr;
int g_fail_kind = 0;
void FailingStage(const char* stage) {
  if (std::strcmp(stage, g_fail_at) != 0) return;
  if (g_fail_kind == 0) throw std::bad_alloc();
  if (g_fail_kind == 1) throw quad_parallel::operation_cancelled();
  if (g_fail_kind == 2) throw std::runtime_error("Internal error in extraction");
  // An int does not derive from std::exception, so only a catch-all handler can turn it into a
  // status.
  throw 7;  // not a standard exception
}

TEST(QuadLegacy, FailuresBecomeStatusesAndTheWidthIsRestored) {
  const QuadTestMesh m = Icosphere();
  const QuadFieldStageHook old = QuadField_set_stage_hook(&FailingStage);
  struct Case {
    const char* stage;
    int kind;
    uint32_t status;
  } cases[] = {{"prepare", 0, kQuadNoMemory},      {"orientation", 0, kQuadNoMemory},
               {"position", 1, kQuadCancelled},    {"extraction", 1, kQuadCancelled},
               {"extraction", 2, kQuadBadOutput},  {"prepare", 3, kQuadBadOutput}};
  for (const Case& c : cases) {
    g_fail_at = c.stage;
    g_fail_kind = c.kind;
    // Gives the calling thread a width of its own, so the check after the failed run can tell
    // whether the remesher put it back while unwinding.
    quad_parallel::WidthScope caller(5);
    Output out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Remesh(m, 0.2f, out), c.status) << c.stage << " " << c.kind;
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the runtime_error case prints, with its stage and message. The thrown int ends in the
    // same status but silently.
    EXPECT_EQ(err, c.kind == 2 ? "quad field extraction: Internal error in extraction\n" : "") << c.stage;
    EXPECT_EQ(quad_parallel::thread_width(), 5u);
    EXPECT_EQ(out.o.positions, nullptr);
    EXPECT_EQ(out.o.quads, nullptr);
    EXPECT_EQ(out.o.quad_count, 0u);
  }
  QuadField_set_stage_hook(old);
}

TEST(QuadLegacy, EngineCancelFlagEndsWithTwelve) {
  const QuadTestMesh m = Icosphere();
  std::atomic<uint32_t> flag{1};
  const std::atomic<uint32_t>* old = Parallel_set_cancel_flag(&flag);
  Output out;
  // EXPECT rather than ASSERT, so that the next line still runs on failure: flag is a local, and
  // the engine must not keep a pointer to it.
  EXPECT_EQ(Remesh(m, 0.2f, out), kQuadCancelled);
  Parallel_set_cancel_flag(old);
  EXPECT_EQ(out.o.quads, nullptr);
}

// Keeps the name pointer, not a copy, so the name must outlive the scope; the callers pass
// literals.
struct EnvScope {
  const char* name;
  EnvScope(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~EnvScope() { unsetenv(name); }
};

// Through the quad remeshing driver with the switch present but empty:
// the legacy path's result is a closed pure quad mesh of the input's
// topology.
TEST(QuadLegacy, DriverTakesTheLegacyPathWhenTheSwitchIsPresent) {
  struct Case {
    const char* name;
    QuadTestMesh mesh;
    int64_t euler;
    double area;  // of the smooth shape, for the spacing
  } cases[] = {{"icosphere", Icosphere(), 2, 4 * 3.14159265},
               {"torus", test::QuadTestMesh_torus(48, 24), 0, 4 * 3.14159265 * 3.14159265 * 0.4},
               {"cube", test::QuadTestMesh_cube_grid(8), 2, 6.0}};
  EnvScope legacy("BRIM_QUAD_LEGACY", "");
  for (const Case& c : cases) {
    std::vector<Vec3> points;
    test::FaceList tris;
    for (Eigen::Index v = 0; v < c.mesh.V.cols(); ++v) points.push_back({c.mesh.V(0, v), c.mesh.V(1, v), c.mesh.V(2, v)});
    for (Eigen::Index f = 0; f < c.mesh.F.cols(); ++f) tris.push_back({c.mesh.F(0, f), c.mesh.F(1, f), c.mesh.F(2, f)});
    test::Mesh g;
    test::Mesh_set(g.get(), points, tris);
    QuadRemeshOptions o;
    QuadRemesh_default_options(&o);
    o.target_faces = 400;
    QuadRemeshResult r;
    QuadRemesh_run(&r, g.get(), &o);
    ASSERT_EQ(r.status, kQuadOk) << c.name;
    const test::FaceList faces = test::Mesh_faces(&r.mesh);
    ASSERT_GT(faces.size(), 50u);
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    std::set<uint32_t> used;
    for (const auto& f : faces) {
      ASSERT_EQ(f.size(), 4u);
      for (size_t k = 0; k < 4; ++k) {
        ++directed[{f[k], f[(k + 1) % 4]}];
        used.insert(f[k]);
      }
    }
    for (auto [e, n] : directed) {
      EXPECT_EQ(n, 1) << c.name;
      EXPECT_EQ(directed.count({e.second, e.first}), 1u) << c.name;
    }
    const int64_t euler = static_cast<int64_t>(used.size()) - static_cast<int64_t>(directed.size() / 2) +
                          static_cast<int64_t>(faces.size());
    EXPECT_EQ(euler, c.euler) << c.name;
    // closed: a vertex's valence is its outgoing edge count
    std::map<uint32_t, int64_t> valence;
    for (auto [e, n] : directed) ++valence[e.first];
    int64_t defect = 0;
    // Valences sum to 2E, and closed quads have 4F = 2E, so the sum of 4 - k is 4V - 2E = 4(V - E
    // + F). A plain cube has eight vertices of valence 3: defect 8 = 4 * 2.
    for (auto [v, k] : valence) defect += 4 - k;
    EXPECT_EQ(defect, 4 * c.euler) << c.name;
    const QuadRemeshStats& st = r.stats;
    EXPECT_GT(st.quality_median, 0.5) << c.name;
    EXPECT_GT(st.quality_p1, 0.0) << c.name;
    EXPECT_LE(st.quality_p1, st.quality_median) << c.name;
    EXPECT_LE(st.distance_rms, st.distance_max) << c.name;
    // The side of a square holding an equal share of the area: for the cube sqrt(6 / 400), about
    // 0.122, which makes the quarter-spacing bound about 0.031.
    const double spacing = std::sqrt(c.area / o.target_faces);
#if BRIM_TEST_CGAL
    // The peer's sampled distance, both ways: a hole or a stray quad shows
    // as a sizeable share of the spacing; no vertex lies farther from the
    // input than the whole result does.
    const double h = test::Measure_hausdorff(test::MeasureMesh_of(g.get()), test::MeasureMesh_of(&r.mesh), 1e-3);
    EXPECT_LT(h, 0.25 * spacing) << c.name;
    // The slack is needed because a sampled distance can fall slightly short of the true one.
    EXPECT_LE(st.distance_max, h + 1e-3) << c.name;
    std::printf("%s: %zu quads, Hausdorff %.5f (spacing %.4f), quality median %.4f p1 %.4f, distance rms %.5f max %.5f\n",
                c.name, faces.size(), h, spacing, st.quality_median, st.quality_p1, st.distance_rms, st.distance_max);
#else
    // Without the peer measure, the driver's own largest distance is held to the same quarter of
    // the spacing.
    EXPECT_LT(st.distance_max, 0.25 * spacing) << c.name;
#endif
    QuadRemesh_free_result(&r);
  }
}

// The whole legacy path, relaxation and repair included, with the pool's
// serial switch against the pool.
TEST(QuadLegacy, DriverOutputIndependentOfTheWorkersWorkerCount) {
  const QuadTestMesh m = test::QuadTestMesh_torus(96, 48);
  std::vector<Vec3> points;
  test::FaceList tris;
  for (Eigen::Index v = 0; v < m.V.cols(); ++v) points.push_back({m.V(0, v), m.V(1, v), m.V(2, v)});
  for (Eigen::Index f = 0; f < m.F.cols(); ++f) tris.push_back({m.F(0, f), m.F(1, f), m.F(2, f)});
  test::Mesh g;
  test::Mesh_set(g.get(), points, tris);
  EnvScope legacy("BRIM_QUAD_LEGACY", "");
  QuadRemeshOptions o;
  QuadRemesh_default_options(&o);
  o.target_faces = 1500;
  QuadRemeshResult pooled, serial;
  QuadRemesh_run(&pooled, g.get(), &o);
  const int32_t was = Parallel_set_serial(1);
  QuadRemesh_run(&serial, g.get(), &o);
  // Restored before the assertions, so a failing one cannot leave later tests running serially.
  Parallel_set_serial(was);
  ASSERT_EQ(pooled.status, kQuadOk);
  ASSERT_EQ(serial.status, kQuadOk);
  EXPECT_EQ(pooled.stats.result_hash, serial.stats.result_hash);
  // Compares faces in order, corner by corner, so the same quads listed in another order would
  // fail.
  EXPECT_EQ(test::Mesh_faces(&pooled.mesh), test::Mesh_faces(&serial.mesh));
  QuadRemesh_free_result(&pooled);
  QuadRemesh_free_result(&serial);
}

}  // namespace
}  // namespace brim
