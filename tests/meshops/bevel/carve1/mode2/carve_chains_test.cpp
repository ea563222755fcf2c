// The chain stage through the driver (the carve pipeline stopped at its
// first stage): one cube edge, a straight subdivided bar edge thinned to one
// span, a prism's rim loop cut open at its sharpest node, the even-spacing
// debug line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "../../offsets/offsets_fixture.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_run.h"

namespace brim {
namespace {

int32_t Stop_here(BevelState*, CarveState*) { return 0; }

// Runs the driver's stages in carve mode 2 up to the carve pipeline, which
// is stopped at once, so the state shows what the chain stage left.
struct ChainRun {
  test::BevelRun run;
  int32_t result = -1;
  ChainRun(Geometry* g, std::vector<int32_t> edges, float width = 0.1f) {
    EXPECT_TRUE(run.prepare(g, std::move(edges), test::Bevel_options(width, 2), kBevelModeCarve));
    CarveStages stop{Stop_here, Stop_here, Stop_here, Stop_here, Stop_here, Stop_here, Stop_here};
    const CarveStages before = Carve_set_stages_for_test(&stop);
    result = run.stages(kBevelModeCarve);
    Carve_set_stages_for_test(&before);
  }
  CarveState* c() { return run.s.carve_state; }
};

// A 4 x 1 x 1 bar cut into four cells along x; ring i holds points 4i..4i+3
// at (i, 0, 0), (i, 1, 0), (i, 1, 1), (i, 0, 1).
void Bar(Geometry* g) {
  std::vector<Vec3> pts;
  for (int i = 0; i <= 4; ++i) {
    for (auto [y, z] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}}) pts.push_back(Vec3{float(i), float(y), float(z)});
  }
  test::FaceList faces = {{3, 2, 1, 0}, {16, 17, 18, 19}};
  for (uint32_t i = 0; i < 4; ++i) {
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t k1 = (k + 1) % 4;
      faces.push_back({4 * i + k, 4 * i + k1, 4 * (i + 1) + k1, 4 * (i + 1) + k});
    }
  }
  test::Mesh_set(g, pts, faces);
}

std::vector<int32_t> Bar_top_front(Geometry* g) {
  std::vector<int32_t> e;
  for (uint32_t i = 0; i < 4; ++i) e.push_back(test::Edge_of(g, 4 * i + 3, 4 * i + 7));
  return e;
}

TEST(CarveChains, OneCubeEdgeIsOneSpanWithoutSpacing) {
  test::Mesh m;
  test::Mesh_unit_cube(m.get());
  ChainRun r(m.get(), {0});
  ASSERT_EQ(r.result, kBevelCarveFailed);  // stopped in the pipeline, past the chains
  CarveState* c = r.c();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->scale, 1.0);
  ASSERT_EQ(c->span_count, 1u);
  const BevelEdgeRecord& rec = r.run.s.bevel_edges[0];
  const std::vector<uint32_t> ends = {c->span_start_point[0], c->span_end_point[0]};
  EXPECT_TRUE((ends == std::vector<uint32_t>{rec.point_a, rec.point_b}) ||
              (ends == std::vector<uint32_t>{rec.point_b, rec.point_a}));
  EXPECT_EQ(c->span_start_edge[0], 0u);
  EXPECT_EQ(c->span_end_edge[0], 0u);
  EXPECT_EQ(c->edge_span[0], 0);
  EXPECT_EQ(c->span_spacing[0], 0.0);
}

TEST(CarveChains, AStraightCoplanarStretchKeepsOnlyItsEnds) {
  test::Mesh m;
  Bar(m.get());
  ChainRun r(m.get(), Bar_top_front(m.get()));
  CarveState* c = r.c();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->span_count, 1u);
  const std::vector<uint32_t> ends = {c->span_start_point[0], c->span_end_point[0]};
  EXPECT_TRUE((ends == std::vector<uint32_t>{3, 19}) || (ends == std::vector<uint32_t>{19, 3}));
  EXPECT_DOUBLE_EQ(c->span_spacing[0], 1.0);
  uint32_t starts = 0, inner = 0;
  for (uint32_t k = 0; k < r.run.s.bevel_edge_count; ++k) {
    starts += c->edge_span[k] == 0;
    inner += c->edge_span[k] == -2;
  }
  EXPECT_EQ(starts, 1u);
  EXPECT_EQ(inner, 3u);
  for (uint32_t p : {7u, 11u, 15u}) {
    const BevelVertex* vx = r.run.vertex(p);
    ASSERT_NE(vx, nullptr);
    EXPECT_EQ(vx->fill, kBevelFillNone) << p;
    EXPECT_EQ(vx->span_inner, 1) << p;
  }
}

// A prism over a convex polygon with one sharp corner; its top rim is one
// closed chain.
void Prism(Geometry* g, const std::vector<std::pair<float, float>>& base) {
  const uint32_t n = uint32_t(base.size());
  std::vector<Vec3> pts;
  for (auto [x, y] : base) pts.push_back(Vec3{x, y, 0});
  for (auto [x, y] : base) pts.push_back(Vec3{x, y, 1});
  test::FaceList faces;
  std::vector<uint32_t> bottom, top;
  for (uint32_t i = 0; i < n; ++i) bottom.push_back(n - 1 - i), top.push_back(n + i);
  faces.push_back(bottom);
  faces.push_back(top);
  for (uint32_t i = 0; i < n; ++i) faces.push_back({i, (i + 1) % n, n + (i + 1) % n, n + i});
  test::Mesh_set(g, pts, faces);
}

TEST(CarveChains, ARimLoopIsCutOpenAtItsSharpestNode) {
  // Twelve points on a circle, the first pulled out into a sharper corner.
  std::vector<std::pair<float, float>> base;
  for (int i = 0; i < 12; ++i) {
    const double a = 2 * kTestPi * i / 12;
    const double r = i == 0 ? 1.4 : 1.0;
    base.push_back({float(r * std::cos(a)), float(r * std::sin(a))});
  }
  test::Mesh m;
  Prism(m.get(), base);
  std::vector<int32_t> rim;
  for (uint32_t i = 0; i < 12; ++i) rim.push_back(test::Edge_of(m.get(), 12 + i, 12 + (i + 1) % 12));
  ChainRun r(m.get(), rim, 0.05f);
  CarveState* c = r.c();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->scale, 1.0);
  ASSERT_GE(c->span_count, 1u);
  // The sharpest node stays: some span starts or ends there.
  bool at_corner = false;
  for (uint32_t k = 0; k < c->span_count; ++k) {
    at_corner = at_corner || c->span_start_point[k] == 12 || c->span_end_point[k] == 12;
  }
  EXPECT_TRUE(at_corner);
  // The spans close the loop: every end is some span's start.
  for (uint32_t k = 0; k < c->span_count; ++k) {
    bool found = false;
    for (uint32_t q = 0; q < c->span_count; ++q) found = found || c->span_start_point[q] == c->span_end_point[k];
    EXPECT_TRUE(found) << k;
  }
}

TEST(CarveChainsEvenDebug, TheLineListsKeptNodesAndAngles) {
  if (!std::getenv("BRIM_BEVEL_EVEN_DEBUG")) GTEST_SKIP() << "runs with BRIM_BEVEL_EVEN_DEBUG set";
  test::Mesh m;
  Bar(m.get());
  ::testing::internal::CaptureStderr();
  ChainRun r(m.get(), Bar_top_front(m.get()));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_search(err, std::regex("even chain: 5 nodes delta 1\\.0000 tol [0-9.e-]+: K-1/1\\.000 "
                                                "K0/1\\.000 K0/1\\.000 K0/1\\.000 K-1/0\\.000\n")))
      << err;
}

}  // namespace
}  // namespace brim
