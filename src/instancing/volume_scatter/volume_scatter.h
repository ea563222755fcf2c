// Placements filling the inside of a closed mesh: one per enclosed voxel
// cell, jittered where the cell is surrounded by inside cells, and more per
// cell where the mesh is thin.
//
// Every call keeps its working state (votes, inside list, thickness, tree,
// working points) local and releases it before returning.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "instancing/voxelize/voxel_grid.h"

namespace brim {

// The caller's options (40 bytes; the layout is the exported interface's).
struct VolumeScatterOptions {
  float density;          // cells per unit volume
  int32_t regular;        // non-zero: exact cell centres, no extra samples
  float thickness_boost;  // extra samples in thin regions; <= 1e-6 switches thickness off
  float thickness_power;  // exponent on the thickness ratio; <= 0 counts as 1
  int32_t seed;           // jitter; objects use seed + 19
  float scale;            // uniform scale of every placement
  float up[3];            // +Z of every instance turns towards this about +Y
  uint32_t max_cells;     // cell budget; 0 means 4,000,000
};
static_assert(sizeof(VolumeScatterOptions) == 40);
static_assert(offsetof(VolumeScatterOptions, scale) == 20 && offsetof(VolumeScatterOptions, up) == 24);
static_assert(offsetof(VolumeScatterOptions, max_cells) == 36);
void VolumeScatterOptions_init(VolumeScatterOptions* options);

// The point attribute of the working record: the surface thickness at the
// sample's closest surface point.
inline constexpr const char* kVolumeThicknessAttribute = "thickness";

// Extra samples of a cell whose sample has thickness t when the thickest
// sample has tmax: trunc(((tmax / max(t, 1e-6))^power - 1) * boost) in 0..7.
int32_t VolumeSample_extra_count(float tmax, float t, float power, float boost);

// Replaces the content of `points` with one sample per inside cell (cell
// index order), then the extra samples of thin cells. Null options: the
// defaults. 0 (points left empty and initialised) for a missing mesh or
// record, no face or point, no usable grid or triangle list, no inside
// cell, or memory running out before the samples exist; trouble in the
// thickness branch only drops the extra samples.
int Points_volume_sample(PointsRecord* points, const Geometry* g, const VolumeSampleOptions* options);

// The instance set of the samples: rotation from `up`, uniform scale,
// normal +Y, objects drawn from the pairs (none: source index -1). 0 leaves
// `result` as it was.
int Instancing_volume_scatter(const Geometry* g, const ObjectPair* objects, uint64_t object_count,
                              const VolumeScatterOptions* options, Instancing* result);

}  // namespace brim
