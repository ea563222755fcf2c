// Packed 8-triangle blocks, 8-wide nodes and the on-the-fly triangle
// gatherer.
#include <gtest/gtest.h>

#include <vector>

#include "spatial/bvh/bvh_fixture.h"

namespace brim {
namespace {
using test::Mesh;
using test::Options;
using test::Tree;

// Nine triangles fit the leaf size of 48, so the root stays a leaf, and 9 = 8 + 1 spills one
// triangle into a second block.
TEST(BvhPack, LeafOfNineTrianglesHasTwoBlocks) {
  Mesh m(test::TriMesh_random_soup(9, 21));
  Tree t;
  const BvhBuildOptions o = Options(0, 48);
  Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
  ASSERT_EQ(t->node_count, 1u);
  ASSERT_EQ(t->packet_count, 2u);
  ASSERT_TRUE(test::PackedLayerMatches(t.t));
  // Slot 8 of the order lands in lane 0 here. The lanes behind it are padding: zero coordinates in
  // the triangle block, and an inverted box (min 1e30, max -1e30) that ordinary boxes do not
  // overlap.
  const BvhTriangleBlock& second = t->tri_blocks[1];
  EXPECT_EQ(second.id[0], static_cast<uint32_t>(t->order.data[8]));
  EXPECT_EQ(second.ax[1], 0.0f);
  EXPECT_EQ(t->box_packets[1].min_x[7], 1e30f);
  EXPECT_EQ(t->box_packets[1].max_z[1], -1e30f);
  // A root leaf is one wide node with one leaf lane.
  ASSERT_EQ(t->wide_node_count, 1u);
  EXPECT_EQ(t->wide_nodes[0].count, 1);
  EXPECT_EQ(t->wide_nodes[0].child[0], 0x80000000u);
}

// Eight boxes at the corners of a cube, leaf size 1: a balanced binary tree
// of depth 3 whose inner nodes all hold equal counts collapses into one
// wide node with eight leaf lanes.
TEST(BvhPack, BalancedTreeCollapsesIntoOneWideNode) {
  Mesh m;
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the corner: i = 5 (0b101) gives x = 10, y = 0, z = 10. A triangle's box
    // is one unit wide against a spacing of 10, so the eight boxes stay apart.
    const float x = float(i & 1) * 10, y = float((i >> 1) & 1) * 10, z = float((i >> 2) & 1) * 10;
    const uint32_t a = m.add_point(x, y, z), b = m.add_point(x + 1, y, z), c = m.add_point(x, y + 1, z + 1);
    m.add_triangle(a, b, c);
  }
  Tree t;
  const BvhBuildOptions o = Options(0, 1);
  Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
  ASSERT_TRUE(test::TreeIsValid(t.t, 8, 1));
  ASSERT_EQ(t->max_depth, 3u);
  ASSERT_EQ(t->wide_node_count, 1u);
  EXPECT_EQ(t->wide_nodes[0].count, 8);
  for (int l = 0; l < 8; ++l) EXPECT_NE(t->wide_nodes[0].child[l] & kBvhLeafBit, 0u) << l;
  EXPECT_TRUE(test::PackedLayerMatches(t.t));
}

// Deep trees need several levels of wide nodes; small leaves make many.
TEST(BvhPack, WideNodesAndBlocksMatchTheBinaryTree) {
  for (uint32_t leaf : {1u, 3u, 9u, 48u}) {
    for (uint32_t builder : {0u, 1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "leaf=" << leaf << " builder=" << builder);
      Mesh m(test::TriMesh_random_soup(7000, 40 + leaf));
      Tree t;
      const BvhBuildOptions o = Options(builder, leaf, 2048);
      Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
      ASSERT_TRUE(test::TreeIsValid(t.t, 7000, leaf));
      EXPECT_TRUE(test::PackedLayerMatches(t.t));
      // Even at 48 per leaf, 7000 triangles need at least 146 leaves, far more than the eight
      // lanes of one wide node.
      EXPECT_GT(t->wide_node_count, 1u);
    }
  }
}

TEST(BvhPack, RepackingRebuildsTheSameLayer) {
  Mesh m(test::TriMesh_grid(40, 30));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  ASSERT_TRUE(test::PackedLayerMatches(t.t));
  const uint32_t blocks = t->packet_count, wide = t->wide_node_count;
  // The nodes are copied out first, since repacking may replace the array. The byte comparison
  // below also covers unused lanes, so those must be filled the same way on both runs.
  std::vector<BvhWideNode> before(t->wide_nodes, t->wide_nodes + wide);
  ASSERT_EQ(Bvh_pack_triangles(t.get()), 1);
  ASSERT_EQ(Bvh_build_wide_nodes(t.get()), 1);
  EXPECT_EQ(t->packet_count, blocks);
  ASSERT_EQ(t->wide_node_count, wide);
  EXPECT_EQ(std::memcmp(before.data(), t->wide_nodes, sizeof(BvhWideNode) * wide), 0);
  EXPECT_TRUE(test::PackedLayerMatches(t.t));
}

TEST(BvhPack, OnlyTriangleTreesArePacked) {
  test::Boxes b = test::Boxes_random(100, 2);
  Tree t;
  test::BuildBoxes(t.get(), b, nullptr);
  EXPECT_EQ(Bvh_pack_triangles(t.get()), 0);
  EXPECT_EQ(Bvh_build_wide_nodes(t.get()), 0);
  EXPECT_EQ(t->wide_node_count, 0u);
  Tree empty;
  EXPECT_EQ(Bvh_pack_triangles(empty.get()), 0);
  EXPECT_EQ(Bvh_build_wide_nodes(empty.get()), 0);
  EXPECT_EQ(Bvh_pack_triangles(nullptr), 0);
  EXPECT_EQ(Bvh_build_wide_nodes(nullptr), 0);
}

// What the callback saw: one mask per call, and the ids of the lanes whose bit was set, in lane
// order. The answer is handed back to the gatherer, where 0 means stop.
struct Gathered {
  std::vector<uint32_t> masks;
  std::vector<uint32_t> ids;
  int32_t answer = 1;
};

int32_t Collect(const BvhTriangleBlock* block, uint32_t mask, void* user) {
  Gathered* g = static_cast<Gathered*>(user);
  g->masks.push_back(mask);
  for (int l = 0; l < 8; ++l) {
    if (mask >> l & 1) g->ids.push_back(block->id[l]);
  }
  return g->answer;
}

TEST(BvhPack, GathererHandsOutBlocksOfEight) {
  Mesh m(test::TriMesh_random_soup(12, 8));
  m.add_triangle(0, 1, 999);  // triangle 12: a corner past the points
  Tree sources;
  sources.t.points = &m.points;
  sources.t.triangle_indices = &m.indices;

  Gathered g;
  TrianglePacket p{};
  p.callback = Collect;
  p.user = &g;
  p.sources = &sources.t;
  p.go_on = 1;
  // Triangle 13 lies past the 13 triangles of the index array. Both it and 12 are skipped yet
  // answered with 1, so a bad triangle does not end the walk; the ten others make one full block
  // and a rest of two for the flush.
  for (uint32_t tri : {0u, 1u, 2u, 12u, 3u, 4u, 5u, 6u, 7u, 13u, 8u, 9u}) EXPECT_EQ(TrianglePacket_add(tri, &p), 1);
  TrianglePacket_flush(&p);
  EXPECT_EQ(g.masks, (std::vector<uint32_t>{0xFF, 0x03}));
  EXPECT_EQ(g.ids, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Lanes carry corner a and the two edges.
  const uint32_t a = m.indices.data[27], b = m.indices.data[28];
  // After the flush the packet still holds the last batch. Its lane 1 is triangle 9, whose corners
  // begin at index 3 * 9 = 27.
  EXPECT_EQ(p.block.ax[1], m.points.x.data[a]);
  EXPECT_EQ(p.block.aby[1], m.points.y.data[b] - m.points.y.data[a]);

  // A callback answering 0 stops the gathering.
  Gathered stop;
  stop.answer = 0;
  TrianglePacket q{};
  q.callback = Collect;
  q.user = &stop;
  q.sources = &sources.t;
  q.go_on = 1;
  uint32_t accepted = 0;
  // The eighth triangle fills the block and triggers the callback; its 0 makes that add and the
  // later ones answer 0, leaving 7 accepted. The flush then has nothing to hand out.
  for (uint32_t tri = 0; tri < 12; ++tri) accepted += TrianglePacket_add(tri, &q);
  TrianglePacket_flush(&q);
  EXPECT_EQ(accepted, 7u);
  EXPECT_EQ(stop.masks, (std::vector<uint32_t>{0xFF}));
  EXPECT_EQ(TrianglePacket_add(0, nullptr), 0);
  sources.t.points = nullptr;
  sources.t.triangle_indices = nullptr;
}

}  // namespace
}  // namespace brim
