// Lists the smooth rules walk: corners per point, edges per point and
// corners per edge, each in ascending order so the sums they feed come out
// the same whatever the worker count.
#include "geometry/frame/point_lists.h"
#include "meshops/subdivide/subdivide_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint64_t kParallelMinItems = 65536;
constexpr uint64_t kParallelMinKeys = 4096;

// Items listed under `keys` keys in visit order; on the pool for big inputs.
template <class Visit>
int List_under(uint64_t items, uint64_t emitted, uint64_t keys, uint32_t** offsets, uint32_t** list, Visit&& visit) {
  HeapScope scope;
  uint32_t* off = scope.alloc_array<uint32_t>(keys + 1);
  // At least one entry is requested, so an input that emits nothing isn't mistaken for a failed
  // allocation below.
  uint32_t* l = scope.alloc_array<uint32_t>(emitted ? emitted : 1);
  if (!off || !l) return 0;
  // Both minimums must hold, and items are counted, not emissions: 40000 edges emit 80000 entries
  // but still go serially.
  const bool parallel = items >= kParallelMinItems && keys >= kParallelMinKeys && !Parallel_is_serial();
  uint64_t* pairs = parallel ? scope.alloc_array<uint64_t>(emitted) : nullptr;
  // Null pairs mean the serial path was chosen or the scratch allocation failed. The serial build
  // also takes over when the bucketed one reports failure, so visit must be repeatable and emit
  // the same pairs each time.
  if (!pairs || !PointLists_build_bucketed(items, keys, pairs, off, l, visit))
    PointLists_build_serial(items, keys, off, l, visit);
  *offsets = scope.keep(off);
  *list = scope.keep(l);
  return 1;
}

}  // namespace

void SubdivAdjacency_free(SubdivAdjacency* a) {
  if (!a) return;
  Heap_free(a->point_corner_offsets);
  Heap_free(a->point_corners);
  Heap_free(a->point_edge_offsets);
  Heap_free(a->point_edges);
  Heap_free(a->edge_corner_offsets);
  Heap_free(a->edge_corners);
  *a = SubdivAdjacency{};
}

// Overwrites out without freeing it, so pass an empty one. The edge-to-corner lists stay null
// unless the frame is crowded.
int Subdivide_adjacency(const SubdivFrame& fr, SubdivAdjacency* out) {
  *out = SubdivAdjacency{};
  const uint32_t* cp = fr.corner_points;
  const uint32_t* ce = fr.corner_edges;
  const SubdivEdge* edges = fr.edge_list;
  const int ok =
      List_under(fr.corners, fr.corners, fr.points, &out->point_corner_offsets, &out->point_corners,
                 [&](uint64_t lo, uint64_t hi, auto&& emit) {
                   // Corner points 0 1 2 0 2 3 give offsets 0 2 3 5 6 and list 0 3 1 2 4 5.
                   for (uint64_t c = lo; c < hi; ++c) emit(cp[c], static_cast<uint32_t>(c));
                 }) &&
      List_under(fr.edges, 2 * fr.edges, fr.points, &out->point_edge_offsets, &out->point_edges,
                 [&](uint64_t lo, uint64_t hi, auto&& emit) {
                   for (uint64_t e = lo; e < hi; ++e) {
                     // Each edge goes under both endpoints, hence the 2 * fr.edges entries.
                     emit(edges[e].point_lo, static_cast<uint32_t>(e));
                     emit(edges[e].point_hi, static_cast<uint32_t>(e));
                   }
                 }) &&
      (!fr.crowded ||
       List_under(fr.corners, fr.corners, fr.edges, &out->edge_corner_offsets, &out->edge_corners,
                 [&](uint64_t lo, uint64_t hi, auto&& emit) {
                   for (uint64_t c = lo; c < hi; ++c) emit(ce[c], static_cast<uint32_t>(c));
                 }));
  // Lists finished before the failing one are already in out and are released here.
  if (!ok) SubdivAdjacency_free(out);
  return ok;
}

}  // namespace brim
