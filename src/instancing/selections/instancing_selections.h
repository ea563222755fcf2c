// Rule selections and rule masks of instance sets: a classification of the
// instances as a mask of one bit per instance, handed out as the ascending
// list of selected indices, or ANDed into the set's own enable mask.
//
// Selections read the set and change nothing; the two mask operations
// change only `enabled` and advance the mask and objects revisions. Bodies
// take the set first and the output list last, and return 1 or 0 (an
// invalid set, a normals array of another count, an allocation failure).
// Masks are filled word by word (16 instances), so parallel tasks never
// share a word and the result is the same on any worker count.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

// The ascending indices of the set bits of mask (of the clear bits with
// invert), never one at or past the mask's bit count. 0 for a null mask or
// out, or when the list cannot grow.
int Instancing_emit_selection(const BitArray* mask, int32_t invert, IntArray* out);

// The rules of the shared kernel.
enum RuleMaskRule : int32_t {
  kRuleHeightBand = 0,      // (p . A - min) / (max - min) within [low, high]
  kRuleCone = 1,            // unit v . A >= threshold1 (<= with below)
  kRuleConeExcluding = 2,   // unit v . B >= threshold1 and not unit v . A >= threshold2
  kRuleMeanScaleBand = 3,   // mean of the three components within [low, high]
};

// The read-only context of Instancing_rule_mask.
struct RuleMaskJob {
  const VectorArray* source;  // positions, normals or scales
  BitArray* output;           // sized to the instance count beforehand
  Vec3 direction_a;
  Vec3 direction_b;
  float projection_min, projection_max;
  float band_low, band_high;
  float threshold1, threshold2;  // cosines
  int32_t rule;                  // a RuleMaskRule
  int32_t below;                 // kRuleCone only
};

// A ParallelBody over mask words [first_word, end_word) of the job's output:
// each word is computed from its 16 instances (those below the source's
// count) and stored whole.
void Instancing_rule_mask(void* job, uint32_t worker, uint64_t first_word, uint64_t end_word);

int Instancing_select_by_height(const Instancing* inst, float low, float high, Vec3 up, int32_t invert,
                                IntArray* out);
// normals null: the set's own.
int Instancing_select_by_direction(const Instancing* inst, Vec3 direction, float angle, float exclusion_angle,
                                   Vec3 exclusion_direction, const VectorArray* normals, int32_t invert,
                                   IntArray* out);
int Instancing_select_by_slope(const Instancing* inst, const VectorArray* normals, float angle, Vec3 up,
                               int32_t invert, IntArray* out);
int Instancing_select_by_scale(const Instancing* inst, float a, float b, int32_t invert, IntArray* out);
int Instancing_select_by_index_range(const Instancing* inst, int32_t start, int32_t end, int32_t invert,
                                     IntArray* out);
int Instancing_select_every_nth(const Instancing* inst, int32_t n, int32_t offset, int32_t skip_mode, IntArray* out);
int Instancing_select_by_source_index(const Instancing* inst, int32_t value, int32_t invert, IntArray* out);
int Instancing_select_enabled(const Instancing* inst, int32_t invert, IntArray* out);
// Keyed by placement id (by index without ids): the same instance keeps its
// decision across edits of the others.
int Instancing_select_random(const Instancing* inst, float a, float b, int32_t seed, IntArray* out);

// The unit value in [0, 1] the random band draws for a key and seed.
float Instancing_random_band_value(uint64_t key, int32_t seed);

// Disables the instances outside the height band (inside it with invert).
int Instancing_mask_by_height(Instancing* inst, float low, float high, Vec3 up, int32_t invert);
// Each enabled instance in index order takes the next draw of the seeded
// stream and is disabled when it falls below fraction (clamped to [0, 1]).
int Instancing_mask_random_remove(Instancing* inst, float fraction, int32_t seed);

}  // namespace brim
