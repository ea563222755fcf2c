// Collision culling and selection: instances stand for spheres (a diameter
// times their mean absolute scale) or axis-aligned boxes (extents times
// their absolute scale per axis), rotation and geometry aside, and are
// decided greedily in index order: one that overlaps an earlier kept
// candidate, or any instance outside the candidate subset, collides.
//
// Sets of 4,096 or more instances without a subset take the parallel
// search, whose result equals the serial grid walk's bit for bit; any
// failure there is silent and the serial walk redoes the work. Everything
// else runs on the calling thread. Bodies return 1 or 0.
#pragma once

#include <cstdint>

#include "instancing/grid/instance_grid.h"
#include "instancing/records/instancing_records.h"

namespace brim {

// The shape every instance stands for, with the scale arrays it reads.
struct CollisionShape {
  const float* sx;
  const float* sy;
  const float* sz;
  float diameter;    // sphere mode
  float extents[3];  // box mode
  int32_t box;       // non-zero: boxes
};

// Instance count from which the parallel search runs.
inline constexpr uint64_t kCollisionParallelFrom = 4096;
// Hits the parallel search records per instance before it overflows.
inline constexpr uint32_t kCollisionMaxHits = 16;
// Overflow bit of a hit count.
inline constexpr uint32_t kCollisionOverflow = 0x80000000u;
// Instances per hit-list chunk, binning grain and cells per scan block.
inline constexpr uint64_t kCollisionChunk = 2048;
inline constexpr uint64_t kCollisionBinGrain = 4096;
inline constexpr uint64_t kCollisionScanBlock = 65536;

// Mean absolute scale of instance i, in single precision.
inline float Collision_mean_scale(const CollisionShape& s, uint64_t i) {
  return ((s.sx[i] < 0 ? -s.sx[i] : s.sx[i]) + (s.sy[i] < 0 ? -s.sy[i] : s.sy[i]) +
          (s.sz[i] < 0 ? -s.sz[i] : s.sz[i])) *
         0.33333334f;
}

// 1 when instances i and j overlap (touching included).
int Collision_overlap(const CollisionShape& s, const VectorArray* positions, uint64_t i, uint64_t j);

// 1 at the first instance filed in grid that overlaps i, walking the search
// box of i's cell (z, then y, then x; chains newest first) with the given
// reach per axis; 0 when none does or the grid has no storage.
int Instancing_collides_in_grid(const InstanceGrid* grid, const VectorArray* positions, const CollisionShape& shape,
                                uint64_t i, const int32_t reach[3]);

// Fills colliding (the result) and candidates over the instance count:
// candidates are every instance without a subset, else the listed indices
// below the count. 0 when the positions or scales are missing, the grid
// cannot be built or memory runs out.
int Instancing_find_collisions(const Instancing* inst, float diameter, const float extents[3], int32_t box,
                               const IntArray* subset, BitArray* colliding, BitArray* candidates);

// The same colliding set for a whole set (no subset) from the parallel
// search; colliding arrives sized to the count and clear. 0 on any
// failure, possibly with some bits set.
int Instancing_find_collisions_parallel(const Instancing* inst, const CollisionShape& shape, BitArray* colliding);

// The size of the typical instance: the 99th percentile of the mean scales
// of up to 4,096 evenly spaced samples when the largest mean F is more than
// three times both the average and that percentile (and it is above 0),
// else F.
float Instancing_typical_size(const float* sx, const float* sy, const float* sz, uint64_t n, float largest,
                              float average);

// qsort order of floats, smaller first.
int Float_compare_ascending(const void* a, const void* b);

// Bins every instance by its cell of grid (large ones, flagged non-zero,
// into cell 0): cell_starts gets cells + 1 entries, cell c's instances being
// list[cell_starts[c] .. cell_starts[c + 1]) in no fixed order. Both
// blocks come from the engine heap and belong to the caller. 0 on
// allocation failure (nothing to free).
int Instancing_collision_broad_phase(const Instancing* inst, const InstanceGrid* grid, const uint8_t* large,
                                     uint32_t** cell_starts, uint32_t** list);

// Removes the colliding candidates (with invert, keeps only them), then
// compacts, which drops instances disabled earlier too. A degenerate shape
// (diameter <= 0, any extent < 0, or no instances) changes nothing, or
// with invert removes everything. 0 with the set unchanged for an invalid
// set, a subset entry not below the count, or a failed search; 0 after the
// enable bits changed when the compaction fails.
int Instancing_cull_collisions_core(Instancing* inst, float diameter, const float extents[3], int32_t box,
                                    int32_t invert, const IntArray* subset);
int Instancing_cull_collisions(Instancing* inst, float diameter, int32_t invert, const IntArray* subset);
int Instancing_cull_collisions_aabb(Instancing* inst, const float extents[3], int32_t invert,
                                    const IntArray* subset);

// The colliding candidates (their complement with invert) as ascending
// indices in out; subset entries not below the count are skipped. 0 for an
// invalid set, a missing out or a failed search.
int Instancing_select_collisions(const Instancing* inst, float diameter, int32_t invert, const IntArray* subset,
                                 IntArray* out);
int Instancing_select_collisions_aabb(const Instancing* inst, const float extents[3], int32_t invert,
                                      const IntArray* subset, IntArray* out);

}  // namespace brim
