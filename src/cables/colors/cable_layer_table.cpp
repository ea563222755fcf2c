// The layer table and the key records.
#include "cables/colors/cable_colors.h"

namespace brim {

// Collects the distinct layers of the curves in sorted order, so that an index can stand for a
// layer in the colouring. Build must run before index, which uses the same base rule and shifts
// the listed layers by base_offset. Layers past the table's 256 entries are dropped, and index
// then reports none for them. With layers 5 and 2 plus a counted base, base is 0, layer 2 is 1 and
// layer 5 is 2.
void CableLayerTable_build(const CableAttrView* view, uint64_t curve_count, uint32_t base_counts,
                           uint32_t base_present, CableLayerTable* t) {
  t->count = 0;
  for (uint64_t i = 0; view && view->layer && view->flags && i < curve_count; ++i) {
    const int64_t f = view->flags[i], l = view->layer[i];
    if (f & (kCableFlagHidden | kCableFlagNoLayer | kCableFlagSourceFitting)) continue;
    if ((f & kCableFlagBase) || l == 0) {
      base_present = 1;
      continue;
    }
    bool listed = false;
    for (uint32_t k = 0; k < t->count && !listed; ++k) listed = t->layers[k] == l;
    if (!listed && t->count < kCableLayerTableMax) t->layers[t->count++] = l;
  }
  for (uint32_t k = 1; k < t->count; ++k) {
    const int64_t v = t->layers[k];
    uint32_t j = k;
    for (; j > 0 && t->layers[j - 1] > v; --j) t->layers[j] = t->layers[j - 1];
    t->layers[j] = v;
  }
  t->base_offset = (base_counts && base_present) ? 1 : 0;
  t->total = t->count + t->base_offset;
}

uint32_t CableLayerTable_index(const CableLayerTable* t, int64_t layer, int64_t flags) {
  if ((flags & kCableFlagBase) || layer == 0) return t->base_offset ? 0 : 0xffffffffu;
  for (uint32_t k = 0; k < t->count; ++k)
    if (t->layers[k] == layer) return t->base_offset + k;
  return 0xffffffffu;
}

// The tie on value gives equal keys a fixed order, lowest curve index first, which qsort alone
// would not promise.
int CableKeyIndexPair_compare(const void* a, const void* b) {
  const auto* x = static_cast<const CableKeyIndexPair*>(a);
  const auto* y = static_cast<const CableKeyIndexPair*>(b);
  if (x->key != y->key) return x->key < y->key ? -1 : 1;
  if (x->value != y->value) return x->value < y->value ? -1 : 1;
  return 0;
}

}  // namespace brim
