// Vertex-cache and vertex-fetch order of an indexed triangle list, shared by
// the all-triangle path and the general path's reorder mode.
#include "geometry/optimize/optimize_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

bool Optimize_corners_valid(const Geometry* g) {
  const uint64_t points = Geometry_point_count(g);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  for (uint64_t c = 0; c < g->corner_points.count; ++c) {
    if (cp[c] >= points) return false;
  }
  return true;
}

void Optimize_reorder(uint32_t* indices, uint64_t index_count, uint64_t* vertex_count, VectorArray* const* channels,
                      int channel_count) {
  constexpr int kMaxChannels = 4;
  const uint64_t n = *vertex_count;
  if (index_count == 0 || n == 0 || channel_count > kMaxChannels) return;
  Meshopt_optimize_vertex_cache(indices, index_count, n);
  HeapScope scope;
  uint32_t* remap = scope.alloc_array<uint32_t>(n);
  if (!remap) return;
  const uint64_t kept = Meshopt_fetch_remap(remap, indices, index_count, n);
  // Every new channel is had before anything is renumbered, so a failure
  // leaves a consistent, cache-ordered list.
  VectorArray fresh[kMaxChannels];
  bool ok = true;
  for (int i = 0; i < channel_count; ++i) VectorArray_init(&fresh[i]);
  for (int i = 0; ok && i < channel_count; ++i) ok = VectorArray_resize(&fresh[i], kept) == 1;
  if (!ok) {
    for (int i = 0; i < channel_count; ++i) VectorArray_free(&fresh[i]);
    return;
  }
  Meshopt_remap_indices(indices, index_count, remap);
  for (int i = 0; i < channel_count; ++i) {
    const VectorArray* src = channels[i];
    Meshopt_remap_floats(fresh[i].x.data, src->x.data, n, remap);
    Meshopt_remap_floats(fresh[i].y.data, src->y.data, n, remap);
    Meshopt_remap_floats(fresh[i].z.data, src->z.data, n, remap);
    VectorArray_free(channels[i]);
    *channels[i] = fresh[i];
  }
  *vertex_count = kept;
}

}  // namespace brim
