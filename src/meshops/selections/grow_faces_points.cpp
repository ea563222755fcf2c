// Ring growth of face and point selections, frontier by frontier.
#include "geometry/topology/edge_topology.h"
#include "meshops/selections/selections_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Neighbours of one element: faces across each edge of a face, or the
// endpoints of each edge at a point. visit(v) is called per candidate.
template <class Visit>
void Face_neighbours(const EdgeTopology* t, uint32_t f, Visit&& visit) {
  const uint32_t* foff = Topo(t->face_corner_offsets);
  const uint32_t* cedges = Topo(t->corner_edges);
  const uint32_t* eoff = Topo(t->edge_face_offsets);
  const uint32_t* efaces = Topo(t->edge_faces);
  for (uint32_t c = foff[f]; c < foff[f + 1]; ++c) {
    const uint32_t e = cedges[c];
    if (e >= t->edge_count) continue;
    // The face itself is visited as well, and a face sharing two edges is visited twice; the
    // caller's selected mask filters both.
    for (uint32_t k = eoff[e]; k < eoff[e + 1]; ++k) visit(efaces[k]);
  }
}

template <class Visit>
void Point_neighbours(const EdgeTopology* t, uint32_t p, Visit&& visit) {
  const uint32_t* poff = Topo(t->point_edge_offsets);
  const uint32_t* pedges = Topo(t->point_edges);
  const uint32_t* pts = Topo(t->edges);
  for (uint32_t k = poff[p]; k < poff[p + 1]; ++k) {
    const uint32_t e = pedges[k];
    if (e >= t->edge_count) continue;
    // One of the two endpoints is p itself, which is already selected by the time its neighbours
    // are visited.
    visit(pts[2 * e]);
    visit(pts[2 * e + 1]);
  }
}

// Seeds, then `rings` frontier steps. A frontier that cannot get its room
// ends the growth with what is selected so far.
template <class Neighbours>
IntArray Grow(const IntArray* list, int32_t rings, uint64_t n, Neighbours&& neighbours) {
  if (n == 0) return IntArray{};
  HeapScope scope;
  uint8_t* selected = scope.calloc_array<uint8_t>(n);
  if (!selected) return IntArray{};
  IntArray frontier{}, next{};
  const IdList ids = Select_ids(list);
  bool ok = true;
  for (uint64_t i = 0; i < ids.count && ok; ++i) {
    const uint32_t v = ids.ids[i];
    // Drops ids out of range and repeats. Marking on entry means an element joins a frontier at
    // most once, however many neighbours reach it later.
    if (v >= n || selected[v]) continue;
    selected[v] = 1;
    ok = IntArray_push(&frontier, static_cast<int32_t>(v)) != 0;
  }
  IntArray out{};
  // Running out of room while seeding returns an empty list, whereas a failure in a later ring
  // still returns the selection reached by then.
  if (ok) {
    // In a strip of faces 0 to 4 with seed 2, the first ring adds 1 and 3, the second 0 and 4, and
    // a third would find nothing and leave an empty frontier, ending the loop. With rings at 0 or
    // below, the result is the seeds, sorted and without repeats.
    for (int32_t r = 0; r < rings && frontier.count > 0; ++r) {
      PodArray_clear(AsPod(&next));
      if (!PodArray_reserve(AsPod(&next), 2 * frontier.count)) break;
      bool grew = true;
      for (uint64_t i = 0; i < frontier.count && grew; ++i) {
        neighbours(static_cast<uint32_t>(frontier.data[i]), [&](uint32_t v) {
          // The neighbour walk cannot be stopped midway, so after a failed push the remaining
          // visits return here without marking anything.
          if (!grew || v >= n || selected[v]) return;
          selected[v] = 1;
          grew = IntArray_push(&next, static_cast<int32_t>(v)) != 0;
        });
      }
      if (!grew) break;
      // Swapping the array headers lets both buffers be reused from ring to ring and leaves each
      // with one owner for the frees at the end.
      const IntArray swap = frontier;
      frontier = next;
      next = swap;
    }
    out = Select_mask_serial(selected, n);
  }
  PodArray_free(AsPod(&frontier));
  PodArray_free(AsPod(&next));
  return out;
}

}  // namespace

IntArray MeshOps_expand_faces(Geometry* g, const IntArray* list, int32_t rings) {
  const uint64_t n = Geometry_face_count(g);
  if (n == 0) return IntArray{};
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || !t->edge_faces.data) return IntArray{};
  return Grow(list, rings, n, [&](uint32_t f, auto&& visit) { Face_neighbours(t, f, visit); });
}

IntArray MeshOps_expand_vertices(Geometry* g, const IntArray* list, int32_t rings) {
  const uint64_t n = Geometry_point_count(g);
  if (n == 0) return IntArray{};
  const EdgeTopology* t = Geometry_edge_topology(g);
  // The walk reads the offsets at p and p + 1 unchecked for p below n, so the topology must cover
  // at least that many points.
  if (!t || !t->point_edge_offsets.data || t->point_count < n) return IntArray{};
  return Grow(list, rings, n, [&](uint32_t p, auto&& visit) { Point_neighbours(t, p, visit); });
}

}  // namespace brim
