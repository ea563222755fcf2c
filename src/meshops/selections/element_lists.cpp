// Whole-domain lists, domain counts and the complement of a list.
#include "geometry/shells/geometry_shells.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/selections/selections_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Turns domain sizes into index lists, and a given list into its complement. The whole-domain
// queries get an element count and hand it to one helper, so a zero count gives an empty list.
// Edge counts come from the edge topology and read as zero when it cannot be had. Inversion takes
// its size from the same per-domain count that callers can query, so an unknown domain inverts to
// nothing.
IntArray Iota(uint64_t n) {
  IntArray out{};
  if (n > 0 && !IntArray_from_size(&out, n)) PodArray_free(AsPod(&out));
  return out;
}

uint64_t Edge_count(Geometry* g) {
  const EdgeTopology* t = Geometry_edge_topology(g);
  return t ? t->edge_count : 0;
}

}  // namespace

uint64_t MeshOps_selection_domain_count(Geometry* g, int32_t domain) {
  if (!g) return 0;
  switch (domain) {
    case kSelectPoints:
      return Geometry_point_count(g);
    case kSelectEdges:
      return Edge_count(g);
    case kSelectFaces:
      return Geometry_face_count(g);
    case kSelectShells:
      return Geometry_shell_range(g).count;
    case kSelectCorners:
      return Geometry_corner_count(g);
    default:
      return 0;
  }
}

IntArray MeshOps_all_vertices(Geometry* g) { return Iota(Geometry_point_count(g)); }
IntArray MeshOps_all_edges(Geometry* g) { return g ? Iota(Edge_count(g)) : IntArray{}; }
IntArray MeshOps_all_faces(Geometry* g) { return Iota(Geometry_face_count(g)); }
IntArray MeshOps_all_uvs(Geometry* g) { return Iota(Geometry_corner_count(g)); }

IntArray MeshOps_all_colors(Geometry* g) {
  if (!g) return IntArray{};
  const uint64_t c = g->has_colors ? VectorArray_length(&g->colors) : 0;
  const uint64_t k = Geometry_corner_count(g), p = Geometry_point_count(g);
  // The corner count wins only when the colours match it and not the point count. With 24 corners
  // and 8 points, 24 colours list 24 entries; 8 colours, or none, list 8.
  return Iota(c == k && c != p ? k : p);
}

IntArray MeshOps_invert_selection(Geometry* g, int32_t domain, const IntArray* list) {
  IntArray out{};
  const uint64_t n = MeshOps_selection_domain_count(g, domain);
  if (n == 0) return out;
  uint8_t* mask = static_cast<uint8_t*>(Heap_calloc(n, 1));
  if (!mask) return out;
  const IdList ids = Select_ids(list);
  for (uint64_t i = 0; i < ids.count; ++i) {
    // Ids at or past n are dropped and duplicates set the same byte, so the size of the complement
    // has to be counted from the mask, not taken as n minus the list length.
    if (ids.ids[i] < n) mask[ids.ids[i]] = 1;
  }
  uint64_t kept = 0;
  for (uint64_t i = 0; i < n; ++i) kept += mask[i] == 0;
  // The second pass writes through dst with no bounds check, so the resize must use the exact
  // count. With n = 5 and the list 1, 3, 3, kept is 3 and the result is 0, 2, 4.
  if (kept > 0 && PodArray_resize(AsPod(&out), kept)) {
    uint32_t* dst = reinterpret_cast<uint32_t*>(out.data);
    for (uint64_t i = 0; i < n; ++i) {
      if (!mask[i]) *dst++ = static_cast<uint32_t>(i);
    }
  }
  Heap_free(mask);
  return out;
}

}  // namespace brim
