// The point k-d tree of a Geometry's cache block: keyed on the point count
// and the position hash, built without the cache lock (the build uses the
// pool) and installed under it.
#include "runtime/heap/heap.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/triangle_cache/triangle_cache_internal.h"

namespace brim {

namespace {

// Under the lock, or for a caller that already matched the keys.
bool Current(const Geometry* g, uint32_t count, uint64_t key) {
  return Geometry_flag_load(&g->kdtree_valid) && g->point_kdtree && !KdTree_is_empty(g->point_kdtree) &&
         Cache_load_u32(&g->kdtree_point_count) == count && Cache_load_u64(&g->kdtree_position_key) == key;
}

}  // namespace

int Geometry_ensure_point_kdtree(Geometry* g) {
  if (!g) return 0;
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || n > 0xFFFFFFFFull) return 0;
  const uint32_t count = static_cast<uint32_t>(n);
  const uint64_t key = Geometry_position_hash(g);  // hashes on the pool: before the lock
  GeometryCacheLockSlot* slot = Geometry_lock_caches(g);
  const bool current = Current(g, count, key);
  Geometry_unlock_caches(slot);
  if (current) return 1;

  auto* tree = static_cast<KdTree*>(Heap_alloc(sizeof(KdTree)));
  if (tree) {
    KdTree_init(tree);
    KdTree_build(tree, &g->positions, 16);
    if (KdTree_is_empty(tree)) {
      GeometryCache_free_kdtree(tree);
      tree = nullptr;
    }
  }
  KdTree* old = nullptr;
  slot = Geometry_lock_caches(g);
  if (tree && Current(g, count, key)) {
    // Another reader installed the same tree meanwhile; keep theirs.
    old = tree;
  } else {
    Geometry_flag_publish(&g->kdtree_valid, 0);
    old = g->point_kdtree;
    __atomic_store_n(&g->point_kdtree, tree, __ATOMIC_RELEASE);
    if (tree) {
      g->index_ops = &kGeometrySpatialIndexOps;
      Cache_store_u32(&g->kdtree_point_count, count);
      Cache_store_u64(&g->kdtree_position_key, key);
      Geometry_flag_publish(&g->kdtree_valid, 1);
    } else {
      Cache_store_u32(&g->kdtree_point_count, 0);
      Cache_store_u64(&g->kdtree_position_key, 0);
    }
  }
  Geometry_unlock_caches(slot);
  // The old tree may still be read by a reader that matched the old keys;
  // as with the triangle cache, a mesh is not changed while it is queried,
  // so the keys only move when nobody reads.
  GeometryCache_free_kdtree(old);
  return tree != nullptr;
}

}  // namespace brim
