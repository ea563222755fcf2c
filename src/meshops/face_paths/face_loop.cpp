// Quad loops: walking straight across quads, in through one edge and out
// through the opposite one, until the target face is reached.
#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/face_paths/face_paths.h"
#include "meshops/face_paths/face_paths_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Finds the shortest straight strip of quads between two faces by trying one walk per side of the
// start quad. The exported search lets FacePath_begin settle bad indices and equal ends, then runs
// the walks into a reused array and keeps the shortest. Each walk gets a fresh visited map, so
// faces crossed by one attempt do not block the next. Walk may leave a partial list in out, which
// its wrapper empties on failure.
int Walk(const EdgeTopology* t, uint32_t n, uint32_t start, uint32_t target, uint32_t edge, uint8_t* visited,
         IntArray* out) {
  uint32_t current = start;
  for (uint64_t steps = 0;;) {
    if (current >= n || visited[current]) return 0;
    if (!IntArray_push(out, static_cast<int32_t>(current))) return 0;
    if (current == target) return 1;
    visited[current] = 1;
    const uint32_t* faces;
    uint32_t count;
    if (!EdgeTopology_edge_faces(t, edge, &faces, &count) || count != 2) return 0;
    if (faces[0] == current && faces[1] == current) return 0;
    const uint32_t next = faces[0] == current ? faces[1] : faces[0];
    if (next >= n || visited[next]) return 0;
    // The target may have any number of sides: no exit edge is looked up for it, since the next
    // pass records it and returns.
    if (next != target) {
      const uint32_t* edges;
      uint32_t sides;
      if (!EdgeTopology_face_edges(t, next, &edges, &sides) || sides != 4) return 0;
      uint32_t k = 0;
      while (k < 4 && edges[k] != edge) ++k;
      if (k == 4) return 0;
      // Opposite sides are two apart: entering by side 3 leaves by (3 + 2) % 4 = 1.
      edge = edges[(k + 2) % 4];
    }
    if (++steps > n) return 0;
    current = next;
  }
}

}  // namespace

int MeshOps_face_loop_walk(const EdgeTopology* t, uint32_t face_count, uint32_t start, uint32_t target,
                           uint32_t first_edge, IntArray* out) {
  if (!out) return 0;
  PodArray_clear(AsPod(out));
  if (!t) return 0;
  uint8_t* visited = static_cast<uint8_t*>(Heap_calloc(face_count ? face_count : 1, 1));
  const int ok = visited && Walk(t, face_count, start, target, first_edge, visited, out);
  Heap_free(visited);
  if (!ok) PodArray_clear(AsPod(out));
  return ok;
}

IntArray MeshOps_face_loop(Geometry* g, int32_t start, int32_t target) {
  const EdgeTopology* t;
  IntArray single;
  if (!FacePath_begin(g, start, target, &t, &single)) return single;
  const uint32_t n = t->face_count, s = static_cast<uint32_t>(start), e = static_cast<uint32_t>(target);
  const uint32_t* edges;
  uint32_t sides;
  if (!EdgeTopology_face_edges(t, s, &edges, &sides) || sides != 4) return IntArray{};
  IntArray best{}, walk{};
  bool chosen = false;
  for (uint32_t k = 0; k < 4; ++k) {
    if (!MeshOps_face_loop_walk(t, n, s, e, edges[k], &walk)) continue;
    // Only a strictly shorter walk replaces the best, so counts of 5, 3 and 3 keep the second
    // edge's walk.
    if (chosen && walk.count >= best.count) continue;
    // Exchanging the structs keeps one owner per buffer: the free after the loop releases the
    // loser, and best passes to the caller.
    IntArray swap = best;
    best = walk;
    walk = swap;
    chosen = true;
  }
  PodArray_free(AsPod(&walk));
  return best;
}

}  // namespace brim
