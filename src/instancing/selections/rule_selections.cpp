// The geometric rule selections: height band, direction cones, slope and
// mean-scale band, and the height mask.
#include <cmath>

#include "instancing/masks/instancing_masks.h"
#include "instancing/selections/selections_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Each entry point checks the instancing, describes its rule in a RuleMaskJob and hands it to
// Selection_run_rule, which clears a scratch SelectionMask and runs the rule kernel over it in
// parallel. The finished bits are either written to an index array or combined with the
// instancing's own mask, with invert passed on to that last step. A return of 0 before that step
// means an invalid instancing, unusable normals or a mask that could not be allocated.
constexpr float kTinySq = 1e-12f;
constexpr float kRadians = 0.017453292f;
constexpr uint64_t kRuleGrainWords = 64;

// The length test is made on the normalised vector, so it catches the zero vector that
// Vec3_normalize gives for input too short to have a direction.
Vec3 UnitOr(Vec3 v, Vec3 fallback) {
  const Vec3 n = Vec3_normalize(v);
  return Vec3_length_sq(n) <= kTinySq ? fallback : n;
}

// Normals passed by the caller win over the instances' own. Either array must hold exactly one
// entry per instance, otherwise null makes the selection return 0.
const VectorArray* NormalsOf(const Instancing* inst, const VectorArray* normals) {
  const VectorArray* n = normals ? normals : &inst->points.normals;
  return VectorArray_length(n) == inst->points.count ? n : nullptr;
}

// The height band's mask: positions projected on the unit direction and
// normalised by their range over every instance.
int HeightMask(const Instancing* inst, float low, float high, Vec3 dir, SelectionMask* mask) {
  const VectorArray& p = inst->points.positions;
  // The seeds are inverted so that the first projection replaces both. Heights 2, 5 and 12 along
  // +y give lo 2 and hi 12, which puts the middle one at 0.3 of the range.
  float lo = 1e30f, hi = -1e30f;
  for (uint64_t i = 0; i < inst->points.count; ++i) {
    const float d = p.x.data[i] * dir.x + p.y.data[i] * dir.y + p.z.data[i] * dir.z;
    lo = d < lo ? d : lo;
    hi = d > hi ? d : hi;
  }
  RuleMaskJob job{};
  job.source = &p;
  job.direction_a = dir;
  job.projection_min = lo;
  job.projection_max = hi;
  job.band_low = low;
  job.band_high = high;
  job.rule = kRuleHeightBand;
  return Selection_run_rule(inst, job, mask);
}

}  // namespace

int Selection_run_rule(const Instancing* inst, RuleMaskJob job, SelectionMask* mask) {
  if (!mask->Clear(inst->points.count)) return 0;
  // The job is this function's own copy, so the output pointer never reaches the caller's job. It
  // is set after Clear, once the bits have their storage.
  job.output = &mask->bits;
  // The range counts mask words, not instances, so chunk borders never split a word between two
  // workers.
  Parallel_for(0, BitArray_word_count(&mask->bits), kRuleGrainWords, Instancing_rule_mask, &job);
  return 1;
}

int Instancing_select_by_height(const Instancing* inst, float low, float high, Vec3 up, int32_t invert,
                                IntArray* out) {
  if (!Instancing_is_valid(inst)) return 0;
  SelectionMask mask;
  if (!HeightMask(inst, low, high, UnitOr(up, Vec3{0, 1, 0}), &mask)) return 0;
  return Instancing_emit_selection(&mask.bits, invert, out);
}

int Instancing_mask_by_height(Instancing* inst, float low, float high, Vec3 up, int32_t invert) {
  if (!Instancing_is_valid(inst)) return 0;
  SelectionMask mask;
  if (!HeightMask(inst, low, high, UnitOr(up, Vec3{0, 1, 0}), &mask)) return 0;
  return Instancing_mask_and(inst, &mask.bits, invert);
}

int Instancing_select_by_direction(const Instancing* inst, Vec3 direction, float angle, float exclusion_angle,
                                   Vec3 exclusion_direction, const VectorArray* normals, int32_t invert,
                                   IntArray* out) {
  if (!Instancing_is_valid(inst)) return 0;
  const VectorArray* source = NormalsOf(inst, normals);
  if (!source) return 0;
  RuleMaskJob job{};
  job.source = source;
  job.direction_b = UnitOr(direction, Vec3{1, 0, 0});
  job.direction_a = UnitOr(exclusion_direction, Vec3{0, 1, 0});
  // Cosine is even, so -60 and 60 degrees both give 0.5 here, while a negative exclusion angle is
  // clamped to 0 and gives 1.
  job.threshold1 = std::cos(Math_clamp(angle, -180.0f, 180.0f) * kRadians);
  job.threshold2 = std::cos(Math_clamp(exclusion_angle, 0.0f, 180.0f) * kRadians);
  job.rule = kRuleConeExcluding;
  SelectionMask mask;
  if (!Selection_run_rule(inst, job, &mask)) return 0;
  return Instancing_emit_selection(&mask.bits, invert, out);
}

int Instancing_select_by_slope(const Instancing* inst, const VectorArray* normals, float angle, Vec3 up,
                               int32_t invert, IntArray* out) {
  if (!Instancing_is_valid(inst)) return 0;
  const VectorArray* source = NormalsOf(inst, normals);
  if (!source) return 0;
  const float a = Math_clamp(angle, -180.0f, 180.0f);
  RuleMaskJob job{};
  job.source = source;
  job.direction_a = UnitOr(up, Vec3{0, 1, 0});
  // The sign of the angle only sets the below flag: 30 and -30 share the threshold 0.866, and -30
  // sets below.
  job.threshold1 = std::cos(std::fabs(a) * kRadians);
  job.below = a < 0.0f;
  job.rule = kRuleCone;
  SelectionMask mask;
  if (!Selection_run_rule(inst, job, &mask)) return 0;
  return Instancing_emit_selection(&mask.bits, invert, out);
}

int Instancing_select_by_scale(const Instancing* inst, float a, float b, int32_t invert, IntArray* out) {
  if (!Instancing_is_valid(inst)) return 0;
  RuleMaskJob job{};
  job.source = &inst->points.scales;
  // The limits may come in either order: a = 2 and b = 0.5 give the band 0.5 to 2.
  job.band_low = b < a ? b : a;
  job.band_high = b < a ? a : b;
  job.rule = kRuleMeanScaleBand;
  SelectionMask mask;
  if (!Selection_run_rule(inst, job, &mask)) return 0;
  return Instancing_emit_selection(&mask.bits, invert, out);
}

}  // namespace brim
