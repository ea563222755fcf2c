// The hierarchy and k-d tree of a Geometry's cache block: freeing them, and
// keeping their borrowed sources pointed at the record that owns them.
#include "runtime/heap/heap.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

// Where a field of a record that lived at `old_address` was; compared by
// value only, never read, since the old storage may be gone.
template <typename T>
const T* OldField(const Geometry* old_address, const Geometry* g, const T* field) {
  const uintptr_t offset = reinterpret_cast<uintptr_t>(field) - reinterpret_cast<uintptr_t>(g);
  return reinterpret_cast<const T*>(reinterpret_cast<uintptr_t>(old_address) + offset);
}

// The cached tree borrows the record's positions and triangle points: when
// the record moves, so must those pointers.
void Rebind(Geometry* g, const Geometry* old_address) {
  if (Bvh* b = g->tri_bvh) Bvh_rebind_sources(b, old_address, g, sizeof(Geometry));
  if (KdTree* k = g->point_kdtree) {
    if (k->points == OldField(old_address, g, &g->positions)) k->points = &g->positions;
  }
}

}  // namespace

void GeometryCache_free_bvh(Bvh* tree) {
  if (!tree) return;
  Bvh_free(tree);
  Heap_free(tree);
}

void GeometryCache_free_kdtree(KdTree* tree) {
  if (!tree) return;
  KdTree_free(tree);
  Heap_free(tree);
}

int GeometryCache_bvh_is_empty(const Bvh* tree) { return !tree || tree->node_count == 0; }

Bvh* Geometry_cached_bvh(const Geometry* g) {
  if (!g || !Geometry_flag_load(&g->tri_valid) || !g->tri_bvh) return nullptr;
  return GeometryCache_bvh_is_empty(g->tri_bvh) ? nullptr : g->tri_bvh;
}

const GeometryIndexOps kGeometrySpatialIndexOps = {GeometryCache_free_bvh, GeometryCache_free_kdtree, Rebind};

}  // namespace brim
