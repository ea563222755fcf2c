// Fits the bounds of a set of points into a target box (centred or against
// one side, with a margin, keeping proportions or not, on a subset of axes).
// The solver and the point transform know nothing of meshes, so curve and
// instance sets share them; MeshOps_match_size is the mesh's use of them.
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"

namespace brim {

struct Geometry;

// Every float must be finite. Anchors run from -1 (minimum side) through 0
// (centre) to +1 (maximum side).
struct MatchSizeOptions {
  float target_center[3];
  float target_size[3];    // full size per axis, >= 0
  float source_anchor[3];  // which point of the source bounds is pinned
  float target_anchor[3];  // where it lands in the inset target box
  float extra_offset[3];   // added last, on every axis
  float margin[3];         // inset per side, >= 0, at most half the size
  uint32_t axis_mask;      // bits x, y, z fitted; 0 means all; 8+ invalid
  uint32_t fit_mode;       // 0 fit inside, 1 fill, 2 stretch per axis, 3 move only; 4+ invalid
};

// p becomes p * scale + translate per component.
struct MatchSizeResult {
  uint32_t valid;
  float scale[3];
  float translate[3];
};

// 1 when the array is consistent: three components as long as the array,
// each with storage when it is not empty.
int MatchSize_points_valid(const VectorArray* points);
// The transform that fits bounds [min, max] to the options (worked in
// double). 0, with *result untouched, for null arguments, non-finite
// inputs, an invalid mask or mode, a reversed box, a negative size or
// margin, an anchor outside [-1, 1], a margin above half the size on any
// axis, or a result beyond float range.
[[nodiscard]] int MatchSize_solve(const MatchSizeOptions* options, const float* min, const float* max,
                                  MatchSizeResult* result);
// Applies scale and translation to every point. All or nothing: 0 with no
// point changed when the array is inconsistent, a factor is not finite, or
// some coordinate is or would become non-finite.
[[nodiscard]] int MatchSize_apply(VectorArray* points, const float* scale, const float* translate);
// Normals under that scale: the cofactor transform, renormalised; a
// normal whose transform vanishes keeps its value. A uniform positive scale
// changes nothing. 0 for an inconsistent array or a non-finite scale.
[[nodiscard]] int MatchSize_transform_normals(VectorArray* normals, const float* scale);

// Fits g's points (normals follow, or are dropped if they cannot; spatial
// caches released). 0 with g untouched for null arguments, unusable points,
// invalid options or a non-finite result.
[[nodiscard]] int MeshOps_match_size(Geometry* g, const MatchSizeOptions* options);

}  // namespace brim
