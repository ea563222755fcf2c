// The domain step of the partition fill: the form of the domain and its
// solid and volume forms.
#include <algorithm>
#include <cmath>

#include "geometry/measure/geometry_measure.h"
#include "instancing/partition_domain/partition_domain.h"
#include "instancing/voxelize/voxel_grid.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// Longest edge a domain must exceed to be divided into cells.
constexpr float kMinDomainExtent = 1e-8f;
// Smallest cell size accepted for a solid box, which keeps the division below meaningful.
constexpr float kMinCell = 1e-12f;
// Matches the upper limit of resolution, so a rounding excess in the division cannot add a cell
// beyond it.
constexpr uint32_t kMaxAxisCells = 512;
}  // namespace

void PartitionFillOptions_init(PartitionFillOptions* options) {
  // The values below are positional, so they must stay in the order of the struct's fields.
  if (!options) return;
  *options = PartitionFillOptions{0,    64,    512,   1,     0.8f,  8.0f, 1.0f, 1.0f, 1.0f,
                                  0.0f, -1.0f, 0.0f,  0.0f,  0.35f, 2,    0.35f, 1.5f, 1,
                                  0.03f, 0.02f, 0.1f, 1,     1,     1337, 1.0f, kPartitionDefaultBudget};
}

// Works on a copy and leaves the caller's options unchanged; null gives the defaults.
PartitionFillOptions PartitionFillOptions_clamped(const PartitionFillOptions* options) {
  PartitionFillOptions o;
  PartitionFillOptions_init(&o);
  if (options) o = *options;
  // An unknown mode falls back to 0, the automatic choice, rather than to the nearest valid one.
  if (o.mode < 0 || o.mode > 2) o.mode = 0;
  o.resolution = std::clamp(o.resolution, 4, 512);
  if (o.target_count == 0) o.target_count = 1;
  o.target_count = std::min<uint32_t>(o.target_count, 1000000);
  // Depends on resolution being clamped already: at resolution 4 a min_size of 10 becomes 2.
  o.min_size = std::min(std::max(o.min_size, 1), o.resolution / 2);
  o.split_jitter = std::clamp(o.split_jitter, 0.0f, 1.0f);
  o.bias_strength = std::clamp(o.bias_strength, -1.0f, 1.0f);
  o.score_jitter = std::clamp(o.score_jitter, 0.0f, 1.0f);
  o.rotation_mode = std::clamp(o.rotation_mode, 0, 2);
  o.rotation_chance = std::clamp(o.rotation_chance, 0.0f, 1.0f);
  o.max_tilt = std::clamp(o.max_tilt, 0.0f, 45.0f);
  o.gap = std::fmax(o.gap, 0.0f);
  o.flatness = std::fmax(o.flatness, 0.0f);
  if (!(o.scale > 0.0f)) o.scale = 1.0f;
  if (o.max_cells == 0) o.max_cells = kPartitionDefaultBudget;
  return o;
}

// Releases the cells and resets the record, so no stale pointer or size remains.
void PartitionDomain_free(PartitionDomain* domain) {
  if (!domain) return;
  Heap_free(domain->cells);
  *domain = PartitionDomain{};
}

// Overwrites domain without freeing it, so cells from an earlier build must be released first.
// Neither o nor domain may be null.
int PartitionDomain_build(const Geometry* g, const PartitionFillOptions* o, PartitionDomain* domain) {
  *domain = PartitionDomain{};
  Vec3 u{}, n{}, w{};
  float min_u = 0, max_u = 0, min_w = 0, max_w = 0, min_n = 0, max_n = 0;
  const int flat = Geometry_plane_fit(g, o->flatness, &u, &n, &w, &min_u, &max_u, &min_w, &max_w, &min_n, &max_n);
  // Mode 1 forces the plane form and mode 0 takes it only for a flat mesh; mode 2 goes straight to
  // the solid or volume form.
  if (o->mode == 1 || (o->mode == 0 && flat)) {
    if (!PartitionDomain_rasterize_plane(g, o->resolution, o->max_cells, u, n, w, min_u, max_u, min_w, max_w, min_n,
                                         max_n, domain))
      return 0;
    // The measured thickness is kept only if it is wanted and above 1e-6; otherwise the option's
    // value is used, with the same floor.
    if (o->use_measured_thickness == 0 || domain->thickness <= 1e-6f) domain->thickness = std::fmax(1e-6f, o->thickness);
    return 1;
  }
  const Bounds b = Geometry_bounds(g);
  const float e[3] = {b.max.x - b.min.x, b.max.y - b.min.y, b.max.z - b.min.z};
  const float longest = std::fmax(e[0], std::fmax(e[1], e[2]));
  if (!(longest > kMinDomainExtent)) return 0;
  domain->axis0 = Vec3{1, 0, 0};
  domain->axis1 = Vec3{0, 1, 0};
  domain->axis2 = Vec3{0, 0, 1};
  // A mesh that fills its bounds needs no voxelizing: counts and the solid flag describe it
  // without a cell array.
  if (Geometry_is_bounds_box(g, b)) {
    const float cell = longest / static_cast<float>(o->resolution);
    if (!(cell > kMinCell)) return 0;
    uint32_t counts[3];
    for (int k = 0; k < 3; ++k) {
      // Rounding up covers the whole extent. For edges 2, 1 and 0.5 at resolution 64 the cell is
      // 0.03125 and the counts are 64, 32 and 16.
      const float c = std::ceil(e[k] / cell);
      counts[k] = c < 1.0f ? 1u : c > static_cast<float>(kMaxAxisCells) ? kMaxAxisCells : static_cast<uint32_t>(c);
    }
    domain->nx = counts[0];
    domain->ny = counts[1];
    domain->nz = counts[2];
    domain->cell = cell;
    domain->origin = b.min;
    domain->solid = 1;
    return 1;
  }
  const float c = longest / static_cast<float>(o->resolution);
  VolumeSampleOptions v;
  VolumeSampleOptions_init(&v);
  // Density is cells per unit volume, so a longest edge of 2 at resolution 64 gives c = 0.03125
  // and a density of 32768.
  v.density = 1.0f / (c * c * c);
  v.max_cells = o->max_cells ? o->max_cells : kPartitionDefaultBudget;
  VoxelGrid grid{};
  if (!VoxelGrid_build(&grid, g, &v)) return 0;
  // The domain takes over the grid's cells, so the grid is not freed here and PartitionDomain_free
  // releases them.
  domain->cells = grid.cells;
  domain->nx = grid.nx;
  domain->ny = grid.ny;
  domain->nz = grid.nz;
  // Taken from the built grid rather than from c, so that size and origin belong to the cells
  // actually stored.
  domain->cell = grid.cell;
  domain->origin = grid.origin;
  return 1;
}

}  // namespace brim
