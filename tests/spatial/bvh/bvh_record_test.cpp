// Life cycle of the tree record, the primitive remap and the accessors.
#include <gtest/gtest.h>

#include <cmath>

#include "spatial/bvh/bvh_fixture.h"

namespace brim {
namespace {
using test::Mesh;
using test::Tree;

TEST(BvhRecord, ClearKeepsStorageAndZeroesStatistics) {
  Mesh m(test::TriMesh_random_soup(2000, 1));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  ASSERT_FALSE(Bvh_is_empty(&t.t));
  const float* kept = t->node_min_x.data;
  Bvh_clear(t.get());
  EXPECT_TRUE(Bvh_is_empty(&t.t));
  EXPECT_EQ(t->kind, kBvhEmpty);
  EXPECT_EQ(t->points, nullptr);
  EXPECT_EQ(t->triangle_indices, nullptr);
  EXPECT_EQ(t->node_min_x.data, kept);
  EXPECT_EQ(t->node_min_x.count, 0u);
  EXPECT_EQ(t->order.count, 0u);
  EXPECT_EQ(t->tri_blocks, nullptr);
  EXPECT_EQ(t->wide_nodes, nullptr);
  EXPECT_EQ(t->packet_count, 0u);
  EXPECT_EQ(t->wide_node_count, 0u);
  EXPECT_EQ(t->leaf_count, 0u);
  EXPECT_EQ(t->max_depth, 0u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(Bounds_get(Bvh_bounds(&t.t), k), 0.0f);

  Bvh_free(t.get());
  EXPECT_EQ(t->node_min_x.data, nullptr);
  EXPECT_EQ(t->owned_indices.data, nullptr);
  Bvh_free(t.get());  // twice is harmless
  Bvh_init(nullptr);
  Bvh_clear(nullptr);
  Bvh_free(nullptr);
}

TEST(BvhRecord, Remap) {
  Mesh m(test::TriMesh_random_soup(10, 1));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);

  IntArray remap{};
  for (int i = 0; i < 10; ++i) IntArray_push(&remap, 100 + i);
  Bvh_set_primitive_remap(t.get(), &remap);
  EXPECT_EQ(remap.data, nullptr);
  EXPECT_EQ(Bvh_original_index(&t.t, 3), 103u);
  EXPECT_EQ(Bvh_original_index(&t.t, 12), 12u);
  EXPECT_EQ(Bvh_original_index(&t.t, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(Bvh_original_index(nullptr, 3), 0xFFFFFFFFu);

  // Another length: freed, and the tree is left without remap.
  IntArray short_remap{};
  IntArray_push(&short_remap, 5);
  Bvh_set_primitive_remap(t.get(), &short_remap);
  EXPECT_EQ(short_remap.data, nullptr);
  EXPECT_EQ(t->primitive_remap.count, 0u);
  EXPECT_EQ(Bvh_original_index(&t.t, 3), 3u);

  IntArray orphan{};
  IntArray_push(&orphan, 1);
  Bvh_set_primitive_remap(nullptr, &orphan);
  EXPECT_EQ(orphan.data, nullptr);
  Bvh_set_primitive_remap(t.get(), nullptr);
}

TEST(BvhRecord, Accessors) {
  test::Boxes b = test::Boxes_random(500, 4);
  Tree t;
  const BvhBuildOptions o = test::Options(0, 4);
  test::BuildBoxes(t.get(), b, &o);
  ASSERT_TRUE(test::TreeIsValid(t.t, 500, 4));
  EXPECT_EQ(Bvh_node_count(&t.t), t->node_count);
  EXPECT_EQ(Bvh_is_triangles(&t.t), 0);
  EXPECT_EQ(Bvh_primitive_at(&t.t, 7), static_cast<uint32_t>(t->order.data[7]));
  EXPECT_EQ(Bvh_primitive_at(&t.t, 500), 0xFFFFFFFFu);
  EXPECT_EQ(Bvh_primitive_at(nullptr, 0), 0xFFFFFFFFu);

  uint32_t leaf = 0;
  while (!test::IsLeaf(t.t, leaf)) ++leaf;
  EXPECT_EQ(Bvh_node_is_leaf(&t.t, leaf), 1);
  EXPECT_EQ(Bvh_node_is_leaf(&t.t, 0), 0);
  EXPECT_EQ(Bvh_node_is_leaf(&t.t, t->node_count), 0);
  uint32_t first = 77, count = 77;
  Bvh_node_leaf_range(&t.t, leaf, &first, &count);
  EXPECT_EQ(first, test::LeafFirst(t.t, leaf));
  EXPECT_EQ(count, static_cast<uint32_t>(t->node_second.data[leaf]));
  first = count = 77;
  Bvh_node_leaf_range(&t.t, t->node_count, &first, &count);
  EXPECT_EQ(first, 77u);
  Bvh_node_leaf_range(&t.t, leaf, nullptr, &count);

  float v[6] = {9, 9, 9, 9, 9, 9};
  Bvh_node_bounds(&t.t, 0, &v[0], &v[1], &v[2], &v[3], &v[4], nullptr);
  EXPECT_EQ(v[0], 9.0f);
  Bvh_node_bounds(&t.t, 0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  const Bounds root = Bvh_bounds(&t.t);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(v[k], Bounds_get(root, k));

  uint32_t c0 = 0, c1 = 0;
  Bvh_node_children(&t.t, 0, &c0, &c1);
  EXPECT_EQ(c0, static_cast<uint32_t>(t->node_first.data[0]));
  EXPECT_EQ(c1, c0 + 1);

  const Bounds none = Bvh_bounds(nullptr);
  EXPECT_TRUE(std::isinf(none.min.x) && none.min.x > 0);
  EXPECT_TRUE(std::isinf(none.max.z) && none.max.z < 0);
  EXPECT_EQ(Bvh_is_empty(nullptr), 1);
  EXPECT_EQ(Bvh_node_count(nullptr), 0u);
  EXPECT_EQ(Bvh_is_triangles(nullptr), 0);
  EXPECT_EQ(Bvh_node_is_leaf(nullptr, 0), 0);
}

}  // namespace
}  // namespace brim
