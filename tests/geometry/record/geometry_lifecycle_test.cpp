// Life cycle of a Geometry: init, free, move, relocation, release of the
// derived data, face kind.
#include <gtest/gtest.h>

#include <cstring>

#include "geometry/record/geometry.h"
#include "geometry/record/record_fixture.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Scans raw bytes from the first to the last member of the cache block. This relies on face_areas
// and fan_corner_total staying at its two ends, and padding counts too, so the block has to be
// cleared as a whole and not member by member.
bool Cache_block_is_zero(const Geometry* g) {
  const char* begin = reinterpret_cast<const char*>(&g->face_areas);
  const char* end = reinterpret_cast<const char*>(&g->fan_corner_total) + sizeof(uint64_t);
  for (const char* p = begin; p < end; ++p) {
    if (*p) return false;
  }
  return true;
}

TEST(Geometry, InitGivesOneFaceOffsetAndNoFaces) {
  Mesh m;
  EXPECT_EQ(Geometry_face_count(m.get()), 0u);
  // Offsets hold one entry more than there are faces, so a valid empty mesh has the single entry
  // 0.
  ASSERT_EQ(m->face_offsets.count, 1u);
  EXPECT_EQ(m->face_offsets.data[0], 0);
  EXPECT_EQ(Geometry_point_count(m.get()), 0u);
  EXPECT_TRUE(Cache_block_is_zero(m.get()));
  // A mesh with no faces counts as all triangles. This call comes after the zero check because it
  // stores its answer in the cache block.
  EXPECT_EQ(Geometry_face_kind(m.get()), 1);
  EXPECT_EQ(m->fan_corner_total, 0u);
  EXPECT_EQ(Geometry_face_count(nullptr), 0u);
  Geometry_init(nullptr);
  Geometry_free(nullptr);
  Geometry_destroy(nullptr);
}

// A freed record differs from an empty one: it lacks even the leading 0 offset, so Geometry_init
// must run before faces are added again.
TEST(Geometry, FreeLeavesNoFaceOffsetUntilInit) {
  Mesh m;
  Mesh_with_caches(m.get());
  Geometry_free(m.get());
  EXPECT_EQ(m->face_offsets.count, 0u);
  EXPECT_EQ(m->positions.x.data, nullptr);
  EXPECT_EQ(m->topology.edges.data, nullptr);
  EXPECT_EQ(m->has_normals + m->has_uvs + m->has_colors + m->topology_valid, 0u);
  EXPECT_TRUE(Cache_block_is_zero(m.get()));
  Geometry_init(m.get());
  EXPECT_EQ(m->face_offsets.count, 1u);
}

struct FaceKindCase {
  const char* name;
  FaceList faces;
  // Kind 1 means that every face has exactly three corners, 3 that some face has more than four,
  // and 2 covers the rest, including faces with fewer than three.
  int kind;
  // Expected sum of 3 * (n - 2) over the faces, where faces with fewer than three corners add 0. A
  // quad and a pentagon give 6 + 9 = 15.
  uint64_t fan;
};

class FaceKind : public ::testing::TestWithParam<FaceKindCase> {};

TEST_P(FaceKind, SummarisesTheLargestFace) {
  const FaceKindCase& c = GetParam();
  Mesh m;
  // All eight points coincide, since only the corner counts matter here. Eight are enough for the
  // highest index used, 7.
  Mesh_set(m.get(), std::vector<Vec3>(8), c.faces);
  EXPECT_EQ(Geometry_face_kind(m.get()), c.kind);
  EXPECT_EQ(m->face_kind, uint32_t(c.kind));
  EXPECT_EQ(m->fan_corner_total, c.fan);
  // Cached: a later change of the faces is not seen until the block is released.
  m->face_offsets.data[1] = 0;
  // Moving offset 1 to 0 empties the first face. Two triangles would now give kind 2, so an
  // unchanged 1 shows that the stored answer was returned.
  EXPECT_EQ(Geometry_face_kind(m.get()), c.kind);
}

// Quad and pentagon appear in both orders so that a scan which keeps only the first or last face
// fails. The lambda turns each case's name into its test name, so the names must be unique.
INSTANTIATE_TEST_SUITE_P(Geometry, FaceKind,
                         ::testing::Values(FaceKindCase{"triangles", {{0, 1, 2}, {2, 1, 3}}, 1, 6},
                                           FaceKindCase{"quad_and_pentagon", {{0, 1, 2, 3}, {3, 4, 5, 6, 7}}, 3, 15},
                                           FaceKindCase{"pentagon_then_quad", {{0, 1, 2, 3, 4}, {0, 1, 2, 3}}, 3, 15},
                                           FaceKindCase{"quads_and_triangles", {{0, 1, 2}, {0, 1, 2, 3}}, 2, 9},
                                           FaceKindCase{"two_corner_face", {{0, 1, 2}, {0, 1}}, 2, 3},
                                           FaceKindCase{"empty_face", {{}}, 2, 0}),
                         [](const ::testing::TestParamInfo<FaceKindCase>& info) { return info.param.name; });

TEST(Geometry, MoveTakesOverContentsAndRepointsBorrowingCaches) {
  // The source lives on the heap and is freed after the move: a cache still
  // pointing into it would read freed memory (caught by the sanitizer build).
  auto* src = static_cast<Geometry*>(Heap_alloc(sizeof(Geometry)));
  // Heap_alloc hands out raw memory, so the record needs its init before the fixture can fill it.
  Geometry_init(src);
  Mesh_with_caches(src);
  // Addresses noted before the move: finding them again in the target proves that buffers and
  // trees were handed over, not copied.
  const float* positions = src->positions.x.data;
  Bvh* bvh = src->tri_bvh;
  KdTree* kd = src->point_kdtree;

  Mesh dst;
  Mesh_two_triangles(dst.get());
  Geometry_move(dst.get(), src);
  // The source ends up as a valid empty mesh, not a freed one, so it can be used again or
  // destroyed.
  EXPECT_EQ(src->face_offsets.count, 1u);
  EXPECT_EQ(src->positions.x.data, nullptr);
  EXPECT_EQ(src->tri_bvh, nullptr);
  Geometry_destroy(src);

  EXPECT_EQ(dst->positions.x.data, positions);
  ASSERT_EQ(dst->tri_bvh, bvh);
  ASSERT_EQ(dst->point_kdtree, kd);
  // Both trees point at array members inside the record, not at heap buffers. Handing over the
  // tree alone would leave it aimed at the source, so the move has to redirect each of these
  // pointers.
  EXPECT_EQ(bvh->points, &dst->positions);
  EXPECT_EQ(bvh->triangle_indices, &dst->tri_points);
  EXPECT_EQ(kd->points, &dst->positions);
  EXPECT_EQ(bvh->points->x.count, 8u);
  // Six quads make 12 triangles, hence 36 indices. Reading through the tree's own pointers also
  // touches the memory they lead to.
  EXPECT_EQ(bvh->triangle_indices->count, 36u);
  EXPECT_EQ(kd->points->x.data[1], 1.0f);
  EXPECT_EQ(Geometry_cached_bvh(dst.get()), bvh);

  // Moving onto itself or from / to null changes nothing.
  Geometry_move(dst.get(), dst.get());
  // A null target must not empty the source: the trees are still in place at the end.
  Geometry_move(nullptr, dst.get());
  Geometry_move(dst.get(), nullptr);
  EXPECT_EQ(dst->tri_bvh, bvh);
}

TEST(Geometry, RebindRepairsRecordsRelocatedByRealloc) {
  auto* meshes = static_cast<Geometry*>(Heap_alloc(2 * sizeof(Geometry)));
  for (int i = 0; i < 2; ++i) {
    Geometry_init(&meshes[i]);
    Mesh_with_caches(&meshes[i]);
  }
  // Kept only to work out where each record used to be; nothing may be read through it once the
  // block is freed.
  const Geometry* old_address = meshes;
  // What a realloc that moves the block does: a bit copy, then the old block goes.
  auto* moved = static_cast<Geometry*>(Heap_alloc(64 * sizeof(Geometry)));
  // After the bit copy, both blocks name the same buffers. Only the old block itself is therefore
  // released, since Geometry_free on its records would free what the moved ones now own.
  std::memcpy(static_cast<void*>(moved), meshes, 2 * sizeof(Geometry));
  Heap_free(meshes);
  for (int i = 0; i < 2; ++i) {
    // The moved record still carries tree pointers into the old block. Rebind gets the old address
    // to go by and must run before the trees are used.
    Geometry_rebind_caches(&moved[i], &old_address[i]);
    EXPECT_EQ(moved[i].tri_bvh->points, &moved[i].positions);
    EXPECT_EQ(moved[i].tri_bvh->triangle_indices, &moved[i].tri_points);
    EXPECT_EQ(moved[i].point_kdtree->points, &moved[i].positions);
    EXPECT_EQ(moved[i].tri_bvh->points->x.count, 8u);
    // Each record gives up its buffers first, because freeing the block alone would leak them.
    Geometry_free(&moved[i]);
  }
  Heap_free(moved);
}

TEST(Geometry, ReleaseCachesZeroesTheBlockAndKeepsTopology) {
  Mesh m;
  Mesh_with_caches(m.get());
  // The topology lies outside the cache block, so after a release its arrays must still be at the
  // same address and marked valid.
  const int32_t* edges = m->topology.edges.data;
  Geometry_release_caches(m.get());
  EXPECT_TRUE(Cache_block_is_zero(m.get()));
  EXPECT_EQ(m->topology_valid, 1u);
  EXPECT_EQ(m->topology.edges.data, edges);
  EXPECT_EQ(m->has_normals, 1u);
  EXPECT_EQ(Geometry_cached_bvh(m.get()), nullptr);
  Geometry_release_caches(nullptr);
}

TEST(Geometry, ReleaseSpatialCachesKeepsShellsAndSummaries) {
  Mesh m;
  Mesh_with_caches(m.get());
  // The unchanged address shows that the shell lists were left alone, not dropped and built again.
  const IntArray* shells = m->shell_faces.items;
  Geometry_release_spatial_caches(m.get());
  EXPECT_EQ(m->hull, nullptr);
  EXPECT_EQ(m->tri_bvh, nullptr);
  EXPECT_EQ(m->point_kdtree, nullptr);
  EXPECT_EQ(m->face_areas.data, nullptr);
  EXPECT_EQ(m->shell_values.data, nullptr);
  EXPECT_EQ(m->tri_points.data, nullptr);
  EXPECT_EQ(m->tri_records.data, nullptr);
  EXPECT_EQ(m->tri_valid + m->kdtree_valid, 0u);
  // Four keys joined with OR: a single one left non-zero would let old data pass for current.
  EXPECT_EQ(m->shell_position_key | m->hull_position_key | m->tri_position_key | m->kdtree_position_key, 0u);
  EXPECT_EQ(m->shell_faces.items, shells);
  EXPECT_EQ(m->shell_faces.count, 2u);
  EXPECT_EQ(m->face_shell.count, 6u);
  EXPECT_EQ(m->shells_valid, 1u);
  EXPECT_EQ(m->shell_face_count, 6u);
  // Shell membership and the summaries follow from the faces alone, so they and their topology key
  // outlive a change of point positions.
  EXPECT_NE(m->shell_topology_key, 0u);
  EXPECT_EQ(m->face_kind, 2u);
  EXPECT_EQ(m->corner_flag_summary, 1u);
  EXPECT_EQ(m->fan_corner_total, 36u);
}

TEST(Geometry, InvalidateDropsCachesAndTheTopology) {
  Mesh m;
  Mesh_with_caches(m.get());
  // Goes further than Geometry_release_caches: the topology is dropped too, which is what a change
  // of the faces calls for.
  Geometry_invalidate(m.get());
  EXPECT_TRUE(Cache_block_is_zero(m.get()));
  EXPECT_EQ(m->topology_valid, 0u);
  // Four counts joined with OR are zero only if each one is, so no old size remains beside the
  // freed arrays.
  EXPECT_EQ(m->topology.point_count | m->topology.face_count | m->topology.corner_count | m->topology.edge_count,
            0u);
  EXPECT_EQ(m->topology.point_neighbors.data, nullptr);
  EXPECT_EQ(m->topology.point_neighbor_offsets.data, nullptr);
  // Rebuilt on the next request.
  EdgeTopology* t = Geometry_edge_topology(m.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->edge_count, 12u);
  Geometry_invalidate(nullptr);
}

TEST(Geometry, CachedBvhNeedsAValidNonEmptyTree) {
  Mesh m;
  Mesh_with_caches(m.get());
  EXPECT_EQ(Geometry_cached_bvh(m.get()), m->tri_bvh);
  // The tree pointer is still set here, so the accessor has to check the valid flag as well as the
  // pointer.
  m->tri_valid = 0;
  EXPECT_EQ(Geometry_cached_bvh(m.get()), nullptr);
  m->tri_valid = 1;
  // Now the flag says valid and the pointer is set, but the tree is empty. The accessor must
  // report none, so that callers never search a tree without nodes.
  Bvh_clear(m->tri_bvh);
  EXPECT_EQ(Geometry_cached_bvh(m.get()), nullptr);
  EXPECT_EQ(Geometry_cached_bvh(nullptr), nullptr);
}

}  // namespace
}  // namespace brim::test
