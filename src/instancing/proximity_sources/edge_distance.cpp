// Instances kept away from the open borders of a mesh, measured to the
// (optionally jittered) midpoints of its boundary edges.
#include "geometry/record/geometry.h"
#include "geometry/topology/edge_topology.h"
#include "instancing/proximity_select/proximity_select.h"
#include "instancing/proximity_sources/proximity_sources.h"
#include "instancing/scatter_steps/scatter_steps.h"

namespace brim {

namespace {

struct TopologyScope {
  EdgeTopology topology;
  IntArray boundary{nullptr, 0, 0};
  TopologyScope() { EdgeTopology_init(&topology); }
  ~TopologyScope() {
    EdgeTopology_free(&topology);
    PodArray_free(AsPod(&boundary));
  }
  TopologyScope(const TopologyScope&) = delete;
  TopologyScope& operator=(const TopologyScope&) = delete;
};

// 1 when some edge has exactly one face. The boundary list comes back
// empty both for a closed mesh and when it could not be allocated; this
// tells the two apart.
bool Has_open_edge(const EdgeTopology* t) {
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    const uint32_t* faces = nullptr;
    uint32_t count = 0;
    if (EdgeTopology_edge_faces(t, e, &faces, &count) && count == 1) return true;
  }
  return false;
}

}  // namespace

int Instancing_edge_midpoints(const Geometry* mesh, float jitter, int32_t seed, VectorArray* out) {
  if (!mesh || !out) return 0;
  VectorArray_clear(out);
  TopologyScope t;
  if (!EdgeTopology_rebuild(mesh, &t.topology)) return 0;
  t.boundary = EdgeTopology_boundary_edges(&t.topology);
  const uint64_t count = t.boundary.count;
  // A lost list would read as a closed mesh and select every instance.
  if (count == 0 && Has_open_edge(&t.topology)) return 0;
  if (!VectorArray_resize(out, count)) return 0;
  const uint64_t points = Geometry_point_count(mesh);
  uint64_t state = Scatter_stream_start(static_cast<uint32_t>(seed));
  const bool jittered = jitter > 0.0f;
  for (uint64_t k = 0; k < count; ++k) {
    uint32_t a = 0, b = 0;
    EdgeTopology_edge_points(&t.topology, static_cast<uint32_t>(t.boundary.data[k]), &a, &b);
    // The topology names the mesh's own points; refuse rather than read
    // past them should it not.
    if (a >= points || b >= points) {
      VectorArray_clear(out);
      return 0;
    }
    const Vec3 pa = VectorArray_get(&mesh->positions, a), pb = VectorArray_get(&mesh->positions, b);
    Vec3 m{(pa.x + pb.x) * 0.5f, (pa.y + pb.y) * 0.5f, (pa.z + pb.z) * 0.5f};
    if (jittered) {
      const float u1 = Scatter_next_unit(&state);
      const float u2 = Scatter_next_unit(&state);
      const float u3 = Scatter_next_unit(&state);
      m.x += (2.0f * u1 - 1.0f) * jitter;
      m.y += (2.0f * u2 - 1.0f) * jitter;
      m.z += (2.0f * u3 - 1.0f) * jitter;
    }
    VectorArray_set(out, k, m);
  }
  return 1;
}

int Instancing_select_by_edge_distance(const Instancing* inst, const Geometry* mesh, float distance, float jitter,
                                       int32_t seed, int32_t invert, IntArray* out) {
  if (!mesh || !out || !Instancing_is_valid(inst) || !(distance > 0.0f)) return 0;
  VectorArray midpoints;
  VectorArray_init(&midpoints);
  int ok = Instancing_edge_midpoints(mesh, jitter, seed, &midpoints);
  if (ok) ok = Instancing_select_far_from_points(inst, &midpoints, distance, invert, out);
  VectorArray_free(&midpoints);
  return ok;
}

}  // namespace brim
