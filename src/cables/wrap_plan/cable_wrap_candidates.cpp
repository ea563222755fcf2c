// The seeded candidate slots along each host cable.
#include <cmath>
#include <cstring>

#include "cables/wrap_plan/cable_wrap_plan.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kSlotOffset = 0x57524150ull;
constexpr uint64_t kSlotStep = 0xd6e8feb86659fd93ull;
constexpr uint64_t kSurviveSalt = 0x910a2dec89025cc1ull;
constexpr uint64_t kCurveChunk = 64;

}  // namespace

// The seed depends on the line seed, the cable's id and the slot, not on the curve's index, so
// reordering the curves leaves each cable's draws unchanged.
uint64_t CableWrap_slot_seed(uint32_t line_seed, int64_t cable_id, uint64_t slot) {
  const uint64_t c = CableWrap_mix(uint64_t(cable_id));
  const uint64_t h = CableWrap_mix(uint64_t(line_seed) ^ c);
  return CableWrap_mix(h + (slot + kSlotOffset) * kSlotStep);
}

void CableWrap_candidates_free(CableWrapCandidates* cs) {
  if (!cs) return;
  // Each candidate owns its parameter rows, so they must go before the item array that points to
  // them.
  for (uint64_t i = 0; i < cs->count; ++i) Heap_free(cs->items[i].rows);
  Heap_free(cs->items);
  memset(cs, 0, sizeof(*cs));
}

int CableWrap_make_candidates(const CableWrapCurves* v, const CableWrapOptions* o, CableWrapCandidates* out) {
  if (!v || !o || !out) return 0;
  const int32_t* off = v->curves->offsets.data;
  // Slots of curve k (0 when it gets none), with its cover.
  auto slots_of = [&](uint64_t k, uint32_t* n, float* start, float* end) -> uint32_t {
    if (!v->selection[k] || (v->attrs.flags[k] & kCableFlagRing)) return 0;
    const float length = v->arc_length[off[k + 1] - 1];
    *start = length * o->cover_min, *end = length * o->cover_max;
    // Written as a negated comparison so that a NaN cover is turned away as well as a short one.
    if (!(*end - *start >= kCableWrapMinCover)) return 0;
    // Clamped while still a float: a long host over a fine spacing would
    // not convert.
    float slots = std::floor((*end - *start) / o->spacing);
    // A cover shorter than the spacing still gets one slot, and a NaN quotient lands here too. A
    // cover of 2 with a spacing of 0.6 gives floor(3.33) = 3 slots.
    if (!(slots >= 1.0f)) slots = 1.0f;
    if (slots > float(kCableWrapMaxSlots)) slots = float(kCableWrapMaxSlots);
    *n = uint32_t(slots);
    // The two end candidates take indices n and n + 1, while the candidate's slot count stays n.
    // Placement tells them apart by comparing the index with that count.
    return *n + (o->at_ends ? 2u : 0u);
  };
  auto survives = [&](uint64_t k, uint32_t j, uint64_t* seed) {
    *seed = CableWrap_slot_seed(o->seed, v->attrs.id[k], j);
    // The draw uses only the slot's seed, so the counting pass and the writing pass reach the same
    // answer. If they differed, a chunk would write outside its share of the array.
    return CableWrap_unit(CableWrap_mix(CableWrap_mix(*seed ^ kSurviveSalt))) < o->chance;
  };
  // Survivors per chunk of curves, their places in curve order, then each
  // chunk writes its own candidates.
  const uint64_t base = out->count;
  const uint64_t made = Parallel_count_scan_write(
      v->curve_count, kCurveChunk,
      [&](uint64_t, uint64_t lo, uint64_t hi) {
        uint64_t count = 0;
        for (uint64_t k = lo; k < hi; ++k) {
          uint32_t n = 0;
          float start = 0.0f, end = 0.0f;
          const uint32_t total = slots_of(k, &n, &start, &end);
          uint64_t seed;
          for (uint32_t j = 0; j < total; ++j) count += survives(k, j, &seed) ? 1 : 0;
        }
        // This count reserves the chunk's places. The writing pass starts at the sum of the
        // earlier chunks' counts, so chunks never share an item and the order does not depend on
        // the threads.
        return count;
      },
      [&](uint64_t total) { return CableWrap_grow_buffer(&out->items, &out->capacity, base + total) != 0; },
      [&](uint64_t, uint64_t lo, uint64_t hi, uint64_t first) {
        uint64_t at = base + first;
        for (uint64_t k = lo; k < hi; ++k) {
          uint32_t n = 0;
          float start = 0.0f, end = 0.0f;
          const uint32_t total = slots_of(k, &n, &start, &end);
          for (uint32_t j = 0; j < total; ++j) {
            uint64_t seed;
            if (!survives(k, j, &seed)) continue;
            CableWrapCandidate* c = &out->items[at++];
            // Zeroing leaves rows null and placed at 0. Accepting and freeing candidates both
            // depend on that for candidates that are never placed.
            memset(c, 0, sizeof(*c));
            c->host = uint32_t(k);
            c->index = j;
            c->slots = n;
            c->seed = seed;
            c->cover_start = start;
            c->cover_end = end;
          }
        }
      });
  // On failure the count stays as it was, so the earlier candidates remain valid in the list.
  if (made == UINT64_MAX) return 0;
  out->count = base + made;
  return 1;
}

}  // namespace brim
