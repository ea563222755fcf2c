// Growth steps, stops, the node budget, branch points and the branch
// queue; growth identical at 1 and 15 OpenMP threads.
#include <gtest/gtest.h>
#include <omp.h>

#include "ivy_fixtures.h"

namespace {

using ivygrow::IvyData;
using ivygrow::Root;
using ivygrow::Vec3f;
using ivygrow::testing::empty_scene;
using ivygrow::testing::floor_and_wall;
using ivygrow::testing::same_bytes;
using ivygrow::testing::set_parameters;

// Runs growth on small IvyData setups and reads back the strands, the node counter and the branch
// queue. The fixture loads the shared parameters and an empty scene; a test then overrides a few
// fields, seeds and calls grow, in that order, since grow reads the fields as they stand. The
// tests pin where branches start, what ends a strand, how far the node budget may be passed and
// what is left after a refused or failed step. The last test grows the same ivy at two thread
// counts and hands both results to one comparison function.
struct Growth : ::testing::Test {
  void SetUp() override {
    set_parameters(ivy);
    ivy.scene = scene.get();
  }
  // Owns the scene that ivy only points to. Members are destroyed in reverse order, so declaring
  // it before ivy lets it outlive its user.
  std::unique_ptr<ivygrow::AccelScene> scene = empty_scene();
  IvyData ivy;
};

TEST_F(Growth, FixedSpacingBranchesAtThreeSevenTwelveEighteen) {
  ivy.branch_min_spacing = ivy.branch_max_spacing = 3;
  // The gap widens by one after each branch: 3, then 3 + 4 = 7, 7 + 5 = 12 and 12 + 6 = 18. The
  // next gap of 7 would land on 25, past the 20 steps.
  ivy.branch_spacing_step = 1;
  ivy.max_level = 0;
  ivy.seed(Vec3f(0, 0, 1), 0);
  ivy.grow(20);
  ASSERT_EQ(ivy.roots[0].positions.size(), 21u);
  ASSERT_EQ(ivy.roots.size(), 5u);  // the branches, at level 1, do not branch again
  const int at[4] = {3, 7, 12, 18};
  for (int b = 0; b < 4; ++b) {
    const Root& r = ivy.roots[static_cast<size_t>(b + 1)];
    EXPECT_EQ(r.parent_root, 0);
    EXPECT_EQ(r.parent_node, at[b]);
    // The low seven bits of state hold the level; bit 0x80 marks a strand that is still growing.
    EXPECT_EQ(r.state & 0x7f, 1);
    EXPECT_EQ(r.positions[0], ivy.roots[0].positions[static_cast<uint64_t>(at[b])]);
    // A branch takes over the free length of its parent node instead of starting at zero.
    EXPECT_EQ(r.free_lengths[0], ivy.roots[0].free_lengths[static_cast<uint64_t>(at[b])]);
    EXPECT_EQ(r.positions.size(), static_cast<uint64_t>(20 - at[b] + 1)) << "grows 20 - " << at[b] << " steps";
  }
  // Only grown nodes count. The seed node and the copied first node of each branch are left out,
  // so 21 + 18 + 14 + 9 + 3 positions give 60 nodes.
  EXPECT_EQ(ivy.node_count, 20u + 17u + 13u + 8u + 2u);
  EXPECT_TRUE(ivy.branch_queue.empty());
}

TEST_F(Growth, LevelLimits) {
  ivy.branch_min_spacing = ivy.branch_max_spacing = 2;
  ivy.seed(Vec3f(0, 0, 1), 0);
  ivy.max_level = -1;  // even seeds are above it
  ivy.grow(10);
  EXPECT_EQ(ivy.roots.size(), 1u);
  IvyData deeper;
  set_parameters(deeper);
  deeper.scene = scene.get();
  deeper.branch_min_spacing = deeper.branch_max_spacing = 2;
  deeper.max_level = 1;
  deeper.seed(Vec3f(0, 0, 1), 0);
  deeper.grow(10);
  int level2 = 0;
  for (const Root& r : deeper.roots) {
    level2 += (r.state & 0x7f) == 2;
    // A strand may branch while its level is not above max_level, so the deepest strands lie one
    // level below the limit: here 1 + 1 = 2.
    EXPECT_LE(r.state & 0x7f, 2);
  }
  EXPECT_GT(level2, 0);
}

TEST_F(Growth, GrowZeroAndRepeatedSingleStepsNeverBranch) {
  ivy.branch_min_spacing = ivy.branch_max_spacing = 1;
  ivy.seed(Vec3f(0, 0, 1), 0);
  ivy.grow(0);
  EXPECT_EQ(ivy.roots[0].positions.size(), 1u);
  EXPECT_TRUE(ivy.branch_queue.empty());
  // Six calls of one step add six nodes but no branch, even at spacing 1. A caller who advances
  // one step at a time therefore gets a bare strand.
  for (int i = 0; i < 6; ++i) ivy.grow(1);
  EXPECT_EQ(ivy.roots.size(), 1u);
  EXPECT_EQ(ivy.roots[0].positions.size(), 7u);
}

TEST_F(Growth, InvalidSpacingStopsAfterTheFirstQueueEntry) {
  ivy.branch_min_spacing = 0;
  ivy.seed(Vec3f(0, 0, 1), 0);
  ivy.seed(Vec3f(3, 0, 1), 0);
  ivy.grow(5);
  EXPECT_EQ(ivy.roots.size(), 2u);
  // The bad spacing hinders branching only; the strand itself still takes its five steps.
  EXPECT_EQ(ivy.roots[1].positions.size(), 6u);
  ASSERT_EQ(ivy.branch_queue.size(), 1u);  // the last in was taken, the first stays
  // The pair holds the strand index and the step count of the call, the same two values handed to
  // branch below.
  EXPECT_EQ(ivy.branch_queue[0], (std::pair<int32_t, int32_t>(0, 5)));
  ivy.branch_min_spacing = 2;
  ivy.branch_max_spacing = 1;  // below the minimum
  std::vector<ivygrow::BranchData> made;
  // A minimum above the maximum is refused with -1, and the output vector stays untouched.
  EXPECT_EQ(ivy.branch(0, 5, made), -1);
  EXPECT_TRUE(made.empty());
}

TEST_F(Growth, NodeBudgetStopsOneSeedAfterElevenNodes) {
  ivy.max_nodes = 10;
  ivy.branch_min_spacing = 0;  // no branch grows in parallel
  ivy.seed(Vec3f(0, 0, 1), 0);
  ivy.grow(100);
  // The budget is tested before a step and still passes when the count equals max_nodes. The step
  // at count 10 runs, and the one at 11 does not; with the seed node that makes 12 positions.
  EXPECT_EQ(ivy.node_count, 11u);
  EXPECT_EQ(ivy.roots[0].positions.size(), 12u);
  ivy.grow(5);  // the budget holds across calls
  EXPECT_EQ(ivy.roots[0].positions.size(), 12u);
}

TEST_F(Growth, ParallelBranchesPassTheBudgetByAtMostOneNodePerThread) {
  ivy.max_nodes = 300;
  ivy.branch_min_spacing = 1;
  ivy.branch_max_spacing = 2;
  ivy.max_level = 10;
  ivy.seed(Vec3f(0, 0, 1), 0);
  ivy.grow(200);
  // Shows that the budget was really reached; without this the upper bound below could hold
  // trivially.
  EXPECT_GT(ivy.node_count, ivy.max_nodes);
  // Threads can pass the check together before any of them has counted its node. With 8 threads
  // the bound is 300 + 1 + 8 = 309.
  EXPECT_LE(ivy.node_count, ivy.max_nodes + 1u + static_cast<uint32_t>(omp_get_max_threads()));
  uint32_t nodes = 0;
  // The first node of a strand is never counted, hence the - 1. The test for empty keeps the
  // unsigned subtraction from wrapping.
  for (const Root& r : ivy.roots) nodes += r.positions.empty() ? 0u : static_cast<uint32_t>(r.positions.size() - 1);
  EXPECT_EQ(nodes, ivy.node_count);  // every grown node was counted once
  EXPECT_FALSE(ivy.branch_queue.empty());  // work left for the next call
}

TEST_F(Growth, FreeLengthStopTakesTheStepThatPassesTheLimit) {
  ivy.max_free_factor = 2.5f;
  ivy.seed(Vec3f(0, 0, 1), 0);
  ivy.grow(50);
  const Root& r = ivy.roots[0];
  const uint64_t n = r.positions.size();
  // n is unsigned, so n - 3 below would wrap on a shorter strand; the assert leaves the test
  // first.
  ASSERT_GE(n, 4u);
  EXPECT_LE(r.free_lengths[n - 3], 2.5f);
  EXPECT_GT(r.free_lengths[n - 2], 2.5f);  // first past the limit: one more step ran
  EXPECT_EQ(r.state & 0x80, 0);
  // A strand whose growing bit is cleared is not taken up again by a later call.
  ivy.grow(5);
  EXPECT_EQ(ivy.roots[0].positions.size(), n);
}

TEST_F(Growth, LengthLimitAndShortStepsEndStrands) {
  ivy.max_length_factor = 3.0f;
  ivy.seed(Vec3f(0, 0, 1), 0);
  ivy.grow(50);
  const Root& r = ivy.roots[0];
  // Here the node that passes the limit is the last one, unlike the free length stop, which lets
  // one more step run.
  EXPECT_GT(r.lengths.back(), 3.0f);
  EXPECT_LE(r.lengths[r.lengths.size() - 2], 3.0f);
  IvyData tiny;
  set_parameters(tiny);
  tiny.scene = scene.get();
  tiny.step_factor = 0.0004f;  // every step moves less than 0.001
  tiny.seed(Vec3f(0, 0, 1), 0);
  tiny.grow(5);
  // A step that is too short is dropped before it is stored or counted, and the strand stops
  // growing.
  EXPECT_EQ(tiny.roots[0].positions.size(), 1u);
  EXPECT_EQ(tiny.roots[0].state & 0x80, 0);
  EXPECT_EQ(tiny.node_count, 0u);
}

TEST_F(Growth, StepsFollowTheSurfaceAndRecordContacts) {
  const auto world = floor_and_wall();
  ivy.scene = world.get();
  ivy.gravity_weight = 1.0f;
  ivy.max_free_factor = 3.0f;
  ivy.seed(Vec3f(0, 0, 0.2f), 0);
  ivy.grow(60);
  const Root& r = ivy.roots[0];
  ASSERT_GT(r.positions.size(), 5u);
  int contacts = 0;
  for (uint64_t k = 0; k < r.positions.size(); ++k) {
    EXPECT_GE(r.positions[k].z(), -1e-4f) << k;  // never through the floor
    EXPECT_LE(r.positions[k].x(), 2.0f + 1e-4f) << k;  // nor through the wall
    contacts += r.contacts[k];
    if (k) {
      EXPECT_GT(r.lengths[k], r.lengths[k - 1]);
      // A contact sets the free length back to zero; otherwise it rises by the length of the step.
      // From 0.4, a step of 0.2 without contact gives 0.6.
      if (r.contacts[k])
        EXPECT_EQ(r.free_lengths[k], 0.0f) << k;
      else
        EXPECT_NEAR(r.free_lengths[k], r.free_lengths[k - 1] + (r.lengths[k] - r.lengths[k - 1]), 1e-5f) << k;
    }
  }
  // The seed node is recorded as a contact already, so only a count above one shows that growth
  // touched a surface.
  EXPECT_GT(contacts, 1);
}

TEST(IvyGrowth, MissingSceneThrowsWhenAQueryIsDue) {
  IvyData ivy;
  set_parameters(ivy);
  ivy.seed(Vec3f(0, 0, 1), 0);
  EXPECT_THROW(ivy.grow(1), std::invalid_argument);
  // The failed step left no partial node behind.
  EXPECT_EQ(ivy.roots[0].positions.size(), 1u);
  ivy.grow(0);  // nothing is due
  ivy.max_nodes = 0;
  ivy.node_count = 1;  // the budget is spent: no step queries anything
  // The check is that this returns: an exception would fail the test.
  ivy.grow(3);
  // A branch that would grow from a point strand also needs the scene.
  IvyData points;
  set_parameters(points);
  points.branch_min_spacing = points.branch_max_spacing = 1;
  ivygrow::PodVector<float> x, y, z;
  x.push_back(0);
  y.push_back(0);
  z.push_back(0);
  points.seed(x, y, z, 0);
  // Nodes are added by hand because seeding two or more points would itself need a scene.
  // free_lengths is extended along with positions, as a branch reads both at its parent node.
  points.roots[0].positions.push_back(Vec3f(0, 0, 1));
  points.roots[0].positions.push_back(Vec3f(0, 0, 2));
  points.roots[0].free_lengths.push_back(0);
  points.roots[0].free_lengths.push_back(0);
  EXPECT_THROW(points.grow(3), std::invalid_argument);
}

// Everything the caller reads after growth, leaves and smoothing.
void expect_same_ivy(const IvyData& a, const IvyData& b) {
  // ASSERT leaves this function at once, which keeps the loop from indexing past the shorter list.
  ASSERT_EQ(a.roots.size(), b.roots.size());
  for (size_t i = 0; i < a.roots.size(); ++i) {
    const Root& x = a.roots[i];
    const Root& y = b.roots[i];
    EXPECT_TRUE(same_bytes(x.positions, y.positions)) << i;
    EXPECT_TRUE(same_bytes(x.directions, y.directions)) << i;
    EXPECT_TRUE(same_bytes(x.adhesions, y.adhesions)) << i;
    EXPECT_TRUE(same_bytes(x.lengths, y.lengths)) << i;
    EXPECT_TRUE(same_bytes(x.free_lengths, y.free_lengths)) << i;
    EXPECT_TRUE(same_bytes(x.contacts, y.contacts)) << i;
    EXPECT_EQ(x.parent_root, y.parent_root) << i;
    EXPECT_EQ(x.parent_node, y.parent_node) << i;
    // Equal stream words show that both runs also made the same draws, not merely similar strands.
    EXPECT_EQ(x.growth_rng[0], y.growth_rng[0]) << i;
  }
  EXPECT_TRUE(same_bytes(a.leaf_positions, b.leaf_positions));
  EXPECT_TRUE(same_bytes(a.leaf_rotations, b.leaf_rotations));
  EXPECT_TRUE(same_bytes(a.leaf_nodes, b.leaf_nodes));
  EXPECT_TRUE(same_bytes(a.leaf_directions, b.leaf_directions));
  EXPECT_EQ(a.node_count, b.node_count);
}

TEST(IvyGrowth, GrowthLeavesAndSmoothingWorkerCountIndependent) {
  const auto world = floor_and_wall();
  auto run = [&](int threads, IvyData& ivy) {
    set_parameters(ivy);
    ivy.scene = world.get();
    ivy.gravity_weight = 0.5f;
    ivy.max_free_factor = 4.0f;
    ivy.branch_min_spacing = 2;
    ivy.branch_max_spacing = 5;
    ivy.branch_spacing_step = 0;
    ivy.max_level = 2;
    ivy.smooth_passes = 2;
    ivy.leaf_attempts = 2;
    ivy.seed(Vec3f(0, 0, 0.3f), 0);
    ivy.seed(Vec3f(1.5f, 1, 2), 0);
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    ivy.grow(24);
    // Only grow runs at the chosen thread count. The old setting is restored here, so birth,
    // smooth and later tests see the default.
    omp_set_num_threads(before);
    ivy.birth();
    ivy.smooth();
  };
  IvyData one, many;
  run(1, one);
  run(15, many);
  // Once the budget runs out, which strands get the last nodes depends on thread timing, so the
  // comparison only holds below it.
  ASSERT_LT(one.node_count, one.max_nodes);
  // Enough branches and leaves must exist for the comparison to mean something.
  EXPECT_GT(one.roots.size(), 10u);
  EXPECT_GT(one.leaf_positions.size(), 10u);
  expect_same_ivy(one, many);
}

}  // namespace
