// Appending hold items.
#include "cables/wrap_holds/cable_wrap_holds.h"

#include <cstring>

#include "cables/wrap/cable_wrap.h"

namespace brim {

// An item without samples is accepted, and its arrays may then be null. The counts change only at
// the end, so a failed call leaves the list's contents as they were.
bool CableWrap_holds_add(CableWrapHolds* h, uint32_t curve, const float* arc, const float* offsets, uint32_t n,
                         uint8_t kind, float falloff) {
  if (!h || (n && (!arc || !offsets))) return false;
  const uint64_t items = h->count + 1, samples = h->sample_count + n;
  // Each array keeps its own capacity copy so that a failure part-way
  // leaves the grown ones valid and the record's capacity unchanged.
  uint64_t c = h->capacity;
  bool ok = true;
  {
    uint64_t c1 = c, c2 = c, c3 = c, c4 = c, c5 = c, c6 = c;
    ok = CableWrap_grow_buffer(&h->next, &c1, items) && CableWrap_grow_buffer(&h->first, &c2, items) &&
         CableWrap_grow_buffer(&h->samples, &c3, items) && CableWrap_grow_buffer(&h->kind, &c4, items) &&
         CableWrap_grow_buffer(&h->curve, &c5, items) && CableWrap_grow_buffer(&h->falloff, &c6, items);
    if (!ok) return false;
    h->capacity = c1;
  }
  {
    // Offsets are counted in floats, three per sample. The smaller capacity is recorded
    // afterwards: 16 arcs and 32 floats give 10 samples.
    uint64_t c1 = h->sample_capacity, c2 = h->sample_capacity * 3;
    ok = CableWrap_grow_buffer(&h->sample_arc, &c1, samples) &&
         CableWrap_grow_buffer(&h->sample_offset, &c2, samples * 3);
    if (!ok) return false;
    h->sample_capacity = c1 < c2 / 3 ? c1 : c2 / 3;
  }
  if (n) {
    memcpy(h->sample_arc + h->sample_count, arc, uint64_t(n) * sizeof(float));
    memcpy(h->sample_offset + 3 * h->sample_count, offsets, uint64_t(n) * 3 * sizeof(float));
  }
  const uint64_t i = h->count;
  h->first[i] = uint32_t(h->sample_count);
  h->samples[i] = n;
  // Any nonzero kind is stored as 1, since the hold pass looks for 0 and 1 only.
  h->kind[i] = kind != 0 ? 1 : 0;
  h->curve[i] = curve;
  h->falloff[i] = falloff;
  // The new item goes to the front of its curve's chain: with head 2, item 5 gets next 2 and head
  // becomes 5. Heads must start at -1 for chains to end.
  if (h->head) {
    h->next[i] = h->head[curve];
    h->head[curve] = int32_t(i);
  } else {
    h->next[i] = -1;
  }
  h->count = items;
  h->sample_count = samples;
  return true;
}

void CableWrap_holds_free(CableWrapHolds* h) {
  if (!h) return;
  Heap_free(h->next);
  Heap_free(h->first);
  Heap_free(h->samples);
  Heap_free(h->kind);
  Heap_free(h->curve);
  Heap_free(h->falloff);
  Heap_free(h->sample_arc);
  Heap_free(h->sample_offset);
  // The heads are borrowed, so the pointer survives the clearing. Their entries still name the
  // freed items and must be reset before the list is refilled.
  int32_t* head = h->head;
  memset(h, 0, sizeof(*h));
  h->head = head;
}

}  // namespace brim
