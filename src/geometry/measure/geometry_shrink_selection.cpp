// Selection shrinking. A step tests every member against the selection as
// it was when the step began, so one step removes exactly one ring.
#include <cstdint>

#include "geometry/measure/geometry_measure.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Whether element i has a neighbour (below count) that is not marked.
using BorderTest = bool (*)(const EdgeTopology* t, const uint8_t* mask, uint64_t count, uint32_t i);

bool Face_on_border(const EdgeTopology* t, const uint8_t* mask, uint64_t count, uint32_t face) {
  const uint32_t* edges = nullptr;
  uint32_t edge_count = 0;
  if (!EdgeTopology_face_edges(t, face, &edges, &edge_count)) return false;
  for (uint32_t e = 0; e < edge_count; ++e) {
    const uint32_t* faces = nullptr;
    uint32_t face_count = 0;
    if (!EdgeTopology_edge_faces(t, edges[e], &faces, &face_count)) continue;
    for (uint32_t k = 0; k < face_count; ++k) {
      if (faces[k] < count && !mask[faces[k]]) return true;
    }
  }
  return false;
}

bool Point_on_border(const EdgeTopology* t, const uint8_t* mask, uint64_t count, uint32_t point) {
  const uint32_t* edges = nullptr;
  uint32_t edge_count = 0;
  if (!EdgeTopology_vertex_edges(t, point, &edges, &edge_count)) return false;
  for (uint32_t e = 0; e < edge_count; ++e) {
    uint32_t a = 0;
    uint32_t b = 0;
    if (!EdgeTopology_edge_points(t, edges[e], &a, &b)) continue;
    const uint32_t other = a == point ? b : a;
    if (other < count && !mask[other]) return true;
  }
  return false;
}

IntArray Shrink(Geometry* g, const IntArray* selection, int32_t steps, uint64_t count, BorderTest on_border) {
  IntArray result = {nullptr, 0, 0};
  if (!g || !selection || count == 0 || (selection->count > 0 && !selection->data)) return result;
  auto* mask = static_cast<uint8_t*>(Heap_calloc(count, 1));
  auto* work = static_cast<uint32_t*>(Heap_alloc((selection->count ? selection->count : 1) * sizeof(uint32_t)));
  if (!mask || !work) {
    Heap_free(mask);
    Heap_free(work);
    return result;
  }
  // The work list keeps the order of first appearance; repeats and indices
  // past the count drop out.
  uint64_t listed = 0;
  for (uint64_t i = 0; i < selection->count; ++i) {
    const uint32_t v = static_cast<uint32_t>(selection->data[i]);
    if (v < count && !mask[v]) {
      mask[v] = 1;
      work[listed++] = v;
    }
  }

  bool ok = true;
  const EdgeTopology* t = steps > 0 && listed > 0 ? Geometry_edge_topology(g) : nullptr;
  if (steps > 0 && listed > 0 && !t) ok = false;
  for (int32_t step = 0; ok && step < steps && listed > 0; ++step) {
    // Judge the whole list first (2 marks "leaving" and still counts as
    // selected), then apply, so a step peels exactly one ring.
    for (uint64_t i = 0; i < listed; ++i) {
      if (on_border(t, mask, count, work[i])) mask[work[i]] = 2;
    }
    uint64_t kept = 0;
    for (uint64_t i = 0; i < listed; ++i) {
      const uint32_t v = work[i];
      if (mask[v] == 2) {
        mask[v] = 0;
      } else {
        work[kept++] = v;
      }
    }
    // A step that peels nothing leaves the same selection for every later
    // step, so the rest would only spin.
    const bool peeled = kept != listed;
    listed = kept;
    if (!peeled) break;
  }

  if (ok) {
    uint64_t marked = 0;
    for (uint64_t i = 0; i < count; ++i) marked += mask[i];
    if (PodArray_resize(AsPod(&result), marked)) {
      uint64_t w = 0;
      for (uint64_t i = 0; i < count; ++i) {
        if (mask[i]) result.data[w++] = static_cast<int32_t>(static_cast<uint32_t>(i));
      }
    } else {
      PodArray_free(AsPod(&result));
    }
  }
  Heap_free(mask);
  Heap_free(work);
  return result;
}

}  // namespace

IntArray Geometry_shrink_face_selection(Geometry* g, const IntArray* selection, int32_t steps) {
  return Shrink(g, selection, steps, Geometry_face_count(g), Face_on_border);
}

IntArray Geometry_shrink_point_selection(Geometry* g, const IntArray* selection, int32_t steps) {
  return Shrink(g, selection, steps, Geometry_point_count(g), Point_on_border);
}

}  // namespace brim
