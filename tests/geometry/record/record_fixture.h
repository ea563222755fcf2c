// A mesh with every channel and every cache of its cache block filled, for
// the life-cycle, copy and move tests.
#pragma once

#include <gtest/gtest.h>

#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "spatial/bvh/bvh.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "support/mesh_fixtures.h"

namespace brim::test {

// Builds a cube mesh whose channels and caches are filled, mostly by hand, on top of small helpers
// that size an array and write a ramp into it. Mesh_with_caches works in dependency order: cube
// first, then channels and topology, then shells, triangles, the k-d tree and the hull. The later
// caches reuse the keys computed for the shells, so positions and faces must not change once those
// are taken. A failed ASSERT returns only from the helper it is in, and the caller carries on.
inline void Fill_floats(FloatArray* a, uint64_t n, float first) {
  ASSERT_TRUE(PodArray_resize(AsPod(a), n));
  for (uint64_t i = 0; i < n; ++i) a->data[i] = first + float(i);
}

inline void Fill_ints(IntArray* a, uint64_t n, int32_t first) {
  ASSERT_TRUE(PodArray_resize(AsPod(a), n));
  for (uint64_t i = 0; i < n; ++i) a->data[i] = first + int32_t(i);
}

// Element 3 with first 2 becomes (5, -1, 6), so components that get swapped show up in a
// comparison.
inline void Fill_vectors(VectorArray* v, uint64_t n, float first) {
  ASSERT_TRUE(VectorArray_resize(v, n));
  for (uint64_t i = 0; i < n; ++i) VectorArray_set(v, i, Vec3{first + i, first - i, first * i});
}

// The two triangles of each quad of the cube, fanned.
inline void Fill_triangles(Geometry* g) {
  const FaceList faces = Mesh_faces(g);
  IntArray* tri = &g->tri_points;
  for (const auto& f : faces) {
    // A quad (a, b, c, d) gives (a, b, c) for k = 1 and (a, c, d) for k = 2. A face of fewer than
    // 3 corners adds nothing.
    for (size_t k = 1; k + 1 < f.size(); ++k) {
      ASSERT_TRUE(IntArray_push(tri, int32_t(f[0])));
      ASSERT_TRUE(IntArray_push(tri, int32_t(f[k])));
      ASSERT_TRUE(IntArray_push(tri, int32_t(f[k + 1])));
    }
  }
}

// Unit cube with normals per point, uvs per corner, colours per point,
// corner flags, an attribute, topology with neighbours, a shell cache, a
// triangle cache with its hierarchy, a k-d tree and a hull.
inline void Mesh_with_caches(Geometry* g) {
  Mesh_unit_cube(g);
  Fill_vectors(&g->normals, 8, 1.0f);
  Fill_vectors(&g->uvs, 24, 2.0f);
  Fill_vectors(&g->colors, 8, 3.0f);
  g->has_normals = g->has_uvs = g->has_colors = 1;
  Fill_ints(&g->corner_flags, 24, 0);
  AttributeEntry* w = AttributeTable_add(&g->attributes, "weight", kAttributeFloat, kGeometryDomainPoint, 8, 1);
  ASSERT_NE(w, nullptr);
  static_cast<float*>(w->data)[3] = 0.5f;
  ASSERT_NE(Geometry_edge_topology(g), nullptr);
  ASSERT_EQ(EdgeTopology_vertex_neighbors(&g->topology), 1);

  Fill_floats(&g->face_areas, 6, 1.0f);
  // The split into faces 0-2 and 3-5 is invented: a cube is one connected shell, so a real build
  // would store something else. Zeroed memory makes both lists valid empty arrays before Fill_ints
  // resizes them.
  g->shell_faces.items = static_cast<IntArray*>(Heap_calloc(2, sizeof(IntArray)));
  g->shell_faces.count = 2;
  Fill_ints(&g->shell_faces.items[0], 3, 0);
  Fill_ints(&g->shell_faces.items[1], 3, 3);
  Fill_ints(&g->face_shell, 6, 0);
  Fill_floats(&g->shell_values, 2, 3.0f);
  g->shell_face_count = 6;
  // Both keys come from the mesh as it stands, so the hand-made cache counts as matching it.
  g->shell_topology_key = Geometry_topology_key(g);
  g->shell_position_key = Geometry_position_hash(g);
  g->shells_valid = 1;

  Fill_triangles(g);
  Fill_ints(&g->tri_corners, g->tri_points.count, 0);
  Fill_ints(&g->tri_adjacency, g->tri_points.count, -1);
  // Each triangle takes 16 floats, so the cube's 12 triangles need 192.
  Fill_floats(&g->tri_records, g->tri_points.count / 3 * 16, 0.0f);
  // Raw heap memory has to go through Bvh_init before the build, and the build reads the
  // tri_points filled above.
  g->tri_bvh = static_cast<Bvh*>(Heap_alloc(sizeof(Bvh)));
  Bvh_init(g->tri_bvh);
  Bvh_build_triangles(g->tri_bvh, &g->positions, &g->tri_points, nullptr);
  ASSERT_GT(g->tri_bvh->node_count, 0u);
  g->tri_face_count = 6;
  g->tri_corner_count = 24;
  g->tri_point_count = 8;
  g->tri_topology_key = g->shell_topology_key;
  g->tri_position_key = g->shell_position_key;
  g->tri_valid = 1;

  g->point_kdtree = static_cast<KdTree*>(Heap_alloc(sizeof(KdTree)));
  KdTree_init(g->point_kdtree);
  KdTree_build(g->point_kdtree, &g->positions, 16);
  ASSERT_EQ(KdTree_is_empty(g->point_kdtree), 0);
  g->kdtree_point_count = 8;
  g->kdtree_position_key = g->shell_position_key;
  g->kdtree_valid = 1;
  g->index_ops = &kGeometrySpatialIndexOps;

  g->hull = static_cast<Geometry*>(Heap_alloc(sizeof(Geometry)));
  Geometry_init(g->hull);
  Mesh_unit_cube(g->hull);
  // This is the key of the outer mesh's positions, not of the hull's own points.
  g->hull_position_key = g->shell_position_key;
  ASSERT_EQ(Geometry_face_kind(g), 2);
  g->corner_flag_summary = 1;
}

}  // namespace brim::test
