// The voxel grid of the convex decomposition and its regions.
//
// The grid is a cube of dim^3 cells over the mesh's bounding box: cells a
// triangle touches are surface (1); a flood fill from the boundary makes the
// other cells outside (2) or inside (3). A region is an inclusive box of
// voxel coordinates with its surface, inside and cut-face voxels and the
// convex hull of their cell boxes; the decomposition splits regions along
// axis planes.
//
// These records live in their own namespace because the instancing layer
// has a grid record of the same name.
//
// The voxelization marks cells from the pool, each worker into its own
// byte grid, and merges them cell by cell, so the codes do not depend on
// the number of workers. Everything else is serial.
#pragma once

#include <cstdint>
#include <vector>

#include "fitting/hull/hull.h"
#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"

namespace brim::vhacd {

enum : int32_t { kVoxelEmpty = 0, kVoxelSurface = 1, kVoxelOutside = 2, kVoxelInside = 3 };

// Cell (x, y, z) has index (x * dim + y) * dim + z and covers
// origin + [x, x + 1) * voxel_size on x, likewise on y and z. codes come
// from the engine heap and belong to the grid (VoxelGrid_free).
struct VoxelGrid {
  float origin[3];
  float maximum[3];
  float voxel_size;
  uint32_t dim;
  int32_t* codes;
};
void VoxelGrid_init(VoxelGrid* grid);
void VoxelGrid_free(VoxelGrid* grid);
inline uint64_t VoxelGrid_index(const VoxelGrid* g, uint32_t x, uint32_t y, uint32_t z) {
  return (uint64_t{x} * g->dim + y) * g->dim + z;
}

// Surface cells of the triangles (three point indices each) on a dim^3 grid
// over the mesh's bounds. 0, with the grid empty, when the bounds have no
// positive finite extent or memory runs out. Triangles with a non-finite or
// missing corner mark nothing.
int VoxelGrid_voxelize(VoxelGrid* grid, const Geometry* mesh, const IntArray* triangles, uint32_t dim);
// Empty cells reachable from the boundary become outside, the rest inside;
// works on runs along z and falls back to the cell queue when out of memory.
void VoxelGrid_fill(VoxelGrid* grid);
void VoxelGrid_fill_breadth_first(VoxelGrid* grid);
// Separating-axis test of a triangle against a box; touching overlaps.
int TriangleBox_overlap(const float centre[3], const float half[3], const float a[3], const float b[3],
                        const float c[3]);

// Voxel key: x << 20 | y << 10 | z.
inline uint32_t Voxel_key(uint32_t x, uint32_t y, uint32_t z) { return x << 20 | y << 10 | z; }
inline uint32_t Voxel_coord(uint32_t key, int axis) { return (key >> (20 - 10 * axis)) & 1023u; }

// The clamped decomposition options a region hull needs.
struct RegionHullOptions {
  uint32_t hull_vertex_limit;
  int32_t shrinkwrap;  // move hull vertices onto the mesh and rebuild
};

// A region: box of voxel coordinates (inclusive), voxel lists, hull and
// error measure. Owns its lists and hull (VoxelHull_release).
struct VoxelHull {
  const VoxelGrid* grid;
  uint32_t depth;
  uint32_t id;
  uint32_t bounds[6];  // min x, y, z, max x, y, z
  std::vector<uint32_t> surface, inside, cut;
  VhacdHull hull;
  double voxel_volume;
  double hull_volume;
  double error_percent;
};
void VoxelHull_reset(VoxelHull* r);
void VoxelHull_release(VoxelHull* r);
// Root region over the whole filled grid, bounds set, no hull yet. 0 when
// the lists cannot be sized.
int VoxelHull_root(VoxelHull* r, const VoxelGrid* grid);
void VoxelHull_update_bounds(VoxelHull* r);
// The distinct corners of the surface and cut-face voxels' cell boxes; 1
// when more than 3 points were produced.
int VoxelHull_corner_points(const VoxelHull* r, VectorArray* out);
// Builds the region's hull and error; 1 when it received a hull.
int VoxelHull_build_hull(VoxelHull* r, const RegionHullOptions* options, const Bvh* mesh_tree);
// Splits along axis (0 x, 1 y, 2 z) at plane c into the low and high child;
// 0 when c is not strictly inside the parent's bounds on that axis.
int VoxelHull_split(const VoxelHull* parent, int axis, uint32_t c, VoxelHull* low, VoxelHull* high);

}  // namespace brim::vhacd
