// Feature edges: sharp edges count only as part of a chain long enough for
// their component, so a lone crease on a smooth part stays smooth.
#include <algorithm>
#include <cmath>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"
#include "uv/analysis/uv_analysis.h"

namespace brim {

namespace {

// Raises smooth edges to the feature class in passes over the corners: flag sharp edges, join
// their end points into chains, add up each chain's length at its root, then compare that length
// with the need of the edge's component. Only the flagging runs in parallel, where each corner
// writes just its own flag.
constexpr uint64_t kSharpSerialBelow = 32768;
constexpr uint64_t kSharpGrain = 8192;
constexpr double kChainAreaFactor = 0.1;
constexpr double kChainEdgeFactor = 6.0;

}  // namespace

int UvSeams_feature_edges(const UvMesh* m, uint8_t* edge_class, double cos_threshold, const uint32_t* component,
                          const double* component_area, const double* component_mean_edge) {
  const uint32_t corners = m->corner_count;
  HeapScope scope;
  uint8_t* sharp = scope.calloc_array<uint8_t>(corners);
  uint32_t* parent = scope.alloc_array<uint32_t>(corners);
  double* length = scope.calloc_array<double>(corners);
  if (!sharp || !parent || !length) return 0;
  Parallel_for_from(kSharpSerialBelow, 0, corners, kSharpGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t o = m->twin[c];
      // Only the lower corner of a pair is flagged, so each edge adds its length once. Borders and
      // edges already classed take no part in chains.
      if (o == kUvNone || o < c || edge_class[c] != kUvEdgeSmooth) continue;
      const double* a = m->face_normal + 3 * uint64_t{m->corner_face[c]};
      const double* b = m->face_normal + 3 * uint64_t{m->corner_face[o]};
      if (a[0] * b[0] + a[1] * b[1] + a[2] * b[2] < cos_threshold) sharp[c] = 1;
    }
  });
  // Chains join the welded end points; a representative is a corner index.
  for (uint32_t c = 0; c < corners; ++c) parent[c] = c;
  for (uint32_t c = 0; c < corners; ++c) {
    if (!sharp[c]) continue;
    // position_corner gives one corner per welded point, which lets edges of different faces meet
    // in one chain.
    const uint32_t a = UnionFind_root(parent, m->position_corner[c]);
    const uint32_t b = UnionFind_root(parent, m->position_corner[m->next_corner[c]]);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  for (uint32_t c = 0; c < corners; ++c) {
    // Summed only after all joins are done; a later join would leave part of the length at a
    // former root.
    if (sharp[c]) length[UnionFind_root(parent, m->position_corner[c])] += UvMesh_edge_length(m, c);
  }
  for (uint32_t c = 0; c < corners; ++c) {
    if (!sharp[c]) continue;
    const uint32_t part = component[m->corner_face[c]];
    // With area 100 and mean edge 0.1 the need is min(0.1 * 10, 6 * 0.1) = 0.6.
    const double need = std::min(kChainAreaFactor * std::sqrt(component_area[part]),
                                 kChainEdgeFactor * component_mean_edge[part]);
    if (length[UnionFind_root(parent, m->position_corner[c])] >= need) {
      edge_class[c] = kUvEdgeFeature;
      edge_class[m->twin[c]] = kUvEdgeFeature;
    }
  }
  return 1;
}

}  // namespace brim
