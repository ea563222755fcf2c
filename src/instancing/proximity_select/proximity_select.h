// Proximity selections and masks against point sources: instances within a
// reach of a point set, the same as an in-place enable mask, instances
// within a distance of the masked ones, clumps around random seed
// instances, and instances far from every point of a set.
//
// Each builds its near or far mask with Instancing_select_near and, where
// that refuses, with the k-d tree's nearest distances (an instance without
// an answer counts as infinitely far). Selections change nothing and end in
// Instancing_emit_selection; the mask ANDs into the enable mask and never
// sets a bit. Every function returns 1 or 0.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// The reach of an operation with an extra distance: distance + extra when
// extra > 0, else distance.
float Instancing_proximity_reach(float distance, float extra);

// The k-d tree fallback: out (sized to the instance count) gets bit i set
// when (reach >= d_i) == (want_near != 0), d_i the distance from instance i
// to its nearest source point (+inf without one; clamp_zero: max(d_i, 0)).
// 0 for a source whose components differ in length or no memory.
int Instancing_near_mask_by_tree(const VectorArray* source, const Instancing* inst, float reach, int32_t want_near,
                                 int32_t clamp_zero, BitArray* out);

// Instancing_select_near, then the tree fallback when it refuses.
int Instancing_near_mask(const VectorArray* source, const Instancing* inst, float reach, int32_t want_near,
                         int32_t clamp_zero, BitArray* out);

// The instances within the reach of a source point (outside it with
// invert). distance <= 0 selects every instance (none with invert). 0 for
// a null source or out, a source without points, an invalid set.
int Instancing_select_within_points(const Instancing* inst, const VectorArray* source, float distance, float extra,
                                    int32_t invert, IntArray* out);
// The body of the proximity selection export: the same as above.
int Instancing_select_by_proximity(const Instancing* inst, const VectorArray* source, float distance, float extra,
                                   int32_t invert, IntArray* out);

// Disables the instances within the reach of the source (with invert: the
// ones farther away); advances the mask and objects revisions. distance <= 0
// changes nothing and succeeds. 0 for a null source, a source without
// points, an invalid set.
int Instancing_mask_by_proximity(Instancing* inst, const VectorArray* source, float distance, float extra,
                                 int32_t invert);

// The instances within distance of an instance whose mask bit is set, the
// masked ones included; distance <= 0 gives the masked instances, an empty
// mask nothing (both before invert). 0 for null arguments, an invalid set,
// a mask of another bit count.
int Instancing_select_mask_extent(const Instancing* inst, const BitArray* mask, float distance, int32_t invert,
                                  IntArray* out);
// Instancing_select_mask_extent over the set's own enable mask.
int Instancing_select_extent(const Instancing* inst, float distance, int32_t invert, IntArray* out);

// Seeds: instance j (enabled or not) whose draw j + 1 of the seeded
// SplitMix64 stream is at most fraction (clamped to [0, 1]). Selects the
// instances within radius of a seed (radius 0: the seeds and instances at
// their positions; negative: none). 0 for an invalid set.
int Instancing_select_clump(const Instancing* inst, float fraction, float radius, int32_t seed, int32_t invert,
                            IntArray* out);

// The instances farther than distance from every source point (all of them
// for a source without points). 0 for null arguments, an invalid set or
// distance <= 0.
int Instancing_select_far_from_points(const Instancing* inst, const VectorArray* source, float distance,
                                      int32_t invert, IntArray* out);

}  // namespace brim
