// The topology stage and the curvature it computes.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

// Duplicate removal, edge lists, classification, quadrics, locks, the
// seeded candidate list, curvature and per-point normals. 0 on failure
// (stop set when the candidate list could not grow).
int Decimate_build_topology(DecimateState* s);

// Curvature values per vertex (only below ratio 1). 0 when memory runs out.
int Decimate_compute_curvature(DecimateState* s);
// One vertex with at most kCurvatureLocalNeighbours neighbours; 0 (value
// untouched) when it has more.
int Decimate_vertex_curvature(const DecimateState* s, const double* unit_normals, float* curvature, uint32_t vertex);
void Decimate_vertex_curvature_unbounded(DecimateState* s, const double* unit_normals, float* curvature,
                                         uint32_t vertex);
inline constexpr uint32_t kCurvatureLocalNeighbours = 128;

}  // namespace brim
