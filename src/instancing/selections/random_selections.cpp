// Seeded selections: the random band keyed by placement id, and the random
// removal from the enable mask along the seeded stream.
#include <cmath>

#include "instancing/masks/instancing_masks.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "instancing/selections/selections_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// From this many instances on the band is filled on the pool.
constexpr uint64_t kRandomParallelFrom = 16384;
// 256 words are 4096 instances per grain.
constexpr uint64_t kRandomGrainWords = 256;
constexpr float kTwoPowMinus53 = 1.1102230246251565e-16f;

}  // namespace

// Depends on nothing but key and seed, so neither the visiting order nor other instances can
// change a decision.
float Instancing_random_band_value(uint64_t key, int32_t seed) {
  // Going through uint32_t zero-extends a negative seed instead of spreading its sign into the
  // upper half.
  const uint64_t k = static_cast<uint64_t>(static_cast<uint32_t>(seed)) ^ kRecordHashStart;
  const uint64_t r = Hash_fold(key ^ kHashK1, k) >> 11;
  // The shift leaves 53 bits, so r = 2^52 gives 0.5. Conversion to float rounds, and the largest
  // values of r reach exactly 1.
  return static_cast<float>(r) * kTwoPowMinus53;
}

int Instancing_select_random(const Instancing* inst, float a, float b, int32_t seed, IntArray* out) {
  if (!Instancing_is_valid(inst)) return 0;
  const float low = Math_clamp(std::fmin(a, b), 0.0f, 1.0f);
  const float high = Math_clamp(std::fmax(a, b), 0.0f, 1.0f);
  const PointsRecord& p = inst->points;
  const uint64_t n = p.count;
  // All or nothing: unless the ids cover every instance, all of them are keyed by index.
  const bool by_id = p.placement_ids.data && p.placement_ids.count >= n;
  SelectionMask mask;
  if (!mask.Clear(n)) return 0;
  BitArray* bits = &mask.bits;
  // Each word is built locally and stored whole, so tasks on separate word ranges never write the
  // same word.
  auto fill = [&](uint32_t, uint64_t first, uint64_t end) {
    for (uint64_t w = first; w < end; ++w) {
      uint32_t word = 0;
      for (uint32_t k = 0; k < 16 && w * 16 + k < n; ++k) {
        const uint64_t i = w * 16 + k;
        const float x = Instancing_random_band_value(by_id ? Points_placement_id_at(&p, i) : i, seed);
        // Both ends count, so a band of 0 to 1 also takes a value rounded up to 1.
        if (low <= x && x <= high) word |= 1u << k;
      }
      bits->words[w] = static_cast<uint16_t>(word);
    }
  };
  const uint64_t words = BitArray_word_count(bits);
  if (n < kRandomParallelFrom)
    fill(0, 0, words);
  else
    Parallel_for(0, words, kRandomGrainWords, fill);
  return Instancing_emit_selection(bits, 0, out);
}

int Instancing_mask_random_remove(Instancing* inst, float fraction, int32_t seed) {
  if (!Instancing_is_valid(inst)) return 0;
  const float p = Math_clamp(fraction, 0.0f, 1.0f);
  BitArray* enabled = &inst->points.enabled;
  // False for NaN alone: no draws are made and the mask stays as it is, though the revisions still
  // advance.
  if (p == p) {
    uint64_t state = Scatter_stream_start(static_cast<uint32_t>(seed));
    // Disabled instances take no draw: with bits 1, 0, 1 the third instance gets the second draw.
    // The outcome therefore depends on the mask on entry, and a second run with the same seed
    // draws afresh over the survivors. Draws stay below 1, so fraction 1 removes all and fraction
    // 0 none.
    for (uint64_t i = 0; i < inst->points.count; ++i)
      if (BitArray_get(enabled, i) && Scatter_next_unit(&state) < p) BitArray_set(enabled, i, 0);
  }
  inst->points.mask_revision = Revision_next(inst->points.mask_revision);
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

}  // namespace brim
