// Relax and border smoothing: the smoothing iterations over the mesh's
// point rings, with the open border pinned or alone moving.
#include <utility>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/deform/deform.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// The cached topology when it is current, else one built for this call
// into *own (freed by the destructor).
struct CallTopology {
  EdgeTopology own;
  EdgeTopology* t = nullptr;
  explicit CallTopology(Geometry* g) {
    EdgeTopology_init(&own);
    t = const_cast<EdgeTopology*>(MeshOps_current_topology(g));
    if (!t && MeshOps_edge_topology_private(g, &own)) t = &own;
  }
  ~CallTopology() { EdgeTopology_free(&own); }
  CallTopology(const CallTopology&) = delete;
  CallTopology& operator=(const CallTopology&) = delete;
};

// Rings usable for g: matching point count, some edge, neighbour lists.
bool Rings(Geometry* g, EdgeTopology* t, VertexRings* r) {
  if (!t || t->point_count != Geometry_point_count(g) || t->edge_count == 0) return false;
  *r = MeshOps_topology_rings(t);
  return r->offsets != nullptr;
}

// Both ends of every edge with a single face.
uint8_t* BorderMask(HeapScope& scope, const EdgeTopology* t, uint64_t n) {
  uint8_t* mask = scope.calloc_array<uint8_t>(n);
  if (!mask) return nullptr;
  const uint32_t* ef = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
  const uint32_t* ends = reinterpret_cast<const uint32_t*>(t->edges.data);
  if (!ef || t->edge_face_offsets.count < uint64_t{t->edge_count} + 1) return mask;
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    if (ef[e + 1] - ef[e] != 1) continue;
    if (ends[2 * e] < n) mask[ends[2 * e]] = 1;
    if (ends[2 * e + 1] < n) mask[ends[2 * e + 1]] = 1;
  }
  return mask;
}

}  // namespace

int MeshOps_edge_topology_private(const Geometry* g, EdgeTopology* t) {
  if (!g || !t) return 0;
  EdgeTopology_init(t);
  if (!EdgeTopology_build(g, t)) {
    EdgeTopology_free(t);
    EdgeTopology_init(t);
    return 0;
  }
  return 1;
}

void MeshOps_relax_points(Geometry* g, int32_t iterations, float strength, int32_t pin_boundary, float feature) {
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || iterations <= 0 || !(strength > 0.0f)) return;
  CallTopology topo(g);
  VertexRings rings;
  if (!Rings(g, topo.t, &rings)) return;
  HeapScope scope;
  uint8_t* mask = nullptr;
  if (pin_boundary) {
    mask = BorderMask(scope, topo.t, n);
    if (!mask) return;
  }
  // The normals follow the points once they have moved; should that fail,
  // the points go back, so the mesh is never left half relaxed.
  VectorArray before;
  VectorArray_init(&before);
  const bool follow = MeshOps_deform_normals_follow(g, 1);
  if (follow && !VectorArray_copy(&g->positions, &before)) return;
  FloatArray weights{};
  if (feature > 0.0f) weights = MeshOps_relax_spike_weights(g, &rings, feature);
  MeshOps_smooth_iterate(&rings, g->positions.x.data, g->positions.y.data, g->positions.z.data, n, iterations,
                         strength, mask, 1, weights.count == n ? weights.data : nullptr, nullptr, 0);
  PodArray_free(AsPod(&weights));
  if (follow && !MeshOps_deform_refresh_normals(g, 1)) std::swap(g->positions, before);
  VectorArray_free(&before);
}

void MeshOps_relax(Geometry* g, int32_t iterations, float strength, int32_t pin_boundary, float feature) {
  MeshOps_relax_points(g, iterations, strength, pin_boundary, feature);
}

void MeshOps_boundary_smooth(Geometry* g, int32_t iterations, float strength) {
  const uint64_t n = Geometry_point_count(g);
  if (n == 0 || iterations < 1 || !(strength > 0.0f)) return;
  CallTopology topo(g);
  VertexRings rings;
  if (!Rings(g, topo.t, &rings)) return;
  HeapScope scope;
  uint8_t* mask = BorderMask(scope, topo.t, n);
  if (!mask) return;
  MeshOps_smooth_iterate(&rings, g->positions.x.data, g->positions.y.data, g->positions.z.data, n, iterations,
                         strength, mask, 0, nullptr, nullptr, 0);
}

}  // namespace brim
