// StackSolve_run: builds the solver state of one call (hulls per distinct
// prototype, bodies, grid), files the bodies that only carry and obstruct,
// then settles the movable ones in index order and advances the revisions
// once at the end.
#include <cmath>
#include <cstring>

#include "instancing/bounds/instancing_bounds.h"
#include "instancing/settle_bodies/settle_bodies.h"
#include "instancing/settle_overlap/settle_overlap.h"
#include "instancing/settle_place/settle_place.h"
#include "instancing/settle_run/settle_run.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Added to every grid cell so that a body of zero extent still gets a
// usable cell size.
constexpr float kCellSlack = 0.001f;

// Frees everything a run allocated, whichever step it stopped at.
// The arrays a run changes (positions, rotations, the enable mask), kept to
// put back a run that ran short.
struct Snapshot {
  // Owns both buffers below, so they last as long as the snapshot.
  HeapScope scope;
  float* vectors = nullptr;  // positions x, y, z, then rotations x, y, z
  uint16_t* words = nullptr;
  uint64_t count = 0, word_count = 0;
};

int Snapshot_take(const PointsRecord& p, Snapshot* s) {
  const uint64_t n = p.count;
  const FloatArray* axes[6] = {&p.positions.x, &p.positions.y, &p.positions.z,
                               &p.rotations.x, &p.rotations.y, &p.rotations.z};
  // An axis shorter than the point count would be read past its end, so such a set is refused
  // before anything is copied.
  for (const FloatArray* a : axes)
    if (a->count < n) return 0;
  s->count = n;
  // Rounds up to whole 16-bit words: 17 bits take two. The extra element in each allocation keeps
  // an empty set from asking for zero bytes.
  s->word_count = (p.enabled.bit_count + 15) / 16;
  s->vectors = s->scope.alloc_array<float>(6 * n + 1);
  s->words = s->scope.alloc_array<uint16_t>(s->word_count + 1);
  if (!s->vectors || !s->words) return 0;
  for (int k = 0; k < 6; ++k)
    if (n) std::memcpy(s->vectors + k * n, axes[k]->data, n * sizeof(float));
  if (s->word_count) std::memcpy(s->words, p.enabled.words, s->word_count * sizeof(uint16_t));
  return 1;
}

// Copies values only. That is enough because the revisions advance after the last point at which a
// run can be put back. The arrays must still have the sizes they had when the snapshot was taken.
void Snapshot_restore(const Snapshot& s, PointsRecord* p) {
  const uint64_t n = s.count;
  FloatArray* axes[6] = {&p->positions.x, &p->positions.y, &p->positions.z,
                         &p->rotations.x, &p->rotations.y, &p->rotations.z};
  for (int k = 0; k < 6; ++k)
    if (n) std::memcpy(axes[k]->data, s.vectors + k * n, n * sizeof(float));
  if (s.word_count) std::memcpy(p->enabled.words, s.words, s.word_count * sizeof(uint16_t));
}

// Owns the solver's allocations, so each early return of StackSolve_run releases them through the
// destructor.
struct RunScope {
  StackSolve ctx;
  Bounds* object_bounds = nullptr;
  RunScope() {
    // Zeroed first, so that a run stopping halfway leaves null pointers rather than indeterminate
    // ones for the destructor.
    std::memset(&ctx, 0, sizeof(ctx));
    VectorArray_init(&ctx.centres);
  }
  ~RunScope() {
    Instancing_grid_free(&ctx.grid);
    VectorArray_free(&ctx.centres);
    Heap_free(ctx.vertex_block);
    Heap_free(ctx.bodies);
    Heap_free(ctx.movable);
    Heap_free(ctx.hulls);
    Heap_free(ctx.hull_of_object);
    Heap_free(object_bounds);
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

// The body's half extents about its centre grow the run's.
void Grow_half_extent(StackSolve* ctx, const StackBody& b) {
  // The centre need not be the middle of the box, so both sides are measured and the larger
  // counts: a centre at 2 in a box from 1 to 5 gives 1 and 3, and the half extent grows to 3. It
  // never shrinks during a run.
  const float lo[3] = {b.centre.x - b.bounds_min.x, b.centre.y - b.bounds_min.y, b.centre.z - b.bounds_min.z};
  const float hi[3] = {b.bounds_max.x - b.centre.x, b.bounds_max.y - b.centre.y, b.bounds_max.z - b.centre.z};
  for (int k = 0; k < 3; ++k) {
    if (lo[k] > ctx->half_extent[k]) ctx->half_extent[k] = lo[k];
    if (hi[k] > ctx->half_extent[k]) ctx->half_extent[k] = hi[k];
  }
}

float Component(Vec3 v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

}  // namespace

// Maps each object to a hull slot, building once per distinct geometry: objects with geometries A,
// B, A map to 0, 1, 0. Objects without geometry, or whose hull could not be built, keep
// kStackNoHull, and their bodies can then only obstruct.
void StackSolve_prepare_hulls(StackSolve* ctx) {
  const Instancing* inst = ctx->instancing;
  for (uint64_t j = 0; j < ctx->hull_slots; ++j) ctx->hull_of_object[j] = kStackNoHull;
  for (uint64_t j = 0; j < inst->object_count && j < ctx->hull_slots; ++j) {
    const Geometry* g = inst->objects[j].geometry;
    if (!g) continue;
    uint64_t first = j;
    for (uint64_t e = 0; e < j; ++e)
      if (inst->objects[e].geometry == g) {
        first = e;
        break;
      }
    // A later entry takes the first entry's answer, built or failed.
    if (first != j) {
      ctx->hull_of_object[j] = ctx->hull_of_object[first];
      continue;
    }
    if (StackSolve_build_prototype_hull(g, &ctx->hulls[j])) ctx->hull_of_object[j] = static_cast<uint32_t>(j);
  }
}

// Returns 1 when the run finished or had nothing to do, and 0 when the input was refused or memory
// ran short; positions, rotations and the mask then hold their former values. The record is
// cleared at the start and filled only at the end, so a failed run reports zeros.
int StackSolve_run(Instancing* instancing, const StackOnSupportsOptions* options, const IntArray* selection,
                   StackRunRecord* run) {
  if (run) std::memset(run, 0, sizeof(*run));
  if (!Instancing_is_valid(instancing)) return 0;
  const uint64_t n = instancing->points.count;
  if (selection) {
    if (selection->count > 0 && !selection->data) return 0;
    // The cast turns a negative index into a very large one, so a single comparison covers both
    // ends of the range.
    for (uint64_t k = 0; k < selection->count; ++k)
      if (static_cast<uint32_t>(selection->data[k]) >= n) return 0;
  }
  // An empty set or selection succeeds before the options are looked at, even if those would be
  // invalid.
  if (n == 0 || (selection && selection->count == 0)) return 1;

  StackOnSupportsOptions o;
  switch (StackOnSupportsOptions_resolve(options, &o)) {
    case kStackOptionsInvalid:
      return 0;
    case kStackOptionsNoop:
      return 1;
    case kStackOptionsRun:
      break;
  }

  // Hulls, the grid and the placements give up quietly when memory runs
  // short (a body that only obstructs, a place not found): any refusal
  // fails the run, with the set put back as it was.
  HeapRefusalWatch watch;
  RunScope scope;
  StackSolve* ctx = &scope.ctx;
  ctx->instancing = instancing;
  ctx->max_shift = o.max_shift;
  ctx->max_lift = o.max_lift;
  ctx->max_slope_deg = o.max_slope_deg;
  ctx->min_contact_ratio = o.min_contact_ratio;
  ctx->stability_margin = o.stability_margin;
  ctx->gap = o.gap;
  ctx->max_attempts = o.max_attempts;
  ctx->seed = o.seed;
  ctx->up = Vec3{o.up[0], o.up[1], o.up[2]};
  StackSolve_tangent_basis(ctx->up, &ctx->t1, &ctx->t2);

  const uint64_t objects = instancing->object_count;
  // At least one slot, so that a set without objects does not request an empty allocation.
  const uint64_t slots = objects > 0 ? objects : 1;
  ctx->hull_slots = slots;
  ctx->hulls = static_cast<StackHull*>(Heap_calloc_array(slots, sizeof(StackHull)));
  ctx->hull_of_object = static_cast<uint32_t*>(Heap_calloc_array(slots, sizeof(uint32_t)));
  ctx->bodies = static_cast<StackBody*>(Heap_calloc_array(n, sizeof(StackBody)));
  ctx->movable = static_cast<uint8_t*>(Heap_calloc_array(n, sizeof(uint8_t)));
  if (objects > 0) scope.object_bounds = static_cast<Bounds*>(Heap_calloc_array(objects, sizeof(Bounds)));
  if (!ctx->hulls || !ctx->hull_of_object || !ctx->bodies || !ctx->movable || (objects > 0 && !scope.object_bounds))
    return 0;
  if (!VectorArray_resize_fill(&ctx->centres, n + 2, Vec3{0, 0, 0})) return 0;
  if (objects > 0) {
    if (!Instancing_object_bounds_table(instancing, scope.object_bounds)) return 0;
    ctx->object_bounds = scope.object_bounds;
  }

  StackSolve_prepare_hulls(ctx);

  uint64_t total = 0;
  const int32_t* source = instancing->source_index.data;
  for (uint64_t i = 0; i < n; ++i) {
    // A negative source index becomes a large unsigned value, fails the range test and leaves the
    // body without a hull.
    const uint32_t s = static_cast<uint32_t>(source[i]);
    if (s < objects && ctx->hull_of_object[s] != kStackNoHull) {
      ctx->bodies[i].hull = &ctx->hulls[ctx->hull_of_object[s]];
      total += static_cast<uint64_t>(ctx->bodies[i].hull->vertex_count);
    }
  }
  ctx->vertex_total = total > 0 ? total : 1;
  ctx->vertex_block = static_cast<Vec3*>(Heap_calloc_array(ctx->vertex_total, sizeof(Vec3)));
  if (!ctx->vertex_block) return 0;
  // Each body gets its own stretch of the one block: hulls of 8 and 12 vertices start at 0 and 8
  // in a block of 20. This pass must assign the same counts the sum above was made from.
  uint64_t at = 0;
  for (uint64_t i = 0; i < n; ++i) {
    StackBody& b = ctx->bodies[i];
    if (!b.hull) continue;
    b.world = ctx->vertex_block + at;
    at += static_cast<uint64_t>(b.hull->vertex_count);
  }

  Parallel_for(0, n, kStackInitGrain, StackSolve_init_bodies, ctx);

  if (selection) {
    for (uint64_t k = 0; k < selection->count; ++k) ctx->movable[static_cast<uint32_t>(selection->data[k])] = 1;
  } else {
    // No selection means every instance may move. A duplicate in a selection merely sets the same
    // flag again.
    std::memset(ctx->movable, 1, n);
  }

  // The grid must reach every centre a move can reach: the two extra
  // points widen it by the largest shift plus lift beyond the centres.
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (uint64_t i = 0; i < n; ++i) {
    const StackBody& b = ctx->bodies[i];
    Grow_half_extent(ctx, b);
    for (int k = 0; k < 3; ++k) {
      const float c = Component(b.centre, k);
      if (c < lo[k]) lo[k] = c;
      if (c > hi[k]) hi[k] = c;
    }
  }
  const float reach = ctx->max_shift + ctx->max_lift;
  VectorArray_set(&ctx->centres, n, Vec3{lo[0] - reach, lo[1] - reach, lo[2] - reach});
  VectorArray_set(&ctx->centres, n + 1, Vec3{hi[0] + reach, hi[1] + reach, hi[2] + reach});
  // A cell is as wide as the largest body extent on its axis, which keeps the number of cells a
  // blocked test has to walk small: a half extent of 3 gives 6.001.
  const float cell[3] = {2.0f * ctx->half_extent[0] + kCellSlack, 2.0f * ctx->half_extent[1] + kCellSlack,
                         2.0f * ctx->half_extent[2] + kCellSlack};
  if (!Instancing_grid_init(&ctx->grid, &ctx->centres, cell, 1)) return 0;
  // Nothing in the instance set has been changed yet, so a refusal up to here needs no restore.
  if (watch.refused()) return 0;
  Snapshot before;
  if (!Snapshot_take(instancing->points, &before)) return 0;

  const BitArray* enabled = &instancing->points.enabled;
  // All fixed obstacles are filed before the first body settles, so a movable body also meets
  // those with a higher index. Disabled instances are left out and neither carry nor block.
  for (uint64_t i = 0; i < n; ++i)
    if (BitArray_get(enabled, i) && (!ctx->movable[i] || !ctx->bodies[i].hull))
      StackSolve_insert_body(ctx, static_cast<uint32_t>(i));

  bool moved = false, mask_changed = false;
  // Index order decides the result: each body that stays is filed at once and can carry or block
  // the later ones. The body being settled is not in the grid yet, so it cannot block itself.
  for (uint64_t i = 0; i < n; ++i) {
    if (!ctx->movable[i] || !ctx->bodies[i].hull || !BitArray_get(enabled, i)) continue;
    if (StackSolve_settle(ctx, static_cast<uint32_t>(i))) {
      moved = true;
    } else {
      // The search may have used up its own budget, so the test of the unchanged pose starts with
      // a fresh one. An instance that overlaps where it stands is disabled and not filed, so later
      // bodies ignore it.
      int32_t budget = kStackBlockedCandidateBudget;
      if (StackSolve_is_blocked(ctx, &ctx->bodies[i], &budget)) {
        BitArray_set(&instancing->points.enabled, i, 0);
        mask_changed = true;
        continue;
      }
    }
    // A turned body can reach farther from its centre than before. The blocked test widens its
    // walk by these extents, so they must grow before the next body is tested.
    Grow_half_extent(ctx, ctx->bodies[i]);
    StackSolve_insert_body(ctx, static_cast<uint32_t>(i));
  }

  PointsRecord* pts = &instancing->points;
  // Checked before any revision advances, so a run that is put back leaves the revisions as they
  // were.
  if (watch.refused()) {
    Snapshot_restore(before, pts);
    return 0;
  }
  if (moved) {
    pts->positions_revision = Revision_next(pts->positions_revision);
    Points_drop_index(pts);
    pts->orientation_revision = Revision_next(pts->orientation_revision);
    // A move advances this revision by two steps and a mask change by one, so a run with both
    // advances it by three.
    instancing->objects_revision = Revision_next(Revision_next(instancing->objects_revision));
  }
  if (mask_changed) {
    pts->mask_revision = Revision_next(pts->mask_revision);
    instancing->objects_revision = Revision_next(instancing->objects_revision);
  }
  if (run) *run = ctx->run;
  return 1;
}

}  // namespace brim
