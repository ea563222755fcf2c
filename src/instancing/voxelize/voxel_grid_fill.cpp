// Filling a voxel grid from a mesh: votes, threshold, inside count.
#include "geometry/measure/geometry_measure.h"
#include "instancing/voxelize/voxel_grid.h"
#include "runtime/heap/heap.h"

namespace brim {

int VoxelGrid_fill(VoxelGrid* grid, const Geometry* g, Bounds bounds) {
  if (!grid || Geometry_face_count(g) == 0) return 0;
  const uint64_t cells = static_cast<uint64_t>(grid->nx) * grid->ny * grid->nz;
  if (cells == 0) return 0;
  VoxelTriangles tris;
  if (!VoxelTriangles_get(g, &tris)) return 0;
  // The cells must start at zero because the rays add votes to them. The old pointer is
  // overwritten without being freed, so `cells` has to be empty on entry.
  grid->cells = static_cast<uint8_t*>(Heap_calloc_array(cells, 1));
  if (!grid->cells) {
    VoxelTriangles_free(&tris);
    return 0;
  }
  const int32_t passes = Voxelize_passes(tris.count);
  const uint8_t threshold = Voxelize_threshold(passes);
  // Capped below rather than cut to 32 bits: 2^32 + 5 points would otherwise become 5, and nearly
  // every triangle would be dropped.
  const uint64_t points = VectorArray_length(&g->positions);
  Voxelize_mesh(g->positions.x.data, g->positions.y.data, g->positions.z.data, tris.ids, tris.count,
                points > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(points), bounds, grid->cell, grid->nx,
                grid->ny, grid->nz, passes, grid->cells);
  VoxelTriangles_free(&tris);
  uint32_t inside = 0;
  for (uint64_t i = 0; i < cells; ++i) {
    // Votes become flags in place: at threshold 2, a cell with 2 votes turns into 1 and a cell
    // with 1 vote into 0.
    grid->cells[i] = grid->cells[i] >= threshold ? 1 : 0;
    inside += grid->cells[i];
  }
  grid->origin = bounds.min;
  grid->inside_count = inside;
  return inside > 0;
}

int VoxelGrid_build(VoxelGrid* grid, const Geometry* g, const VolumeSampleOptions* options) {
  if (!grid || !g || Geometry_face_count(g) == 0 || VectorArray_length(&g->positions) == 0) return 0;
  const Bounds bounds = Geometry_bounds(g);
  VolumeSampleOptions o;
  VolumeSampleOptions_init(&o);
  if (options) o = *options;
  // Built apart from `grid`, so a failure at any step leaves the caller's cells alone.
  VoxelGrid fresh{};
  if (!VoxelGrid_dimensions(bounds, o.density, o.max_cells, &fresh.cell, &fresh.nx, &fresh.ny, &fresh.nz)) return 0;
  if (!VoxelGrid_fill(&fresh, g, bounds)) {
    VoxelGrid_free(&fresh);
    return 0;
  }
  // `grid` takes over `fresh.cells` in the copy, so `fresh` is not freed on this path.
  VoxelGrid_free(grid);
  *grid = fresh;
  return 1;
}

}  // namespace brim
