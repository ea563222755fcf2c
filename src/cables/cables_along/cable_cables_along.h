// The serial phases of laying cables along source cables: how many cables
// each source gets, the largest radius already hanging on each source, the
// plans of every cable in source order and the plans grouped by the other
// sources they visit.
#pragma once

#include <cstdint>

#include "cables/along_records/cable_along_records.h"
#include "geometry/curves/curves.h"

namespace brim {

// Cable counts per source from `density` over the covered length plus
// `count`, scaled down and cut so their total never exceeds `max_count`
// (the effective settings). Writes cable_count entries; returns the total.
uint32_t CableAlong_cable_counts(const CableSources* sources, const CablesSectionSettings* settings, uint32_t* counts);
// The largest first-point radius of the curves whose cable_parent is a
// source's id (curves of 2 or more points, not hidden, not outside the
// layers), into `child_radius` (cable_count entries, left as they are
// when the attributes are missing or short). 0 only when its table cannot
// be allocated.
int32_t CableAlong_child_radius(const Curves* curves, const CableSources* sources, float* child_radius);
// Plans every cable, one pool task per source (the same bytes as source by
// source and cable by cable on one thread): fills `plans`
// (zero-filled, the counts' total), `first_plan` (cable_count + 1 entries,
// the last the total) and each plan's point count.
void CableAlong_plan_cables(const CableAlongContext* context, const uint32_t* counts, CablePlan* plans,
                            uint32_t* first_plan, uint32_t* point_counts);
// Groups the planned cables by the near sources they list: the cables
// visiting source k are near_cables[near_first[k] .. near_first[k + 1]),
// in plan order. `near_first` has cable_count + 2 entries; `near_cables` is
// an engine-heap block the caller frees. 0 when memory runs out.
int32_t CableAlong_near_lists(const CablePlan* plans, uint32_t plan_count, uint32_t source_count, uint32_t* near_first,
                              uint32_t** near_cables);

// 1 when BRIM_CABLE_STATS is set, read once per process.
int32_t CableAlong_stats_on();
// Test hook: the next CableAlong_stats_on reads the switch again.
void CableAlong_stats_forget();

}  // namespace brim
