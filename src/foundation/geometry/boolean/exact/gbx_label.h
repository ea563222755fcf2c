// Inside/outside labelling of the arrangement: for every output triangle and
// every operand, the winding number on the triangle's front side and its
// step to the back side. Triangles no intersection curve separates form a
// patch and share one ray cast, decided with the exact predicates.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_points.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"

namespace gbx {

struct PreparedMesh;

struct LabelStats {
  uint64_t patches = 0;
  uint64_t rays = 0;
  uint64_t retries = 0;  // rays that touched an edge, a vertex or a foreign coplanar triangle
  uint64_t failed = 0;   // patches left with windings 0
  double ms = 0;
  LapList laps;  // cleared, left empty
};

// Fills windings[t * L + j] (front side, double: open operands take a
// generalized winding number) and winding_steps[t * L + j] (back minus
// front) with L = max(operand_count, 1). operand_open: one byte per operand
// or null. True when every patch was labelled; a failed patch keeps 0.
bool label_patches(const PreparedMesh& mesh, const PointStore& store, const uint8_t* operand_open,
                   uint32_t operand_count, HeapVector<double>& windings, HeapVector<int32_t>& winding_steps,
                   LabelStats* stats);

// Winding number of operand j's folded triangles about q (solid angles over
// 4 pi), leaving out the triangles that carry the seed triangle itself.
double generalized_winding(const PreparedMesh& mesh, const PointStore& store, uint32_t operand,
                           const PointRecord& q, uint32_t seed);

}  // namespace gbx
