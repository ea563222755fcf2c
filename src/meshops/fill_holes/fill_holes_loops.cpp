// Chaining boundary edges into closed loops that run against the winding
// of the faces around each hole.
#include <algorithm>
#include <cstring>

#include "meshops/fill_holes/fill_holes.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Turns a set of boundary edges into closed point loops. Each edge must border exactly one face
// and is directed against that face's corner order, then the edges are followed from point to
// point until the walk is back at its start. A point may have one outgoing and one incoming edge
// at most, so no two loops share a point. The result is 1 on success, -1 when the edges do not
// chain into such loops, and 0 when memory or the topology fails. The list owns the arrays of its
// loops.
int Push_loop(BoundaryLoopList* loops, const BoundaryLoop& loop) {
  if (loops->count == loops->capacity) {
    // Capacity runs 8, 16, 32 and so on. The fields change only once the realloc has succeeded, so
    // on failure the list still describes its old block.
    const uint64_t grown = loops->capacity ? loops->capacity * 2 : 8;
    auto* items = static_cast<BoundaryLoop*>(Heap_realloc(loops->items, grown * sizeof(BoundaryLoop)));
    if (!items) return 0;
    loops->items = items;
    loops->capacity = grown;
  }
  loops->items[loops->count++] = loop;
  return 1;
}

}  // namespace

// Leaves a zeroed list that Push_loop can grow again from nothing.
void BoundaryLoopList_free(BoundaryLoopList* loops) {
  if (!loops) return;
  for (uint64_t i = 0; i < loops->count; ++i) {
    Heap_free(loops->items[i].points);
    Heap_free(loops->items[i].edges);
  }
  Heap_free(loops->items);
  std::memset(static_cast<void*>(loops), 0, sizeof(*loops));
}

int FillHoles_extract_loops(const Geometry* geometry, const EdgeTopology* topology, const uint32_t* boundary_edges,
                            uint64_t boundary_count, BoundaryLoopList* loops) {
  // This frees what the list holds, so the caller must pass one that is zeroed or was filled here
  // before.
  BoundaryLoopList_free(loops);
  if (boundary_count == 0) return 1;
  const uint64_t np = Geometry_point_count(geometry), nf = Geometry_face_count(geometry);
  const uint32_t* edge_points = reinterpret_cast<const uint32_t*>(topology->edges.data);
  const uint32_t* ef_off = reinterpret_cast<const uint32_t*>(topology->edge_face_offsets.data);
  const uint32_t* ef = reinterpret_cast<const uint32_t*>(topology->edge_faces.data);
  const int32_t* off = geometry->face_offsets.data;
  const int32_t* cp = geometry->corner_points.data;

  HeapScope scope;
  uint32_t* from = scope.alloc_array<uint32_t>(boundary_count);
  uint32_t* to = scope.alloc_array<uint32_t>(boundary_count);
  int64_t* outgoing = scope.alloc_array<int64_t>(np);  // the point's half-edge, -1 none
  uint32_t* out_count = scope.calloc_array<uint32_t>(np);
  uint32_t* in_count = scope.calloc_array<uint32_t>(np);
  uint8_t* walked = scope.calloc_array<uint8_t>(boundary_count);
  uint32_t* walk_points = scope.alloc_array<uint32_t>(boundary_count);
  uint32_t* walk_edges = scope.alloc_array<uint32_t>(boundary_count);
  if (!from || !to || !outgoing || !out_count || !in_count || !walked || !walk_points || !walk_edges) return 0;
  for (uint64_t p = 0; p < np; ++p) outgoing[p] = -1;

  // Each boundary edge runs against the one face it borders.
  for (uint64_t k = 0; k < boundary_count; ++k) {
    const uint32_t e = boundary_edges[k];
    if (e >= topology->edge_count || ef_off[e + 1] - ef_off[e] != 1) return 0;
    const uint32_t f = ef[ef_off[e]];
    if (f >= nf) return 0;
    const uint32_t a = edge_points[2 * e], b = edge_points[2 * e + 1];
    const uint32_t c0 = static_cast<uint32_t>(off[f]), c1 = static_cast<uint32_t>(off[f + 1]);
    int dir = 0;
    for (uint32_t c = c0; c < c1 && dir == 0; ++c) {
      const uint32_t p = static_cast<uint32_t>(cp[c]), q = static_cast<uint32_t>(cp[c + 1 < c1 ? c + 1 : c0]);
      if (p == a && q == b) dir = 1;
      else if (p == b && q == a) dir = -1;
    }
    if (dir == 0) return 0;
    // Reverses the face's direction. A face with corners 0, 1, 2 runs 1 to 2, so the half-edge
    // kept here goes from 2 to 1.
    from[k] = dir > 0 ? b : a;
    to[k] = dir > 0 ? a : b;
    // from must be in range because it indexes the arrays below. An out-of-range to is only left
    // uncounted here and is rejected by the walk.
    if (from[k] >= np) return 0;
    ++out_count[from[k]];
    if (to[k] < np) ++in_count[to[k]];
    outgoing[from[k]] = static_cast<int64_t>(k);
  }
  // Two holes touching at one point give it two outgoing edges, and the end of an open chain has
  // unequal counts; both are refused. After this, outgoing holds the only half-edge of its point.
  for (uint64_t p = 0; p < np; ++p)
    if (out_count[p] != in_count[p] || out_count[p] > 1) return -1;

  for (uint64_t k = 0; k < boundary_count; ++k) {
    if (walked[k]) continue;
    const uint32_t start = from[k];
    uint64_t n = 0, min_at = 0;
    uint32_t min_edge = UINT32_MAX;
    uint64_t cur = k;
    for (;;) {
      walk_points[n] = from[cur];
      walk_edges[n] = boundary_edges[cur];
      if (boundary_edges[cur] < min_edge) min_edge = boundary_edges[cur], min_at = n;
      ++n;
      walked[cur] = 1;
      const uint32_t next = to[cur];
      if (next >= np) return -1;
      if (next == start) break;
      const int64_t h = outgoing[next];
      // No edge is walked twice, which also keeps n within the boundary_count slots of the walk
      // arrays.
      if (h < 0 || walked[h]) return -1;
      cur = static_cast<uint64_t>(h);
    }
    // Two edges between the same two points enclose no area, so they are dropped and not counted
    // as a loop.
    if (n <= 2) continue;
    BoundaryLoop loop;
    loop.points = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
    loop.edges = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
    if (!loop.points || !loop.edges || !Push_loop(loops, loop)) {
      Heap_free(loop.points);
      Heap_free(loop.edges);
      BoundaryLoopList_free(loops);
      return 0;
    }
    for (uint64_t i = 0; i < n; ++i) {
      // Starts the loop at its smallest edge: walked edges 9, 4, 7 have min_at 1 and are stored as
      // 4, 7, 9. Edge i still leaves point i.
      const uint64_t j = (min_at + i) % n;
      loop.points[i] = walk_points[j];
      loop.edges[i] = walk_edges[j];
    }
    BoundaryLoop& stored = loops->items[loops->count - 1];
    // Push_loop copied the struct before these were known, so they are set on the list's element.
    stored.count = n;
    stored.min_edge = min_edge;
    stored.first_point = loop.points[0];
  }
  // With the rotation above, this makes the result independent of the order in which the edges
  // came in.
  std::sort(loops->items, loops->items + loops->count, [](const BoundaryLoop& a, const BoundaryLoop& b) {
    return a.min_edge != b.min_edge ? a.min_edge < b.min_edge : a.first_point < b.first_point;
  });
  return 1;
}

}  // namespace brim
