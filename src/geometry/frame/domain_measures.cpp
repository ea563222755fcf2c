// Domain sizes and centres, edge midpoints and edge vectors.
#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Answers size and centre queries for a domain: 0 is faces, 1 is edges and any other value is
// points. Edge queries use the topology cached on the Geometry while it still matches, and
// otherwise build a temporary one that is freed before returning and never stored back. Edges are
// pairs of point indices, which the midpoint and vector functions check before reading positions.
constexpr uint64_t kEdgeGrain = 8192;

}  // namespace

// The valid flag alone is not enough, since the mesh may have changed since the build. The
// returned pointer is into g, so the caller must not free it.
const EdgeTopology* MeshOps_current_topology(const Geometry* g) {
  if (!g || !Geometry_flag_load(&g->topology_valid)) return nullptr;
  return EdgeTopology_matches(&g->topology, g) ? &g->topology : nullptr;
}

uint64_t MeshOps_domain_size(const Geometry* g, uint32_t domain) {
  if (!g) return 0;
  if (domain == 0) return Geometry_face_count(g);
  if (domain != 1) return VectorArray_length(&g->positions);
  if (const EdgeTopology* t = MeshOps_current_topology(g)) return t->edge_count;
  EdgeTopology t;
  EdgeTopology_init(&t);
  // A failed build reports 0, which the caller cannot tell from a mesh without edges.
  const uint64_t edges = EdgeTopology_build_with(g, &t, 0, 0) ? t.edge_count : 0;
  EdgeTopology_free(&t);
  return edges;
}

VectorArray MeshOps_edge_midpoints(const Geometry* g, const uint32_t* edge_points, uint64_t edge_count) {
  VectorArray out;
  VectorArray_init(&out);
  // A null edge list is accepted only with a count of zero.
  if (!g || (!edge_points && edge_count) || !VectorArray_resize(&out, edge_count) || edge_count == 0) return out;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  const uint64_t points = VectorArray_length(&g->positions);
  Parallel_for_from(kMeshOpsSerialBelow, 0, edge_count, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      const uint32_t a = edge_points[2 * e], b = edge_points[2 * e + 1];
      float ax = 0.0f, ay = 0.0f, az = 0.0f;
      if (a < points) ax = px[a], ay = py[a], az = pz[a];
      // The second end starts as a copy of the first, so a bad second index gives the first point
      // itself: (4, 0, 0) stays (4, 0, 0). A bad first index counts as the origin, so a second
      // point of (4, 0, 0) gives (2, 0, 0).
      float bx = ax, by = ay, bz = az;
      if (b < points) bx = px[b], by = py[b], bz = pz[b];
      out.x.data[e] = (ax + bx) * 0.5f;
      out.y.data[e] = (ay + by) * 0.5f;
      out.z.data[e] = (az + bz) * 0.5f;
    }
  });
  return out;
}

VectorArray MeshOps_domain_centers(const Geometry* g, uint32_t domain) {
  VectorArray out;
  VectorArray_init(&out);
  if (!g) return out;
  if (domain == 0) {
    const uint64_t faces = Geometry_face_count(g);
    // The measure returns without writing when positions are missing, so the centres must already
    // be zero.
    if (faces == 0 || !VectorArray_zeros(&out, faces)) return out;
    MeshOps_face_centers_normals_areas(g, out.x.data, out.y.data, out.z.data, nullptr, nullptr, nullptr, nullptr);
    return out;
  }
  if (domain != 1) {
    VectorArray_copy(&g->positions, &out);
    return out;
  }
  if (const EdgeTopology* t = MeshOps_current_topology(g)) {
    return MeshOps_edge_midpoints(g, reinterpret_cast<const uint32_t*>(t->edges.data), t->edge_count);
  }
  EdgeTopology t;
  EdgeTopology_init(&t);
  if (EdgeTopology_build_with(g, &t, 0, 0) && t.edge_count > 0) {
    // The midpoints read the temporary edge list, so this has to come before the free below.
    out = MeshOps_edge_midpoints(g, reinterpret_cast<const uint32_t*>(t.edges.data), t.edge_count);
  }
  EdgeTopology_free(&t);
  return out;
}

// The result runs from the edge's first point to its second and is not normalised: (1, 0, 0) to
// (4, 0, 0) gives (3, 0, 0). Bad input yields the unit x axis.
Vec3 MeshOps_edge_vector(const VectorArray* points, const EdgeTopology* t, uint32_t edge) {
  const Vec3 fallback{1.0f, 0.0f, 0.0f};
  if (!points || !t || edge >= t->edge_count || t->edges.count < 2ull * t->edge_count) return fallback;
  const uint32_t a = static_cast<uint32_t>(t->edges.data[2 * edge]);
  const uint32_t b = static_cast<uint32_t>(t->edges.data[2 * edge + 1]);
  const uint64_t n = VectorArray_length(points);
  if (a >= n || b >= n) return fallback;
  return Vec3_sub(VectorArray_get(points, b), VectorArray_get(points, a));
}

}  // namespace brim
