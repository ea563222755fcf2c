// Life cycle of a curve set: initialise, release, release the caches.
#include <cstring>

#include "geometry/curves/curves.h"
#include "runtime/heap/heap.h"

namespace brim {

void Curves_init(Curves* c) {
  if (!c) return;
  std::memset(static_cast<void*>(c), 0, sizeof(Curves));
  AttributeTable_init(&c->attributes);
  // Without room for the leading 0 the set still reads as zero curves.
  IntArray_push(&c->offsets, 0);
}

void Curves_free_caches(Curves* c) {
  if (!c || !c->arc_length_cache) return;
  ArcLengthCache* cache = c->arc_length_cache;
  Heap_free(cache->curves);
  Heap_free(cache->lengths);
  Heap_free(cache->curve_starts);
  Heap_free(cache);
  c->arc_length_cache = nullptr;
}

void Curves_free(Curves* c) {
  if (!c) return;
  Curves_free_caches(c);
  VectorArray_free(&c->positions);
  PodArray_free(AsPod(&c->radius));
  PodArray_free(AsPod(&c->roll));
  VectorArray_free(&c->normals);
  VectorArray_free(&c->colors);
  VectorArray_free(&c->frame_tangents);
  VectorArray_free(&c->frame_normals);
  VectorArray_free(&c->frame_binormals);
  AttributeTable_free(&c->attributes);
  PodArray_free(AsPod(&c->offsets));
  PodArray_free(AsPod(&c->closed));
  PodArray_free(AsPod(&c->point_ids));
  // Padding included, so a freed set compares equal to a zeroed one.
  std::memset(static_cast<void*>(c), 0, sizeof(Curves));
}

uint64_t Curves_curve_count(const Curves* c) {
  if (!c || !c->offsets.data || c->offsets.count == 0) return 0;
  return c->offsets.count - 1;
}

}  // namespace brim
