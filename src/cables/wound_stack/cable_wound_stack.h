// Stacking the cables wound round each source into layers: every wound run
// is lifted radially just clear of what the source already carries, pulled
// taut over gaps, smoothed by `stiffness` and recorded; then the lifts move
// the batch points, the free points between runs following in a blend.
#pragma once

#include <cstdint>

#include "cables/along_records/cable_along_records.h"
#include "cables/wind_grid/cable_wind_grid.h"

namespace brim {

// Collects the strand curves hanging on the sources that get cables
// (cable_parent = a source's id, 2 points or more, not hidden or outside
// the layers) and projects their pinned stretches, with 4 points of margin
// each side, onto their sources. Nothing without `curves` and
// `attr_parent`; when memory runs out the children are ignored
// (`child_curve` null).
void CableBuilder_collect_wound_children(CableAlongContext* context);
// The stretch points of one child curve; with `fill` also projects them
// into the child arrays from child_first[curve].
uint32_t CableBuilder_child_stretches(const CableAlongContext* context, uint64_t curve, int32_t fill);
// Fills the stretch points of the child curves in [first, end).
void CableBuilder_project_children_body(const CableAlongContext* context, uint32_t worker, uint64_t first,
                                        uint64_t end);
// Frees what the collection allocated and clears its fields.
void CableBuilder_free_wound_children(CableAlongContext* context);

// Bytes of the per-source scratch for cables of at most `points` points.
inline uint64_t CableBuilder_stack_scratch_bytes(uint64_t points) { return 84 * points + 96; }

// Raises the n lifts of a run to the taut envelope of its developed
// profile (arc lengths `s`, unit lift directions); `scratch` holds 4 n
// floats, `hull` n indices. Nothing below 3 points.
void CableBuilder_taut_profile(float* lift, const float* s, const float* dir_x, const float* dir_y, const float* dir_z,
                               uint32_t n, float* scratch, uint32_t* hull);
// Lifts and records the runs of plan `plan_index` wound on `source`,
// each lift at most `max_lift`; writes them into the context's `lift`.
void CableBuilder_stack_cable(const CableAlongContext* context, CableWindGrid* grid, uint32_t plan_index,
                              uint32_t source, float max_lift, void* scratch);
// One task per source over [first, end): its children, then its own
// cables in plan order, then its near cables.
void CableBuilder_stack_source_body(const CableAlongContext* context, uint32_t worker, uint64_t first, uint64_t end);
// Moves the points of cables [first, end) by their lifts; free points
// follow the blend of their neighbours' moves.
void CableBuilder_apply_lift_body(const CableAlongContext* context, uint32_t worker, uint64_t first, uint64_t end);

}  // namespace brim
