// Collapse evaluation: whether an edge may collapse and where the merged
// vertex goes, the fan checks behind that verdict and the link test.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

// The edge's triangles as the link test found them.
struct EdgeLink {
  uint32_t triangle[2];
  uint32_t triangle_count;
  uint32_t common_count;
  uint32_t boundary;
  uint8_t flags;
};

// Collapse evaluation: 1 with plan filled when the edge may collapse;
// 0 otherwise, the scratch's blocked, collision and abort flags telling why.
int Decimate_evaluate_collapse(DecimateState* s, EvalScratch* scratch, uint32_t a, uint32_t b, CollapsePlan* plan);
int Decimate_edge_link(DecimateState* s, EvalScratch* scratch, uint32_t first, uint32_t second, EdgeLink* link);
double Decimate_wedge_reach(DecimateState* s, EvalScratch* scratch, uint32_t vertex, uint32_t wedge,
                            const double* target);
int Decimate_interpolate_wedge(DecimateState* s, EvalScratch* scratch, uint32_t vertex, uint32_t wedge,
                               const double* point, float* out);
void Primitive_project(const DecimatePrimitive* p, const double* x, double* out);
// 1 when no moved fan triangle newly crosses the mesh; always 1 without
// the thin-part hierarchy.
int Decimate_check_collision(DecimateState* s, EvalScratch* scratch, uint32_t first, uint32_t second,
                             uint32_t survivor, const double* position);

// Fan validity of moving first and second to position. Mode bits: run the
// uv checks, skip the geometric checks.
inline constexpr int32_t kFanUv = 0x1;
inline constexpr int32_t kFanSkipGeometry = 0x2;
int Decimate_check_fan(DecimateState* s, EvalScratch* scratch, uint32_t first, uint32_t second, const double* position,
                       int32_t* faces_removed, const CollapsePlan* plan, int32_t mode);
int Decimate_fan_reject(EvalScratch* scratch, uint32_t k);
void Primitive_axial_direction(const DecimatePrimitive* p, const double tri[3][3], double* out);

}  // namespace brim
