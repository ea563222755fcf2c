// Life cycle of the tree record, the primitive remap and the accessors.
#include <gtest/gtest.h>

#include <cmath>

#include "runtime/heap/heap.h"
#include "spatial/bvh/bvh_fixture.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {
using test::Mesh;
using test::Tree;

// Clearing drops the packed layer and the source pointers but keeps the node arrays' memory, with
// counts at 0, ready for another build; Bvh_free is what releases that memory.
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
  // A cleared tree reports all-zero bounds, unlike a null tree, which reports an inverted infinite
  // box.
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
  // The call takes the array over and leaves the caller's record empty. This holds for the wrong
  // length and the null tree below as well, so the caller has nothing to free afterwards.
  Bvh_set_primitive_remap(t.get(), &remap);
  EXPECT_EQ(remap.data, nullptr);
  // The ten entries run from 100 to 109: primitive 3 maps to 103, while 12 lies past the end and
  // comes back unchanged.
  EXPECT_EQ(Bvh_original_index(&t.t, 3), 103u);
  EXPECT_EQ(Bvh_original_index(&t.t, 12), 12u);
  EXPECT_EQ(Bvh_original_index(&t.t, 0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(Bvh_original_index(nullptr, 3), 0xFFFFFFFFu);

  // Another length: freed, and the tree is left without remap.
  IntArray short_remap{};
  IntArray_push(&short_remap, 5);
  // One entry does not fit ten primitives. The former remap goes too, so 3 maps to 3 again and not
  // to 103.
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
  // 500 boxes at 4 per leaf force the root to be an inner node, which the checks on node 0 rely
  // on.
  const BvhBuildOptions o = test::Options(0, 4);
  test::BuildBoxes(t.get(), b, &o);
  ASSERT_TRUE(test::TreeIsValid(t.t, 500, 4));
  EXPECT_EQ(Bvh_node_count(&t.t), t->node_count);
  EXPECT_EQ(Bvh_is_triangles(&t.t), 0);
  EXPECT_EQ(Bvh_primitive_at(&t.t, 7), static_cast<uint32_t>(t->order.data[7]));
  EXPECT_EQ(Bvh_primitive_at(&t.t, 500), 0xFFFFFFFFu);
  EXPECT_EQ(Bvh_primitive_at(nullptr, 0), 0xFFFFFFFFu);

  // The tree was found valid above, so the scan meets a leaf before the end of the node arrays.
  uint32_t leaf = 0;
  while (!test::IsLeaf(t.t, leaf)) ++leaf;
  EXPECT_EQ(Bvh_node_is_leaf(&t.t, leaf), 1);
  EXPECT_EQ(Bvh_node_is_leaf(&t.t, 0), 0);
  EXPECT_EQ(Bvh_node_is_leaf(&t.t, t->node_count), 0);
  uint32_t first = 77, count = 77;
  Bvh_node_leaf_range(&t.t, leaf, &first, &count);
  EXPECT_EQ(first, test::LeafFirst(t.t, leaf));
  EXPECT_EQ(count, static_cast<uint32_t>(t->node_second.data[leaf]));
  // 77 marks the outputs as untouched: a node index past the end must leave them as they were.
  first = count = 77;
  Bvh_node_leaf_range(&t.t, t->node_count, &first, &count);
  EXPECT_EQ(first, 77u);
  Bvh_node_leaf_range(&t.t, leaf, nullptr, &count);

  float v[6] = {9, 9, 9, 9, 9, 9};
  // One null output is enough to refuse the call: v[0] keeps its 9 although its own pointer is
  // valid.
  Bvh_node_bounds(&t.t, 0, &v[0], &v[1], &v[2], &v[3], &v[4], nullptr);
  EXPECT_EQ(v[0], 9.0f);
  Bvh_node_bounds(&t.t, 0, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  const Bounds root = Bvh_bounds(&t.t);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(v[k], Bounds_get(root, k));

  uint32_t c0 = 0, c1 = 0;
  Bvh_node_children(&t.t, 0, &c0, &c1);
  EXPECT_EQ(c0, static_cast<uint32_t>(t->node_first.data[0]));
  EXPECT_EQ(c1, c0 + 1);

  // Min +infinity and max -infinity form the empty box: a union with another box yields that other
  // box.
  const Bounds none = Bvh_bounds(nullptr);
  EXPECT_TRUE(std::isinf(none.min.x) && none.min.x > 0);
  EXPECT_TRUE(std::isinf(none.max.z) && none.max.z < 0);
  EXPECT_EQ(Bvh_is_empty(nullptr), 1);
  EXPECT_EQ(Bvh_node_count(nullptr), 0u);
  EXPECT_EQ(Bvh_is_triangles(nullptr), 0);
  EXPECT_EQ(Bvh_node_is_leaf(nullptr, 0), 0);
}

// A tree that owns its corner indices points into itself. After a move the
// old record is zeroed and then freed, so a tree still reading through the
// old address finds no triangles (or, under the sanitizers, freed memory).
TEST(BvhRecord, MovedTreeWithOwnedIndicesAnswersFromItsNewRecord) {
  Mesh m;
  m.append(test::TriMesh_grid(12, 9));
  Tree reference;
  Bvh_build_triangles(reference.get(), &m.points, &m.indices, nullptr);

  IntArray owned{};
  // The owned build works on a copy, so the reference tree can go on borrowing m.indices.
  ASSERT_EQ(PodArray_copy(AsPod(&m.indices), AsPod(&owned)), 1);
  // A separate heap block can be freed after the move while dst lives on. No constructor has run
  // on it, hence Bvh_init before the build.
  Bvh* src = static_cast<Bvh*>(Heap_alloc(sizeof(Bvh)));
  ASSERT_NE(src, nullptr);
  Bvh_init(src);
  Bvh_build_triangles_owned(src, &m.points, &owned, nullptr);
  // The record points at its own member here. Copying its bytes would carry the old address into
  // dst, so the move has to redirect this pointer.
  ASSERT_EQ(src->triangle_indices, &src->owned_indices);

  Tree dst;  // holds a tree of its own, which the move must free
  test::Boxes b = test::Boxes_random(300, 2);
  test::BuildBoxes(dst.get(), b, nullptr);
  Bvh_move(dst.get(), src);

  EXPECT_EQ(dst->triangle_indices, &dst->owned_indices);
  EXPECT_EQ(dst->points, &m.points);
  EXPECT_EQ(src->kind, kBvhEmpty);
  EXPECT_TRUE(Bvh_is_empty(src));
  EXPECT_EQ(src->triangle_indices, nullptr);
  EXPECT_EQ(src->owned_indices.data, nullptr);
  EXPECT_EQ(src->tri_blocks, nullptr);
  // The checks above show that the storage has left src, so the bare record is freed without
  // Bvh_free.
  Heap_free(src);

  ASSERT_TRUE(test::TreeIsValid(dst.t, m.triangles(), 48));
  test::Rng r(31);
  for (int i = 0; i < 200; ++i) {
    const float q[3] = {r.uniform(-2, 14), r.uniform(-2, 11), r.uniform(-3, 3)};
    const ClosestHit want = Bvh_closest_point(&reference.t, q, -1.0f);
    const ClosestHit got = Bvh_closest_point(&dst.t, q, -1.0f);
    ASSERT_EQ(got.found, 1);
    // Exact equality is fair: both trees come from the same points and corners with the same
    // default options, so the arithmetic is the same.
    EXPECT_EQ(got.primitive, want.primitive);
    EXPECT_EQ(got.distance2, want.distance2);
    const float down[3] = {0, 0, -1};
    EXPECT_EQ(Bvh_ray_hit(&dst.t, q, down, 0.0f, 1e30f), Bvh_ray_hit(&reference.t, q, down, 0.0f, 1e30f));
  }
}

TEST(BvhRecord, MoveOfABorrowingTreeKeepsItsSources) {
  Mesh m;
  m.append(test::TriMesh_random_soup(500, 3));
  Tree src, dst;
  Bvh_build_triangles(src.get(), &m.points, &m.indices, nullptr);
  const std::string shape = test::Canonical(src.t, false);
  Bvh_move(dst.get(), src.get());
  EXPECT_EQ(dst->points, &m.points);
  EXPECT_EQ(dst->triangle_indices, &m.indices);
  EXPECT_EQ(test::Canonical(dst.t, false), shape);
  EXPECT_TRUE(test::PackedLayerMatches(dst.t));

  // Moving a tree onto itself must not free it first, and a null on either side changes nothing.
  Bvh_move(dst.get(), dst.get());
  Bvh_move(dst.get(), nullptr);
  Bvh_move(nullptr, dst.get());
  EXPECT_EQ(test::Canonical(dst.t, false), shape);
}

// Only pointers inside [old_base, old_base + size) move, to the same offset.
TEST(BvhRecord, RebindSourcesMovesOnlyPointersIntoTheOldRecord) {
  // The test compares addresses and reads nothing through them, so plain bytes will do as sources.
  // With 256 bytes, offsets 128 and 200 still lie inside the arrays though outside the moved
  // range.
  alignas(16) static unsigned char old_block[256], new_block[256];
  const size_t size = 128;
  struct Case {
    size_t offset;  // of the source pointer from old_block
    bool moves;
  };
  // The range is half open: offset 127 still moves and 128 is the first that stays.
  const Case cases[] = {{0, true}, {48, true}, {size - 1, true}, {size, false}, {200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    Bvh t;
    Bvh_init(&t);
    t.points = reinterpret_cast<const VectorArray*>(old_block + c.offset);
    t.triangle_indices = reinterpret_cast<const IntArray*>(old_block + c.offset);
    t.curves = reinterpret_cast<const Curves*>(old_block + c.offset);
    Bvh_rebind_sources(&t, old_block, new_block, size);
    const unsigned char* want = (c.moves ? new_block : old_block) + c.offset;
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(t.points), want);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(t.triangle_indices), want);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(t.curves), want);
  }
  Bvh none;
  Bvh_init(&none);
  Bvh_rebind_sources(&none, old_block, new_block, size);
  EXPECT_EQ(none.points, nullptr);
  Bvh_rebind_sources(nullptr, old_block, new_block, size);
}

}  // namespace
}  // namespace brim

namespace brim {
namespace {

// Shrinking gives back spare room and nothing else: every query answers as
// before, and the retained bytes are the arrays' capacities plus the 8-lane
// layer, counted here by hand.
TEST(BvhRecord, ShrinkToFitKeepsAnswersAndCountsWhatIsHeld) {
  test::Mesh m(test::TriMesh_random_soup(3000, 7));
  test::Tree t;
  BvhBuildOptions o;
  BvhBuildOptions_init(&o);
  o.leaf_size = 16;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
  ASSERT_NE(t->wide_nodes, nullptr);
  // Recomputes the figure of Bvh_retained_bytes from the record's fields. The listed arrays are
  // counted at 4 bytes an element, so their capacities are summed first and scaled once.
  auto by_hand = [](const Bvh& b) {
    uint64_t elements = b.owned_indices.capacity + b.order.capacity + b.primitive_remap.capacity +
                        b.segment_start.capacity + b.segment_end.capacity + b.segment_curve.capacity +
                        b.segment_radius.capacity + b.node_first.capacity + b.node_second.capacity +
                        b.node_size.capacity;
    for (const FloatArray* a : {&b.prim_min_x, &b.prim_min_y, &b.prim_min_z, &b.prim_max_x, &b.prim_max_y,
                                &b.prim_max_z, &b.prim_centre_x, &b.prim_centre_y, &b.prim_centre_z, &b.node_min_x,
                                &b.node_min_y, &b.node_min_z, &b.node_max_x, &b.node_max_y, &b.node_max_z})
      elements += a->capacity;
    // Blocks are charged by packet_count but wide nodes by capacity, so spare wide nodes count as
    // held memory.
    return 4 * elements + uint64_t{b.packet_count} * (320 + 192) + 8ull * b.node_count +
           256ull * b.wide_node_capacity;
  };
  const uint64_t before = Bvh_retained_bytes(t.get());
  EXPECT_EQ(before, by_hand(t.t));
  std::vector<ClosestHit> want;
  for (uint32_t i = 0; i < 200; ++i) {
    // Integer division spreads the queries over a 10 by 10 by 2 lattice: i = 137 gives (70, 30,
    // 50). The loop after the shrink forms the same points again.
    const float p[3] = {float(i % 10) * 10.0f, float(i / 10 % 10) * 10.0f, float(i / 100) * 50.0f};
    want.push_back(Bvh_closest_point(t.get(), p, -1.0f));
  }
  Bvh_shrink_to_fit(t.get());
  const uint64_t after = Bvh_retained_bytes(t.get());
  EXPECT_LE(after, before);
  EXPECT_EQ(after, by_hand(t.t));
  // Up to a quarter of slack may stay: 3000 entries allow a capacity of at most 3750.
  EXPECT_LE(t->order.capacity, t->order.count + t->order.count / 4);
  EXPECT_LE(t->node_min_x.capacity, t->node_min_x.count + t->node_min_x.count / 4);
  // Wide nodes get a looser limit: about half the capacity must be in use.
  EXPECT_TRUE(t->wide_node_count >= t->wide_node_capacity / 2);
  for (uint32_t i = 0; i < 200; ++i) {
    const float p[3] = {float(i % 10) * 10.0f, float(i / 10 % 10) * 10.0f, float(i / 100) * 50.0f};
    const ClosestHit h = Bvh_closest_point(t.get(), p, -1.0f);
    EXPECT_EQ(h.primitive, want[i].primitive);
    EXPECT_EQ(h.distance2, want[i].distance2);
  }
  EXPECT_EQ(Bvh_retained_bytes(nullptr), 0u);
  Bvh_shrink_to_fit(nullptr);
}

}  // namespace
}  // namespace brim
