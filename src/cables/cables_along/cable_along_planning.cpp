// Counting, child radii, planning and near lists of the cables laid along
// sources; the plans run one task per source on the pool, the rest on the
// calling thread. Counts that script values make
// unbounded clamp in floating point before they convert.
#include <cmath>
#include <cstring>

#include "cables/attributes/cable_attributes.h"
#include "cables/cable_plans/cable_plans.h"
#include "cables/cables_along/cable_cables_along.h"
#include "cables/draws/cable_draws.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Gives null when the attribute is absent, of another type or shorter than the curve count, so a
// non-null result can be indexed by any curve.
const int64_t* curve_ints(const Curves* c, const char* name, uint64_t curves) {
  const AttributeEntry* e = AttributeTable_find(&c->attributes, name, kCurvesDomainCurve);
  return (e && e->type == kAttributeInt64 && e->count >= curves && e->data) ? static_cast<const int64_t*>(e->data)
                                                                           : nullptr;
}

}  // namespace

uint32_t CableAlong_cable_counts(const CableSources* src, const CablesSectionSettings* set, uint32_t* counts) {
  const uint64_t n = src->cable_count;
  const float cover = set->cover_range_max - set->cover_range_min;
  // A max_count of zero or less makes the cap zero, and then no source gets cables.
  const double cap = set->max_count > 0 ? double(set->max_count) : 0.0;
  double sum = 0.0;
  for (uint64_t k = 0; k < n; ++k) sum += double(set->density * src->cables[k].length * cover + float(set->count));
  // Scales every source alike when the total exceeds the cap: wishes of 30 and 10 under a cap of
  // 20 become 15 and 5.
  const float f = sum > cap ? float(cap / sum) : 1.0f;
  uint64_t total = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const float w = set->density * src->cables[k].length * cover + float(set->count);
    const float c = std::floor(w * f + 0.5f);
    uint64_t ck = !(c > 0.0f) ? 0 : (c >= float(cap) ? uint64_t(cap) : uint64_t(c));
    // Rounding can still overshoot: three wishes of 1 under a cap of 2 each round to 1, so the
    // last source gets 0.
    if (total + ck > uint64_t(cap)) ck = uint64_t(cap) - total;
    counts[k] = uint32_t(ck);
    total += ck;
  }
  return uint32_t(total);
}

// Only raises the values in child_radius, so the caller passes it zeroed. Missing attributes count
// as success and leave it untouched; 0 means the table could not be allocated.
int32_t CableAlong_child_radius(const Curves* c, const CableSources* src, float* child_radius) {
  const uint64_t curves = c ? Curves_curve_count(c) : 0;
  const int64_t* parent = curves ? curve_ints(c, "cable_parent", curves) : nullptr;
  const int64_t* flags = curves ? curve_ints(c, "cable_flags", curves) : nullptr;
  if (!parent || !flags || c->radius.count != c->positions.count || src->cable_count == 0) return 1;
  // A power of two lets the mask replace a modulo, and at least half the slots stay empty, so
  // every probe ends. 20 sources get 64 slots.
  uint64_t cap = 16;
  while (cap < 2 * src->cable_count) cap *= 2;
  uint32_t* table = static_cast<uint32_t*>(Heap_calloc_array(cap, sizeof(uint32_t)));
  if (!table) return 0;
  const uint64_t mask = cap - 1;
  for (uint64_t k = 0; k < src->cable_count; ++k) {
    uint64_t slot = CableDraw_sm(src->cables[k].id) & mask;
    while (table[slot] != 0) slot = (slot + 1) & mask;
    // Stored as k + 1 because zero marks an empty slot.
    table[slot] = uint32_t(k + 1);
  }
  for (uint64_t j = 0; j < curves; ++j) {
    const int64_t a = c->offsets.data[j], b = c->offsets.data[j + 1];
    if (parent[j] == 0 || b - a < 2 || (flags[j] & (kCableFlagHidden | kCableFlagNoLayer))) continue;
    const uint64_t id = uint64_t(parent[j]);
    for (uint64_t slot = CableDraw_sm(id) & mask; table[slot] != 0; slot = (slot + 1) & mask) {
      const uint32_t k = table[slot] - 1;
      // Another id in this slot is a collision, so probing goes on; a parent that is no source
      // ends at an empty slot.
      if (src->cables[k].id != id) continue;
      // The child's first point stands for its whole radius, and the largest child wins.
      const float r = c->radius.data[a];
      if (r > child_radius[k]) child_radius[k] = r;
      break;
    }
  }
  Heap_free(table);
  return 1;
}

namespace {

struct PlanTask {
  const CableAlongContext* ctx;
  const uint32_t* counts;
  CablePlan* plans;
  const uint32_t* first_plan;
  uint32_t* point_counts;
};

// The plans of sources [lo, hi): each reads only the context and writes
// only its own records, so the pool leaves the bytes as planned in order.
void plan_sources(void* data, uint32_t, uint64_t lo, uint64_t hi) {
  const PlanTask& t = *static_cast<const PlanTask*>(data);
  for (uint64_t k = lo; k < hi; ++k) {
    const uint32_t at = t.first_plan[k];
    for (uint32_t i = 0; i < t.counts[k]; ++i)
      t.point_counts[at + i] = CableBuilder_plan_cable(t.ctx, &t.plans[at + i], uint32_t(k), i, t.counts[k]);
  }
}

}  // namespace

void CableAlong_plan_cables(const CableAlongContext* ctx, const uint32_t* counts, CablePlan* plans,
                            uint32_t* first_plan, uint32_t* point_counts) {
  const uint64_t n = ctx->sources->cable_count;
  uint32_t at = 0;
  // Running offsets must be complete before any task starts, as tasks find their records through
  // them. Counts 3, 0, 2 give 0, 3, 3, 5.
  for (uint64_t k = 0; k < n; ++k) first_plan[k] = at, at += counts[k];
  first_plan[n] = at;
  PlanTask task{ctx, counts, plans, first_plan, point_counts};
  if (n < 2)
    plan_sources(&task, 0, 0, n);
  else
    Parallel_for_each(0, n, plan_sources, &task);
}

// Builds, for each source, the list of planned cables near it. On success the caller owns the list
// in out; on failure out stays null.
int32_t CableAlong_near_lists(const CablePlan* plans, uint32_t T, uint32_t sources, uint32_t* first,
                              uint32_t** out) {
  *out = nullptr;
  memset(first, 0, (uint64_t(sources) + 2) * sizeof(uint32_t));
  uint32_t* list = static_cast<uint32_t*>(Heap_alloc_array(T > 0 ? T : 1, sizeof(uint32_t)));
  if (!list) return 0;
  uint64_t total = 0;
  for (uint32_t p = 0; p < T; ++p) {
    if (!plans[p].planned) continue;
    // Counts are stored two places up, so that after the sums below first[s + 1] holds the start
    // of source s.
    for (uint32_t i = 0; i < plans[p].near_count; ++i)
      if (plans[p].near[i] < sources) ++first[plans[p].near[i] + 2], ++total;
  }
  // T entries are only a first guess, since one cable can be near several sources.
  if (total > T) {
    Heap_free(list);
    list = static_cast<uint32_t*>(Heap_alloc_array(total, sizeof(uint32_t)));
    if (!list) return 0;
  }
  for (uint32_t b = 0; b < sources; ++b) first[b + 2] += first[b + 1];
  for (uint32_t p = 0; p < T; ++p) {
    if (!plans[p].planned) continue;
    // Filling advances each start to its end, which is the next source's start. With 2 and 1
    // entries, first goes from 0, 0, 2, 3 to 0, 2, 3, 3, so source s owns first[s] up to first[s +
    // 1].
    for (uint32_t i = 0; i < plans[p].near_count; ++i)
      if (plans[p].near[i] < sources) list[first[plans[p].near[i] + 1]++] = p;
  }
  *out = list;
  return 1;
}

}  // namespace brim
