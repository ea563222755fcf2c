// The strips stage on a hand-made band: a grid whose middle face is eaten,
// its border points all on the left of chain 0. Under BRIM_BEVEL_DEBUG (own
// ctest entry) the chain without a right rail is reported with "right", the
// chain without runs with "left"; the hole is filled and the grid's outer
// border stays open.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "carve2_strips_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_strip.h"
#include "meshops/bevel/carve2/carve2_strips.h"

namespace brim::test {
namespace {

// Chain 0 (length 3) has rails on its left only, chain 1 (length 0) none.
void OneSidedBand(Carve2Scope& c, double max_offset) {
  Carve2Strips_grid(&c.s.mesh, 3, {4});
  Carve2Fixture_add_vertices(&c.s.mesh, {{0, -1, 0}, {3, -1, 0}});
  Carve2Strips_select(&c.s, {{16, 17, 0, 0, 3, {0, 0, 1}}}, 0.5);
  for (uint32_t v : {5u, 6u, 9u, 10u}) {
    c.s.vertex_source_edge[v] = 0;
    c.s.vertex_source_level[v] = 0.5;
  }
  c.s.chains = Carve2Strips_array<Carve2Chain>(2);
  c.s.chains[0] = Carve2Chain{16, 17, 0, 1, 3, 0};
  c.s.chains[1] = Carve2Chain{16, 17, 0, 0, 0, 0};
  c.s.chain_count = 2;
  c.s.chain_edges = Carve2Strips_array<uint32_t>(1);
  c.s.chain_failed = Carve2Strips_array<uint8_t>(2);
  c.s.chain_failed[0] = c.s.chain_failed[1] = 0;
  c.s.max_offset = max_offset;
  c.s.min_offset = 0.5;
  c.s.segments = 2;
}

TEST(Carve2StripsStageDebug, ChainsWithoutARailOnASideAreReported) {
  if (!Carve2_debug_enabled()) GTEST_SKIP() << "runs in carve2_strips.debug";
  Carve2Scope c;
  OneSidedBand(c, 0.5);
  ::testing::internal::CaptureStderr();
  const int32_t ok = Carve2_strips(&c.s);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(ok, 1) << err;
  EXPECT_NE(err.find("carve2: 1 hole loops, 1 runs, 2 chains\n"), std::string::npos) << err;
  EXPECT_NE(err.find("carve2: chain 0 has no right rail\n"), std::string::npos) << err;
  EXPECT_NE(err.find("carve2: chain 1 has no left rail\n"), std::string::npos) << err;
  EXPECT_EQ(c.s.chain_failed[0], 0);  // without the drop switch
  // The eaten square is filled by one reversed face.
  EXPECT_EQ(c.faces(kCarve2Generated).size(), 1u);
}

// With the drop switch (own ctest entry) a one-sided chain fails when longer
// than 4 x max_offset: length 3 against 2.0 and 3.2.
TEST(Carve2StripsDropSoft, AOneSidedChainLongerThanFourMaximumOffsetsFails) {
  if (!Carve2_drop_soft_enabled()) GTEST_SKIP() << "runs in carve2_strips.drop_soft";
  for (const auto& [max_offset, failed] : std::vector<std::pair<double, int>>{{0.5, 1}, {0.8, 0}}) {
    SCOPED_TRACE(max_offset);
    Carve2Scope c;
    OneSidedBand(c, max_offset);
    ASSERT_EQ(Carve2_strips(&c.s), 1);
    EXPECT_EQ(c.s.chain_failed[0], failed);
    EXPECT_EQ(c.s.chain_failed[1], 0);  // no runs, no length
  }
}

}  // namespace
}  // namespace brim::test
