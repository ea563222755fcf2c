// Life cycle of a Geometry: initialise, free, move, destroy, and repair
// after a bit-for-bit relocation.
#include <cstring>

#include "geometry/record/geometry.h"
#include "runtime/heap/heap.h"

namespace brim {

uint64_t Geometry_face_count(const Geometry* g) {
  if (!g || !g->face_offsets.data || g->face_offsets.count == 0) return 0;
  return g->face_offsets.count - 1;
}

void Geometry_init(Geometry* g) {
  if (!g) return;
  std::memset(static_cast<void*>(g), 0, sizeof(Geometry));
  VectorArray_init(&g->positions);
  VectorArray_init(&g->normals);
  VectorArray_init(&g->uvs);
  VectorArray_init(&g->colors);
  AttributeTable_init(&g->attributes);
  EdgeTopology_init(&g->topology);
  // Without room for the {0} entry the mesh still reads as zero faces.
  IntArray_push(&g->face_offsets, 0);
}

void Geometry_free(Geometry* g) {
  if (!g) return;
  VectorArray_free(&g->positions);
  VectorArray_free(&g->normals);
  VectorArray_free(&g->uvs);
  VectorArray_free(&g->colors);
  PodArray_free(AsPod(&g->face_offsets));
  PodArray_free(AsPod(&g->corner_points));
  PodArray_free(AsPod(&g->corner_flags));
  AttributeTable_free(&g->attributes);
  EdgeTopology_free(&g->topology);
  Geometry_release_caches(g);
  g->has_normals = 0;
  g->has_uvs = 0;
  g->has_colors = 0;
  g->topology_valid = 0;
}

void Geometry_move(Geometry* dst, Geometry* src) {
  if (!dst || !src || dst == src) return;
  Geometry_free(dst);
  std::memcpy(static_cast<void*>(dst), src, sizeof(Geometry));
  Geometry_init(src);
  Geometry_rebind_caches(dst, src);
}

void Geometry_destroy(Geometry* g) {
  if (!g) return;
  Geometry_free(g);
  Heap_free(g);
}

// Only the installed spatial indexes know which of the record's arrays
// they borrow, so the repair is theirs.
void Geometry_rebind_caches(Geometry* g, const Geometry* old_address) {
  if (!g || !old_address || g == old_address) return;
  if (g->index_ops && g->index_ops->rebind) g->index_ops->rebind(g, old_address);
}

}  // namespace brim
