// Rings copied from the edge topology's point neighbour lists, and the
// choice between the two builders.
#include "geometry/topology/edge_topology.h"
#include "meshops/vertex_rings/vertex_rings.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

// Copies neighbour lists out of the mesh's edge topology, and picks which builder serves a
// request. The copy goes over the points twice, first to add up the list lengths into offsets and
// then to fill the items, with one range check deciding both times what a point contributes. The
// entry point prefers this copy when a topology is current, and otherwise keeps it as the fallback
// for the direct builder.
int MeshOps_vertex_rings_topology(Geometry* g, const uint8_t* mask, uint32_t** offsets_out, uint32_t** items_out) {
  if (offsets_out) *offsets_out = nullptr;
  if (items_out) *items_out = nullptr;
  if (!g || !offsets_out || !items_out) return 0;
  const uint64_t points = Geometry_point_count(g);
  if (points == 0) return 0;
  EdgeTopology* t = Geometry_edge_topology(g);
  // This call has to come before the neighbour arrays are read below.
  if (!t || !EdgeTopology_vertex_neighbors(t)) return 0;

  const uint32_t* noff = reinterpret_cast<const uint32_t*>(t->point_neighbor_offsets.data);
  const uint32_t* nlist = reinterpret_cast<const uint32_t*>(t->point_neighbors.data);
  const uint64_t list_count = t->point_neighbors.count;
  const bool offsets_ok = noff && t->point_neighbor_offsets.count == uint64_t{t->point_count} + 1;
  // The range of point v in the neighbour list, or empty when it cannot be
  // trusted.
  auto range = [&](uint64_t v, uint32_t* first) -> uint32_t {
    *first = 0;
    // The mesh may have more points than the topology covers; the surplus ones get empty rings.
    if (!offsets_ok || v >= t->point_count) return 0;
    const uint32_t a = noff[v], b = noff[v + 1];
    if (b < a || b > list_count) return 0;
    *first = a;
    return b - a;
  };

  HeapScope scope;
  auto* offsets = scope.alloc_array<uint32_t>(points + 1);
  if (!offsets) return 0;
  uint64_t total = 0;
  for (uint64_t v = 0; v < points; ++v) {
    offsets[v] = static_cast<uint32_t>(total);
    uint32_t first;
    if (!mask || mask[v]) total += range(v, &first);
    // Checked after every point, so the running total always fits the 32-bit offset stored next.
    if (total > 0xFFFFFFFFull) return 0;
  }
  offsets[points] = static_cast<uint32_t>(total);
  auto* items = scope.alloc_array<uint32_t>(total ? total : 1);
  if (!items) return 0;
  for (uint64_t v = 0; v < points; ++v) {
    // Also skips masked-out points, whose two offsets are equal, so the mask need not be read
    // again.
    if (offsets[v + 1] == offsets[v]) continue;
    uint32_t first;
    const uint32_t n = range(v, &first);
    for (uint32_t i = 0; i < n; ++i) items[offsets[v] + i] = nlist[first + i];
  }
  *offsets_out = scope.keep(offsets);
  *items_out = scope.keep(items);
  return 1;
}

// Clears adjacency itself because the topology builder does not take it; on both topology paths it
// stays null.
int MeshOps_vertex_rings(Geometry* g, const uint8_t* mask, uint32_t** offsets, uint32_t** items,
                         VertexCorners** adjacency) {
  if (offsets) *offsets = nullptr;
  if (items) *items = nullptr;
  if (adjacency) *adjacency = nullptr;
  if (!g || !offsets || !items || Geometry_point_count(g) == 0) return 0;
  // A topology that is already there costs nothing more than a copy.
  if (MeshOps_current_topology(g) || Os_env_is_set("BRIM_VERTEX_RINGS_ADJACENCY"))
    return MeshOps_vertex_rings_topology(g, mask, offsets, items);
  // A failed direct build leaves all outputs null, so the fallback starts afresh.
  if (MeshOps_vertex_rings_direct(g, mask, offsets, items, adjacency)) return 1;
  return MeshOps_vertex_rings_topology(g, mask, offsets, items);
}

}  // namespace brim
