// The collapse stage: passes over the sorted candidates, each vertex taking
// part in at most one collapse per pass, with candidate rebuilds between
// passes and a bounded stall recovery. Without the speculative engine every
// candidate is evaluated and applied here on the calling thread.
#include <cstring>

#include "remesh/decimate/decimate_apply.h"
#include "remesh/decimate/decimate_candidates.h"
#include "remesh/decimate/decimate_change_grid.h"
#include "remesh/decimate/decimate_engine.h"
#include "remesh/decimate/decimate_evaluate.h"
#include "remesh/decimate/decimate_flips.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_planar.h"
#include "remesh/decimate/decimate_thin_parts.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Drives the mesh down to a target triangle count by repeated passes over a candidate list.
// Decimate_collapse_pass walks the list, takes a planned result from the engine or evaluates the
// pair itself, then applies, queues or records a refusal. Decimate_collapse_stage reads the pass's
// applied, blocked and walked figures to decide whether to stop, loosen the rules, attempt
// recovery or rebuild the list. Queued collapses are not yet in the mesh, so they are flushed
// before steps that depend on it and at the end of each pass.
constexpr double kZeroCost = 1e-20;
constexpr uint64_t kZeroCostLimitMin = 256;
constexpr uint8_t kTouched = 0x01;
constexpr uint8_t kQueued = 0x02;
constexpr float kRelaxRatio = 0.01f;
constexpr uint64_t kRelaxMinLive = 128;
constexpr uint32_t kRecoverySteps = 3;
constexpr uint64_t kSpeculateFrom = 4096;

// The mark admits a vertex once per pass, which keeps these additions within an array sized to the
// vertex count. The pass clears the marks and dirty_count together.
void Queue_dirty(DecimateState* s, uint32_t v) {
  if (!s->dirty_vertices || (s->pass_marks[v] & kQueued)) return;
  s->pass_marks[v] |= kQueued;
  s->dirty_vertices[s->dirty_count++] = v;
}

// Needed after the rules loosen or the mesh is reshaped outside a pass: remembered refusals would
// otherwise keep answering for pairs that may now succeed.
void Reset_refusals(DecimateState* s) {
  if (s->rejected_pairs) std::memset(s->rejected_pairs, 0xFF, s->rejected_pair_slots * sizeof(RejectedPair));
  ++s->pair_cache_epoch;
  ChangeGrid_invalidate_all(s->change_grid);
}

bool Cancelled(const DecimateState* s) { return s->cancel && *s->cancel; }

}  // namespace

void Decimate_collapse_pass(CollapsePass* pass) {
  DecimateState* s = pass->mesh;
  CollapseEngine* e = pass->speculate ? pass->engine : nullptr;
  DecimateProfile* prof = Decimate_profile();
  // Caps the zero-cost collapses of a pass at a sixteenth of the live triangles, but no fewer than
  // 256: 100000 live give 6250, 2000 give 256. Past the cap, the first candidate with a real cost
  // ends the pass so that the list is rebuilt.
  const uint64_t limit = s->live_count / 16 > kZeroCostLimitMin ? s->live_count / 16 : kZeroCostLimitMin;
  std::memset(s->pass_marks, 0, s->vertex_count);
  s->collect_dirty = 1;
  s->dirty_count = 0;
  pass->applied = pass->zero_cost = 0;
  pass->blocked = 0;
  EvalScratch* sc = &s->serial_eval;
  uint64_t window_end = 0;
  uint64_t i = 0;
  for (; i < s->candidate_count; ++i) {
    if (s->live_count <= pass->target) break;
    const CollapseCandidate cand = s->candidates[i];
    const uint32_t a = cand.a < cand.b ? cand.a : cand.b, b = cand.a < cand.b ? cand.b : cand.a;
    if (cand.cost >= kZeroCost && pass->zero_cost >= limit) break;
    const PlanSlot* slot = nullptr;
    if (e) {
      if (i >= window_end) {
        // The next window must be planned on a mesh that already contains the queued collapses.
        CollapseEngine_flush(e);
        window_end = CollapseEngine_plan_window(e, i);
      }
      if (!e->serial_window && e->slots[i - e->window_start].skipped) continue;
      slot = CollapseEngine_take_plan(e, i, a, b);
    }
    if (!slot) {
      if ((s->pass_marks[a] & kTouched) || (s->pass_marks[b] & kTouched)) continue;
      if (!(s->vertices[a].flags & kDecimateValid) || !(s->vertices[b].flags & kDecimateValid)) continue;
      // A queued collapse has claimed one of these vertices, so the lookup and evaluation below
      // would see an outdated neighbourhood unless the queue is applied first.
      if (e && e->pending_count && (e->claim[a] == e->pending_stamp || e->claim[b] == e->pending_stamp))
        CollapseEngine_flush(e);
      if (Decimate_rejection_lookup(s, a, b)) continue;
    }
    const uint64_t remaining = s->live_count - pass->target;
    s->remaining = remaining;
    // A collapse inside a closed surface removes two triangles, so a remainder of 1 can't be used
    // up without a boundary.
    if (remaining < 2 && !s->has_boundary) {
      pass->blocked = 1;
      break;
    }
    CollapsePlan local;
    const CollapsePlan* plan = &local;
    int valid = 0, collision = 0;
    CellBox searched{};
    bool have_box = false;
    if (slot) {
      // Goes on instead of stopping, since a later candidate may remove fewer faces and still fit.
      if (remaining < slot->faces_removed) {
        pass->blocked = 1;
        continue;
      }
      valid = slot->valid;
      collision = slot->collision_rejected;
      plan = e->plans + (i - e->window_start);
      if (slot->queried && slot->has_cell_box) {
        searched = e->slot_cell_box[i - e->window_start];
        have_box = true;
      }
    } else {
      const bool pending = e && e->pending_count;
      // Witness verdicts depend on triangle stamps rather than grid cells, so they are not
      // accepted while collapses are queued.
      if (const CollisionVerdict* v = VerdictCache_find(s, a, b, !pending)) {
        if (remaining < v->faces_removed) {
          pass->blocked = 1;
        } else {
          // Keeps both ends dirty, as a fresh collision refusal does further down, so that the
          // pair can return in a local rebuild.
          Queue_dirty(s, a);
          Queue_dirty(s, b);
        }
        continue;
      }
      // Resets the scratch results on each call because the evaluation may run twice for one
      // candidate.
      auto evaluate = [&] {
        sc->collision = 0;
        sc->searched = 0;
        sc->blocked = 0;
        sc->abort = 0;
        sc->item_count = 0;
        return Decimate_evaluate_collapse(s, sc, a, b, &local);
      };
      const double t0 = prof->enabled ? Clock_wall_ms() : 0.0;
      valid = evaluate();
      if (pending && sc->searched) {
        // The search may have seen the mesh without the queued collapses.
        CellBox box;
        // A box too large for the grid can't be checked against the queue, so it is treated as an
        // overlap.
        if (!ChangeGrid_cell_box(s->change_grid, sc->searched_box, sc->searched_box + 3, &box) ||
            ChangeGrid_has_pending(s->change_grid, &box, e->pending_stamp)) {
          CollapseEngine_flush(e);
          valid = evaluate();
        }
      }
      if (prof->enabled) prof->serial_validate_ms += Clock_wall_ms() - t0;
      ++prof->serial_validate_count;
      // The face budget stopped this one, not the shape of the pair, so no refusal is remembered.
      if (!valid && sc->blocked) {
        pass->blocked = 1;
        continue;
      }
      collision = sc->collision;
      if (s->change_grid && sc->searched)
        have_box = ChangeGrid_cell_box(s->change_grid, sc->searched_box, sc->searched_box + 3, &searched) != 0;
    }
    if (valid) {
      if (s->live_count - pass->target < plan->faces_removed) continue;
      s->pass_marks[plan->first] |= kTouched;
      s->pass_marks[plan->second] |= kTouched;
      ++pass->applied;
      if (cand.cost < kZeroCost) ++pass->zero_cost;
      // From here on the stage will rebuild the whole list, because a local rebuild needs
      // live_count above 32 times applied. With 64000 live that point comes just before 2000
      // collapses, and collecting dirty vertices further would be wasted.
      if (s->collect_dirty && 32 * pass->applied >= s->live_count) {
        if (e) CollapseEngine_flush(e);
        s->collect_dirty = 0;
      }
      if (slot) {
        const uint64_t at = i - e->window_start;
        const uint32_t n = e->slot_vertex_count[at];
        // Plans that don't fit the slot's vertex list, or arrive when the queue is full, are
        // applied directly, after the queue so that the order of collapses is kept.
        if (n >= 1 && n <= kEngineSlotVertices && e->deferred_count < e->capacity) {
          CollapseEngine_queue_slot(e, at);
          ++prof->planned;
          continue;
        }
        CollapseEngine_flush(e);
        CollapseEngine_record_change(e, plan, 0);
      } else if (e) {
        if (!e->serial_window && CollapseEngine_defer_plan(e, plan)) {
          ++prof->planned;
          continue;
        }
        CollapseEngine_flush(e);
        CollapseEngine_record_change(e, plan, 0);
      } else if (s->change_grid) {
        double lo[3], hi[3];
        // Taken before applying, while the mesh still has the triangles the plan refers to. The
        // tag is 0 because nothing stays queued.
        Decimate_collapse_box(s, plan, lo, hi);
        ChangeGrid_mark(s->change_grid, lo, hi, 0);
      }
      const double t1 = prof->enabled ? Clock_wall_ms() : 0.0;
      Decimate_apply_collapse(s, plan, nullptr);
      if (prof->enabled) prof->serial_apply_ms += Clock_wall_ms() - t1;
      ++prof->serial_apply_count;
      continue;
    }
    // A collision depends on surrounding geometry that can change while both vertices stay the
    // same, so it goes to the verdict cache. Other refusals go to the rejection table, which is
    // keyed on the two vertex versions alone.
    if (collision) {
      if (!slot) ++prof->collision_rejects;
      Queue_dirty(s, a);
      Queue_dirty(s, b);
      if (have_box) {
        const EvalCollisionItem* items = slot ? e->slot_items[i - e->window_start].items : sc->items;
        const uint32_t count = slot ? e->slot_items[i - e->window_start].count : sc->item_count;
        const uint32_t faces = slot ? slot->faces_removed : static_cast<uint32_t>(sc->faces_removed);
        VerdictCache_store(s, a, b, faces, &searched, items, count);
      }
    } else if (s->rejected_pairs) {
      Decimate_rejection_store(s, a, b);
    }
  }
  if (e) CollapseEngine_flush(e);
  // Falls short of candidate_count after an early break, which rules out a local rebuild: it would
  // lose the candidates not reached.
  pass->walked = i;
}

int Decimate_collapse_stage(DecimateState* s, uint64_t target, uint64_t refit_threshold) {
  DecimateProfile* prof = Decimate_profile();
  const double start = prof->enabled ? Clock_wall_ms() : 0.0;
  if (s->ratio < 1.0f) {
    if (!s->rejected_pairs && !Decimate_create_rejection_table(s)) return 0;
    // Failure here is tolerated: without the array Queue_dirty does nothing and the list is
    // rebuilt in full each time.
    if (!s->dirty_vertices)
      s->dirty_vertices = static_cast<uint32_t*>(Heap_alloc_array(s->vertex_count ? s->vertex_count : 1, sizeof(uint32_t)));
  }
  if (s->thin_bvh) ChangeGrid_create(s);  // without it verdicts are simply not kept
  const double engine_start = prof->enabled ? Clock_wall_ms() : 0.0;
  if (prof->enabled) prof->pre_scan_ms += engine_start - start;
  CollapseEngine engine_record{};
  CollapseEngine* engine = nullptr;
  // Below 4096 live triangles, or if the engine can't be created, the pointer stays null and
  // passes run serially.
  if (target < s->live_count && s->live_count >= kSpeculateFrom && CollapseEngine_create(&engine_record, s))
    engine = &engine_record;
  prof->condition_fans = static_cast<int32_t>(s->condition_fans);
  prof->collision = s->thin_bvh ? 1 : 0;
  if (s->thin_bvh) {
    uint64_t thin = 0;
    for (uint64_t v = 0; v < s->vertex_count; ++v)
      thin += (s->vertices[v].flags & (kDecimateValid | kDecimateThin)) == (kDecimateValid | kDecimateThin);
    prof->thin = thin;
  }
  if (prof->enabled) prof->spec_init_ms += Clock_wall_ms() - engine_start;

  uint32_t recovery = 0;
  int result = 1;
  while (target < s->live_count) {
    // A stop is a step that ran out of memory.
    if (s->stop) {
      result = 0;
      break;
    }
    if (Cancelled(s)) {
      result = 0;
      break;
    }
    CollapsePass pass{};
    pass.mesh = s;
    pass.engine = engine;
    pass.speculate = engine != nullptr;
    pass.target = target;
    const double scan = prof->enabled ? Clock_wall_ms() : 0.0;
    Decimate_collapse_pass(&pass);
    if (prof->enabled) prof->scan_total_ms += Clock_wall_ms() - scan;
    prof->walked += pass.walked;
    ++prof->batches;
    if (s->live_count <= target) break;
    // With a boundary and some progress, another pass may still find a collapse that removes a
    // single face; otherwise the remaining budget can't be met.
    if (pass.blocked && (pass.applied == 0 || !s->has_boundary)) break;
    bool after_recovery = false;
    if (pass.applied == 0) {
      // Happens at most once, as relaxed stays set. The looser rules require the thin-part
      // hierarchy, so it is built first if absent, and the retry does not use up a recovery step.
      if (!s->relaxed && s->ratio < kRelaxRatio && !s->condition_fans && s->live_count > kRelaxMinLive) {
        if (!s->thin_bvh && !Decimate_detect_thin_parts(s)) {
          result = 0;
          break;
        }
        if (s->thin_bvh) ChangeGrid_create(s);
        s->relaxed = 1;
        Reset_refusals(s);
        const double r0 = prof->enabled ? Clock_wall_ms() : 0.0;
        if (!Decimate_build_candidates(s)) {
          result = 0;
          break;
        }
        ++prof->rebuild_full;
        if (prof->enabled) prof->rebuild_ms += Clock_wall_ms() - r0;
        if (s->live_count <= target) break;
        continue;
      }
      // The counter is not reset by a successful pass, so the stage gets three recoveries in
      // total.
      if (recovery == kRecoverySteps) break;
      ++recovery;
      const uint64_t moved = Decimate_relax_flat_vertices(s);
      if (s->ratio < kRelaxRatio) s->final_pass = 1;
      const int flipped = Decimate_flip_edges(s, s->ratio < kRelaxRatio ? 4 : 2);
      s->final_pass = 0;
      Reset_refusals(s);
      if (!flipped) {
        result = 0;
        break;
      }
      // No vertex moved and the flips reported 1, so another pass is not worth trying; the stage
      // ends successfully above its target.
      if (flipped == 1 && moved == 0) break;
      after_recovery = true;
    }
    // Refits at each halving rather than each pass: a refit at 90000 live triangles puts the next
    // one below 45000.
    if (s->thin_bvh && s->live_count < refit_threshold) {
      ThinBvh_refit(s, 0);
      refit_threshold = s->live_count / 2;
    }
    const double r0 = prof->enabled ? Clock_wall_ms() : 0.0;
    // Rebuilding around dirty vertices is enough only if the pass saw the whole list and changed
    // little. With 64000 live, 1500 collapses qualify (48000) and 2000 do not.
    const bool local = pass.applied > 0 && !s->thin_bvh && !after_recovery && s->dirty_vertices &&
                       s->live_count > 32 * pass.applied && pass.walked == s->candidate_count;
    const int rebuilt = local ? Decimate_build_local_candidates(s) : Decimate_build_candidates(s);
    if (local) ++prof->rebuild_local;
    else ++prof->rebuild_full;
    if (prof->enabled) prof->rebuild_ms += Clock_wall_ms() - r0;
    // A rebuild that cannot get its memory fails the stage: the mesh so far
    // is only part of the asked-for simplification.
    if (!rebuilt) {
      result = 0;
      break;
    }
    if (s->live_count <= target) break;
  }
  CollapseEngine_destroy(engine);
  return result;
}

}  // namespace brim
