// Chains and junction topology: which curves are swept together and what
// each chain end gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "curves/tubes/tube_mesh_internal.h"
#include "curves/tubes/tube_fixtures.h"

namespace brim {
namespace {

using test::TubeCurve;

// Verifies how curves are linked into chains for sweeping, and what is placed at the chain ends. A
// table of cases pairs input curves with expected chains, and the parameterised test runs the
// degree count first and then the chain builder, which takes that count. Rings are named by point
// index over the whole set, so a point shared by two curves appears under just one of its indices.
// Separate tests cover the degree table itself and inputs with unusable ids or offsets.
struct ChainWant {
  std::vector<uint32_t> rings;  // curve point per ring
  // In the expected rows an end has either a cap or a knuckle, and a closed chain has neither.
  int closed, start_cap, end_cap, start_knuckle, end_knuckle;
};

struct ChainCase {
  // This becomes part of the test name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  std::vector<TubeCurve> curves;
  std::vector<ChainWant> chains;
};

using test::P;

std::vector<ChainCase> Cases() {
  // Chains are compared by position, so their order matters. In the last row, the points lie at x
  // = 1, 2, 1, 0, 3, 2; walking from x = 0 to 3 gives rings 3, 2, 1, 4, with the duplicates 0 and
  // 5 dropped. A knuckle needs three ends meeting with no curve passing through; otherwise those
  // ends are capped.
  return {
      {"joined_at_a_shared_end",
       {{{P(0), P(1), P(2)}, 0, {0, 1, 2}}, {{P(2), P(3)}, 0, {2, 3}}},
       {{{0, 1, 2, 4}, 0, 1, 1, 0, 0}}},
      {"ends_sharing_an_id_close_the_curve",
       {{{P(0), P(1), P(1, 1), P(0)}, 0, {0, 1, 2, 0}}},
       {{{0, 1, 2}, 1, 0, 0, 0, 0}}},
      {"closed_five_points_with_a_repeat",
       {{{P(0), P(1), P(1, 1), P(0, 1), P(0)}, 1, {}}},
       {{{0, 1, 2, 3}, 1, 0, 0, 0, 0}}},
      {"closed_four_points_with_a_repeat",
       {{{P(0), P(1), P(1, 1), P(0)}, 1, {}}},
       {{{0, 1, 2}, 1, 0, 0, 0, 0}}},
      {"closed_flag_on_two_points_is_ignored", {{{P(0), P(1)}, 1, {}}}, {{{0, 1}, 0, 1, 1, 0, 0}}},
      {"no_ids_no_joins",
       {{{P(0), P(1)}, 0, {}}, {{P(1), P(2)}, 0, {}}},
       {{{0, 1}, 0, 1, 1, 0, 0}, {{2, 3}, 0, 1, 1, 0, 0}}},
      {"ending_on_an_interior_point_gets_a_cap",
       {{{P(0), P(1), P(2)}, 0, {0, 1, 2}}, {{P(1), P(1, 1)}, 0, {1, 3}}},
       {{{0, 1, 2}, 0, 1, 1, 0, 0}, {{3, 4}, 0, 1, 1, 0, 0}}},
      {"three_ends_at_one_id_get_knuckles",
       {{{P(0), P(1)}, 0, {0, 1}}, {{P(0), P(0, 1)}, 0, {0, 2}}, {{P(0), P(0, 0, 1)}, 0, {0, 3}}},
       {{{0, 1}, 0, 0, 1, 1, 0}, {{2, 3}, 0, 0, 1, 1, 0}, {{4, 5}, 0, 0, 1, 1, 0}}},
      {"two_ends_beside_a_passing_curve_are_capped",
       {{{P(0), P(1)}, 0, {0, 5}}, {{P(1), P(2)}, 0, {5, 1}}, {{P(1, -1), P(1), P(1, 1)}, 0, {2, 5, 3}}},
       {{{0, 1}, 0, 1, 1, 0, 0}, {{2, 3}, 0, 1, 1, 0, 0}, {{4, 5, 6}, 0, 1, 1, 0, 0}}},
      {"short_curves_make_nothing", {{{P(0)}, 0, {0}}, {{}, 0, {}}}, {}},
      {"two_point_loop_is_an_open_chain_of_two",
       {{{P(0), P(1)}, 0, {0, 1}}, {{P(1), P(0)}, 0, {1, 0}}},
       {{{0, 1}, 0, 1, 1, 0, 0}}},
      {"joined_backwards_and_started_mid_chain",
       {{{P(1), P(2)}, 0, {1, 2}}, {{P(1), P(0)}, 0, {1, 0}}, {{P(3), P(2)}, 0, {3, 2}}},
       {{{3, 2, 1, 4}, 0, 1, 1, 0, 0}}},
  };
}

class TubeChains : public ::testing::TestWithParam<int> {};

TEST_P(TubeChains, Table) {
  const ChainCase cc = Cases()[GetParam()];
  test::OwnedSet set(cc.curves);
  const Curves* c = &set.c;
  // Rows without ids get a table whose degree pointer is null, and the builder must accept that
  // too.
  TubeDegrees d = Curves_point_degrees(c);
  // The extra element keeps the buffers non-empty even when a row has no points or curves.
  std::vector<uint32_t> points(Curves_point_count(c) + 1);
  std::vector<TubeChain> chains(Curves_curve_count(c) + 1);
  uint64_t rings = 0;
  const uint64_t n = TubeMesh_build_chains(c, &d, 1, points.data(), &rings, chains.data());
  // Stopping here on a mismatch keeps the loop within both lists.
  ASSERT_EQ(n, cc.chains.size());
  uint64_t at = 0;
  for (uint64_t k = 0; k < n; ++k) {
    SCOPED_TRACE(k);
    const TubeChain& ch = chains[k];
    const ChainWant& w = cc.chains[k];
    // Chains are packed back to back, so each starts where the rings before it end.
    EXPECT_EQ(ch.ring_start, at);
    EXPECT_EQ(std::vector<uint32_t>(points.begin() + ch.ring_start, points.begin() + ch.ring_start + ch.ring_count),
              w.rings);
    EXPECT_EQ(ch.closed, w.closed);
    EXPECT_EQ(ch.start_cap, w.start_cap);
    EXPECT_EQ(ch.end_cap, w.end_cap);
    EXPECT_EQ(ch.start_knuckle, w.start_knuckle);
    EXPECT_EQ(ch.end_knuckle, w.end_knuckle);
    at += ch.ring_count;
  }
  EXPECT_EQ(rings, at);
  TubeDegrees_free(&d);
}

// The range follows the table's size, so a new row is run without further changes.
INSTANTIATE_TEST_SUITE_P(Cases, TubeChains, ::testing::Range(0, static_cast<int>(Cases().size())),
                         [](const auto& info) { return std::string(Cases()[info.param].name); });

TEST(TubeDegreeTable, CountsSegmentEndsPerId) {
  test::OwnedSet set({{{P(0), P(1), P(2)}, 0, {0, 1, 2}}, {{P(1), P(1, 1), P(0, 1)}, 1, {1, 3, 4}}});
  TubeDegrees d = Curves_point_degrees(&set.c);
  ASSERT_NE(d.degree, nullptr);
  ASSERT_EQ(d.node_count, 5u);
  // An open curve's end counts 1 and an interior point 2, while every point of a closed curve
  // counts 2. Id 1 is interior to the first curve and on the closed second one, hence 2 + 2 = 4.
  EXPECT_EQ(std::vector<int32_t>(d.degree, d.degree + 5), (std::vector<int32_t>{1, 4, 1, 2, 2}));
  TubeDegrees_free(&d);
}

TEST(TubeDegreeTable, UnusableIdsGiveNoTable) {
  test::OwnedSet set({{{P(0), P(1)}, 0, {0, 1}}});
  // The ids 0 and 1 make next_point_id 2, so 7 would index past a table of that size.
  set.c.point_ids.data[1] = 7;  // not below next_point_id
  TubeDegrees d = Curves_point_degrees(&set.c);
  EXPECT_EQ(d.degree, nullptr);
  test::OwnedSet none({{{P(0), P(1)}, 0, {}}});
  d = Curves_point_degrees(&none.c);
  EXPECT_EQ(d.degree, nullptr);
}

TEST(TubeChainsInput, OffsetsPastThePointsSweepNothing) {
  test::OwnedSet set({{{P(0), P(1)}, 0, {}}, {{P(2), P(3)}, 0, {}}});
  set.c.offsets.data[2] = 9;  // the second curve claims points that do not exist
  std::vector<uint32_t> points(16);
  std::vector<TubeChain> chains(2);
  uint64_t rings = 0;
  // Offsets become 0, 2, 9 over four points. Only the bad curve is dropped; the first still gives
  // one chain of two rings, and a null degree table is accepted.
  EXPECT_EQ(TubeMesh_build_chains(&set.c, nullptr, 0, points.data(), &rings, chains.data()), 1u);
  EXPECT_EQ(rings, 2u);
}

}  // namespace
}  // namespace brim
