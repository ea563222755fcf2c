// Enable masks: replacing, combining, disabling and deleting by selection.
#include "instancing/masks/instancing_masks.h"

namespace brim {

namespace {

// Selections at least this many times smaller than the set clear their
// bits one by one; larger ones go through a word-wise pass.
constexpr uint64_t kPerBitSelectionShare = 16;

// The selected indices below n as a fresh n-bit mask.
int GatherSelection(const IntArray* selection, uint64_t n, BitArray* out) {
  // The callers free out on failure as well as on success.
  if (!BitArray_init_fill(out, n, 0)) return 0;
  for (uint64_t j = 0; j < selection->count; ++j) {
    const uint32_t i = static_cast<uint32_t>(selection->data[j]);
    // Indices past the end are dropped here, and a repeated index just sets the same bit again.
    if (i < n) BitArray_set(out, i, 1);
  }
  return 1;
}

// Works on 16 instances per word, so src needs at least as many words as dst. The complement also
// flips src's unused bits in the last word (bits 4 to 15 of the second word for 20 instances), and
// the tail mask keeps those clear in dst.
void AndWords(BitArray* dst, const BitArray* src, bool complement) {
  const uint64_t words = BitArray_word_count(dst);
  for (uint64_t w = 0; w < words; ++w)
    dst->words[w] = static_cast<uint16_t>(dst->words[w] & (complement ? ~src->words[w] : src->words[w]));
  BitArray_mask_tail(dst);
}

// The two counters advance together for edits that go through here, so a reader following either
// one notices the change.
void BumpMaskAndObjects(Instancing* inst) {
  inst->points.mask_revision = Revision_next(inst->points.mask_revision);
  inst->objects_revision = Revision_next(inst->objects_revision);
}

}  // namespace

int Points_set_mask(PointsRecord* rec, const BitArray* mask) {
  if (!rec || !mask) return 0;
  if (mask->bit_count != rec->count && !Points_resize(rec, mask->bit_count)) return 0;
  BitArray copy{nullptr, 0, 0};
  // The copy is made before the old mask is released, so a failed copy leaves the old bits in
  // place and mask may be the record's own enabled array.
  if (!BitArray_copy(mask, &copy)) {
    BitArray_free(&copy);
    return 0;
  }
  BitArray_free(&rec->enabled);
  // The record takes over the copy's storage, which is why copy is not freed on this path.
  rec->enabled = copy;
  return 1;
}

int Instancing_set_mask(Instancing* inst, const BitArray* mask) {
  if (!inst || !mask) return 0;
  // The resize goes through the instancing record rather than its points alone; afterwards the
  // lengths match and Points_set_mask does not resize again.
  if (mask->bit_count != inst->points.count && !Instancing_resize(inst, mask->bit_count)) return 0;
  return Points_set_mask(&inst->points, mask);
}

int Instancing_combine_masks(Instancing* inst, const BitArray* mask, int32_t op, int32_t invert) {
  if (!inst || !mask || mask->bit_count != inst->points.count) return 0;
  BitArray& enabled = inst->points.enabled;
  if (enabled.bit_count != mask->bit_count) return 0;
  BitArray operand{nullptr, 0, 0};
  // The operand is a separate array even without invert, so the caller's mask stays unchanged.
  if (!(invert ? BitArray_not(mask, &operand) : BitArray_copy(mask, &operand))) {
    BitArray_free(&operand);
    return 0;
  }
  const uint64_t words = BitArray_word_count(&enabled);
  for (uint64_t w = 0; w < words; ++w) {
    const uint16_t a = enabled.words[w], b = operand.words[w];
    // For a = 1100 and b = 1010 the results are 1000 (AND), 1110 (OR) and 0110 (XOR).
    enabled.words[w] = static_cast<uint16_t>(op == 0 ? (a & b) : op == 1 ? (a | b) : (a ^ b));
  }
  if (words) BitArray_mask_tail(&enabled);
  BitArray_free(&operand);
  inst->objects_revision = Revision_next(inst->objects_revision);
  return 1;
}

int Instancing_mask_and(Instancing* inst, const BitArray* mask, int32_t invert) {
  if (!inst || !mask || mask->bit_count != inst->points.count) return 0;
  if (inst->points.enabled.bit_count != mask->bit_count) return 0;
  AndWords(&inst->points.enabled, mask, invert != 0);
  BumpMaskAndObjects(inst);
  return 1;
}

int Instancing_disable_masked(Instancing* inst, const IntArray* selection, int32_t invert) {
  if (!inst || !selection) return 0;
  const uint64_t n = inst->points.count;
  BitArray& enabled = inst->points.enabled;
  // With 1600 instances, up to 100 selected indices are cleared one by one and 101 take the word
  // pass. Invert needs the full mask whatever the size, since it touches the instances that are
  // not listed.
  if (!invert && selection->count <= n / kPerBitSelectionShare) {
    for (uint64_t j = 0; j < selection->count; ++j) {
      const uint32_t i = static_cast<uint32_t>(selection->data[j]);
      if (i < n) BitArray_set(&enabled, i, 0);
    }
  } else {
    BitArray picked{nullptr, 0, 0};
    if (!GatherSelection(selection, n, &picked)) {
      BitArray_free(&picked);
      return 0;
    }
    // Without invert the picked bits are complemented so that they are cleared; with invert they
    // are the only ones that can stay on.
    if (enabled.bit_count == n) AndWords(&enabled, &picked, !invert);
    BitArray_free(&picked);
  }
  BumpMaskAndObjects(inst);
  return 1;
}

int Instancing_delete_masked(Instancing* inst, const IntArray* selection, int32_t invert) {
  if (!inst || !selection || !Instancing_is_valid(inst)) return 0;
  const uint64_t n = inst->points.count;
  BitArray keep{nullptr, 0, 0};
  // keep starts full and loses the selected bits, or with invert starts empty and gains them. For
  // four instances and selection [1, 1], instances 0, 2 and 3 are kept, or with invert only
  // instance 1. An empty selection with invert therefore removes everything.
  if (!BitArray_init_fill(&keep, n, invert ? 0 : 1)) {
    BitArray_free(&keep);
    return 0;
  }
  for (uint64_t j = 0; j < selection->count; ++j) {
    const uint32_t i = static_cast<uint32_t>(selection->data[j]);
    if (i < n) BitArray_set(&keep, i, invert ? 1 : 0);
  }
  // Bits that were already off stay off, so compaction drops those instances along with the
  // selected ones.
  AndWords(&inst->points.enabled, &keep, false);
  BitArray_free(&keep);
  BumpMaskAndObjects(inst);
  return Instancing_compact(inst);
}

}  // namespace brim
