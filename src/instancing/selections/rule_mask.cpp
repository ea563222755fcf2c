// The rule kernel: one mask word at a time from positions, normals or
// scales.
#include "instancing/selections/instancing_selections.h"

namespace brim {

namespace {

// At large projections this addend rounds away, but the strict comparison still rules out dividing
// by zero.
constexpr float kFlatRange = 1e-8f;  // projections spanning less are all height 0
constexpr float kThird = 0.33333334f;

inline bool Holds(const RuleMaskJob& j, Vec3 v) {
  switch (j.rule) {
    case kRuleHeightBand: {
      const float p = v.x * j.direction_a.x + v.y * j.direction_a.y + v.z * j.direction_a.z;
      // With projections from 10 to 30, p = 15 gives height 0.25. On a flat set every height is 0,
      // so the band takes all instances or none, depending on whether it contains 0.
      const float h = j.projection_max > j.projection_min + kFlatRange
                          ? (p - j.projection_min) / (j.projection_max - j.projection_min)
                          : 0.0f;
      return j.band_low <= h && h <= j.band_high;
    }
    case kRuleCone: {
      const float d = Vec3_dot(Vec3_normalize(v), j.direction_a);
      // The vector is made unit here but direction_a is not, so the threshold is a cosine only
      // when direction_a arrives as a unit vector.
      return j.below ? d <= j.threshold1 : d >= j.threshold1;
    }
    case kRuleConeExcluding: {
      const Vec3 n = Vec3_normalize(v);
      // An instance exactly on the excluded cone's edge is excluded, while one exactly on the
      // outer cone's edge is kept.
      return Vec3_dot(n, j.direction_b) >= j.threshold1 && !(Vec3_dot(n, j.direction_a) >= j.threshold2);
    }
    case kRuleMeanScaleBand: {
      // Signed mean, so a negative component lowers it: scale (1, 2, 3) gives 2 and (-1, 2, 2)
      // gives 1.
      const float m = ((v.y + v.x) + v.z) * kThird;
      return j.band_low <= m && m <= j.band_high;
    }
    default:
      return false;
  }
}

}  // namespace

// The output must already hold end_word words, as nothing is resized here. Tasks may run side by
// side when their word ranges do not overlap.
void Instancing_rule_mask(void* ctx, uint32_t, uint64_t first_word, uint64_t end_word) {
  const RuleMaskJob& j = *static_cast<const RuleMaskJob*>(ctx);
  const uint64_t n = VectorArray_length(j.source);
  const float* x = j.source->x.data;
  const float* y = j.source->y.data;
  const float* z = j.source->z.data;
  for (uint64_t w = first_word; w < end_word; ++w) {
    uint32_t word = 0;
    const uint64_t base = w * 16;
    // Stops at the source's count, so the unused high bits of the last word stay zero.
    for (uint32_t b = 0; b < 16 && base + b < n; ++b)
      if (Holds(j, Vec3{x[base + b], y[base + b], z[base + b]})) word |= 1u << b;
    // Replaces the whole word, so earlier contents of the output do not matter.
    j.output->words[w] = static_cast<uint16_t>(word);
  }
}

}  // namespace brim
