// The speculative collapse engine: windows of candidates evaluated on the
// pool against the mesh as it stood at the window's start, plans taken
// by the calling thread's walk when nothing they depend on changed, and
// accepted plans applied in batches over disjoint claimed neighbourhoods.
// No locks: claims are stamps, and every shared write happens on the
// calling thread between the two parallel loops.
#include <cstring>
#include <type_traits>

#include "remesh/decimate/decimate_apply.h"
#include "remesh/decimate/decimate_candidates.h"
#include "remesh/decimate/decimate_change_grid.h"
#include "remesh/decimate/decimate_collision.h"
#include "remesh/decimate/decimate_engine.h"
#include "remesh/decimate/decimate_evaluate.h"
#include "remesh/decimate/decimate_internal.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Upper limit on plan slots, and so on candidates planned in one window. Ring, touched and
// change-log sizes all derive from the capacity picked under it.
constexpr uint64_t kMostCapacity = 32768;
constexpr uint64_t kFirstWindow = 2048;
constexpr uint64_t kSmallestWindow = 512;
// Plan lookups that must gather before the stale share is judged and the window resized.
constexpr uint64_t kAdaptAfter = 256;
constexpr uint64_t kSerialWindowBelow = 64;
constexpr uint64_t kPlanGrain = 32;
constexpr uint64_t kFlushGrain = 4;
constexpr uint64_t kParallelFlushFrom = 32;
constexpr uint64_t kLinksPerSlot = 16;
// Longer item lists are counted but not copied, and take_plan then treats a slot that needs its
// items as stale.
constexpr uint32_t kMostItems = 6;
constexpr uint8_t kTouched = 0x01;
// Keeps a vertex from entering dirty_vertices twice.
constexpr uint8_t kQueued = 0x02;

bool Alive(const DecimateState* s, uint32_t v) { return (s->vertices[v].flags & kDecimateValid) != 0; }

// A ring entry below capacity indexes plans; any other indexes deferred after subtracting
// capacity. With a capacity of 2048, entry 2050 is deferred[2].
const CollapsePlan& Ring_plan(const CollapseEngine* e, uint64_t k) {
  const uint32_t ref = e->pending_ring[(e->ring_base + k) % (2 * e->capacity)];
  return ref < e->capacity ? e->plans[ref] : e->deferred[ref - e->capacity];
}

// Stamps each vertex twice, for two lifetimes. The claim_stamps mark lasts until plan_window bumps
// the generation, while the claim mark lapses as soon as flush steps pending_stamp.
void Claim(CollapseEngine* e, const uint32_t* list, uint32_t n) {
  DecimateState* s = e->mesh;
  for (uint32_t i = 0; i < n; ++i) {
    s->claim_stamps[list[i]] = s->claim_generation;
    e->claim[list[i]] = e->pending_stamp;
  }
}

// There is no bounds check: the caller must keep pending_count below 2 * capacity, or the oldest
// pending entry is overwritten.
void Push_ring(CollapseEngine* e, uint32_t ref) {
  e->pending_ring[(e->ring_base + e->pending_count) % (2 * e->capacity)] = ref;
  ++e->pending_count;
}

}  // namespace

// Per-worker collision memory goes first because it is reached through scratch. claim_stamps is
// not freed here even when create allocated it: it belongs to the mesh state. The record ends
// zeroed.
void CollapseEngine_destroy(CollapseEngine* e) {
  if (!e) return;
  if (e->scratch)
    for (uint32_t w = 0; w < e->worker_count; ++w) EvalScratch_release_collision(e->scratch + w);
  Heap_free(e->scratch);
  Heap_free(e->slots);
  Heap_free(e->plans);
  Heap_free(e->slot_vertices);
  Heap_free(e->slot_vertex_count);
  Heap_free(e->pending_ring);
  Heap_free(e->deferred);
  Heap_free(e->claim);
  Heap_free(e->touched);
  Heap_free(e->slot_cell_box);
  Heap_free(e->slot_items);
  Heap_free(e->changes);
  Heap_free(e->bucket_head);
  Heap_free(e->bucket_stamp);
  Heap_free(e->links);
  Heap_free(e->overflow);
  Heap_free(e->gather_mark);
  Heap_free(e->gathered);
  std::memset(static_cast<void*>(e), 0, sizeof(*e));
}

// Returns 0 with the engine zeroed when there is no parallelism to use, when the state lacks
// rejected_pairs or vertex_versions, or when an allocation fails. Collision buffers are left to
// prepare_collision.
int CollapseEngine_create(CollapseEngine* e, DecimateState* s) {
  std::memset(static_cast<void*>(e), 0, sizeof(*e));
  const uint32_t workers = Parallel_thread_count();
  if (workers <= 1 || Parallel_is_serial() || !s->rejected_pairs || !s->vertex_versions) return 0;
  e->mesh = s;
  e->worker_count = workers;
  uint64_t cap = kMostCapacity;
  if (s->candidate_count < kMostCapacity) cap = Decimate_table_slots(s->candidate_count);
  e->capacity = cap;
  const uint64_t nv = s->vertex_count ? s->vertex_count : 1;
  e->scratch = static_cast<EvalScratch*>(Heap_calloc_array(workers, sizeof(EvalScratch)));
  e->slots = static_cast<PlanSlot*>(Heap_calloc_array(cap, sizeof(PlanSlot)));
  e->plans = static_cast<CollapsePlan*>(Heap_alloc_array(cap, sizeof(CollapsePlan)));
  e->slot_vertices = static_cast<uint32_t*>(Heap_alloc_array(cap * kEngineSlotVertices, sizeof(uint32_t)));
  e->slot_vertex_count = static_cast<uint8_t*>(Heap_calloc_array(cap, 1));
  // Twice the capacity leaves room for one entry per window slot plus one per deferred plan.
  // touched is sized the same way because it is indexed by ring position, not by slot.
  e->pending_ring = static_cast<uint32_t*>(Heap_alloc_array(2 * cap, sizeof(uint32_t)));
  e->deferred = static_cast<CollapsePlan*>(Heap_alloc_array(cap, sizeof(CollapsePlan)));
  e->touched = static_cast<uint32_t*>(Heap_calloc_array(2 * cap * kEngineTouched, sizeof(uint32_t)));
  e->claim = static_cast<int32_t*>(Heap_calloc_array(nv, sizeof(int32_t)));
  if (!s->claim_stamps) s->claim_stamps = static_cast<uint32_t*>(Heap_calloc_array(nv, sizeof(uint32_t)));
  if (!e->scratch || !e->slots || !e->plans || !e->slot_vertices || !e->slot_vertex_count || !e->pending_ring ||
      !e->deferred || !e->touched || !e->claim || !s->claim_stamps) {
    CollapseEngine_destroy(e);
    return 0;
  }
  // Starts at 1 because claim is zero-filled: a stamp of 0 would make every vertex look claimed,
  // and take_plan uses 0 for "nothing pending".
  e->pending_stamp = 1;
  e->window_size = cap < kFirstWindow ? cap : kFirstWindow;
  return 1;
}

// Allocates the collision arrays on first need and returns at once after that. After a failure the
// arrays already obtained stay in place, so a later call asks only for the missing ones, and
// destroy frees them either way.
int CollapseEngine_prepare_collision(CollapseEngine* e) {
  if (e->collision_ready) return 1;
  DecimateState* s = e->mesh;
  if (!s->thin_bvh || !s->change_grid) return 0;
  const uint64_t cap = e->capacity, buckets = s->change_grid->mask + 1;
  auto get = [](auto** at, uint64_t n, bool zero) {
    using T = std::remove_pointer_t<std::remove_reference_t<decltype(*at)>>;
    if (!*at) *at = static_cast<T*>(zero ? Heap_calloc_array(n, sizeof(T)) : Heap_alloc_array(n, sizeof(T)));
    return *at != nullptr;
  };
  // Only bucket_stamp and gather_mark need zeroes, since they are compared with stamps before
  // anything is written to them. The bucket arrays have one entry per change-grid bucket, so
  // ChangeGrid_bucket can index both.
  bool ok = get(&e->slot_cell_box, cap, false) && get(&e->slot_items, cap, false) &&
            get(&e->changes, 2 * cap, false) && get(&e->bucket_head, buckets, false) &&
            get(&e->bucket_stamp, buckets, true) && get(&e->links, kLinksPerSlot * cap, false) &&
            get(&e->overflow, 2 * cap, false) && get(&e->gather_mark, 2 * cap, true) &&
            get(&e->gathered, 2 * cap, false);
  for (uint32_t w = 0; ok && w < e->worker_count; ++w)
    if (!e->scratch[w].stack) ok = get(&e->scratch[w].stack, s->thin_bvh->node_count ? s->thin_bvh->node_count : 1, false);
  if (!ok) return 0;
  e->collision_ready = 1;
  return 1;
}

// Plans candidates lo to hi on worker w. Results go into the entries of the candidate's own slot
// and temporary state into w's scratch, so ranges on different workers do not share output.
void CollapseEngine_plan_range(CollapseEngine* e, uint32_t w, uint64_t lo, uint64_t hi) {
  DecimateState* s = e->mesh;
  for (uint64_t k = lo; k < hi; ++k) {
    PlanSlot& slot = e->slots[k - e->window_start];
    const uint64_t at = k - e->window_start;
    // Cleared before any early exit, so a slot never offers a plan left over from the previous
    // window.
    slot.planned = 0;
    if (w >= e->worker_count) {
      slot.skipped = 0;
      continue;
    }
    const CollapseCandidate& c = s->candidates[k];
    // Orders the pair with the smaller vertex first, so candidate (9, 4) becomes a = 4, b = 9 for
    // the lookups and the evaluation.
    const uint32_t a = c.a < c.b ? c.a : c.b, b = c.a < c.b ? c.b : c.a;
    if (!Alive(s, a) || !Alive(s, b) || (s->pass_marks[a] & kTouched) || (s->pass_marks[b] & kTouched)) {
      slot.skipped = 1;
      continue;
    }
    slot.skipped = 0;
    // A pair already rejected stays unplanned without being marked skipped.
    if (Decimate_rejection_lookup(s, a, b)) continue;
    // A cached collision refusal fills the slot without a new evaluation. With witnesses, they
    // become refused items that take_plan checks one by one; without any, only the cell box can
    // vouch for the verdict, so a change in that box makes it stale.
    if (const CollisionVerdict* v = VerdictCache_find(s, a, b, 1)) {
      slot.valid = 0;
      slot.collision_rejected = 1;
      slot.queried = 1;
      slot.faces_removed = v->faces_removed;
      slot.has_cell_box = v->witness_count == 0;
      if (slot.has_cell_box) e->slot_cell_box[at] = v->box;
      PlanItems& it = e->slot_items[at];
      it.count = v->witness_count;
      for (uint32_t i = 0; i < v->witness_count; ++i)
        it.items[i] = EvalCollisionItem{{0, 0, 0}, static_cast<int32_t>(v->witness[i]), 0};
      slot.planned = 1;
      continue;
    }
    EvalScratch* sc = e->scratch + w;
    // Scratch is reused for every candidate this worker handles, so the flags and item count of
    // the last one must be reset.
    sc->searched = 0;
    sc->collision = 0;
    sc->abort = 0;
    sc->blocked = 0;
    sc->item_count = 0;
    CollapsePlan& plan = e->plans[at];
    const int valid = Decimate_evaluate_collapse(s, sc, a, b, &plan);
    // An aborted evaluation leaves planned at 0, and take_plan then returns null for it.
    if (sc->abort) continue;
    slot.queried = sc->searched ? 1 : 0;
    slot.has_cell_box = 0;
    if (slot.queried) {
      const double* box = sc->searched_box;
      // Without a cell box the quick "nothing changed here" test is unavailable, and a recheck has
      // to go through the whole change log.
      slot.has_cell_box = s->change_grid && ChangeGrid_cell_box(s->change_grid, box, box + 3, e->slot_cell_box + at);
      PlanItems& it = e->slot_items[at];
      it.count = sc->item_count;
      it.survivor = sc->item_survivor;
      if (sc->item_count <= kMostItems) std::memcpy(it.items, sc->items, sc->item_count * sizeof(EvalCollisionItem));
    }
    slot.faces_removed = static_cast<uint32_t>(sc->faces_removed);
    slot.collision_rejected = sc->collision ? 1 : 0;
    slot.valid = valid ? 1 : 0;
    slot.planned = 1;
    // The vertex list is stored only for valid plans, so only those may be passed to queue_slot,
    // which claims from it.
    if (valid)
      e->slot_vertex_count[at] =
          static_cast<uint8_t>(Decimate_collapse_vertices(s, a, b, e->slot_vertices + at * kEngineSlotVertices));
  }
}

// Plans the candidates from first on and returns the index just past the window. Pending plans
// must be flushed beforehand, because ring entries refer to plans by slot and the workers
// overwrite those slots.
uint64_t CollapseEngine_plan_window(CollapseEngine* e, uint64_t first) {
  DecimateState* s = e->mesh;
  DecimateProfile* prof = Decimate_profile();
  // Doubles the window when under 1/16 of lookups were stale and halves it when over 1/4 were. At
  // 256 lookups, 15 stale doubles it, 16 to 64 leave it alone and 65 halve it.
  if (e->lookups >= kAdaptAfter) {
    if (16 * e->stale_lookups < e->lookups && e->window_size < e->capacity) e->window_size *= 2;
    else if (e->lookups < 4 * e->stale_lookups && e->window_size > kSmallestWindow) e->window_size /= 2;
    e->lookups = e->stale_lookups = 0;
  }
  e->window_start = first;
  // A new generation retires all claims and bucket heads of the last window without clearing them.
  // On wrap to 0 the stamps are cleared, because untouched entries hold 0 and would read as
  // claimed.
  if (++s->claim_generation == 0) {
    std::memset(s->claim_stamps, 0, s->vertex_count * sizeof(uint32_t));
    s->claim_generation = 1;
  }
  const uint64_t end = first + e->window_size < s->candidate_count ? first + e->window_size : s->candidate_count;
  // A serial window has no plans, so take_plan returns null throughout it. This happens for fewer
  // than 64 candidates, or when collision checks are needed but their buffers are not available.
  if ((s->thin_bvh && !CollapseEngine_prepare_collision(e)) || end - first < kSerialWindowBelow) {
    e->serial_window = 1;
    return end;
  }
  e->serial_window = 0;
  // The baseline for staleness: take_plan asks whether the grid or a witness triangle changed
  // after this count.
  e->grid_count_at_plan = s->change_grid ? s->change_grid->count : 0;
  e->change_count = e->link_count = e->overflow_count = 0;
  e->hash_overflow = 0;
  for (uint32_t w = 0; w < e->worker_count; ++w) e->scratch[w].serial_form = 0;
  const uint64_t remaining = s->remaining;
  // The workers see the largest possible count while planning; the real one is put back after the
  // loop.
  s->remaining = ~uint64_t{0};
  ++prof->windows;
  const double t0 = prof->enabled ? Clock_wall_ms() : 0.0;
  Parallel_for(first, end, kPlanGrain,
               [&](uint32_t w, uint64_t lo, uint64_t hi) { CollapseEngine_plan_range(e, w, lo, hi); });
  if (prof->enabled) prof->window_validate_ms += Clock_wall_ms() - t0;
  s->remaining = remaining;
  return end;
}

// Returns the slot if its result still holds for the mesh plus the pending collapses, otherwise
// null. A returned slot may be a refusal, so the caller must look at valid. The pointer stays
// meaningful only until the next plan_window.
const PlanSlot* CollapseEngine_take_plan(CollapseEngine* e, uint64_t i, uint32_t a, uint32_t b) {
  if (e->serial_window || i < e->window_start || i - e->window_start >= e->window_size) return nullptr;
  const uint64_t at = i - e->window_start;
  const PlanSlot& slot = e->slots[at];
  if (!slot.planned) return nullptr;
  DecimateState* s = e->mesh;
  DecimateProfile* prof = Decimate_profile();
  ++e->lookups;
  // An end point claimed or touched in this window makes the plan stale at once, with no recheck.
  bool stale = s->claim_stamps[a] == s->claim_generation || s->claim_stamps[b] == s->claim_generation;
  if (!stale) {
    // A plan that made no collision query depends on no distant geometry. One that did is still
    // good if no cell of its box changed since planning.
    if (!slot.queried ||
        (slot.has_cell_box && !ChangeGrid_changed_since(s->change_grid, e->slot_cell_box + at, e->grid_count_at_plan)))
      return &slot;
    ++prof->verdicts_stale;
    const int32_t p = e->pending_count ? e->pending_stamp : 0;
    const PlanItems& it = e->slot_items[at];
    // record_change drops records once the log holds 2 * capacity, so a full log may be incomplete
    // and cannot support a recheck.
    if (it.count >= 1 && it.count <= kMostItems && e->change_count < 2 * e->capacity) {
      // Items are replayed in order. Each refusal must still hold; if the last item is a refusal,
      // the whole verdict stands. An accepted item ends the replay with one recheck at its
      // position. For refused, refused, accepted, both witnesses are tested first, then the third
      // item is rechecked.
      for (uint32_t k = 0; k < it.count; ++k) {
        const EvalCollisionItem& item = it.items[k];
        if (!item.accepted) {
          // A refusal holds while its witness is untouched and unclaimed.
          bool holds = item.witness != -1 && s->modification_stamps &&
                       s->modification_stamps[item.witness] <= e->grid_count_at_plan;
          // A queued collapse is not applied yet, so it is noticed through the claims on the
          // witness triangle's three corners.
          for (int j = 0; holds && p != 0 && j < 3; ++j) holds = e->claim[s->triangles[item.witness].v[j]] != p;
          if (!holds) break;
          if (k + 1 < it.count) continue;
          ++prof->verdicts_redecided;
          return &slot;
        }
        const CollapsePlan& plan = e->plans[at];
        uint64_t count = 0;
        // A null list tells the recheck to go through the entire change log, which is slower but
        // misses no record.
        const uint32_t* list = slot.has_cell_box ? CollapseEngine_gather_changes(e, e->slot_cell_box + at, &count) : nullptr;
        if (!list) count = e->change_count;
        if (Decimate_recheck_collision(s, plan.first, plan.second, it.survivor, item.p, e->changes, list, count, p)) {
          ++prof->verdicts_redecided;
          return &slot;
        }
        break;
      }
    }
  }
  // Feeds the window resizing in plan_window.
  ++e->stale_lookups;
  ++prof->stale;
  return nullptr;
}

// Accepts a slot's plan for the next flush. live_count drops now, although the triangles are only
// removed when the plan is applied.
void CollapseEngine_queue_slot(CollapseEngine* e, uint64_t at) {
  DecimateState* s = e->mesh;
  Claim(e, e->slot_vertices + at * kEngineSlotVertices, e->slot_vertex_count[at]);
  CollapseEngine_record_change(e, e->plans + at, e->pending_stamp);
  s->live_count -= e->plans[at].faces_removed;
  Push_ring(e, static_cast<uint32_t>(at));
}

// Queues a plan that lives outside the window slots by copying it. Returns 0 before changing
// anything when the collapse yields no vertex list or the deferred array is full.
int CollapseEngine_defer_plan(CollapseEngine* e, const CollapsePlan* plan) {
  DecimateState* s = e->mesh;
  uint32_t list[kEngineSlotVertices];
  const uint32_t n = Decimate_collapse_vertices(s, plan->first, plan->second, list);
  if (n == 0 || e->deferred_count == e->capacity) return 0;
  Claim(e, list, n);
  CollapseEngine_record_change(e, plan, e->pending_stamp);
  s->live_count -= plan->faces_removed;
  e->deferred[e->deferred_count] = *plan;
  Push_ring(e, static_cast<uint32_t>(e->deferred_count + e->capacity));
  ++e->deferred_count;
  return 1;
}

// Each plan writes its touched vertices to the block of its own ring position, so parallel ranges
// never share one.
void CollapseEngine_flush_range(CollapseEngine* e, uint32_t, uint64_t lo, uint64_t hi) {
  for (uint64_t k = lo; k < hi; ++k) {
    const uint64_t pos = (e->ring_base + k) % (2 * e->capacity);
    Decimate_apply_collapse(e->mesh, &Ring_plan(e, k), e->touched + pos * kEngineTouched);
  }
}

// Applies all pending plans, in parallel from 32 upward, then does the shared bookkeeping on the
// calling thread. That second loop follows ring order, so the order of dirty_vertices does not
// depend on which worker applied what.
void CollapseEngine_flush(CollapseEngine* e) {
  const uint64_t n = e->pending_count;
  if (n == 0) return;
  DecimateState* s = e->mesh;
  DecimateProfile* prof = Decimate_profile();
  prof->flushed_items += n;
  const double t0 = prof->enabled ? Clock_wall_ms() : 0.0;
  if (n < kParallelFlushFrom) {
    CollapseEngine_flush_range(e, 0, 0, n);
    ++prof->flush_serial;
    if (prof->enabled) prof->flush_serial_ms += Clock_wall_ms() - t0;
  } else {
    s->parallel_refit = s->thin_bvh ? 1 : 0;
    Parallel_for(0, n, kFlushGrain, [&](uint32_t w, uint64_t lo, uint64_t hi) { CollapseEngine_flush_range(e, w, lo, hi); });
    s->parallel_refit = 0;
    ++prof->flush_parallel;
    prof->flushed_parallel += n;
    if (prof->enabled) prof->flush_parallel_ms += Clock_wall_ms() - t0;
  }
  for (uint64_t k = 0; k < n; ++k) {
    const uint32_t* list = e->touched + ((e->ring_base + k) % (2 * e->capacity)) * kEngineTouched;
    // The count sits right after the vertices, at index kEngineSlotVertices of each block.
    for (uint32_t i = 0; i < list[kEngineSlotVertices]; ++i) {
      const uint32_t v = list[i];
      if (s->versions_present && s->vertex_versions) ++s->vertex_versions[v];
      // Marks the vertex for the rest of the window, so later plans with it as an end point are
      // found stale.
      s->claim_stamps[v] = s->claim_generation;
      if (s->dirty_vertices && s->collect_dirty && !(s->pass_marks[v] & kQueued)) {
        s->pass_marks[v] |= kQueued;
        s->dirty_vertices[s->dirty_count++] = v;
      }
    }
  }
  // Only ever grows; the modulo is taken wherever the ring is indexed.
  e->ring_base += n;
  // Stepped unsigned, so the stamp runs through the negatives and wraps
  // at -1 without signed overflow.
  e->pending_stamp = static_cast<int32_t>(static_cast<uint32_t>(e->pending_stamp) + 1u);
  // 0 means "no claim", so it is skipped. Old marks could match the restarted stamps, hence both
  // the claims and the grid's pending marks are cleared.
  if (e->pending_stamp == 0) {
    std::memset(e->claim, 0, s->vertex_count * sizeof(int32_t));
    if (ChangeGrid* g = s->change_grid) {
      std::memset(g->fine_pending, 0, (g->mask + 1) * sizeof(int32_t));
      std::memset(g->coarse_pending, 0, (g->mask + 1) * sizeof(int32_t));
      g->global_pending = 0;
    }
    e->pending_stamp = 1;
  }
  e->pending_count = e->deferred_count = 0;
}

// The grid is marked even when the log is absent or full, so the changed-cell test still sees the
// collapse. The log entry adds the detail a recheck needs.
void CollapseEngine_record_change(CollapseEngine* e, const CollapsePlan* plan, int32_t pending) {
  DecimateState* s = e->mesh;
  if (!s->change_grid) return;
  double lo[3], hi[3];
  Decimate_collapse_box(s, plan, lo, hi);
  ChangeGrid_mark(s->change_grid, lo, hi, pending);
  if (!e->changes || e->change_count >= 2 * e->capacity) return;
  const uint32_t r = static_cast<uint32_t>(e->change_count++);
  ChangeRecord& rec = e->changes[r];
  std::memcpy(rec.box, lo, sizeof(lo));
  std::memcpy(rec.box + 3, hi, sizeof(hi));
  std::memcpy(rec.position, plan->position, sizeof(rec.position));
  rec.first = plan->first;
  rec.second = plan->second;
  rec.survivor = plan->survivor;
  rec.pending = pending;
  CollapseEngine_hash_change(e, r, lo, hi);
}

// Links record r into the bucket of every coarse cell its box covers. A box with no coarse cells
// goes to the overflow list instead. Once hash_overflow is set the index is incomplete and
// gather_changes declines to use it.
void CollapseEngine_hash_change(CollapseEngine* e, uint32_t r, const double* lo, const double* hi) {
  if (e->hash_overflow) return;
  const DecimateState* s = e->mesh;
  const ChangeGrid* g = s->change_grid;
  CellBox b;
  if (!ChangeGrid_coarse_box(g, lo, hi, &b)) {
    if (e->overflow_count < 2 * e->capacity) e->overflow[e->overflow_count++] = r;
    else e->hash_overflow = 1;
    return;
  }
  const int32_t generation = static_cast<int32_t>(s->claim_generation);
  for (int32_t z = b.z0; z <= b.z1; ++z)
    for (int32_t y = b.y0; y <= b.y1; ++y)
      for (int32_t x = b.x0; x <= b.x1; ++x) {
        // Stopping halfway is harmless: the links already made are ignored once the flag is set. A
        // capacity of 2048 gives 32768 links.
        if (e->link_count == kLinksPerSlot * e->capacity) {
          e->hash_overflow = 1;
          return;
        }
        const uint64_t k = ChangeGrid_bucket(g, x, y, z, 1);
        // A head stamped in an earlier window counts as empty, so the chain ends at -1 and never
        // runs into old links.
        const int32_t next = e->bucket_stamp[k] == generation ? e->bucket_head[k] : -1;
        e->links[e->link_count] = ChangeLink{static_cast<int32_t>(r), next};
        e->bucket_head[k] = static_cast<int32_t>(e->link_count++);
        e->bucket_stamp[k] = generation;
      }
}

// Lists the records that may affect a cell box, or returns null, leaving count unset, when the
// index cannot be used. The result is a shared buffer that the next call overwrites.
const uint32_t* CollapseEngine_gather_changes(CollapseEngine* e, const CellBox* box, uint64_t* count) {
  if (e->hash_overflow || !e->gathered) return nullptr;
  const DecimateState* s = e->mesh;
  const ChangeGrid* g = s->change_grid;
  const CellBox b = ChangeGrid_coarse_cover(box);
  e->gather_stamp = static_cast<int32_t>(static_cast<uint32_t>(e->gather_stamp) + 1u);
  // After a wrap, old marks could equal a new stamp and hide records, so they are cleared and
  // stamping restarts at 1.
  if (e->gather_stamp == 0) {
    std::memset(e->gather_mark, 0, 2 * e->capacity * sizeof(int32_t));
    e->gather_stamp = 1;
  }
  const int32_t generation = static_cast<int32_t>(s->claim_generation);
  uint64_t n = 0;
  // A record covering several cells is met once per cell; the mark lets it in once, which also
  // keeps n within the 2 * capacity entries of gathered.
  auto take = [&](int32_t r) {
    if (e->gather_mark[r] == e->gather_stamp) return;
    e->gather_mark[r] = e->gather_stamp;
    e->gathered[n++] = static_cast<uint32_t>(r);
  };
  for (int32_t z = b.z0; z <= b.z1; ++z)
    for (int32_t y = b.y0; y <= b.y1; ++y)
      for (int32_t x = b.x0; x <= b.x1; ++x) {
        const uint64_t k = ChangeGrid_bucket(g, x, y, z, 1);
        if (e->bucket_stamp[k] != generation) continue;
        for (int32_t l = e->bucket_head[k]; l != -1; l = e->links[l].next) take(e->links[l].record);
      }
  // Overflow records belong to no bucket, so every gather must include them.
  for (uint64_t i = 0; i < e->overflow_count; ++i) take(static_cast<int32_t>(e->overflow[i]));
  *count = n;
  return e->gathered;
}

}  // namespace brim
