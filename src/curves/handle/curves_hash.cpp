// Content hash of a curve set: one hash per component array, computed side
// by side, folded in a fixed order.
#include <cstdlib>

#include "curves/handle/curves_handle.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {

// Creates and releases heap blocks that each hold one curve set, and condenses a set's contents
// into one 64-bit value. Creation and release form a pair around the C heap, with the set's own
// arrays freed before its block. The hash works in two stages: component hashes go into separate
// slots in parallel, then one thread folds them in slot order, so scheduling has no influence on
// the value.
Curves* CurvesHandle_create() {
  auto* c = static_cast<Curves*>(std::calloc(1, sizeof(Curves)));
  if (c) Curves_init(c);
  return c;
}

// Accepts only blocks from CurvesHandle_create; a set embedded in another object or on the stack
// would break the final free.
void CurvesHandle_release(Curves* c) {
  if (!c) return;
  Curves_free(c);
  std::free(c);
}

uint64_t Curves_hash(const Curves* c) {
  if (!c) return 0;
  const int ids = Curves_has_point_ids(c);
  // The position in this list is part of the hash, so reordering entries changes its value. The
  // null entry holds the place of the attribute table and must stay at kAttributeSlot.
  const PodArray* arrays[] = {AsPod(&c->positions.x), AsPod(&c->positions.y),
                              AsPod(&c->positions.z), AsPod(&c->radius),
                              AsPod(&c->roll),        AsPod(&c->normals.x),
                              AsPod(&c->normals.y),   AsPod(&c->normals.z),
                              AsPod(&c->colors.x),    AsPod(&c->colors.y),
                              AsPod(&c->colors.z),    AsPod(&c->offsets),
                              AsPod(&c->closed),      nullptr,
                              AsPod(&c->point_ids)};
  constexpr uint64_t kAttributeSlot = 13;
  // Ids come last so that a set without them simply stops one slot earlier.
  const uint64_t count = ids ? 15 : 14;
  uint64_t h[15] = {};
  Parallel_tasks(count, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k)
      h[k] = k == kAttributeSlot ? AttributeTable_hash(&c->attributes) : PodArray_hash(arrays[k]);
  });
  // kHashK2 is the golden-ratio step, kHashK1 the odd multiplier.
  uint64_t d = kHashArraySeed;
  for (uint64_t k = 0; k < count; ++k) d = Hash_fold(d ^ kHashK2, h[k] ^ kHashK1);
  if (ids) d = Hash_fold(d ^ kHashK2, static_cast<uint64_t>(c->next_point_id) ^ kHashK1);
  d ^= c->point_ids.count * static_cast<uint64_t>(ids) + c->offsets.count + c->closed.count + Curves_point_count(c);
  return Hash_fold(d, kHashK1);
}

}  // namespace brim
