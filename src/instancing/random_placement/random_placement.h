// Seeded in-place edits of an instance set: positions, rotations and
// scales replaced by values drawn between a minimum and a maximum, the
// enable mask redrawn, and positions jittered inside a box.
//
// Every value comes from one SplitMix64 stream per call (scatter_steps),
// drawn in instance order, so a seed always gives the same result. Both
// edits run on the calling thread and keep nothing between calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

// The caller's options (124 bytes, little-endian; the layout is the
// exported interface's). There are no defaults: null is refused. A range is
// a sub-range [lo, hi] of the unit draw, in either order, clamped to [0, 1].
struct InstancingRandomOptions {
  float position_min[3];
  float position_max[3];
  float position_range[2];
  float rotation_min[3];  // Euler degrees
  float rotation_max[3];
  float rotation_range[2];
  float scale_min[3];
  float scale_max[3];
  float scale_range[2];
  float keep_range[2];  // enabled when the draw lies within [min, max]
  uint32_t seed;        // 0 means 1
  uint32_t randomize_positions;
  uint32_t randomize_rotations;
  uint32_t randomize_scales;
  uint32_t randomize_mask;
};
static_assert(sizeof(InstancingRandomOptions) == 124);
static_assert(offsetof(InstancingRandomOptions, rotation_min) == 32);
static_assert(offsetof(InstancingRandomOptions, scale_min) == 64);
static_assert(offsetof(InstancingRandomOptions, keep_range) == 96);
static_assert(offsetof(InstancingRandomOptions, seed) == 104);
static_assert(offsetof(InstancingRandomOptions, randomize_mask) == 120);

// One unit draw of the stream mapped into the range's [lo, hi].
float Random_subrange(uint64_t* stream, const float range[2]);

// Instance index's positions (3 draws), rotations (3), scales (3) and
// enable bit (1), each only when switched on, in that order. No bounds
// check; touches no revision.
void Instancing_randomize_one(Instancing* instancing, const InstancingRandomOptions* options, uint64_t* stream,
                              uint64_t index);

// The revisions after a randomisation: positions (and the spatial index)
// when positions changed, the mask revision when the mask did, and the
// objects revision always.
void Instancing_random_touch(Instancing* instancing, const InstancingRandomOptions* options);

// Every instance through Instancing_randomize_one on one stream started at
// the seed. 0, with nothing changed, for null arguments or a record that
// fails Instancing_is_valid; else 1.
int Instancing_random(Instancing* instancing, const InstancingRandomOptions* options);

// Moves every position by a uniform offset in [-a, a] per axis, from three
// draws per point of one stream seeded by the unsigned seed (0 acts as 1); advances the positions revision and drops the spatial index.
// 0 for a null record, else 1.
int Points_jitter(PointsRecord* points, const float amplitude[3], int32_t seed);

// Points_jitter on a valid instance set, then the objects revision
// advanced. 0, nothing changed, for a null or invalid record.
int Instancing_jitter_positions(Instancing* instancing, const float amplitude[3], int32_t seed);

}  // namespace brim
