// Random streams against a Python reference, seeding, strands from points
// and clearing.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "ivy_fixtures.h"

namespace {

using ivygrow::IvyData;
using ivygrow::PodVector;
using ivygrow::Root;
using ivygrow::Vec3f;
using ivygrow::Xoroshiro;
using ivygrow::testing::empty_scene;
using ivygrow::testing::set_parameters;

// Checks how strands come into being: the random words they start with, the fields set by each way
// of creating them, and what clearing leaves behind. The helper runs a script from the test
// directory and returns its output, which the stream test reads line by line as a key, a seed
// value and the expected words and draws. Both seed overloads append to roots, while addRoot
// returns the strand and leaves roots alone, so the tests fetch their strands from different
// places. A scene is set only where a query is due.
std::string run_python(const std::string& script) {
  const std::string cmd = std::string(BRIM_PYTHON3) + " " IVYGROW_TEST_DIR "/" + script;
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string text;
  // With no pipe the text is empty; the caller notices because it counts the cases it has read.
  if (!pipe) return text;
  char buf[4096];
  while (size_t got = fread(buf, 1, sizeof buf, pipe)) text.append(buf, got);
  // pclose waits for the script and reports its exit status, so it comes after the output has been
  // read to the end.
  EXPECT_EQ(pclose(pipe), 0) << script;
  return text;
}

TEST(IvyStreams, MatchThePythonReference) {
  std::istringstream lines(run_python("xoroshiro_reference.py"));
  int cases = 0;
  for (std::string line; std::getline(lines, line); ++cases) {
    std::istringstream in(line);
    uint64_t key, seed_value, words[2], raws[5];
    double draws[5];
    in >> key >> seed_value >> words[0] >> words[1];
    for (uint64_t& r : raws) in >> r;
    for (double& d : draws) in >> d;
    // Catches a short or malformed line before its values are used.
    ASSERT_FALSE(in.fail()) << line;
    IvyData ivy;
    set_parameters(ivy);
    // Must be set before the strand is made, since its starting words are derived from it.
    ivy.seed_value = seed_value;
    // Keys of the reference: 1 for seeds, else (parent root << 32) | parent node.
    Root r = key == 1 ? Root() : ivy.addRoot(static_cast<int>(key >> 32), static_cast<int>(key & 0xffffffffu), 1, Vec3f::Zero(), 0);
    // A seed has no return value to use, so its strand is moved out of roots. Any other key is
    // split: 0x200000005 means parent strand 2, node 5.
    if (key == 1) {
      ivy.seed(Vec3f::Zero(), 0);
      r = std::move(ivy.roots.back());
    }
    EXPECT_EQ(r.growth_rng[0], words[0]) << line;
    EXPECT_EQ(r.growth_rng[1], words[1]) << line;
    // Both streams of a strand start from the same word. The starting words have to be compared
    // before the draws below advance growth_rng.
    EXPECT_EQ(r.branch_rng[0], words[0]) << line;
    for (uint64_t raw : raws) EXPECT_EQ(Xoroshiro::next(r.growth_rng), raw) << line;
    // These draws follow the five raw ones on the same stream. The reference prints doubles, so
    // they are narrowed to float before the exact comparison.
    for (double d : draws) EXPECT_EQ(Xoroshiro::uniform(r.growth_rng), static_cast<float>(d)) << line;
  }
  // Keeps empty or truncated output from passing as a match.
  EXPECT_EQ(cases, 5);
}

TEST(IvySeed, OnePointSeed) {
  IvyData ivy;
  set_parameters(ivy);
  ivy.seed(Vec3f(1, 2, 3), 77);  // no scene: a point seed queries nothing
  ASSERT_EQ(ivy.roots.size(), 1u);
  const Root& r = ivy.roots[0];
  ASSERT_EQ(r.positions.size(), 1u);
  EXPECT_EQ(r.positions[0], Vec3f(1, 2, 3));
  EXPECT_EQ(r.directions[0], Vec3f(0, 0, 1));
  EXPECT_EQ(r.adhesions[0], Vec3f(0, 0, 0));
  EXPECT_EQ(r.lengths[0], 0.0f);
  EXPECT_EQ(r.free_lengths[0], 0.0f);
  EXPECT_EQ(r.contacts[0], 1);
  EXPECT_EQ(r.state, 0x80);  // level 0, growing
  EXPECT_EQ(r.parent_root, -1);
  EXPECT_EQ(r.parent_node, -1);
}

TEST(IvySeed, SeedsShareStreamsBranchesDoNot) {
  IvyData ivy;
  set_parameters(ivy);
  ivy.seed(Vec3f(0, 0, 0), 0);
  ivy.seed(Vec3f(5, -3, 1), 0);
  Root a = std::move(ivy.roots[0]), b = std::move(ivy.roots[1]);
  // The two seeds lie at different points, yet their draws agree: the position has no part in the
  // stream.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(Xoroshiro::next(a.growth_rng), Xoroshiro::next(b.growth_rng));
  // Branch streams depend on the parent strand and the parent node: d differs from c in the node,
  // e in the strand.
  Root c = ivy.addRoot(0, 3, 1, Vec3f::Zero(), 0), d = ivy.addRoot(0, 4, 1, Vec3f::Zero(), 0);
  Root e = ivy.addRoot(1, 3, 1, Vec3f::Zero(), 0);
  EXPECT_NE(Xoroshiro::next(c.growth_rng), Xoroshiro::next(d.growth_rng));
  EXPECT_NE(c.growth_rng[0], e.growth_rng[0]);
}

TEST(IvySeed, AddRootKeepsSevenLevelBits) {
  IvyData ivy;
  set_parameters(ivy);
  const Root r = ivy.addRoot(2, 5, 130, Vec3f(1, 1, 1), 0.25f);
  // 130 is 128 + 2, and only the low seven bits are kept, giving 2. Otherwise a high level would
  // spill into the growing bit.
  EXPECT_EQ(r.state & 0x7f, 2);
  EXPECT_EQ(r.state & 0x80, 0x80);
  EXPECT_EQ(r.free_lengths[0], 0.25f);
  EXPECT_EQ(r.parent_root, 2);
  EXPECT_EQ(r.parent_node, 5);
  EXPECT_TRUE(ivy.roots.empty());  // returned, not appended
}

TEST(IvySeed, StrandFromPoints) {
  IvyData ivy;
  set_parameters(ivy);
  const auto scene = empty_scene();
  ivy.scene = scene.get();
  PodVector<float> x, y, z;
  // The coordinates arrive as one array per axis; together they give (0,0,0), (1,0,0) and (1,1,0).
  for (float v : {0.0f, 1.0f, 1.0f}) x.push_back(v);
  for (float v : {0.0f, 0.0f, 1.0f}) y.push_back(v);
  for (int i = 0; i < 3; ++i) z.push_back(0.0f);
  ivy.seed(x, y, z, 0);
  ASSERT_EQ(ivy.roots.size(), 1u);
  const Root& r = ivy.roots[0];
  ASSERT_EQ(r.positions.size(), 3u);
  EXPECT_EQ(r.positions.capacity(), 32u);  // sized as by resize
  EXPECT_EQ(r.positions[2], Vec3f(1, 1, 0));
  ASSERT_EQ(r.lengths.size(), 3u);
  // Each segment of length 1 adds 1.001 to the running length, hence 2.002 at the third point.
  EXPECT_FLOAT_EQ(r.lengths[1], 1.001f);
  EXPECT_FLOAT_EQ(r.lengths[2], 2.002f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.free_lengths[static_cast<uint64_t>(i)], 0.0f);
  EXPECT_EQ(r.state, 0);  // never grows
  // Point strands carry no directions, so code that indexes them by node must not expect any here.
  EXPECT_EQ(r.directions.size(), 0u);
  EXPECT_EQ(r.parent_root, -1);
}

TEST(IvySeed, PointStrandsNeedASceneOnlyForTwoPointsOrMore) {
  IvyData ivy;
  set_parameters(ivy);
  PodVector<float> x, y, z;
  x.push_back(4);
  y.push_back(5);
  z.push_back(6);
  ivy.seed(x, y, z, 0);  // one point: no query, allowed without scene
  ASSERT_EQ(ivy.roots.size(), 1u);
  EXPECT_EQ(ivy.roots[0].lengths.size(), 1u);
  EXPECT_EQ(ivy.roots[0].adhesions[0], Vec3f(0, 0, 0));
  x.push_back(4);
  y.push_back(5);
  z.push_back(7);
  EXPECT_THROW(ivy.seed(x, y, z, 0), std::invalid_argument);
  // The failed call adds no strand; the one from the single point is still alone.
  EXPECT_EQ(ivy.roots.size(), 1u);
}

TEST(IvySeed, ClearKeepsTheNodeCount) {
  IvyData ivy;
  set_parameters(ivy);
  const auto scene = empty_scene();
  ivy.scene = scene.get();
  ivy.seed(Vec3f(0, 0, 0), 0);
  // A threshold below any weight makes every attempt place a leaf, so clear has leaves to remove.
  ivy.leaf_threshold = -1.0f;
  ivy.grow(5);
  ivy.birth();
  ASSERT_GT(ivy.leaf_positions.size(), 0u);
  const uint32_t grown = ivy.node_count;
  EXPECT_EQ(grown, 5u);
  ivy.clear();
  EXPECT_TRUE(ivy.roots.empty());
  // The sizes are unsigned, so the sum is zero only if all four arrays are empty.
  EXPECT_EQ(ivy.leaf_positions.size() + ivy.leaf_rotations.size() + ivy.leaf_nodes.size() +
                ivy.leaf_directions.size(), 0u);
  EXPECT_TRUE(ivy.branch_queue.empty());
  // Nodes grown before a clear still count against max_nodes afterwards.
  EXPECT_EQ(ivy.node_count, grown);
}

}  // namespace
