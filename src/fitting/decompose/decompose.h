// Approximate convex decomposition of a mesh: voxelize, fill, split the
// voxel regions along axis planes while their hulls fit badly, merge hulls
// pairwise by a bounding-box cost down to the requested count, optionally
// pull the hull vertices onto the mesh, and pack every hull into one
// triangle mesh.
//
// Serial apart from the voxelization, whose result does not depend on the
// worker count. Under BRIM_VHACD_PROFILE (any value, read on every call)
// each stage prints a "[vhacd] ..." timing line to standard error.
#pragma once

#include <cstdint>

#include "fitting/hull/hull.h"
#include "geometry/record/geometry.h"

namespace brim {

// The caller's record: nine 4-byte fields in this order.
struct VhacdOptions {
  uint32_t max_hulls;
  uint32_t resolution;
  uint32_t hull_vertex_limit;
  uint32_t max_depth;
  float min_error_percent;
  int32_t shrinkwrap;
  int32_t reserved;
  int32_t fill_mode;  // 1 surface only, else flood fill
  uint32_t min_edge_voxels;
};
static_assert(sizeof(VhacdOptions) == 36, "nine 4-byte fields");

// What the driver works with: the caller's record clamped (NULL: defaults).
struct VhacdSettings {
  uint32_t max_hulls;
  uint32_t resolution;
  uint32_t hull_vertex_limit;
  uint32_t max_depth;
  float min_error_percent;
  int32_t shrinkwrap;
  int32_t surface_only;
  uint32_t min_edge_voxels;
};
VhacdSettings VhacdOptions_clamp(const VhacdOptions* options);

// Grid cells per axis for a resolution of 0 .. 100.
uint32_t Vhacd_grid_dim(uint32_t resolution);

// Cost of merging two hulls: how far the box around both boxes is from
// their volume sum, relative to total (0 when total is not above 1e-30).
double Vhacd_merge_cost(const VhacdHull* a, const VhacdHull* b, double total);

// Builds the decomposition into out (an initialised record, emptied first)
// and returns it. A mesh
// without points or faces, with a non-finite referenced point, or without
// volume gives an empty out. The mesh is not changed.
Geometry* Vhacd_decompose(Geometry* out, const Geometry* mesh, const VhacdSettings* settings);
// Empties and marks absent the normal, uv and colour channels and empties
// the corner flags.
void Vhacd_clear_channels(Geometry* g);

}  // namespace brim
