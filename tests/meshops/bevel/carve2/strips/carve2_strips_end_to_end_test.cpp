// The strips path end to end (own ctest entry with BRIM_BEVEL_CARVE2_STRIPS
// set): a cube edge, three edges at a cube corner and a 64-sided cylinder's
// rim (its top one face, or ringed), segments 1 and 3. Each run commits a
// closed, manifold surface (and, on Linux, closed by the peer library); the
// edge and the rims are free of self-intersections; the edge and both rims
// are within 5 % of the width of the rows path's result, and the ringed
// rim's chamfer lies on its closed form.
#include <cmath>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "../rows/carve2_rows_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_cut.h"
#include "meshops/bevel/carve2/carve2_stages.h"
#include "meshops/bevel/carve2/carve2_strips.h"
#include "runtime/os/os.h"

namespace brim::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Shape {
  Shared mesh;
  std::vector<std::pair<Vec3, Vec3>> selected;
  float width;
};

Shape Cube(std::vector<std::pair<Vec3, Vec3>> edges) {
  const uint32_t n = 2;
  Shape s{Carve2Fixture_box({0, 0, 0}, {1, 1, 1}, n), {}, 0.2f};
  for (const auto& [a, b] : edges)
    for (uint32_t k = 0; k < n; ++k) {
      auto at = [&](uint32_t i) {
        const float t = static_cast<float>(static_cast<double>(i) / n);
        return Vec3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
      };
      s.selected.push_back({at(k), at(k + 1)});
    }
  return s;
}

constexpr uint32_t kSides = 64;
constexpr double kInner = 0.85;  // the ringed top's inner ring

// With `ringed` the top is a ring of quads out to radius kInner and a
// 64-gon inside it, so that the offset field has points inside the top.
Shape Cylinder(bool ringed) {
  Shape s;
  const uint32_t n = kSides;
  std::vector<uint32_t> bottom, top, inner;
  for (uint32_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(std::cos(2 * kPi * i / n)), y = static_cast<float>(std::sin(2 * kPi * i / n));
    bottom.push_back(s.mesh.at(x, y, 0));
    top.push_back(s.mesh.at(x, y, 1));
    if (ringed) inner.push_back(s.mesh.at(static_cast<float>(kInner * x), static_cast<float>(kInner * y), 1));
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t j = (i + 1) % n;
    s.mesh.faces.push_back({bottom[i], bottom[j], top[j], top[i]});
    if (ringed) s.mesh.faces.push_back({top[i], top[j], inner[j], inner[i]});
    s.selected.push_back({s.mesh.points[top[i]], s.mesh.points[top[j]]});
  }
  s.mesh.faces.push_back(ringed ? inner : top);
  s.mesh.faces.push_back(std::vector<uint32_t>(bottom.rbegin(), bottom.rend()));
  s.width = 0.1f;
  return s;
}

// The 64-sided cylinder with its rim chamfered in closed form, a convex
// solid: each side's chamfer is the plane through the lines d in from the
// rim on the top and on the side, d = width / sqrt 2. The largest signed
// distance of p to the solid's face planes: 0 on its surface, and the
// distance to the surface for a point inside it.
double ChamferPlaneDistance(const Vec3& p, double width) {
  const double a = std::cos(kPi / kSides), d = width / std::sqrt(2.0);
  double g = std::fmax(p.z - 1.0, -static_cast<double>(p.z));
  for (uint32_t i = 0; i < kSides; ++i) {
    const double t = 2 * kPi * (i + 0.5) / kSides, u = p.x * std::cos(t) + p.y * std::sin(t);
    g = std::fmax(g, std::fmax(u - a, (u + p.z - a - 1.0 + d) / std::sqrt(2.0)));
  }
  return g;
}

int32_t Carve(const Shape& shape, uint32_t segments, Mesh* g) {
  shape.mesh.set(g->get());
  std::vector<int32_t> sel = Carve2Rows_edges(g->get(), shape.selected);
  IntArray selection = IntArray_view(sel);
  const BevelOptions o = Carve2Rows_options(shape.width, segments, 0.5f);
  return BevelCarve2_run(g->get(), &selection, &o, nullptr, nullptr);
}

struct Case {
  const char* name;
  std::function<Shape()> make;
  bool uncrossed;
  bool near_rows;
  bool chamfer;  // the rim, against ChamferPlaneDistance
};

const Case kCases[] = {
    {"cube edge", [] { return Cube({{{1, 1, 0}, {1, 1, 1}}}); }, true, true, false},
    {"cube corner", [] { return Cube({{{1, 1, 1}, {0, 1, 1}}, {{1, 1, 1}, {1, 0, 1}}, {{1, 1, 1}, {1, 1, 0}}}); },
     false, false, false},
    // One 64-gon for the whole top leaves the offset field no point inside
    // it: the cut clips it into long triangles with every corner on the
    // rim, whose field comes from the rim edges between their corners. The
    // ringed top samples the field, and both paths meet the closed form.
    {"cylinder rim", [] { return Cylinder(false); }, true, true, false},
    {"ringed cylinder rim", [] { return Cylinder(true); }, true, true, true},
};

TEST(Carve2StripsEndToEnd, CommitsClosedAndNearTheRowsPath) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_STRIPS")) GTEST_SKIP() << "runs in carve2_strips.end_to_end";
  for (const Case& c : kCases)
    for (uint32_t segments : {1u, 3u}) {
      const std::string what = std::string(c.name) + " segments " + std::to_string(segments);
      const Shape shape = c.make();
      Mesh g;
      ASSERT_EQ(Carve(shape, segments, &g), 1) << what;
      EXPECT_TRUE(Carve2Rows_closed_manifold(g.get())) << what;
      // One segment is a flat chamfer: every point lies on the closed form.
      if (c.chamfer && segments == 1) {
        double worst = 0;
        for (uint64_t i = 0; i < Geometry_point_count(g.get()); ++i)
          worst = std::fmax(worst,
                            std::fabs(ChamferPlaneDistance(VectorArray_get(&g.get()->positions, i), shape.width)));
        EXPECT_LE(worst, 0.05 * shape.width) << what;
      }
#if BRIM_TEST_CGAL
      const MeasureMesh m = MeasureMesh_of(g.get());
      EXPECT_TRUE(Measure_is_closed(m)) << what;
      if (c.uncrossed) {
        // The split sides of kept faces carry inserted points on a straight
        // line, so the faces are triangulated in their planes, not as fans.
        const MeasureMesh t = MeasureMesh_of_polygons(g.get());
        ASSERT_FALSE(t.triangles.empty()) << what;
        EXPECT_FALSE(Measure_self_intersects(t)) << what;
      }
      if (!c.near_rows) continue;
      Mesh rows;
      {
        const char* had = Os_getenv("BRIM_BEVEL_CARVE2_STRIPS");
        ASSERT_NE(had, nullptr);
        unsetenv("BRIM_BEVEL_CARVE2_STRIPS");
        ASSERT_EQ(Carve(shape, segments, &rows), 1) << what;
        setenv("BRIM_BEVEL_CARVE2_STRIPS", "1", 1);
      }
      // Within 1e-3 of the true distance, against a bound of 5e-3.
      const double h = Measure_hausdorff(m, MeasureMesh_of(rows.get()), 1e-3);
      EXPECT_LE(h, 0.05 * shape.width) << what;
      std::printf("%s: Hausdorff to the rows path %.5f\n", what.c_str(), h);
#endif
    }
}

// The real stages with the crease count hooked to keep failing: the run
// uses every attempt (4, or BRIM_BEVEL_CARVE2_ATTEMPTS), cutting again from
// the snapshot each time, and then commits what the last attempt made.
uint32_t g_cut_passes = 0;
int32_t CountedCut(Carve2State* s) {
  ++g_cut_passes;
  return Carve2_cut_pass(s);
}
uint32_t AlwaysFails(Carve2State*) { return 1; }

TEST(Carve2StripsEndToEnd, ACreaseThatKeepsFailingUsesEveryAttemptAndCommits) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_STRIPS")) GTEST_SKIP() << "runs in carve2_strips.end_to_end";
  Carve2Stages hooked = Carve2_stages();
  hooked.cut_pass = CountedCut;
  hooked.collect_failed_edges = AlwaysFails;
  // The drop keeps the selection as it was, so each attempt carves the edge.
  hooked.drop_failed_edges = [](Carve2State*) { return 1; };
  Carve2_set_stages_for_test(&hooked);
  g_cut_passes = 0;
  const Shape shape = kCases[0].make();
  Mesh g;
  const int32_t status = Carve(shape, 3, &g);
  Carve2_set_stages_for_test(nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(g_cut_passes, Os_getenv("BRIM_BEVEL_CARVE2_ATTEMPTS") ? 1u : 4u);
  EXPECT_TRUE(Carve2Rows_closed_manifold(g.get()));
}

// Two cube edges that do not meet, one chain each. The strips stage marks
// the chain of the edge at x = y = 1 failed on the first attempt, as a strip
// left out does under DROP_SOFT; the real crease count and drop then take
// that chain's edges out of the second attempt's selection, which carves the
// other edge alone and commits.
std::vector<std::vector<Vec3>> g_selections;  // per cut pass: lo, hi positions
int32_t RecordingCut(Carve2State* s) {
  std::vector<Vec3> ends;
  for (uint32_t e = 0; e < s->selected_count; ++e)
    for (const uint32_t v : {s->selected_lo[e], s->selected_hi[e]}) {
      const double* p = s->mesh.positions + 3ull * v;
      ends.push_back({static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])});
    }
  g_selections.push_back(ends);
  return Carve2_cut_pass(s);
}
int32_t StripsLeavingOutEdgeA(Carve2State* s) {
  if (!Carve2_strips(s)) return 0;
  if (g_selections.size() == 1)
    for (uint32_t e = 0; e < s->selected_count; ++e)
      if (s->mesh.positions[3ull * s->selected_lo[e]] > 0.5 && s->mesh.positions[3ull * s->selected_lo[e] + 1] > 0.5)
        s->chain_failed[s->selected_chain[e]] = 1;
  return 1;
}

TEST(Carve2StripsEndToEnd, AFailedChainIsGoneFromTheNextAttemptsSelection) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_STRIPS")) GTEST_SKIP() << "runs in carve2_strips.end_to_end";
  Carve2Stages hooked = Carve2_stages();
  hooked.cut_pass = RecordingCut;
  hooked.strips = StripsLeavingOutEdgeA;
  Carve2_set_stages_for_test(&hooked);
  g_selections.clear();
  const Shape shape = Cube({{{1, 1, 0}, {1, 1, 1}}, {{0, 0, 0}, {0, 0, 1}}});
  Mesh g;
  const int32_t status = Carve(shape, 2, &g);
  Carve2_set_stages_for_test(nullptr);
  ASSERT_EQ(status, 1);
  ASSERT_EQ(g_selections.size(), 2u);
  EXPECT_EQ(g_selections[0].size(), 8u);  // 2 + 2 edges
  ASSERT_EQ(g_selections[1].size(), 4u);
  for (const Vec3& p : g_selections[1]) EXPECT_TRUE(p.x == 0 && p.y == 0) << p.x << " " << p.y << " " << p.z;
  EXPECT_TRUE(Carve2Rows_closed_manifold(g.get()));
  // Edge A's middle point is still there, edge B's is carved away.
  bool a = false, b = false;
  for (uint64_t i = 0; i < Geometry_point_count(g.get()); ++i) {
    const Vec3 p = VectorArray_get(&g.get()->positions, i);
    a = a || (p.x == 1 && p.y == 1 && p.z == 0.5f);
    b = b || (p.x == 0 && p.y == 0 && p.z == 0.5f);
  }
  EXPECT_TRUE(a);
  EXPECT_FALSE(b);
}

// Own process with BRIM_BEVEL_CARVE2_DROP_SOFT set as well: a 1 x 1 x 0.15
// slab with the top and bottom edges of its thin side at y = 0 selected, and
// the top edge at y = 1. The thin side's two bands (0.14 each) eat it
// whole, so those chains have rails on one side only and, longer than
// 4 x max_offset, fail under the drop switch; the next attempt's selection
// holds the edge at y = 1 alone, which carves and commits.
TEST(Carve2StripsDropSoftEndToEnd, OneSidedChainsAreGoneFromTheNextAttemptsSelection) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_DROP_SOFT")) GTEST_SKIP() << "runs in carve2_strips.drop_soft_end_to_end";
  const uint32_t n = 4;
  const float h = 0.15f;
  Shape shape{Carve2Fixture_box({0, 0, 0}, {1, 1, h}, n), {}, 0.2f};
  auto edge = [&](Vec3 a, Vec3 b) {
    for (uint32_t k = 0; k < n; ++k) {
      auto at = [&](uint32_t i) {
        const float t = static_cast<float>(i) / n;
        return Vec3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
      };
      shape.selected.push_back({at(k), at(k + 1)});
    }
  };
  edge({0, 0, h}, {1, 0, h});
  edge({0, 0, 0}, {1, 0, 0});
  edge({0, 1, h}, {1, 1, h});
  Carve2Stages hooked = Carve2_stages();
  hooked.cut_pass = RecordingCut;
  Carve2_set_stages_for_test(&hooked);
  g_selections.clear();
  Mesh g;
  const int32_t status = Carve(shape, 2, &g);
  Carve2_set_stages_for_test(nullptr);
  ASSERT_EQ(status, 1);
  ASSERT_EQ(g_selections.size(), 2u);
  EXPECT_EQ(g_selections[0].size(), 24u);  // 3 x 4 edges
  ASSERT_EQ(g_selections[1].size(), 8u);
  for (const Vec3& p : g_selections[1]) EXPECT_TRUE(p.y == 1 && p.z == h) << p.x << " " << p.y << " " << p.z;
  EXPECT_TRUE(Carve2Rows_closed_manifold(g.get()));
}

// Own process with BRIM_BEVEL_CARVE2_LOOPS set as well: every stage call
// prints its loops, points and runs.
TEST(Carve2StripsLoopsDump, TheStagePrintsEachLoopAndRun) {
  if (!Os_getenv("BRIM_BEVEL_CARVE2_LOOPS")) GTEST_SKIP() << "runs in carve2_strips.loops";
  const Shape shape = kCases[0].make();
  Mesh g;
  ::testing::internal::CaptureStderr();
  const int32_t status = Carve(shape, 1, &g);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  const std::string point = R"( \[v\d+ ch-?\d+ s[01] j-?\d+ c2=-?\d+ s2=[01] t-?\d+\.\d{3}\])";
  const std::regex loop_line("^loop \\d+:(" + point + ")+$");
  const std::regex run_line(R"(^run \d+: loop \d+ first \d+ count \d+ chain -?\d+ side [01] junction -?\d+$)");
  uint32_t loops = 0, runs = 0;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, loop_line)) ++loops;
    if (std::regex_match(line, run_line)) ++runs;
  }
  EXPECT_GE(loops, 1u) << err;
  EXPECT_GE(runs, 2u) << err;  // a left and a right rail at least
}

}  // namespace
}  // namespace brim::test
