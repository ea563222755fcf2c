// The seeded candidate slots along each host cable.
#include <cmath>
#include <cstring>

#include "cables/wrap_plan/cable_wrap_plan.h"

namespace brim {

namespace {

constexpr uint64_t kSlotOffset = 0x57524150ull;
constexpr uint64_t kSlotStep = 0xd6e8feb86659fd93ull;
constexpr uint64_t kSurviveSalt = 0x910a2dec89025cc1ull;

}  // namespace

uint64_t CableWrap_slot_seed(uint32_t line_seed, int64_t cable_id, uint64_t slot) {
  const uint64_t c = CableWrap_mix(uint64_t(cable_id));
  const uint64_t h = CableWrap_mix(uint64_t(line_seed) ^ c);
  return CableWrap_mix(h + (slot + kSlotOffset) * kSlotStep);
}

void CableWrap_candidates_free(CableWrapCandidates* cs) {
  if (!cs) return;
  for (uint64_t i = 0; i < cs->count; ++i) Heap_free(cs->items[i].rows);
  Heap_free(cs->items);
  memset(cs, 0, sizeof(*cs));
}

int CableWrap_make_candidates(const CableWrapCurves* v, const CableWrapOptions* o, CableWrapCandidates* out) {
  if (!v || !o || !out) return 0;
  const int32_t* off = v->curves->offsets.data;
  for (uint64_t k = 0; k < v->curve_count; ++k) {
    if (!v->selection[k] || (v->attrs.flags[k] & kCableFlagRing)) continue;
    const float length = v->arc_length[off[k + 1] - 1];
    const float start = length * o->cover_min, end = length * o->cover_max;
    if (!(end - start >= kCableWrapMinCover)) continue;
    // Clamped while still a float: a long host over a fine spacing would
    // not convert.
    float slots = std::floor((end - start) / o->spacing);
    if (!(slots >= 1.0f)) slots = 1.0f;
    if (slots > float(kCableWrapMaxSlots)) slots = float(kCableWrapMaxSlots);
    const uint32_t n = uint32_t(slots);
    const uint32_t total = n + (o->at_ends ? 2u : 0u);
    for (uint32_t j = 0; j < total; ++j) {
      const uint64_t s = CableWrap_slot_seed(o->seed, v->attrs.id[k], j);
      if (!(CableWrap_unit(CableWrap_mix(CableWrap_mix(s ^ kSurviveSalt))) < o->chance)) continue;
      if (!CableWrap_grow_buffer(&out->items, &out->capacity, out->count + 1)) return 0;
      CableWrapCandidate* c = &out->items[out->count++];
      memset(c, 0, sizeof(*c));
      c->host = uint32_t(k);
      c->index = j;
      c->slots = n;
      c->seed = s;
      c->cover_start = start;
      c->cover_end = end;
    }
  }
  return 1;
}

}  // namespace brim
