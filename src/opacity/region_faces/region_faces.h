// The card's output from its classified, refined cut region: faces over the
// region's vertices (inside pairs that make a nearly rectangular convex
// quadrilateral merged into quads, or re-split along the diagonal nearer
// u = v), every vertex tied to a source triangle by barycentric weights,
// and the region's class along every edge next to an uncut triangle.
#pragma once

#include <cstdint>

#include "opacity/cut_region/cut_region.h"

namespace brim {

struct OpacityCutQuadCandidate {
  double deviation = 0.0;  // largest |angle - 90| over the corners, degrees
  int32_t i = -1, j = -1;
  int32_t q[4] = {-1, -1, -1, -1};
};

// |(b - a)_x + (b - a)_y| / |b - a|.
double OpacityCut_diagonal_measure(double ax, double ay, double bx, double by);
// The candidate quad of inside triangle i across slot k, i = -1 when none.
OpacityCutQuadCandidate OpacityCut_quad_candidate(const OpacityCutRegion* region, int32_t i, int k);
// Source triangles and weights of the vertex records [lo, hi) of result.
void OpacityCut_parallel_map_vertices(const OpacityCutRegion* region, OpacityCutCardResult* result);
// Faces, vertex records, weights and edge classes into the run's result,
// and the region's anomalies.
void OpacityCut_emit_region(OpacityCutRegion* region);

}  // namespace brim
