// Speculative collapses: a window of upcoming candidates is evaluated on
// the pool against the mesh as it was at the window's start; the walk
// then takes each plan if nothing it depends on changed. Accepted plans
// claim their neighbourhoods and are applied in batches.
// Only src/remesh/decimate/*.cpp, its tests and its benchmark include this.
#pragma once

#include <cstdint>

#include "remesh/decimate/decimate_internal.h"

namespace brim {

inline constexpr uint32_t kEngineSlotVertices = 32;
inline constexpr uint32_t kEngineTouched = 33;  // 32 vertices and a count

// The verdict of one window slot.
struct PlanSlot {
  uint32_t faces_removed;
  uint8_t planned, valid, collision_rejected, skipped, queried, has_cell_box;
};

struct PlanItems {
  EvalCollisionItem items[6];
  uint32_t count;
  uint32_t survivor;
};

struct ChangeRecord;

struct ChangeLink {
  int32_t record;
  int32_t next;
};

struct CollapseEngine {
  DecimateState* mesh;
  PlanSlot* slots;
  CollapsePlan* plans;
  uint32_t* slot_vertices;  // kEngineSlotVertices per slot
  uint8_t* slot_vertex_count;
  uint32_t* pending_ring;  // 2 x capacity: a slot, or capacity + a deferred entry
  CollapsePlan* deferred;
  int32_t* claim;  // per vertex: the pending stamp that claims it
  int32_t pending_stamp;
  uint32_t* touched;  // kEngineTouched per ring position
  uint64_t pending_count, deferred_count, ring_base;
  EvalScratch* scratch;  // one per worker
  uint32_t worker_count;
  uint64_t window_start, window_size, capacity, lookups, stale_lookups;
  int32_t serial_window;
  CellBox* slot_cell_box;
  uint32_t grid_count_at_plan;
  uint32_t collision_ready;
  PlanItems* slot_items;
  ChangeRecord* changes;
  uint64_t change_count;
  int32_t* bucket_head;
  int32_t* bucket_stamp;
  ChangeLink* links;
  uint64_t link_count;
  uint32_t* overflow;
  uint64_t overflow_count;
  int32_t* gather_mark;
  int32_t gather_stamp;
  uint32_t* gathered;
  int32_t hash_overflow;
};

// 1 with the engine ready; 0 (engine zeroed) with one thread, the serial
// switch on, no rejection table or no memory.
int CollapseEngine_create(CollapseEngine* engine, DecimateState* s);
void CollapseEngine_destroy(CollapseEngine* engine);
int CollapseEngine_prepare_collision(CollapseEngine* engine);
// Plans candidates [first, end) and returns end.
uint64_t CollapseEngine_plan_window(CollapseEngine* engine, uint64_t first);
void CollapseEngine_plan_range(CollapseEngine* engine, uint32_t worker, uint64_t first, uint64_t end);
// The slot of candidate i when its plan still holds, else null.
const PlanSlot* CollapseEngine_take_plan(CollapseEngine* engine, uint64_t i, uint32_t a, uint32_t b);
int CollapseEngine_defer_plan(CollapseEngine* engine, const CollapsePlan* plan);
// Queues window slot `slot` (its vertex list claimed) as pending.
void CollapseEngine_queue_slot(CollapseEngine* engine, uint64_t slot);
void CollapseEngine_flush(CollapseEngine* engine);
void CollapseEngine_flush_range(CollapseEngine* engine, uint32_t worker, uint64_t first, uint64_t end);
void CollapseEngine_record_change(CollapseEngine* engine, const CollapsePlan* plan, int32_t pending);
void CollapseEngine_hash_change(CollapseEngine* engine, uint32_t record, const double* lo, const double* hi);
// Indices of the window's change records near box, or null while the
// hash overflowed.
const uint32_t* CollapseEngine_gather_changes(CollapseEngine* engine, const CellBox* box, uint64_t* count);

// One collapse pass over the sorted candidates.
struct CollapsePass {
  DecimateState* mesh;
  CollapseEngine* engine;
  uint32_t speculate;
  uint64_t target;
  uint64_t applied;
  uint64_t zero_cost;
  uint64_t walked;
  uint32_t blocked;
};
void Decimate_collapse_pass(CollapsePass* pass);
// Passes with rebuilds and stall recovery until the live count reaches
// target; 0 abandons the simplification.
int Decimate_collapse_stage(DecimateState* s, uint64_t target, uint64_t refit_threshold);

}  // namespace brim
