// Erosion of edge selections: a step drops the edges that have an
// unselected edge at one of their endpoints.
#include "geometry/topology/edge_topology.h"
#include "meshops/selections/selections_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

IntArray MeshOps_shrink_edges(Geometry* g, const IntArray* list, int32_t steps) {
  if (!g) return IntArray{};
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->edge_count == 0 || !t->point_edge_offsets.data) return IntArray{};
  const uint64_t n = t->edge_count, points = t->point_count;
  HeapScope scope;
  uint8_t* selected = scope.calloc_array<uint8_t>(n);
  if (!selected) return IntArray{};
  const uint32_t* pts = Topo(t->edges);
  const uint32_t* poff = Topo(t->point_edge_offsets);
  const uint32_t* pedges = Topo(t->point_edges);

  IntArray current{}, keep{}, removed{};
  bool ok = true;
  const IdList ids = Select_ids(list);
  for (uint64_t i = 0; i < ids.count && ok; ++i) {
    const uint32_t e = ids.ids[i];
    if (e >= n || selected[e]) continue;
    selected[e] = 1;
    ok = IntArray_push(&current, static_cast<int32_t>(e)) != 0;
  }
  auto on_border = [&](uint32_t e) {
    for (int side = 0; side < 2; ++side) {
      const uint32_t p = pts[2 * e + side];
      if (p >= points) continue;
      for (uint32_t k = poff[p]; k < poff[p + 1]; ++k) {
        if (pedges[k] < n && !selected[pedges[k]]) return true;
      }
    }
    return false;
  };
  for (int32_t step = 0; ok && step < steps && current.count > 0; ++step) {
    PodArray_clear(AsPod(&keep));
    PodArray_clear(AsPod(&removed));
    // Judge the whole list before deselecting anything.
    for (uint64_t i = 0; i < current.count && ok; ++i) {
      const int32_t e = current.data[i];
      ok = IntArray_push(on_border(static_cast<uint32_t>(e)) ? &removed : &keep, e) != 0;
    }
    // A step that removes nothing leaves the same selection for every later
    // step: a closed selection would otherwise spin through all of them.
    if (removed.count == 0) break;
    for (uint64_t i = 0; i < removed.count; ++i) selected[removed.data[i]] = 0;
    const IntArray swap = current;
    current = keep;
    keep = swap;
  }
  PodArray_free(AsPod(&current));
  PodArray_free(AsPod(&keep));
  PodArray_free(AsPod(&removed));
  return ok ? Select_mask_serial(selected, n) : IntArray{};
}

}  // namespace brim
