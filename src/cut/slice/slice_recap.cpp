// Slice_recap_polygons: faces lying on a cutting plane merged into one
// polygon per rim loop, the mesh welded, kept only if it stays closed.
#include <cmath>

#include "cut/cap_loops/cap_loops.h"
#include "cut/slice/slice.h"
#include "geometry/topology/edge_topology.h"
#include "geometry/weld/weld.h"
#include "meshops/topology_edits/topology_edits.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Replaces the faces lying on each cutting plane by polygons built from their rim.
// Slice_recap_polygons works on a copy: it assigns faces to planes with OnPlane, collects the rim
// edges from the edge topology, deletes the flat faces and has CapLoops_from_segments close the
// loops. BoundaryCount is taken before and after, so a closed mesh that would come out open is
// rejected. The caller's mesh is replaced at the very end, and a return of 0 leaves its faces and
// points as they were.
bool OnPlane(const CutPlane& k, Vec3 p, float tol) {
  const float s = k.n[0] * p.x + k.n[1] * p.y + k.n[2] * p.z - k.d;
  return -tol <= s && s <= tol;
}

// -1 when the topology cannot be had.
int64_t BoundaryCount(Geometry* g) {
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t) return -1;
  IntArray open = EdgeTopology_boundary_edges(t);
  const int64_t n = static_cast<int64_t>(open.count);
  PodArray_free(AsPod(&open));
  return n;
}

}  // namespace

// count must not exceed kSliceMaxPlanes, because the plane index selects an entry of the fixed
// lists array. The return is 1 only when the mesh was replaced; finding no face on a plane also
// gives 0.
int Slice_recap_polygons(Geometry* mesh, const CutPlane* planes, uint32_t count, float tol, float weld) {
  const int64_t open_before = BoundaryCount(mesh);
  if (open_before < 0) return 0;
  Geometry copy;
  Geometry_init(&copy);
  if (!Geometry_copy(mesh, &copy)) {
    Geometry_free(&copy);
    return 0;
  }
  const uint64_t faces = Geometry_face_count(&copy), points = Geometry_point_count(&copy);
  HeapScope scope;
  int32_t* plane_of = scope.alloc_array<int32_t>(faces + 1);
  SegmentList lists[kSliceMaxPlanes] = {};
  IntArray drop{};
  int ok = plane_of != nullptr;
  for (uint64_t f = 0; f < faces && ok; ++f) {
    plane_of[f] = -1;
    for (uint32_t k = 0; k < count && plane_of[f] < 0; ++k) {
      // An empty face starts as false, otherwise it would pass the corner test without having a
      // corner. A face on several planes goes to the lowest plane index.
      bool all = copy.face_offsets.data[f + 1] > copy.face_offsets.data[f];
      for (int32_t c = copy.face_offsets.data[f]; c < copy.face_offsets.data[f + 1] && all; ++c) {
        const uint32_t p = static_cast<uint32_t>(copy.corner_points.data[c]);
        all = p < points && OnPlane(planes[k], VectorArray_get(&copy.positions, p), tol);
      }
      if (all) plane_of[f] = static_cast<int32_t>(k);
    }
    if (plane_of[f] >= 0) ok = IntArray_push(&drop, static_cast<int32_t>(f));
  }
  bool changed = ok && drop.count > 0;
  const EdgeTopology* t = changed ? Geometry_edge_topology(&copy) : nullptr;
  if (changed && !t) ok = 0, changed = false;
  for (uint32_t e = 0; changed && ok && e < t->edge_count; ++e) {
    const uint32_t* ef = nullptr;
    uint32_t nf = 0;
    if (!EdgeTopology_edge_faces(t, e, &ef, &nf)) continue;
    // One bit per plane, so plane indices must stay below 64. An edge where caps of two planes
    // meet is handled once for each of them.
    uint64_t seen = 0;  // planes handled for this edge
    for (uint32_t i = 0; i < nf && ok; ++i) {
      const int32_t k = plane_of[ef[i]];
      if (k < 0 || (seen >> k & 1)) continue;
      seen |= uint64_t{1} << k;
      uint32_t on = 0;
      for (uint32_t j = 0; j < nf; ++j) on += plane_of[ef[j]] == k;
      // Exactly one face of the plane at this edge means rim. A square cap of two triangles gives
      // its four outer edges, while the diagonal counts two and is left out.
      if (on != 1) continue;
      const Vec3 a = VectorArray_get(&copy.positions, t->edges.data[2 * e]);
      const Vec3 b = VectorArray_get(&copy.positions, t->edges.data[2 * e + 1]);
      ok = SegmentList_push(&lists[k], a, b);
    }
  }
  if (changed && ok) {
    // The segments hold point positions rather than indices, so they stay valid after the faces
    // are deleted. The topology behind t does not, hence the invalidate that follows.
    MeshOps_delete_faces(&copy, &drop, 0, 0);
    Geometry_invalidate(&copy);
    CapFillScratch scratch{};
    WeldGrid_zero(&scratch.grid);
    for (uint32_t k = 0; k < count && ok; ++k) {
      if (lists[k].count == 0) continue;
      CapFillScratch_init(&scratch);
      ok = CapLoops_from_segments(&copy, &lists[k], &planes[k], tol, &scratch, kCapModePolygon);
    }
    CapFillScratch_free(&scratch);
    if (ok && weld > 0) Weld_merge_vertices(&copy, weld, 0, nullptr);
    // A count of -1, when the topology cannot be had, is rejected here as well. A mesh that was
    // already open skips this test.
    if (ok && open_before == 0 && BoundaryCount(&copy) != 0) ok = 0;
  }
  for (SegmentList& l : lists) SegmentList_free(&l);
  PodArray_free(AsPod(&drop));
  if (!changed || !ok) {
    Geometry_free(&copy);
    return 0;
  }
  Geometry_move(mesh, &copy);
  Geometry_free(&copy);
  return 1;
}

}  // namespace brim
