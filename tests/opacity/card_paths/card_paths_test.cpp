// Contour selection and card paths: whole rings, gaps wrapping through a
// ring's end, open rings, segments listed in several cells.
#include <gtest/gtest.h>

#include "../cards/card_fixture.h"
#include "opacity/card_paths/card_paths.h"

namespace brim {
namespace {

using test::Ring;

// Ring 0: six points, closed; ring 1: four points, open.
std::shared_ptr<Contours> TwoRings() {
  return test::MakeContours({Ring{{10, 14, 18, 18, 14, 10}, {10, 9, 10, 14, 15, 14}, true},
                             Ring{{2, 4, 6, 8}, {30, 30, 30, 30}, false}});
}

TEST(OpacityCardsPaths, NextPointStepsAndWrapsOnClosedRingsOnly) {
  auto c = TwoRings();
  const uint32_t want[10] = {1, 2, 3, 4, 5, 0, 7, 8, 9, UINT32_MAX};
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(Contours_next_point(c.get(), i), want[i]) << i;
}

TEST(OpacityCardsPaths, RunsOfPickedSegmentsBecomePaths) {
  auto c = TwoRings();
  struct Case {
    const char* name;
    std::vector<uint32_t> picked;
    std::vector<std::vector<uint32_t>> points;  // contour points of each path
    std::vector<uint8_t> closed;
  };
  const Case cases[] = {
      {"whole closed ring", {0, 1, 2, 3, 4, 5}, {{0, 1, 2, 3, 4, 5}}, {1}},
      {"one gap wraps through the end", {0, 1, 3, 4, 5}, {{3, 4, 5, 0, 1, 2}}, {0}},
      {"gap at the end", {0, 1, 2, 3, 4}, {{0, 1, 2, 3, 4, 5}}, {0}},
      {"two gaps", {0, 2, 4, 5}, {{4, 5, 0, 1}, {2, 3}}, {0, 0}},
      {"middle run", {2, 3}, {{2, 3, 4}}, {0}},
      {"open ring, all picked", {6, 7, 8}, {{6, 7, 8, 9}}, {0}},
      {"open ring, gap", {6, 8}, {{6, 7}, {8, 9}}, {0, 0}},
      {"both rings", {1, 2, 7}, {{1, 2, 3}, {7, 8}}, {0, 0}},
  };
  for (const Case& k : cases) {
    std::vector<OpacityCutCardPath> paths;
    OpacityCut_card_paths(c.get(), 100.0, -50.0, k.picked, &paths);
    ASSERT_EQ(paths.size(), k.points.size()) << k.name;
    for (size_t p = 0; p < paths.size(); ++p) {
      EXPECT_EQ(paths[p].closed, k.closed[p]) << k.name;
      ASSERT_EQ(paths[p].u.size(), k.points[p].size()) << k.name;
      for (size_t i = 0; i < paths[p].u.size(); ++i) {
        EXPECT_EQ(paths[p].u[i], c->x[k.points[p][i]] + 100.0) << k.name;
        EXPECT_EQ(paths[p].v[i], c->y[k.points[p][i]] - 50.0) << k.name;
      }
    }
  }
}

TEST(OpacityCardsPaths, SelectionPicksSegmentsNearTheCardOnce) {
  // The card covers [8, 24]^2 of a 32-pixel image; ring 0 lies inside it,
  // ring 1 far below. A long segment spans many contour grid cells.
  test::CardMesh mesh({test::GridSpec{2, 2, 8, 8, 8}});
  test::AlphaPlane plane(32, 32, [](int64_t, int64_t) { return 0.0f; });
  const OpacityCutImage view = plane.view();
  const OpacityCutCardParams params = test::Params(&mesh.source, &view);
  auto run_on = [&](const Contours* c, double du, double dv) {
    OpacityCutGroup group{0, c, du, dv};
    OpacityCutCardResult r;
    OpacityCutCardRun run;
    EXPECT_TRUE(OpacityCut_card_begin(&group, &params, &r, &run));
    std::vector<uint32_t> picked;
    OpacityCut_select_segments(&run, &picked);
    return picked;
  };
  auto c = TwoRings();
  EXPECT_EQ(run_on(c.get(), 0, 0), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  // Shifted by a tile offset that moves ring 1 onto the card and ring 0 off.
  EXPECT_EQ(run_on(c.get(), 10, -14), (std::vector<uint32_t>{6, 7, 8}));
  // Far away: nothing.
  EXPECT_TRUE(run_on(c.get(), 500, 500).empty());
  // One segment crossing the whole card, listed in several grid cells.
  auto longseg = test::MakeContours({Ring{{-40, 60}, {16, 17}, false}});
  ASSERT_GT(longseg->grid_nx, 2u);
  EXPECT_EQ(run_on(longseg.get(), 0, 0), (std::vector<uint32_t>{0}));
  auto empty = test::MakeContours({});
  EXPECT_TRUE(run_on(empty.get(), 0, 0).empty());
}

}  // namespace
}  // namespace brim
