// Selections and the enable mask by distance to a point source, to the
// masked instances and to random seed instances.
#include "instancing/masks/instancing_masks.h"
#include "instancing/proximity_select/proximity_select.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "instancing/selections/instancing_selections.h"
#include "runtime/hash/hash.h"
#include "runtime/math/math.h"

namespace brim {

namespace {

// A scratch mask freed when the scope ends.
struct ScratchMask {
  // Starts out empty so the destructor can run on an early return, before anything has filled the
  // mask.
  BitArray bits{nullptr, 0, 0};
  ScratchMask() = default;
  // A copy would free the same words twice.
  ScratchMask(const ScratchMask&) = delete;
  ScratchMask& operator=(const ScratchMask&) = delete;
  ~ScratchMask() { BitArray_free(&bits); }
};

// The same ownership for a point array, which is initialised here so that it can be resized or
// freed at any later point.
struct ScratchPoints {
  VectorArray v;
  ScratchPoints() { VectorArray_init(&v); }
  ScratchPoints(const ScratchPoints&) = delete;
  ScratchPoints& operator=(const ScratchPoints&) = delete;
  ~ScratchPoints() { VectorArray_free(&v); }
};

// The positions of the instances whose bit is set, in index order.
int GatherMasked(const Instancing* inst, const BitArray* mask, VectorArray* out) {
  // The count sizes the output exactly, provided the mask has one bit per instance: with bits 1
  // and 3 set, instances 1 and 3 land in slots 0 and 1.
  const uint64_t k = BitArray_count(mask);
  if (!VectorArray_resize(out, k)) return 0;
  const VectorArray* pos = &inst->points.positions;
  uint64_t j = 0;
  for (uint64_t i = 0; i < inst->points.count; ++i)
    if (BitArray_get(mask, i)) {
      out->x.data[j] = pos->x.data[i];
      out->y.data[j] = pos->y.data[i];
      out->z.data[j] = pos->z.data[i];
      ++j;
    }
  return 1;
}

}  // namespace

// Builds a near mask and lets the emit step apply invert, so the mask itself is the same either
// way.
int Instancing_select_within_points(const Instancing* inst, const VectorArray* source, float distance, float extra,
                                    int32_t invert, IntArray* out) {
  if (!source || !out || VectorArray_length(source) == 0 || !Instancing_is_valid(inst)) return 0;
  // Tests distance alone, so a positive extra does not matter here: distance 0 with extra 5 still
  // selects every instance.
  if (distance <= 0.0f) {
    PodArray_clear(AsPod(out));
    if (invert) return 1;
    return IntArray_from_size(out, inst->points.count);
  }
  // Distance 2 with extra 0.5 reaches 2.5; with extra -1 it stays 2.
  const float reach = Instancing_proximity_reach(distance, extra);
  ScratchMask mask;
  if (!Instancing_near_mask(source, inst, reach, 1, 1, &mask.bits)) return 0;
  return Instancing_emit_selection(&mask.bits, invert, out);
}

int Instancing_select_by_proximity(const Instancing* inst, const VectorArray* source, float distance, float extra,
                                   int32_t invert, IntArray* out) {
  return Instancing_select_within_points(inst, source, distance, extra, invert, out);
}

// Asks for the far mask, because an AND keeps the instances whose bit is set and so disables the
// near ones.
int Instancing_mask_by_proximity(Instancing* inst, const VectorArray* source, float distance, float extra,
                                 int32_t invert) {
  if (!source || VectorArray_length(source) == 0 || !Instancing_is_valid(inst)) return 0;
  // Returns before the mask is touched, with invert as well, whereas the selection above takes the
  // same distance to mean everything.
  if (distance <= 0.0f) return 1;
  const float reach = Instancing_proximity_reach(distance, extra);
  ScratchMask far;
  if (!Instancing_near_mask(source, inst, reach, 0, 1, &far.bits)) return 0;
  return Instancing_mask_and(inst, &far.bits, invert);
}

// Turns the masked instances into a point source and selects around it. They lie at distance 0
// from themselves, which is how they end up in their own selection.
int Instancing_select_mask_extent(const Instancing* inst, const BitArray* mask, float distance, int32_t invert,
                                  IntArray* out) {
  if (!mask || !out || !Instancing_is_valid(inst) || mask->bit_count != inst->points.count) return 0;
  ScratchMask result;
  // An all-clear result still goes through the emit step, so invert turns it into all instances.
  if (BitArray_count(mask) == 0) {
    if (!BitArray_init_fill(&result.bits, inst->points.count, 0)) return 0;
  } else if (distance <= 0.0f) {
    // Copies the bits without measuring, so an unmasked instance at the same position as a masked
    // one stays out.
    if (!BitArray_copy(mask, &result.bits)) return 0;
  } else {
    ScratchPoints source;
    if (!GatherMasked(inst, mask, &source.v)) return 0;
    if (!Instancing_near_mask(&source.v, inst, distance, 1, 0, &result.bits)) return 0;
  }
  return Instancing_emit_selection(&result.bits, invert, out);
}

int Instancing_select_extent(const Instancing* inst, float distance, int32_t invert, IntArray* out) {
  // The enable mask's address is taken from inst below, so null has to be caught before the call.
  if (!inst) return 0;
  return Instancing_select_mask_extent(inst, &inst->points.enabled, distance, invert, out);
}

int Instancing_select_clump(const Instancing* inst, float fraction, float radius, int32_t seed, int32_t invert,
                            IntArray* out) {
  if (!out || !Instancing_is_valid(inst)) return 0;
  const uint64_t n = inst->points.count;
  const float p = Math_clamp(fraction, 0.0f, 1.0f);
  ScratchMask seeds, result;
  if (!BitArray_init_fill(&seeds.bits, n, 0) || !BitArray_init_fill(&result.bits, n, 0)) return 0;
  // One draw is taken per instance in index order, disabled ones included. The seeds therefore
  // depend on the seed, the count and the fraction alone, and raising the fraction adds seeds
  // without dropping earlier ones.
  uint64_t state = Scatter_stream_start(static_cast<uint32_t>(seed));
  uint64_t seeded = 0;
  for (uint64_t j = 0; j < n; ++j)
    if (Scatter_next_unit(&state) <= p) {
      BitArray_set(&seeds.bits, j, 1);
      ++seeded;
    }
  if (seeded) {
    ScratchPoints source;
    if (!GatherMasked(inst, &seeds.bits, &source.v)) return 0;
    // Radius 0 is measured like any other, so instances that share a seed's position are selected
    // too.
    if (!Instancing_near_mask(&source.v, inst, radius, 1, 0, &result.bits)) return 0;
  }
  return Instancing_emit_selection(&result.bits, invert, out);
}

int Instancing_select_far_from_points(const Instancing* inst, const VectorArray* source, float distance,
                                      int32_t invert, IntArray* out) {
  // The negated comparison refuses a NaN distance along with zero and negative ones.
  if (!source || !out || !Instancing_is_valid(inst) || !(distance > 0.0f)) return 0;
  ScratchMask result;
  // With all bits set to begin with, a source without points leaves every instance far.
  if (!BitArray_init_fill(&result.bits, inst->points.count, 1)) return 0;
  if (VectorArray_length(source) > 0 && !Instancing_near_mask(source, inst, distance, 0, 0, &result.bits)) return 0;
  return Instancing_emit_selection(&result.bits, invert, out);
}

}  // namespace brim
