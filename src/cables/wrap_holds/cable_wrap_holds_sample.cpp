// Reading and copying hold lists: the sampled offset of an item and the
// append of one list to another.
#include <cstring>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_holds/cable_wrap_holds.h"

namespace brim {
namespace {

constexpr float kHoldFlatSpan = 1e-12f;

}  // namespace

void CableWrap_holds_sample(const CableWrapHolds* h, uint64_t item, float s, float offset[3]) {
  const uint32_t f = h->first[item], n = h->samples[item];
  const float* arc = h->sample_arc + f;
  const float* off = h->sample_offset + 3 * uint64_t(f);
  if (n == 0) {
    offset[0] = offset[1] = offset[2] = 0.0f;
    return;
  }
  uint32_t j = 0;
  if (n == 1 || s <= arc[0]) {
    j = 0;
  } else if (s >= arc[n - 1]) {
    j = n - 1;
  } else {
    uint32_t a = 0, b = n - 1;  // arc[a] <= s < arc[b]
    while (b - a > 1) {
      const uint32_t m = a + (b - a) / 2;
      if (arc[m] <= s)
        a = m;
      else
        b = m;
    }
    const float span = arc[a + 1] - arc[a];
    const float t = span > kHoldFlatSpan ? (s - arc[a]) / span : 0.0f;
    for (int c = 0; c < 3; ++c) offset[c] = off[3 * a + c] + (off[3 * (a + 1) + c] - off[3 * a + c]) * t;
    return;
  }
  for (int c = 0; c < 3; ++c) offset[c] = off[3 * j + c];
}

bool CableWrap_holds_append(CableWrapHolds* dest, const CableWrapHolds* source) {
  // Appending a list to itself grows the arrays the samples are read from,
  // so every item's samples are copied out first.
  const uint64_t items = source->count;
  float stage_arc[kCableWrapHoldStage];
  float stage_off[3 * kCableWrapHoldStage];
  for (uint64_t i = 0; i < items; ++i) {
    const uint32_t n = source->samples[i];
    const uint64_t f = source->first[i];
    float* arc = stage_arc;
    float* off = stage_off;
    float* block = nullptr;
    if (n > kCableWrapHoldStage) {
      block = static_cast<float*>(Heap_alloc(uint64_t(n) * 4 * sizeof(float)));
      if (block == nullptr) return false;
      arc = block;
      off = block + n;
    }
    memcpy(arc, source->sample_arc + f, uint64_t(n) * sizeof(float));
    memcpy(off, source->sample_offset + 3 * f, uint64_t(n) * 3 * sizeof(float));
    const bool ok = CableWrap_holds_add(dest, source->curve[i], arc, off, n, source->kind[i], source->falloff[i]);
    Heap_free(block);
    if (!ok) return false;
  }
  return true;
}

}  // namespace brim
