// Read-only views into an EdgeTopology.
#include "geometry/topology/edge_topology_internal.h"

namespace brim {

namespace {

int Nothing(const uint32_t** out, uint32_t* count) {
  if (out) *out = nullptr;
  if (count) *count = 0;
  return 0;
}

// The list of item `index` of an offset/list pair, when the index is below
// `items` and the offsets are consistent with the list.
int List_of(const IntArray& offsets, const IntArray& list, uint64_t items, uint32_t index, const uint32_t** out,
            uint32_t* count) {
  Nothing(out, count);
  if (index >= items || !offsets.data || offsets.count < uint64_t{index} + 2) return 0;
  const uint32_t start = U32(offsets)[index];
  const uint32_t end = U32(offsets)[index + 1];
  if (start > end || end > list.count) return 0;
  if (out) *out = list.data ? U32(list) + start : nullptr;
  if (count) *count = end - start;
  return 1;
}

}  // namespace

int EdgeTopology_face_edges(const EdgeTopology* t, uint32_t face, const uint32_t** out, uint32_t* count) {
  if (!t) return Nothing(out, count);
  return List_of(t->face_corner_offsets, t->corner_edges, t->face_count, face, out, count);
}

int EdgeTopology_edge_faces(const EdgeTopology* t, uint32_t edge, const uint32_t** out, uint32_t* count) {
  if (!t) return Nothing(out, count);
  return List_of(t->edge_face_offsets, t->edge_faces, t->edge_count, edge, out, count);
}

int EdgeTopology_vertex_faces(const EdgeTopology* t, uint32_t point, const uint32_t** out, uint32_t* count) {
  if (!t) return Nothing(out, count);
  return List_of(t->point_face_offsets, t->point_faces, t->point_count, point, out, count);
}

int EdgeTopology_vertex_edges(const EdgeTopology* t, uint32_t point, const uint32_t** out, uint32_t* count) {
  if (!t) return Nothing(out, count);
  return List_of(t->point_edge_offsets, t->point_edges, t->point_count, point, out, count);
}

const uint32_t* EdgeTopology_edge_points(const EdgeTopology* t, uint32_t edge, uint32_t* a, uint32_t* b) {
  if (a) *a = 0;
  if (b) *b = 0;
  if (!t || edge >= t->edge_count || !t->edges.data || t->edges.count < 2 * uint64_t{edge} + 2) return nullptr;
  const uint32_t* pair = U32(t->edges) + 2 * uint64_t{edge};
  if (a) *a = pair[0];
  if (b) *b = pair[1];
  return a || b ? pair : nullptr;
}

IntArray EdgeTopology_boundary_edges(const EdgeTopology* t) {
  IntArray out{nullptr, 0, 0};
  if (!t || !t->edge_face_offsets.data || t->edge_face_offsets.count < uint64_t{t->edge_count} + 1) return out;
  const uint32_t* off = U32(t->edge_face_offsets);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    if (off[e + 1] - off[e] == 1 && !IntArray_push(&out, static_cast<int32_t>(e))) {
      PodArray_free(AsPod(&out));
      return out;
    }
  }
  return out;
}

}  // namespace brim
