// The boolean export's fixture table on the solid kernel, in a process of
// its own that chose it (ctest foundation.solid_adapter_export): closed
// results whose volumes and surfaces match the exact kernel's (the surface
// distance by brute force over points and triangles), equal results on one
// worker and on the pool, and a cancelled run. Without
// BRIM_TEST_BOOLEAN=solid_export the tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "foundation/exact/boolean_fixtures.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "runtime/parallel/parallel.h"

namespace gbx::test {
namespace {

// An unset variable gives a null pointer, which must be ruled out before std::string is built from
// it. Only the exact value solid_export opens the tests.
bool Started() {
  const char* v = std::getenv("BRIM_TEST_BOOLEAN");
  return v && std::string(v) == "solid_export";
}

struct SolidCase {
  const char* name;
  // Operands are kept as functions, so a mesh is built when a test calls a() or b() and not while
  // kCases is being initialised. Each test therefore works on freshly built operands.
  std::function<PolyMesh()> a, b;
};

// Operands in general position: no two faces of A and B share a plane.
const SolidCase kCases[] = {
    {"CubesOverlapping", [] { return Box({0, 0, 0}, {2, 2, 2}); }, [] { return Box({1, 1, 1}, {3, 3, 3}); }},
    {"CubesNested", [] { return Box({0, 0, 0}, {3, 3, 3}); }, [] { return Box({1, 1, 1}, {2, 2, 2}); }},
    {"CubesDisjoint", [] { return Box({0, 0, 0}, {1, 1, 1}); }, [] { return Box({2, 2, 2}, {3, 3, 3}); }},
    {"SpheresOverlapping", [] { return TriBall({0, 0, 0}, 1.0); }, [] { return TriBall({0.7f, 0.3f, 0.2f}, 0.8); }},
    {"SphereInsideCube", [] { return Box({-2, -2, -2}, {2, 2, 2}); }, [] { return TriBall({0.1f, 0, 0}, 1.0); }},
    {"TorusThroughCube", [] { return Torus({0, 0, 0}, 1.0, 0.3); }, [] { return Box({0.5f, -0.5f, -1}, {2, 0.5f, 1}); }},
    {"CylinderThroughSphere", [] { return Cylinder({0, 0, -2}, 0.4, 4.0); }, [] { return TriBall({0, 0, 0}, 1.0); }},
};

using P3 = std::array<double, 3>;

P3 Point(const brim::Geometry* g, uint64_t i) {
  return {g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i]};
}

// Distance from p to the triangle (a, b, c), by its closest feature.
double PointTriangle(const P3& p, const P3& a, const P3& b, const P3& c) {
  auto sub = [](const P3& u, const P3& v) { return P3{u[0] - v[0], u[1] - v[1], u[2] - v[2]}; };
  auto dot = [](const P3& u, const P3& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  auto segment = [&](const P3& u, const P3& v) {
    // Here t is the position along the segment, clamped so that the closest point stays between
    // the ends. With u = (0,0,0), v = (2,0,0) and p = (3,0,0), t is 6/4 = 1.5, clamps to 1, and
    // the distance is 1. The 1e-300 floor makes a zero-length edge give t = 0, the distance to u,
    // instead of 0/0.
    const P3 d = sub(v, u);
    const double t = std::clamp(dot(sub(p, u), d) / std::max(dot(d, d), 1e-300), 0.0, 1.0);
    const P3 q{u[0] + t * d[0], u[1] + t * d[1], u[2] + t * d[2]};
    return std::sqrt(dot(sub(p, q), sub(p, q)));
  };
  const P3 e1 = sub(b, a), e2 = sub(c, a);
  const P3 n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const double nn = dot(n, n);
  // The edges give the answer whenever p projects outside the triangle, and they are the whole
  // answer for a degenerate one, where nn is 0 and there is no plane to project on.
  double best = std::min({segment(a, b), segment(b, c), segment(c, a)});
  if (nn > 0) {
    // The normal is not unit length, so h counts multiples of n and becomes a distance only after
    // multiplying by sqrt(nn). For a = (0,0,0), b = (2,0,0), c = (0,2,0) and p = (0.5,0.5,3), n is
    // (0,0,4), h is 12/16 = 0.75, q is (0.5,0.5,0) and the distance is 0.75 * 4 = 3.
    const double h = dot(sub(p, a), n) / nn;
    const P3 q{p[0] - h * n[0], p[1] - h * n[1], p[2] - h * n[2]};
    // Inside when q is on the inner side of all three edges.
    auto side = [&](const P3& u, const P3& v) {
      const P3 d = sub(v, u), w = sub(q, u);
      const P3 x{d[1] * w[2] - d[2] * w[1], d[2] * w[0] - d[0] * w[2], d[0] * w[1] - d[1] * w[0]};
      // Both cross products follow the same winding, so the test holds for either orientation of
      // the triangle. Zero counts as inside, which keeps a q lying on an edge.
      return dot(x, n) >= 0;
    };
    if (side(a, b) && side(b, c) && side(c, a)) best = std::min(best, std::fabs(h) * std::sqrt(nn));
  }
  return best;
}

double Diagonal(const brim::Geometry* a, const brim::Geometry* b) {
  // The box starts inverted so that the first point read sets both corners.
  P3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  for (const brim::Geometry* g : {a, b})
    for (uint64_t i = 0; i < brim::Geometry_point_count(g); ++i)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], Point(g, i)[k]);
        hi[k] = std::max(hi[k], Point(g, i)[k]);
      }
  return std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) + (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// Largest distance from a point of x to the surface of y, brute force.
double OneSided(const brim::Geometry* x, const brim::Geometry* y) {
  // The result is directed: it stays small when x covers just a part of y, so callers need both
  // directions. Only the points of x are sampled, against every triangle of y.
  double worst = 0;
  for (uint64_t i = 0; i < brim::Geometry_point_count(x); ++i) {
    const P3 p = Point(x, i);
    double best = INFINITY;
    for (uint64_t f = 0; f < brim::Geometry_face_count(y); ++f) {
      const int32_t first = y->face_offsets.data[f];
      // Each face is split into a fan around its first corner. A quad with corners 8 to 11 gives
      // the triangles (8,9,10) and (8,10,11).
      for (int32_t c = first + 1; c + 1 < y->face_offsets.data[f + 1]; ++c)
        best = std::min(best, PointTriangle(p, Point(y, static_cast<uint64_t>(y->corner_points.data[first])),
                                            Point(y, static_cast<uint64_t>(y->corner_points.data[c])),
                                            Point(y, static_cast<uint64_t>(y->corner_points.data[c + 1]))));
    }
    // Against a y without faces best is still INFINITY; leaving it out makes the result 0, so the
    // volume check has to tell an empty result from a filled one.
    if (brim::Geometry_face_count(y) != 0) worst = std::max(worst, best);
  }
  return worst;
}

class SolidAdapterExport : public ::testing::TestWithParam<SolidCase> {};

TEST_P(SolidAdapterExport, ClosedResultsWithTheExactKernelsVolumes) {
  if (!Started()) GTEST_SKIP() << "run by the foundation.solid_adapter_export entry";
  ASSERT_EQ(brim::Boolean_kernel_from_env(), 1);
  const SolidCase& c = GetParam();
  brim::test::Mesh a, b;
  brim::test::Mesh_set(a.get(), c.a());
  brim::test::Mesh_set(b.get(), c.b());
  brim::BooleanOptions o;
  brim::Boolean_options_init(&o);
  const brim::Geometry* two[2] = {a.get(), b.get()};
  const int32_t ops[2] = {0, 0};
  brim::BooleanResult exact[3];
  for (auto& r : exact) brim::Boolean_result_init(&r);
  // One call fills all three results, and the loop below reads them by operation number.
  ASSERT_EQ(exact_boolean(two, ops, 2, 1, &o, exact), 1);
  for (int op = 0; op < 3; ++op) {
    SCOPED_TRACE(::testing::Message() << "operation " << op);
    Evaluated e(a.get(), b.get(), op);
    ASSERT_EQ(e.r.status, 0) << (e.r.message ? e.r.message : "");
    const EdgeCounts edges = CountEdges(e.g());
    EXPECT_EQ(edges.open, 0);
    EXPECT_EQ(edges.unmatched_direction, 0);
    EXPECT_EQ(edges.nonmanifold, 0);
    const double want = MeshVolume(&exact[op].geometry);
    // The tolerance is relative above volume 1 and absolute below it: a volume of 27 allows
    // 2.7e-5, an empty result 1e-6.
    EXPECT_NEAR(MeshVolume(e.g()), want, 1e-6 * std::max(1.0, std::fabs(want)));
    // Both surfaces within a millionth of the joint diagonal of each other.
    const double reach = 1e-6 * Diagonal(a.get(), b.get());
    // For CubesOverlapping the joint box runs from 0 to 3 on each axis, so the diagonal is about
    // 5.196 and reach about 5.2e-6.
    EXPECT_LE(OneSided(e.g(), &exact[op].geometry), reach);
    EXPECT_LE(OneSided(&exact[op].geometry, e.g()), reach);
  }
  for (auto& r : exact) brim::Boolean_result_free(&r);
}

TEST_P(SolidAdapterExport, OneWorkerAndThePoolAgreeWorkerCount) {
  if (!Started()) GTEST_SKIP() << "run by the foundation.solid_adapter_export entry";
  const SolidCase& c = GetParam();
  brim::test::Mesh a, b;
  brim::test::Mesh_set(a.get(), c.a());
  brim::test::Mesh_set(b.get(), c.b());
  for (int op = 0; op < 3; ++op) {
    Evaluated pooled(a.get(), b.get(), op);
    // The setting is switched after the pooled run and restored before the next operation, whose
    // pooled run would otherwise be serial too.
    const int32_t old = brim::Parallel_set_serial(1);
    Evaluated serial(a.get(), b.get(), op);
    brim::Parallel_set_serial(old);
    const brim::Geometry *x = pooled.g(), *y = serial.g();
    // The loops below index y by the counts of x, so a mismatch has to end the test here.
    ASSERT_EQ(brim::Geometry_point_count(x), brim::Geometry_point_count(y));
    ASSERT_EQ(brim::Geometry_corner_count(x), brim::Geometry_corner_count(y));
    for (uint64_t i = 0; i < brim::Geometry_point_count(x); ++i) {
      // Coordinates are compared without tolerance and index by index, so the order of the points
      // must agree as well as the shape.
      ASSERT_EQ(x->positions.x.data[i], y->positions.x.data[i]);
      ASSERT_EQ(x->positions.y.data[i], y->positions.y.data[i]);
      ASSERT_EQ(x->positions.z.data[i], y->positions.z.data[i]);
    }
    for (uint64_t k = 0; k < brim::Geometry_corner_count(x); ++k)
      ASSERT_EQ(x->corner_points.data[k], y->corner_points.data[k]);
  }
}

// Blender 3.4's Fast boolean on the same operands (its committed output,
// written by tests/foundation/adapter/blender/run_blender.sh: case,
// operation, volume or "fail") agrees with ours within 1e-4.
TEST(SolidAdapterExportBlender, VolumesAgreeWithTheFastSolversRun) {
  if (!Started()) GTEST_SKIP() << "run by the foundation.solid_adapter_export entry";
  FILE* f = std::fopen(BRIM_TESTS_SOURCE_DIR "/foundation/adapter/blender/fast_volumes.txt", "r");
  ASSERT_NE(f, nullptr);
  char name[128], value[64];
  int op, compared = 0;
  // The widths leave room for the terminating null in each buffer. Reading stops at the end of the
  // file or at the first row that does not yield three fields.
  while (std::fscanf(f, "%127s %d %63s", name, &op, value) == 3) {
    const SolidCase* c = nullptr;
    for (const SolidCase& k : kCases)
      if (std::string(k.name) == name) c = &k;
    if (!c || std::string(value) == "fail") continue;
    const double theirs = std::strtod(value, nullptr);
    brim::test::Mesh a, b;
    brim::test::Mesh_set(a.get(), c->a());
    brim::test::Mesh_set(b.get(), c->b());
    Evaluated e(a.get(), b.get(), op);
    ASSERT_EQ(e.r.status, 0);
    EXPECT_NEAR(MeshVolume(e.g()), theirs, 1e-4 * std::max(1.0, std::fabs(theirs))) << name << " operation " << op;
    ++compared;
  }
  std::fclose(f);
  // Seven cases by three operations make 21 comparisons. Skipped rows are not counted, so a
  // missing or renamed case fails here, and a new entry in kCases needs its three rows in the
  // file.
  EXPECT_EQ(compared, 3 * static_cast<int>(std::size(kCases)));
}

// Cancelled through the thread's flag, the front end reports status 6.
TEST(SolidAdapterExportCancel, ACancelledRunReportsSix) {
  if (!Started()) GTEST_SKIP() << "run by the foundation.solid_adapter_export entry";
  brim::test::Mesh a, b;
  brim::test::Mesh_set(a.get(), TriBall({0, 0, 0}, 1.0, 120, 160));
  brim::test::Mesh_set(b.get(), TriBall({0.7f, 0.3f, 0.2f}, 0.8, 120, 160));
  // The flag is raised before the run starts, so the outcome does not depend on timing.
  std::atomic<uint32_t> cancel{1};
  const std::atomic<uint32_t>* old = brim::Parallel_set_cancel_flag(&cancel);
  Evaluated e(a.get(), b.get(), 0);
  // The flag is a local variable, so the previous pointer goes back before it leaves scope; later
  // work on this thread would otherwise be left with a dangling one.
  brim::Parallel_set_cancel_flag(old);
  EXPECT_EQ(e.r.status, 6);
  EXPECT_STREQ(e.r.message, "operation cancelled");
  EXPECT_EQ(brim::Geometry_face_count(e.g()), 0u);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Solids, SolidAdapterExport, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace gbx::test
