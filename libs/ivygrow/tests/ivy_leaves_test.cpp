// Leaves: the weight bound, the angle ranges at a steady wall, leaves on
// the last node, node numbering; smoothing and reattached branches.
#include <gtest/gtest.h>

#include <cmath>

#include "ivy_fixtures.h"

namespace {

using ivygrow::IvyData;
using ivygrow::Root;
using ivygrow::Vec3f;
using ivygrow::Xoroshiro;
using ivygrow::testing::set_parameters;

// A strand of n nodes up the Z axis with the given adhesion at every node.
Root column(IvyData& ivy, int n, Vec3f adhesion, float spacing = 1.0f) {
  // addRoot supplies node 0 at the origin and returns the strand without adding it to ivy. The
  // loop therefore starts at 1, and the caller pushes the result into roots.
  Root r = ivy.addRoot(-1, -1, 0, Vec3f::Zero(), 0);
  r.adhesions[0] = adhesion;
  for (int k = 1; k < n; ++k) {
    r.positions.push_back(Vec3f(0, 0, spacing * static_cast<float>(k)));
    r.adhesions.push_back(adhesion);
    r.lengths.push_back(spacing * static_cast<float>(k));
  }
  return r;
}

TEST(IvyLeaves, NoLeafAboveTheWeightBoundButTheDrawsAdvance) {
  // The weight b^0.7 + max(-h.z, 0) (1 - b)^2 peaks below 1.03 (surface straight below).
  double peak = 0;
  for (int i = 0; i <= 100000; ++i) {
    const double b = i / 100000.0;
    // Takes -h.z as 1, its largest value for a unit vector. At b = 0 and b = 1 the sum is 1; near
    // b = 0.03 it is about 0.086 + 0.941 = 1.027, close to the top.
    peak = std::max(peak, std::pow(b, 0.7) + (1 - b) * (1 - b));
  }
  EXPECT_LT(peak, 1.03);
  for (int attempts : {0, 3}) {
    IvyData ivy;
    set_parameters(ivy);
    ivy.leaf_threshold = 1.1f;
    ivy.leaf_attempts = attempts;
    ivy.roots.push_back(column(ivy, 9, Vec3f(0, 0, -0.8f)));
    // Copied before birth, which advances the words of the strand in place.
    uint64_t expect[2] = {ivy.roots[0].growth_rng[0], ivy.roots[0].growth_rng[1]};
    ivy.birth();
    EXPECT_EQ(ivy.leaf_positions.size(), 0u);
    // Each node uses two draws plus one per attempt, whether or not a leaf results: 9 * 2 = 18
    // without attempts, 9 * 5 = 45 with three. Skipping draws for refused leaves would shift all
    // later ones.
    for (int d = 0; d < 9 * (2 + attempts); ++d) Xoroshiro::next(expect);
    EXPECT_EQ(ivy.roots[0].growth_rng[0], expect[0]) << attempts;
    EXPECT_EQ(ivy.roots[0].growth_rng[1], expect[1]) << attempts;
  }
}

TEST(IvyLeaves, SteadyWallGivesNarrowAngles) {
  IvyData ivy;
  set_parameters(ivy);
  ivy.leaf_threshold = -1.0f;  // every draw places a leaf
  ivy.leaf_attempts = 4;
  ivy.roots.push_back(column(ivy, 16, Vec3f(0.5f, 0, 0)));
  ivy.birth();
  ASSERT_EQ(ivy.leaf_positions.size(), 16u * 4u);
  // Degrees per radian: leaf_rotations is in degrees, the expected ranges below are in radians.
  const float c = 57.29578f;
  int checked = 0;
  for (uint64_t i = 0; i < ivy.leaf_nodes.size(); ++i) {
    const int node = ivy.leaf_nodes[i];
    if (node < 5 || node > 10) continue;
    ++checked;
    // The adhesion of 0.5 along X comes out as a direction of length one.
    EXPECT_NEAR(ivy.leaf_directions[i].x(), 1.0f, 1e-6f);
    const float yaw = ivy.leaf_rotations[i].z() / c;
    const float pitch = -ivy.leaf_rotations[i].x() / c;
    // In degrees the yaw is -90 give or take about 22.9, and the pitch below is 45 give or take
    // about 17.2.
    EXPECT_NEAR(yaw, -M_PI / 2, 0.4f + 1e-5f) << node;
    EXPECT_NEAR(pitch, M_PI / 4, 0.3f + 1e-5f) << node;
    EXPECT_EQ(ivy.leaf_rotations[i].y(), 0.0f);
    // Between node and the next along the strand.
    EXPECT_GE(ivy.leaf_positions[i].z(), static_cast<float>(node));
    EXPECT_LE(ivy.leaf_positions[i].z(), static_cast<float>(node + 1));
  }
  // Nodes 5 to 10 with four leaves each. Without this count the loop could skip everything and
  // still pass.
  EXPECT_EQ(checked, 6 * 4);
}

TEST(IvyLeaves, LastNodeLeavesSitOnItAndShortStrandsAreNotNumbered) {
  IvyData ivy;
  set_parameters(ivy);
  ivy.leaf_threshold = -1.0f;
  ivy.leaf_attempts = 1;
  ivy.seed(Vec3f(7, 7, 7), 0);  // one node: no leaves, no numbers
  ivy.roots.push_back(column(ivy, 4, Vec3f(0, 0, -0.5f), 0.5f));
  ivy.birth();
  ASSERT_EQ(ivy.leaf_nodes.size(), 4u);
  // The seed strand stands first in roots but uses up no numbers, so the nodes of the column count
  // from 0.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ivy.leaf_nodes[static_cast<uint64_t>(k)], k);
  // The last node has no next node to move toward, so its leaf matches the node exactly.
  EXPECT_EQ(ivy.leaf_positions[3], ivy.roots[1].positions[3]);
  ivy.birth();  // appends a second set, with fresh draws
  ASSERT_EQ(ivy.leaf_nodes.size(), 8u);
  // Entry 4 belongs to node 0 again; it lands elsewhere because the first birth moved the stream
  // on.
  EXPECT_NE(ivy.leaf_positions[0], ivy.leaf_positions[4]);
}

TEST(IvySmooth, OnePassOverFourEvenNodes) {
  IvyData ivy;
  set_parameters(ivy);
  ivy.smooth_passes = 1;
  Root r = ivy.addRoot(-1, -1, 0, Vec3f::Zero(), 0);
  for (int k = 1; k < 4; ++k) r.positions.push_back(Vec3f(static_cast<float>(k), 0, 0));
  ivy.roots.push_back(std::move(r));
  ivy.smooth();
  // The end nodes stay fixed, while the inner ones move back by half a spacing, from 1 to 0.5 and
  // from 2 to 1.5.
  const float expect[4] = {0, 0.5f, 1.5f, 3};
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(ivy.roots[0].positions[static_cast<uint64_t>(k)].x(), expect[k]) << k;
  ivy.smooth_passes = 0;
  ivy.smooth();  // nothing
  EXPECT_FLOAT_EQ(ivy.roots[0].positions[1].x(), 0.5f);
}

TEST(IvySmooth, BranchesReattachToTheirSmoothedParent) {
  IvyData ivy;
  set_parameters(ivy);
  ivy.smooth_passes = 3;
  Root parent = ivy.addRoot(-1, -1, 0, Vec3f::Zero(), 0);
  const float zig[5] = {0, 1, 0, 1, 0};
  for (int k = 1; k < 5; ++k) parent.positions.push_back(Vec3f(static_cast<float>(k), zig[k], 0));
  // Goes in first, because the child refers to its parent by index 0 in roots.
  ivy.roots.push_back(std::move(parent));
  Root child = ivy.addRoot(0, 2, 1, Vec3f(2, 0, 0), 0);
  child.positions.push_back(Vec3f(2, 0, 1));
  ivy.roots.push_back(std::move(child));
  Root loose = ivy.addRoot(-1, 2, 1, Vec3f(9, 9, 9), 0);  // no parent strand: stays put
  loose.positions.push_back(Vec3f(9, 9, 10));
  ivy.roots.push_back(std::move(loose));
  ivy.smooth();
  // Node 2 of the parent must have moved, or the next check would hold without any reattaching.
  EXPECT_NE(ivy.roots[0].positions[2], Vec3f(2, 0, 0));
  EXPECT_EQ(ivy.roots[1].positions[0], ivy.roots[0].positions[2]);
  EXPECT_EQ(ivy.roots[1].positions[1], Vec3f(2, 0, 1));  // two nodes: only reattached
  EXPECT_EQ(ivy.roots[2].positions[0], Vec3f(9, 9, 9));
}

}  // namespace
