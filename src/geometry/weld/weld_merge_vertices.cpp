// Entry of the vertex weld: argument checks, the selection mask, clustering
// and the rebuild.
#include <cmath>
#include <cstdint>

#include "geometry/weld/weld.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

bool Has_edge_attribute(const Geometry* g) {
  for (uint64_t i = 0; i < g->attributes.count; ++i) {
    if (g->attributes.entries[i].domain == kGeometryDomainEdge) return true;
  }
  return false;
}

}  // namespace

void Weld_merge_vertices(Geometry* g, float distance, int32_t connected, const IntArray* selection) {
  if (!g || !(distance > 0.0f) || !std::isfinite(distance)) return;
  const uint64_t n = Geometry_point_count(g);
  if (n < 2 || n > 0xFFFFFFFEull) return;

  uint8_t* mask = nullptr;
  if (selection && selection->count > 0 && selection->data) {
    mask = static_cast<uint8_t*>(Heap_calloc(n, 1));
    if (!mask) return;
    for (uint64_t i = 0; i < selection->count; ++i) {
      const uint32_t p = static_cast<uint32_t>(selection->data[i]);
      if (p < n) mask[p] = 1;
    }
  }
  auto* remap = static_cast<uint32_t*>(Heap_alloc(n * sizeof(uint32_t)));
  if (!remap) {
    Heap_free(mask);
    return;
  }
  for (uint64_t i = 0; i < n; ++i) remap[i] = static_cast<uint32_t>(i);

  const int result = connected ? Weld_cluster_connected(g, distance, mask, n, remap)
                               : Weld_cluster_grid(g, distance, mask, n, remap);
  if (result > 0) {
    const bool edge_attributes = Has_edge_attribute(g);
    const int rebuilt = Weld_apply_remap(g, remap, n);
    Geometry_invalidate(g);
    // Edge attributes follow the new edge count once the topology is stale.
    // The weld stands either way: an attribute that cannot grow keeps its
    // old count until a later resize.
    if (rebuilt && edge_attributes) static_cast<void>(Geometry_resize_attributes(g));
  }
  Heap_free(remap);
  Heap_free(mask);
}

}  // namespace brim
