// Point, edge and colour filters.
#include <cmath>

#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/selections/selections_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Selects points, edges and colour entries whose measured value falls within a range or reaches a
// threshold, and returns their indices ascending. Point and colour filters scan serially and push
// matches straight into the list. Edge filters run in parallel, so they write a byte mask first
// and turn it into a list once the sweep is done. Edge data and point valence come from the
// geometry's edge topology, and without it those filters return an empty list.
constexpr uint64_t kEdgeGrain = 16384;
constexpr uint64_t kFaceGrain = 4096;

const float* Axis_array(const VectorArray& v, int32_t axis) {
  return axis == 0 ? v.x.data : (axis == 1 ? v.y.data : v.z.data);
}

}  // namespace

IntArray MeshOps_filter_vertices_axis(Geometry* g, float a, float b, int32_t axis) {
  IntArray out{};
  const uint64_t n = Geometry_point_count(g);
  const float* v = n ? Axis_array(g->positions, axis) : nullptr;
  if (!v) return out;
  const SelectRange r = Select_range(a, b);
  for (uint64_t i = 0; i < n; ++i) {
    if (r.holds(v[i]) && !Select_push(&out, static_cast<uint32_t>(i))) break;
  }
  return out;
}

IntArray MeshOps_filter_vertices_valence(Geometry* g, int32_t min, int32_t max) {
  IntArray out{};
  const uint64_t n = Geometry_point_count(g);
  if (n == 0) return out;
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t) return out;
  const int64_t lo = min > 0 ? min : 0;
  // An upper bound below the lower one is raised to it, so min 3 with max 1 keeps points with
  // exactly three edges.
  const int64_t hi = max > lo ? max : lo;
  const uint32_t* off = Topo(t->point_edge_offsets);
  const uint64_t reach = off ? t->point_edge_offsets.count : 0;  // offsets present
  for (uint64_t p = 0; p < n; ++p) {
    // Points beyond the stored offsets have valence 0 and still pass when the lower bound is 0.
    const int64_t valence = p + 1 < reach ? off[p + 1] - off[p] : 0;
    if (lo <= valence && valence <= hi && !Select_push(&out, static_cast<uint32_t>(p))) break;
  }
  return out;
}

IntArray MeshOps_filter_edges_length(Geometry* g, float a, float b) {
  if (!g) return IntArray{};
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->edge_count == 0) return IntArray{};
  const uint64_t n = t->edge_count, points = Geometry_point_count(g);
  // This memory is not zeroed, so the sweep must write every byte, including the explicit 0 for
  // edges with an endpoint out of range.
  uint8_t* mask = static_cast<uint8_t*>(Heap_alloc(n));
  if (!mask) return IntArray{};
  const SelectRange r = Select_range(a, b);
  const uint32_t* pts = Topo(t->edges);
  const float* x = g->positions.x.data;
  const float* y = g->positions.y.data;
  const float* z = g->positions.z.data;
  Parallel_for(0, n, kEdgeGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t e = lo; e < hi; ++e) {
      const uint32_t p = pts[2 * e], q = pts[2 * e + 1];
      if (p >= points || q >= points) {
        mask[e] = 0;
        continue;
      }
      const float dx = x[q] - x[p], dy = y[q] - y[p], dz = z[q] - z[p];
      // Each edge has its own byte and belongs to one range, so plain stores are enough here.
      mask[e] = r.holds(std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  });
  IntArray out = MeshOps_mask_indices(mask, n);
  Heap_free(mask);
  return out;
}

IntArray MeshOps_filter_sharp_edges(Geometry* g, int32_t threshold) {
  if (!g) return IntArray{};
  const EdgeTopology* t = Geometry_edge_topology(g);
  if (!t || t->edge_count == 0) return IntArray{};
  const uint64_t n = t->edge_count;
  uint8_t* mask = static_cast<uint8_t*>(Heap_calloc(n, 1));
  if (!mask) return IntArray{};
  // A negative threshold acts as 0. Corners without a stored flag read as 0, so at threshold 0
  // they pass too, and their edges are selected.
  const int32_t floor = threshold > 0 ? threshold : 0;
  const int32_t* flags = g->corner_flags.data;
  // A null flag array gives a count of 0, which keeps the corner loop from reading through it.
  const uint64_t flag_count = flags ? g->corner_flags.count : 0;
  const uint32_t* foff = Topo(t->face_corner_offsets);
  const uint32_t* cedges = Topo(t->corner_edges);
  Parallel_for(0, t->face_count, kFaceGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t f = lo; f < hi; ++f) {
      for (uint32_t c = foff[f]; c < foff[f + 1]; ++c) {
        const int32_t v = c < flag_count ? flags[c] : 0;
        const uint32_t e = cedges[c];
        // Faces sharing an edge may both store its 1.
        if (v >= floor && e < n) __atomic_store_n(mask + e, uint8_t{1}, __ATOMIC_RELAXED);
      }
    }
  });
  IntArray out = MeshOps_mask_indices(mask, n);
  Heap_free(mask);
  return out;
}

IntArray MeshOps_filter_colors_luminance(Geometry* g, float a, float b) {
  IntArray out{};
  if (!g || !g->has_colors) return out;
  const VectorArray& c = g->colors;
  const uint64_t n = VectorArray_length(&c);
  if (n == 0 || !c.x.data || !c.y.data || !c.z.data) return out;
  const SelectRange r = Select_range(a, b);
  for (uint64_t i = 0; i < n; ++i) {
    // The weights sum to 1, so white (1, 1, 1) gives 1 and pure blue gives 0.0722. The resulting
    // indices refer to entries of the colour array, whether those are stored per point or per
    // corner.
    const float l = 0.2126f * c.x.data[i] + 0.7152f * c.y.data[i] + 0.0722f * c.z.data[i];
    if (r.holds(l) && !Select_push(&out, static_cast<uint32_t>(i))) break;
  }
  return out;
}

}  // namespace brim
