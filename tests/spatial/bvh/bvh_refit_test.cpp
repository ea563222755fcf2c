// Refitting keeps the shape and recomputes every box: binary nodes, blocks
// and 8-wide lanes must equal what a computation from scratch gives.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/heap/heap.h"
#include "spatial/bvh/bvh_fixture.h"

namespace brim {
namespace {
using test::Mesh;
using test::Options;
using test::Tree;

// Node words, sizes and order: the shape a refit must keep.
std::vector<int32_t> Shape(const Bvh& t) {
  std::vector<int32_t> s(t.node_first.data, t.node_first.data + t.node_count);
  s.insert(s.end(), t.node_second.data, t.node_second.data + t.node_count);
  s.insert(s.end(), t.node_size.data, t.node_size.data + t.node_count);
  s.insert(s.end(), t.order.data, t.order.data + t.order.count);
  return s;
}

std::vector<float> NodeBoxes(const Bvh& t) {
  std::vector<float> b;
  const FloatArray* a[] = {&t.node_min_x, &t.node_min_y, &t.node_min_z, &t.node_max_x, &t.node_max_y, &t.node_max_z};
  for (const FloatArray* x : a) b.insert(b.end(), x->data, x->data + x->count);
  return b;
}

void Jitter(Mesh* m, uint64_t seed, float amount) {
  test::Rng r(seed);
  for (uint64_t i = 0; i < m->points.count; ++i) {
    m->points.x.data[i] += r.uniform(-amount, amount);
    m->points.y.data[i] += r.uniform(-amount, amount);
    m->points.z.data[i] += r.uniform(-amount, amount);
  }
}

// After moving the points the tree passes every structural check against
// the new primitive boxes (which are recomputed from the new points), the
// packed layer matches, and the shape is unchanged.
TEST(BvhRefit, MovedPointsGiveBoxesRecomputedFromScratch) {
  for (uint32_t builder : {0u, 1u, 2u}) {
    SCOPED_TRACE(builder);
    Mesh m(test::TriMesh_random_soup(30000, 77));
    Tree t;
    const BvhBuildOptions o = Options(builder, 8, 4096);
    Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
    const std::vector<int32_t> shape = Shape(t.t);
    Jitter(&m, 5, 4.0f);
    ASSERT_EQ(Bvh_refit(t.get(), &m.points, &m.indices), 1);
    EXPECT_EQ(Shape(t.t), shape);
    // The fixture's checks compare node boxes with unions of primitive
    // boxes; check the primitive boxes against the points first.
    for (uint32_t tri = 0; tri < 30000; tri += 997) {
      const int32_t* c = m.indices.data + 3 * tri;
      EXPECT_EQ(t->prim_min_y.data[tri],
                std::min(std::min(m.points.y.data[c[0]], m.points.y.data[c[1]]), m.points.y.data[c[2]]));
    }
    ASSERT_TRUE(test::TreeIsValid(t.t, 30000, 8));
    EXPECT_TRUE(test::PackedLayerMatches(t.t));
    EXPECT_EQ(Bvh_bounds(&t.t).min.x, t->node_min_x.data[0]);
  }
}

// A translation by whole units of an integer grid keeps every split, so a
// fresh build over the moved grid has the refitted tree's shape and boxes.
TEST(BvhRefit, EqualsAFreshBuildWhenTheShapeIsKept) {
  for (uint32_t builder : {0u, 1u, 2u}) {
    SCOPED_TRACE(builder);
    Mesh m(test::TriMesh_grid(120, 80));
    Tree refitted;
    const BvhBuildOptions o = Options(builder, 6, 4096);
    Bvh_build_triangles(refitted.get(), &m.points, &m.indices, &o);
    for (uint64_t i = 0; i < m.points.count; ++i) {
      m.points.x.data[i] += 64.0f;
      m.points.z.data[i] -= 32.0f;
    }
    ASSERT_EQ(Bvh_refit(refitted.get(), &m.points, &m.indices), 1);
    Tree fresh;
    Bvh_build_triangles(fresh.get(), &m.points, &m.indices, &o);
    EXPECT_EQ(test::Canonical(refitted.t, false), test::Canonical(fresh.t, false));
    ASSERT_EQ(refitted->packet_count, fresh->packet_count);
    EXPECT_EQ(std::memcmp(refitted->box_packets, fresh->box_packets, sizeof(BvhBoxPacket) * fresh->packet_count), 0);
    EXPECT_EQ(std::memcmp(refitted->tri_blocks, fresh->tri_blocks, sizeof(BvhTriangleBlock) * fresh->packet_count), 0);
    ASSERT_EQ(refitted->wide_node_count, fresh->wide_node_count);
    EXPECT_EQ(std::memcmp(refitted->wide_nodes, fresh->wide_nodes, sizeof(BvhWideNode) * fresh->wide_node_count), 0);
  }
}

TEST(BvhRefit, SamePointsReproduceEverythingExactly) {
  Mesh m(test::TriMesh_random_soup(5000, 9));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  const std::vector<float> boxes = NodeBoxes(t.t);
  std::vector<BvhTriangleBlock> blocks(t->tri_blocks, t->tri_blocks + t->packet_count);
  std::vector<BvhBoxPacket> packets(t->box_packets, t->box_packets + t->packet_count);
  std::vector<BvhWideNode> wide(t->wide_nodes, t->wide_nodes + t->wide_node_count);
  ASSERT_EQ(Bvh_refit(t.get(), &m.points, &m.indices), 1);
  EXPECT_EQ(NodeBoxes(t.t), boxes);
  EXPECT_EQ(std::memcmp(blocks.data(), t->tri_blocks, sizeof(BvhTriangleBlock) * blocks.size()), 0);
  EXPECT_EQ(std::memcmp(packets.data(), t->box_packets, sizeof(BvhBoxPacket) * packets.size()), 0);
  EXPECT_EQ(std::memcmp(wide.data(), t->wide_nodes, sizeof(BvhWideNode) * wide.size()), 0);
}

// Moving one point changes its triangle's box, the boxes of that
// triangle's ancestors, its block lane and the wide lanes above; nothing
// else.
TEST(BvhRefit, OnePointMovesOnlyWhatLiesAboveIt) {
  Mesh m(test::TriMesh_random_soup(4000, 31));
  Tree t;
  const BvhBuildOptions o = Options(0, 4);
  Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
  const std::vector<float> before = NodeBoxes(t.t);
  const uint32_t tri = 1234;
  m.points.x.data[m.indices.data[3 * tri]] = 1000.0f;  // points are not shared in the soup
  ASSERT_EQ(Bvh_refit(t.get(), &m.points, &m.indices), 1);
  const std::vector<float> after = NodeBoxes(t.t);
  const auto below = test::PrimitivesBelow(t.t);
  const uint32_t nc = t->node_count;
  for (uint32_t i = 0; i < nc; ++i) {
    const bool above = std::binary_search(below[i].begin(), below[i].end(), tri);
    for (uint32_t k = 0; k < 6; ++k) {
      const float want = above && k == 3 ? 1000.0f : before[k * nc + i];
      if (above && k == 0) continue;  // the moved corner may have been the lowest x
      EXPECT_EQ(after[k * nc + i], want) << "node " << i << " bound " << k;
    }
  }
  EXPECT_EQ(t->root_bounds[3], 1000.0f);
  EXPECT_TRUE(test::PackedLayerMatches(t.t));
}

TEST(BvhRefit, Refusals) {
  Mesh m(test::TriMesh_random_soup(200, 4));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  const std::vector<float> boxes = NodeBoxes(t.t);

  Mesh more(test::TriMesh_random_soup(201, 4));  // three more corners
  EXPECT_EQ(Bvh_refit(t.get(), &more.points, &more.indices), 0);
  IntArray seven{m.indices.data, 7, m.indices.capacity};
  EXPECT_EQ(Bvh_refit(t.get(), &m.points, &seven), 0);
  EXPECT_EQ(Bvh_refit(t.get(), nullptr, &m.indices), 0);
  EXPECT_EQ(Bvh_refit(nullptr, &m.points, &m.indices), 0);
  EXPECT_EQ(NodeBoxes(t.t), boxes);
  EXPECT_EQ(t->points, &m.points);

  test::Boxes b = test::Boxes_random(50, 1);
  Tree boxes_tree;
  test::BuildBoxes(boxes_tree.get(), b, nullptr);
  EXPECT_EQ(Bvh_refit(boxes_tree.get(), &m.points, &m.indices), 0);
  Tree empty;
  EXPECT_EQ(Bvh_refit(empty.get(), &m.points, &m.indices), 0);
}

TEST(BvhRefit, PackedLayerDroppedWhenNotKeptOrIncomplete) {
  Mesh m(test::TriMesh_random_soup(3000, 12));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  Jitter(&m, 2, 1.0f);
  ASSERT_EQ(Bvh_refit_triangles(t.get(), &m.points, &m.indices, 0), 1);
  EXPECT_EQ(t->tri_blocks, nullptr);
  EXPECT_EQ(t->box_packets, nullptr);
  EXPECT_EQ(t->node_first_packet, nullptr);
  EXPECT_EQ(t->packet_count, 0u);
  EXPECT_EQ(t->wide_nodes, nullptr);
  EXPECT_EQ(t->wide_node_count, 0u);
  ASSERT_TRUE(test::TreeIsValid(t.t, 3000, 48));

  // Blocks without 8-wide nodes: an incomplete layer goes as a whole.
  Tree u;
  Bvh_build_triangles(u.get(), &m.points, &m.indices, nullptr);
  ASSERT_NE(u->tri_blocks, nullptr);
  Heap_free(u->wide_nodes);
  u->wide_nodes = nullptr;
  u->wide_node_count = 0;
  ASSERT_EQ(Bvh_refit(u.get(), &m.points, &m.indices), 1);
  EXPECT_EQ(u->tri_blocks, nullptr);
  EXPECT_EQ(u->packet_count, 0u);
}

TEST(BvhRefit, Boxes) {
  test::Boxes b = test::Boxes_random(6000, 8);
  Tree t;
  const BvhBuildOptions o = Options(0, 6);
  test::BuildBoxes(t.get(), b, &o);
  const std::vector<int32_t> shape = Shape(t.t);
  test::Boxes moved = test::Boxes_random(6000, 9);
  ASSERT_EQ(Bvh_refit_boxes(t.get(), moved.v[0].data(), moved.v[1].data(), moved.v[2].data(), moved.v[3].data(),
                            moved.v[4].data(), moved.v[5].data(), 6000),
            1);
  EXPECT_EQ(Shape(t.t), shape);
  EXPECT_EQ(t->prim_centre_y.data[17], (moved.v[1][17] + moved.v[4][17]) * 0.5f);
  ASSERT_TRUE(test::TreeIsValid(t.t, 6000, 6));

  // Another count: refused, nothing changes.
  const std::vector<float> boxes = NodeBoxes(t.t);
  test::Boxes other = test::Boxes_random(5999, 10);
  EXPECT_EQ(Bvh_refit_boxes(t.get(), other.v[0].data(), other.v[1].data(), other.v[2].data(), other.v[3].data(),
                            other.v[4].data(), other.v[5].data(), 5999),
            0);
  EXPECT_EQ(NodeBoxes(t.t), boxes);
  EXPECT_EQ(Bvh_refit_boxes(t.get(), nullptr, other.v[1].data(), other.v[2].data(), other.v[3].data(),
                            other.v[4].data(), other.v[5].data(), 6000),
            0);
  // A triangle tree is not a box tree.
  Mesh m(test::TriMesh_random_soup(6000, 1));
  Tree tri;
  Bvh_build_triangles(tri.get(), &m.points, &m.indices, nullptr);
  EXPECT_EQ(Bvh_refit_boxes(tri.get(), moved.v[0].data(), moved.v[1].data(), moved.v[2].data(), moved.v[3].data(),
                            moved.v[4].data(), moved.v[5].data(), 6000),
            0);
}

// A leaf naming slots past the order, or an inner node naming a child past
// the node count, stops the refit with 0.
TEST(BvhRefit, InconsistentTreeIsRefused) {
  test::Boxes b = test::Boxes_random(300, 3);
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    Tree t;
    const BvhBuildOptions o = Options(0, 4);
    test::BuildBoxes(t.get(), b, &o);
    ASSERT_EQ(Bvh_refit_nodes(t.get()), 1);
    uint32_t leaf = 0, inner = 0;
    for (uint32_t i = 0; i < t->node_count; ++i) (test::IsLeaf(t.t, i) ? leaf : inner) = i;
    if (which == 0) t->node_second.data[leaf] = 301;
    if (which == 1) t->order.data[test::LeafFirst(t.t, leaf)] = 300;
    if (which == 2) t->node_second.data[inner] = static_cast<int32_t>(t->node_count);
    EXPECT_EQ(Bvh_refit_nodes(t.get()), 0);
  }
  EXPECT_EQ(Bvh_refit_nodes(nullptr), 0);
}

}  // namespace
}  // namespace brim
