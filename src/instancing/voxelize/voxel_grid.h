// The voxel grid of a closed triangle mesh: its size from a cell density and
// a cell budget, and which cells the mesh encloses, by counting crossings of
// axis-parallel rays through the cell centres (one vote per ray axis).
//
// `VoxelGrid::cells` comes from the engine heap and belongs to the record.
// All of it runs on the caller's thread except Voxelize_mesh, whose rays go
// to the pool; a ray writes only the votes of the cells it passes.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"
#include "runtime/math/math.h"

namespace brim {

// Options shared with the volume sampler; the voxeliser reads only
// `density` and `max_cells`.
struct VolumeSampleOptions {
  float density;            // cells per unit volume; at or below 1e-12 counts as 1
  int32_t regular;          // sampler: cell centres only, no extra samples
  float thickness_boost;    // sampler: extra samples in thin regions
  float thickness_power;    // sampler: exponent on the thickness ratio
  int32_t seed;             // sampler: jitter seed
  uint32_t max_cells;       // budget of nx * ny * nz; 0 means 4,000,000
};
void VolumeSampleOptions_init(VolumeSampleOptions* options);

struct VoxelGrid {
  uint8_t* cells;    // nx * ny * nz, cell (x, y, z) at (z * ny + y) * nx + x; 1 inside
  Vec3 origin;       // minimum corner of cell (0, 0, 0)
  float cell;        // cell edge
  uint32_t nx, ny, nz;  // each 1..512
  uint32_t inside_count;
};
// Frees `cells` and zeroes the record; a zeroed record is empty.
void VoxelGrid_free(VoxelGrid* grid);

inline constexpr uint32_t kVoxelAxisLimit = 512;
inline constexpr uint32_t kVoxelDefaultBudget = 4000000;
// Meshes above this many triangles are cast along x alone.
inline constexpr uint32_t kVoxelThreePassLimit = 200000;

// Cell edge and counts for a box: every axis of the grid covers the box
// (the edge grows until the longest axis fits 512 cells), then the edge
// grows by the cube root of 2 until nx * ny * nz is within the budget. An
// inverted box gives one cell. 0 when no finite edge above 1e-12 results.
int VoxelGrid_dimensions(Bounds bounds, float density, uint32_t max_cells, float* cell, uint32_t* nx,
                         uint32_t* ny, uint32_t* nz);

// The mesh's triangles as point ids, three each: the corner ids themselves
// for an all-triangle mesh (borrowed), else a triangulation (owned).
struct VoxelTriangles {
  const uint32_t* ids;
  uint32_t count;
  IntArray owned;
};
// 0 for a mesh without faces or a triangulation that is not whole triangles.
int VoxelTriangles_get(const Geometry* g, VoxelTriangles* out);
void VoxelTriangles_free(VoxelTriangles* t);

// Passes and the vote a cell needs for a mesh of this many triangles.
inline int32_t Voxelize_passes(uint32_t triangle_count) { return triangle_count <= kVoxelThreePassLimit ? 3 : 1; }
inline uint8_t Voxelize_threshold(int32_t passes) { return passes >= 3 ? 2 : 1; }

// Casts `passes` sets of rays (1 to 3, along x, then y, then z) and adds
// their inside votes to `votes` (nx * ny * nz bytes). Triangles naming a
// point at or beyond point_count take no part. Every crossing of a ray is counted,
// however many; crossings closer than max(1e-4 h, 1e-6) are one. When
// working memory runs out the votes are left all zero. Deterministic for
// any worker count.
void Voxelize_mesh(const float* x, const float* y, const float* z, const uint32_t* triangles,
                   uint32_t triangle_count, uint32_t point_count, Bounds bounds, float cell, uint32_t nx, uint32_t ny,
                   uint32_t nz, int32_t passes, uint8_t* votes);

// With cell and counts of `grid` set: allocates and fills `cells` (1 where
// the vote reaches the threshold), sets `origin` to the bounds minimum and
// `inside_count`. 1 when some cell is inside; on 0 the caller frees cells.
int VoxelGrid_fill(VoxelGrid* grid, const Geometry* g, Bounds bounds);

// The whole chain for a mesh (null options: the defaults). On success the
// old cells are freed and the record replaced; on 0 it is unchanged.
int VoxelGrid_build(VoxelGrid* grid, const Geometry* g, const VolumeSampleOptions* options);

}  // namespace brim
