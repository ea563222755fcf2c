// Point, edge and face selections to the distinct points they move.
#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/point_xform/point_xform.h"

namespace brim {

namespace {

// Reading ids as unsigned lets one upper-bound test also reject negatives: -1 becomes 4294967295.
const uint32_t* Ids(const IntArray* list) { return reinterpret_cast<const uint32_t*>(list->data); }

// Transforms what the collector gathered: every point when it gathered
// them all, which takes the contiguous loop.
void Xform_collected(Geometry* g, const float* t, const float* r, const float* s, uint64_t length) {
  const uint64_t points = Geometry_point_count(g);
  // Collected indices are distinct and in range, so a length equal to the point count means each
  // point is present, whatever the order.
  if (length == points) {
    MeshOps_xform_points(g, t, r, s, nullptr, points);
  } else {
    // The list is fetched on the calling thread and reaches the workers as a pointer in
    // XformParams; a worker asking for it would get its own collector's list.
    MeshOps_xform_points(g, t, r, s, MeshOps_unique_list(), length);
  }
}

}  // namespace

// A null list selects the whole mesh, whereas a list with no data or no entries selects nothing.
void MeshOps_xform(Geometry* g, const float* t, const float* r, const float* s, const IntArray* list) {
  const uint64_t points = Geometry_point_count(g);
  if (points == 0 || MeshOps_xform_flags(t, r, s) == 0) return;
  if (!list) {
    MeshOps_xform_points(g, t, r, s, nullptr, points);
    return;
  }
  const uint64_t n = list->data ? list->count : 0;
  if (n == 0) return;
  const uint32_t* ids = Ids(list);
  // Only a list as long as the mesh can name each point in order. {0, 1, 2} on three points takes
  // the contiguous loop; {2, 1, 0} fails here but still passes the validity test below.
  if (n == points) {
    bool identity = true;
    for (uint64_t i = 0; i < n && identity; ++i) identity = ids[i] == i;
    if (identity) {
      MeshOps_xform_points(g, t, r, s, nullptr, points);
      return;
    }
  }
  // A list already in range and without repeats is used in place, sparing the collector and a
  // copy.
  if (MeshOps_indices_valid(ids, n, points)) {
    MeshOps_xform_points(g, t, r, s, ids, n);
    return;
  }
  uint64_t length = 0;
  // Collecting finishes before any point moves, so a failed allocation leaves the mesh unchanged
  // rather than partly transformed.
  if (!MeshOps_unique_begin(points, n)) return;
  for (uint64_t i = 0; i < n; ++i) {
    if (!MeshOps_unique_add(ids[i], points, &length)) return;
  }
  Xform_collected(g, t, r, s, length);
}

// The cheap tests come first, so an empty selection or an identity transform never asks for the
// edge topology.
void MeshOps_xform_edges(Geometry* g, const float* t, const float* r, const float* s, const IntArray* edges) {
  const uint64_t points = Geometry_point_count(g);
  const uint64_t n = edges && edges->data ? edges->count : 0;
  if (points == 0 || n == 0 || MeshOps_xform_flags(t, r, s) == 0) return;
  const EdgeTopology* topo = Geometry_edge_topology(g);
  if (!topo || topo->edge_count == 0) return;
  const uint32_t* ids = Ids(edges);
  const uint32_t* pairs = reinterpret_cast<const uint32_t*>(topo->edges.data);
  // A single edge needs no collector. If its end points are out of range or equal, control falls
  // through to the general path, which filters them.
  if (n == 1 && ids[0] < topo->edge_count) {
    const uint32_t a = pairs[2 * ids[0]], b = pairs[2 * ids[0] + 1];
    if (a < points && b < points && a != b) {
      // The array lives on the stack, which is enough because the transform has finished with it
      // when the call returns.
      const uint32_t two[2] = {a, b};  // lower point first, so ascending
      MeshOps_xform_points(g, t, r, s, two, 2);
      return;
    }
  }
  // Each edge adds at most two points, so this is a true upper bound: all 12 edges of an 8-point
  // box give min(8, 24) = 8.
  const uint64_t expected = points < 2 * n ? points : 2 * n;
  uint64_t length = 0;
  if (!MeshOps_unique_begin(points, expected)) return;
  for (uint64_t i = 0; i < n; ++i) {
    // An edge id past the topology is skipped without dropping the others. Points shared by
    // selected edges are added once, so they move once.
    if (ids[i] >= topo->edge_count) continue;
    if (!MeshOps_unique_add(pairs[2 * ids[i]], points, &length) ||
        !MeshOps_unique_add(pairs[2 * ids[i] + 1], points, &length)) {
      return;
    }
  }
  if (length > 0) Xform_collected(g, t, r, s, length);
}

void MeshOps_xform_faces(Geometry* g, const float* t, const float* r, const float* s, const IntArray* faces) {
  const uint64_t points = Geometry_point_count(g);
  const uint64_t face_count = Geometry_face_count(g);
  const uint64_t n = faces && faces->data ? faces->count : 0;
  if (points == 0 || face_count == 0 || n == 0 || MeshOps_xform_flags(t, r, s) == 0) return;
  const uint32_t* ids = Ids(faces);
  const uint32_t* cp = reinterpret_cast<const uint32_t*>(g->corner_points.data);
  if (n == 1 && ids[0] < face_count) {
    uint32_t start = 0;
    const uint32_t k = MeshOps_face_corners(g, ids[0], &start);
    // The face's corner run is itself a point list and is used in place. A face with no corners or
    // a repeated point is refused here and goes through the collector.
    if (MeshOps_indices_valid(cp + start, k, points)) {
      MeshOps_xform_points(g, t, r, s, cp + start, k);
      return;
    }
  }
  // Four corners per face is an estimate, not a bound. It picks the collector's mode and first
  // capacity; larger faces just make MeshOps_unique_add grow the list.
  const uint64_t expected = points < 4 * n ? points : 4 * n;
  uint64_t length = 0;
  if (!MeshOps_unique_begin(points, expected)) return;
  for (uint64_t i = 0; i < n; ++i) {
    if (ids[i] >= face_count) continue;
    uint32_t start = 0;
    const uint32_t k = MeshOps_face_corners(g, ids[i], &start);
    for (uint32_t c = start; c < start + k; ++c) {
      if (!MeshOps_unique_add(cp[c], points, &length)) return;
    }
  }
  // The length stays 0 when each id or corner was out of range, and then nothing is transformed.
  if (length > 0) Xform_collected(g, t, r, s, length);
}

}  // namespace brim
