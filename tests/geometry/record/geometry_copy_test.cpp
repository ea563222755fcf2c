// Deep copies of a Geometry: contents, independence, failure, scheduling.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "geometry/hash/geometry_hash.h"
#include "geometry/record/geometry.h"
#include "geometry/record/record_fixture.h"
#include "geometry/topology/edge_topology.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// Every heap buffer a record owns, by address.
std::multiset<const void*> Buffers(const Geometry* g) {
  std::multiset<const void*> out;
  auto add = [&](const void* p) {
    // Empty arrays have no buffer. Without this test, two records with null pointers would appear
    // to share one.
    if (p) out.insert(p);
  };
  for (const VectorArray* v : {&g->positions, &g->normals, &g->uvs, &g->colors}) {
    add(v->x.data);
    add(v->y.data);
    add(v->z.data);
  }
  for (const IntArray* a : {&g->face_offsets, &g->corner_points, &g->corner_flags, &g->face_shell, &g->tri_points,
                            &g->tri_corners, &g->tri_adjacency}) {
    add(a->data);
  }
  for (const FloatArray* a : {&g->face_areas, &g->shell_values, &g->tri_records}) add(a->data);
  add(g->shell_faces.items);
  // The shell list owns its outer array and also one index buffer per shell, so both levels are
  // collected.
  for (uint64_t i = 0; i < g->shell_faces.count; ++i) add(g->shell_faces.items[i].data);
  add(g->attributes.entries);
  for (uint64_t i = 0; i < g->attributes.count; ++i) {
    add(g->attributes.entries[i].data);
    // An attribute's name is a heap buffer of its own, and a copy that took over the pointer would
    // free it twice.
    add(g->attributes.entries[i].name);
  }
  const EdgeTopology& t = g->topology;
  for (const IntArray* a : {&t.edges, &t.face_corner_offsets, &t.corner_edges, &t.edge_face_offsets, &t.edge_faces,
                            &t.point_face_offsets, &t.point_faces, &t.point_edge_offsets, &t.point_edges,
                            &t.lookup_keys_a, &t.lookup_keys_b, &t.lookup_values, &t.point_neighbor_offsets,
                            &t.point_neighbors}) {
    add(a->data);
  }
  add(g->tri_bvh);
  add(g->point_kdtree);
  add(g->hull);
  return out;
}

template <typename A>
std::vector<int32_t> Bits(const A& a) {
  std::vector<int32_t> v(a.count);
  // An empty array may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (a.count) std::memcpy(v.data(), a.data, a.count * 4);
  return v;
}

TEST(GeometryCopy, CopiesContentsAndSharesNoBuffer) {
  Mesh src;
  Mesh_with_caches(src.get());
  Mesh dst;
  // The target starts with a mesh of its own, so the copy has to replace contents and not merely
  // fill an empty record.
  Mesh_two_triangles(dst.get());
  ASSERT_EQ(Geometry_copy(src.get(), dst.get()), 1);

  const std::multiset<const void*> a = Buffers(src.get());
  for (const void* p : Buffers(dst.get())) EXPECT_EQ(a.count(p), 0u) << "shared buffer " << p;

  EXPECT_EQ(Geometry_hash(dst.get()), Geometry_hash(src.get()));
  EXPECT_EQ(Bits(dst->corner_flags), Bits(src->corner_flags));
  // Each flag is 0 or 1, so a sum of 3 means that all three are set.
  EXPECT_EQ(dst->has_normals + dst->has_uvs + dst->has_colors, 3u);
  EXPECT_EQ(dst->topology_valid, 1u);
  EXPECT_EQ(Bits(dst->topology.edges), Bits(src->topology.edges));
  EXPECT_EQ(Bits(dst->topology.point_neighbors), Bits(src->topology.point_neighbors));
  EXPECT_EQ(dst->topology.lookup_mask, src->topology.lookup_mask);

  // Shells, triangle arrays and summaries are taken over ...
  ASSERT_EQ(dst->shell_faces.count, 2u);
  EXPECT_EQ(Bits(dst->shell_faces.items[1]), Bits(src->shell_faces.items[1]));
  EXPECT_EQ(Bits(dst->face_shell), Bits(src->face_shell));
  EXPECT_EQ(Bits(dst->shell_values), Bits(src->shell_values));
  EXPECT_EQ(Bits(dst->face_areas), Bits(src->face_areas));
  EXPECT_EQ(Bits(dst->tri_points), Bits(src->tri_points));
  EXPECT_EQ(Bits(dst->tri_records), Bits(src->tri_records));
  EXPECT_EQ(dst->shells_valid, 1u);
  EXPECT_EQ(dst->shell_topology_key, src->shell_topology_key);
  EXPECT_EQ(dst->tri_topology_key, src->tri_topology_key);
  EXPECT_EQ(dst->face_kind, 2u);
  // A face with n corners adds 3 * (n - 2), the corners of its triangle fan. Six quads give 6 * 6
  // = 36.
  EXPECT_EQ(dst->fan_corner_total, 36u);
  EXPECT_EQ(dst->corner_flag_summary, 1u);
  // ... hierarchy, k-d tree and hull are rebuilt by the copy on first use.
  EXPECT_EQ(dst->tri_bvh, nullptr);
  EXPECT_EQ(dst->point_kdtree, nullptr);
  EXPECT_EQ(dst->hull, nullptr);
  EXPECT_EQ(dst->tri_valid + dst->kdtree_valid, 0u);
  // The keys are joined with OR, so a bit left in either of them fails the check.
  EXPECT_EQ(dst->hull_position_key | dst->kdtree_position_key, 0u);
  // The triangle arrays and their key came across, but without a tree the accessor must still
  // report nothing to use.
  EXPECT_EQ(Geometry_cached_bvh(dst.get()), nullptr);

  // Changing the copy leaves the source alone.
  dst->positions.x.data[0] = 42.0f;
  EXPECT_EQ(src->positions.x.data[0], 0.0f);
}

TEST(GeometryCopy, SelfAndNullArguments) {
  Mesh m;
  Mesh_unit_cube(m.get());
  const uint64_t before = Geometry_hash(m.get());
  const float* data = m->positions.x.data;
  EXPECT_EQ(Geometry_copy(m.get(), m.get()), 1);
  // The same address shows that copying a mesh onto itself reports success without freeing or
  // reallocating its buffers.
  EXPECT_EQ(m->positions.x.data, data);
  EXPECT_EQ(Geometry_hash(m.get()), before);
  EXPECT_EQ(Geometry_copy(nullptr, m.get()), 0);
  EXPECT_EQ(Geometry_copy(m.get(), nullptr), 0);
}

TEST(GeometryCopy, MeshWithoutTopologyCopiesNone) {
  Mesh src;
  Mesh_two_triangles(src.get());
  Mesh dst;
  ASSERT_EQ(Geometry_copy(src.get(), dst.get()), 1);
  // A copy does not build what the source lacks: the target stays without a topology until someone
  // asks it for one.
  EXPECT_EQ(dst->topology_valid, 0u);
  EXPECT_EQ(dst->topology.edges.data, nullptr);
  EXPECT_EQ(Geometry_face_count(dst.get()), 2u);
}

TEST(GeometryCopy, AFailedCopyLeavesTheTargetUnchanged) {
  // Each row makes one independent part fail: a count no allocation can hold.
  struct Row {
    const char* name;
    // Points straight into the source record, so the loop can spoil one count and put it back.
    uint64_t* count;
  };
  Mesh src;
  Mesh_with_caches(src.get());
  // The rows spread over vectors, flags, attributes, topology and the cache block, so the failure
  // strikes at different stages of the copy.
  const Row rows[] = {{"positions", &src->positions.x.count}, {"uvs", &src->uvs.y.count},
                      {"corner_flags", &src->corner_flags.count}, {"attribute", &src->attributes.entries[0].count},
                      {"topology", &src->topology.point_faces.count}, {"shell list", &src->shell_faces.items[1].count},
                      {"triangle records", &src->tri_records.count}};
  Mesh dst;
  Mesh_two_triangles(dst.get());
  // The hash covers the contents, and the address below also rules out that the old buffers were
  // swapped for equal ones.
  const uint64_t hash = Geometry_hash(dst.get());
  const float* data = dst->positions.x.data;
  for (const Row& r : rows) {
    // The next line sets 2^62 elements, which at 4 bytes each is 2^64 bytes and wraps to 0 in 64
    // bits. The true count must return before the next row, so that one part fails at a time, and
    // before the mesh is freed.
    const uint64_t saved = *r.count;
    *r.count = uint64_t{1} << 62;
    EXPECT_EQ(Geometry_copy(src.get(), dst.get()), 0) << r.name;
    *r.count = saved;
    EXPECT_EQ(dst->positions.x.data, data) << r.name;
    EXPECT_EQ(Geometry_hash(dst.get()), hash) << r.name;
    EXPECT_EQ(Geometry_face_count(dst.get()), 2u) << r.name;
  }
  // The source's cache lock was released on the failing path too.
  GeometryCacheLockSlot* slot = Geometry_lock_caches(src.get());
  // The lock can be taken again by the thread that holds it, so a lock left behind would not hang
  // here but show up as depth 2.
  EXPECT_EQ(slot->depth.load(), 1);
  Geometry_unlock_caches(slot);
}

TEST(GeometryCopy, LargeCopyWhileTheCallerHoldsTheSourceCacheLock) {
  // Above 2^21 channel elements the independent parts run as pool tasks. A
  // caller holding the source's cache lock (a cache builder copying its
  // mesh) must not end up waiting for a worker that spins on that lock.
  Mesh src;
  Mesh_grid(src.get(), 40, 40, false);
  // Each of x, y and z gets 2^21 values, three times that in total, which passes the threshold.
  // This comes before the topology is built, so that the topology matches the final point count.
  Fill_vectors(&src->positions, uint64_t{1} << 21, 0.5f);
  ASSERT_NE(Geometry_edge_topology(src.get()), nullptr);
  Mesh dst;
  // From here this thread owns the slot. The copy can take the lock again on this thread, but a
  // worker thread could not.
  GeometryCacheLockSlot* slot = Geometry_lock_caches(src.get());
  const int ok = Geometry_copy(src.get(), dst.get());
  Geometry_unlock_caches(slot);
  // Checked only after the unlock, because a failing ASSERT returns at once and would leave the
  // lock held.
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(slot->owner.load(), 0u);
  EXPECT_EQ(Geometry_hash(dst.get()), Geometry_hash(src.get()));
  EXPECT_EQ(dst->topology_valid, 1u);
  EXPECT_EQ(dst->topology.edge_count, src->topology.edge_count);
}

}  // namespace
}  // namespace brim::test
