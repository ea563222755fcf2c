// The wrap line's driver: the stages in their order and the statistics
// lines.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cables/wrap/cable_wrap.h"
#include "cables/wrap_cinch/cable_wrap_cinch.h"
#include "cables/wrap_clear/cable_wrap_clear.h"
#include "cables/wrap_commit/cable_wrap_commit.h"
#include "cables/wrap_holds/cable_wrap_holds.h"
#include "cables/wrap_plan/cable_wrap_plan.h"
#include "cables/wrap_solve/cable_wrap_solve.h"
#include "cables/wrap_verify/cable_wrap_verify.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr float kWorkPad = 0.03f;
constexpr float kCinchTolerance = 0.0005f;
constexpr uint32_t kHoldGrain = 4;
constexpr uint32_t kHoldRounds = 4;
constexpr uint32_t kClearRounds = 2;
constexpr float kClearFalloff = 0.12f;

uint64_t Grain(uint64_t n) { return std::max<uint64_t>(1, n / 64); }

// Everything steps 10 to 18 own; freed on every exit.
struct Stages {
  CableWrapSolveResult* results = nullptr;
  uint64_t result_count = 0;
  CableWrapHolds holds{};
  CableWrapHolds clear{};
  CableWrapHolds nudges{};
  CableWrapStrands strands{};
  CableWrapCinch* cinch = nullptr;
  uint64_t cinch_count = 0, cinch_capacity = 0;
  CableWrapKeepApart keep{};
  bool keep_made = false;
  uint32_t* list = nullptr;
  CableWrapHolds* clear_lists = nullptr;
  CableWrapHolds* pinned_lists = nullptr;
  uint64_t clear_list_count = 0;
  uint8_t* band_mask = nullptr;
  uint8_t* drop = nullptr;
  uint64_t* strand_at = nullptr;  // per job its first strand, then its first point

  ~Stages() {
    for (uint64_t j = 0; j < result_count; ++j) CableWrapSolveResult_free(&results[j]);
    Heap_free(results);
    Heap_free(holds.head);
    Heap_free(clear.head);
    CableWrap_holds_free(&holds);
    CableWrap_holds_free(&clear);
    CableWrap_holds_free(&nudges);
    CableWrap_strands_free(&strands);
    Heap_free(cinch);
    if (keep_made) CableWrap_keep_apart_free(&keep);
    Heap_free(list);
    for (uint64_t i = 0; i < clear_list_count; ++i) {
      CableWrap_holds_free(&clear_lists[i]);
      CableWrap_holds_free(&pinned_lists[i]);
    }
    Heap_free(clear_lists);
    Heap_free(pinned_lists);
    Heap_free(band_mask);
    Heap_free(drop);
    Heap_free(strand_at);
  }
};

// Heads for every curve, none linked.
bool Heads(CableWrapHolds* h, uint64_t curves) {
  h->head = static_cast<int32_t*>(Heap_alloc((curves ? curves : 1) * sizeof(int32_t)));
  if (!h->head) return false;
  for (uint64_t c = 0; c < curves; ++c) h->head[c] = -1;
  return true;
}

// The curves of selection 1 that carry an item of `h`, ascending; their
// count, or -1 when the list cannot be had.
int64_t HoldCurves(const CableWrapCurves* v, const CableWrapHolds* h, uint32_t** list) {
  Heap_free(*list);
  *list = static_cast<uint32_t*>(Heap_alloc((v->curve_count ? v->curve_count : 1) * sizeof(uint32_t)));
  if (!*list) return -1;
  uint32_t n = 0;
  for (uint64_t c = 0; c < v->curve_count; ++c)
    if (h->head[c] >= 0 && v->selection[c] == kCableWrapHost) (*list)[n++] = uint32_t(c);
  return n;
}

void HoldPass(CableWrapRun* r, const CableWrapHolds* h, const uint32_t* list, uint32_t count, float falloff) {
  if (!count) return;
  CableWrapHoldContext ctx;
  memset(&ctx, 0, sizeof(ctx));
  ctx.curves = r->view.curves;
  ctx.view = &r->view;
  ctx.holds = h;
  ctx.curve_list = list;
  ctx.curve_list_count = count;
  ctx.scene = r->scene;
  const float up[3] = {0.0f, 1.0f, 0.0f};
  for (int k = 0; k < 3; ++k) ctx.up[k] = r->scene ? r->scene->up[k] : up[k];
  ctx.falloff_base = falloff;
  ctx.rings = &r->rings;
  ctx.ring_count = r->rings.count;
  Parallel_for(0, count, kHoldGrain, CableWrap_hold_body, &ctx);
}

float CellSize(const CableWrapRun* r) {
  return std::max(2.0f * r->view.largest_selected_radius + r->options.reach, 0.01f);
}

// Steps 10 to 18 on a prepared run; 0 on failure. `t` receives the clock
// readings W, H, C0, C1, V0, V1, K, E and the keep-apart and cinch times.
struct Times {
  double w = 0, h = 0, c0 = 0, c1 = 0, v0 = 0, v1 = 0, k = 0, e = 0, keep = 0, cinch = 0;
  uint64_t strands = 0, dropped = 0;
};

int RunStages(CableWrapRun* r, Times* t) {
  Stages st;
  CableWrapCurves* v = &r->view;
  Curves* curves = v->curves;
  const CableScene* scene = r->scene;
  float up[3] = {0.0f, 1.0f, 0.0f};
  if (scene)
    for (int k = 0; k < 3; ++k) up[k] = scene->up[k];
  const uint64_t jobs = r->jobs.count;
  // 10. Solve every job into its own result.
  st.results = static_cast<CableWrapSolveResult*>(Heap_calloc(jobs, sizeof(CableWrapSolveResult)));
  if (!st.results) return 0;
  st.result_count = jobs;
  int32_t failed = 0;
  CableWrapSolveContext ctx;
  memset(&ctx, 0, sizeof(ctx));
  ctx.view = v;
  ctx.jobs = &r->jobs;
  ctx.options = &r->options;
  ctx.curves = curves;
  ctx.scene = scene;
  for (int k = 0; k < 3; ++k) ctx.up[k] = up[k];
  ctx.sleeve = r->options.type == 1;
  ctx.stats = r->stats;
  ctx.rings = &r->rings;
  ctx.grid = &r->grid;
  ctx.point_curve = r->point_curve;
  ctx.results = st.results;
  ctx.failed = &failed;
  Parallel_for(0, jobs, Grain(jobs), CableWrap_solve_body, &ctx);
  if (failed) return 0;
  // 11. Merge in job order: holds and cinch records one job after another,
  // then every job copies its strands to their places on the pool.
  if (!Heads(&st.holds, v->curve_count)) return 0;
  st.strand_at = static_cast<uint64_t*>(Heap_alloc((2 * jobs + 1) * sizeof(uint64_t)));
  if (!st.strand_at) return 0;
  uint64_t* point_at = st.strand_at + jobs;
  uint64_t strand_total = 0, point_total = 0;
  for (uint64_t j = 0; j < jobs; ++j) {
    CableWrapSolveResult* res = &st.results[j];
    if (!CableWrap_holds_append(&st.holds, &res->holds)) return 0;
    st.strand_at[j] = strand_total;
    point_at[j] = point_total;
    strand_total += res->strands.count;
    // A job's strands hold its points from its first strand's start on.
    if (res->strands.count) point_total += res->strands.point_count - res->strands.first[0];
    if (res->cinch_count) {
      if (!CableWrap_grow_buffer(&st.cinch, &st.cinch_capacity, st.cinch_count + res->cinch_count)) return 0;
      memcpy(st.cinch + st.cinch_count, res->cinch, res->cinch_count * sizeof(CableWrapCinch));
      st.cinch_count += res->cinch_count;
    }
  }
  if (strand_total && !CableWrap_strands_reserve(&st.strands, strand_total, point_total)) return 0;
  Parallel_for(0, jobs, Grain(jobs), [&](uint32_t, uint64_t lo, uint64_t hi) {
    CableWrapStrands* to = &st.strands;
    for (uint64_t j = lo; j < hi; ++j) {
      CableWrapSolveResult* res = &st.results[j];
      const CableWrapStrands* s = &res->strands;
      if (!s->count) {
        CableWrapSolveResult_free(res);
        continue;
      }
      const uint64_t k0 = st.strand_at[j], p0 = point_at[j], a = s->first[0];
      for (uint64_t k = 0; k < s->count; ++k) {
        to->first[k0 + k] = uint32_t(p0 + (s->first[k] - a));
        to->ring[k0 + k] = s->ring[k];
        to->flat[k0 + k] = s->flat[k];
        to->closed[k0 + k] = s->closed[k];
        to->parent[k0 + k] = s->parent[k];
        to->id[k0 + k] = s->id[k];
      }
      if (s->point_count > a) {
        const size_t bytes = (s->point_count - a) * sizeof(float);
        memcpy(to->x + p0, s->x + a, bytes);
        memcpy(to->y + p0, s->y + a, bytes);
        memcpy(to->z + p0, s->z + a, bytes);
        memcpy(to->radius + p0, s->radius + a, bytes);
      }
      CableWrapSolveResult_free(res);
    }
  });
  st.strands.count = strand_total;
  st.strands.point_count = point_total;
  t->w = Clock_wall_ms();
  // 12. Hold, then keep apart.
  const int64_t held = HoldCurves(v, &st.holds, &st.list);
  if (held < 0) return 0;
  if (!CableWrap_keep_apart_init(&st.keep, v)) return 0;
  st.keep_made = true;
  HoldPass(r, &st.holds, st.list, uint32_t(held), r->options.release);
  double k0 = Clock_wall_ms();
  if (!CableWrap_keep_apart_after_hold(&st.keep, curves, v, scene, up, kHoldRounds, &r->rings)) return 0;
  t->keep += Clock_wall_ms() - k0;
  t->h = Clock_wall_ms();
  // 13. Grid check.
  t->c0 = Clock_wall_ms();
  if (!CableWrap_grid_update(&r->grid, v, CellSize(r), kWorkPad, &r->saved, nullptr)) return 0;
  t->c1 = Clock_wall_ms();
  // 14. Clearance from the new surfaces.
  CableWrapNewStrands ns;
  memset(&ns, 0, sizeof(ns));
  CableWrap_strands_view(&st.strands, &ns);
  const uint64_t strand_count = st.strands.count;
  t->strands = strand_count;
  st.band_mask = static_cast<uint8_t*>(Heap_calloc(v->point_count ? v->point_count : 1, 1));
  if (!st.band_mask) return 0;
  if (!Heads(&st.clear, v->curve_count)) return 0;
  if (strand_count) {
    st.clear_lists = static_cast<CableWrapHolds*>(Heap_calloc(strand_count, sizeof(CableWrapHolds)));
    st.pinned_lists = static_cast<CableWrapHolds*>(Heap_calloc(strand_count, sizeof(CableWrapHolds)));
    if (!st.clear_lists || !st.pinned_lists) return 0;
    st.clear_list_count = strand_count;
    CableWrapClearContext cc;
    memset(&cc, 0, sizeof(cc));
    cc.view = v;
    cc.grid = &r->grid;
    cc.point_curve = r->point_curve;
    cc.strands = &ns;
    cc.free_holds = st.clear_lists;
    cc.pinned_holds = st.pinned_lists;
    cc.marks = st.band_mask;
    cc.failed = &failed;
    Parallel_for(0, strand_count, Grain(strand_count), CableWrap_clear_body, &cc);
    if (failed) return 0;
    for (uint64_t i = 0; i < strand_count; ++i)
      if (!CableWrap_holds_append(&st.clear, &st.clear_lists[i]) ||
          !CableWrap_holds_append(&st.nudges, &st.pinned_lists[i]))
        return 0;
  }
  // 15. Clear, nudge, keep apart again.
  const int64_t cleared = HoldCurves(v, &st.clear, &st.list);
  if (cleared < 0) return 0;
  HoldPass(r, &st.clear, st.list, uint32_t(cleared), std::min(r->options.release, kClearFalloff));
  if (st.nudges.count) CableWrap_apply_nudges(curves, v, &st.nudges);
  k0 = Clock_wall_ms();
  if (!CableWrap_keep_apart_after_clear(&st.keep, curves, v, scene, up, kClearRounds, st.band_mask, &r->rings))
    return 0;
  t->keep += Clock_wall_ms() - k0;
  // 16. Cinch sleeves under bands.
  const double ci = Clock_wall_ms();
  if (st.cinch_count) {
    if (!CableWrap_grid_update(&r->grid, v, CellSize(r), kWorkPad, &r->saved, nullptr)) return 0;
    if (!CableWrap_apply_cinch(&r->rings, curves, st.cinch, st.cinch_count, v, &r->grid, r->point_curve,
                               kCinchTolerance))
      return 0;
  }
  t->cinch = Clock_wall_ms() - ci;
  // 17. Verify the bands.
  t->v0 = t->v1 = 0.0;
  if (r->options.type == 0 && strand_count) {
    if (!CableWrap_grid_update(&r->grid, v, CellSize(r), kWorkPad, &r->saved, nullptr)) return 0;
    st.drop = static_cast<uint8_t*>(Heap_calloc(strand_count, 1));
    if (!st.drop) return 0;
    t->v0 = Clock_wall_ms();
    CableWrapVerifyContext vc;
    memset(&vc, 0, sizeof(vc));
    vc.view = v;
    vc.grid = &r->grid;
    vc.point_curve = r->point_curve;
    vc.strands = &ns;
    vc.drop = st.drop;
    vc.failed = &failed;
    Parallel_for(0, strand_count, Grain(strand_count), CableWrap_verify_body, &vc);
    t->v1 = Clock_wall_ms();
    if (failed) return 0;
    for (uint64_t i = 0; i < strand_count; ++i) t->dropped += st.drop[i];
  }
  // 18. Commit.
  t->k = Clock_wall_ms();
  if (!CableWrap_commit(curves, &st.strands, st.drop, &r->options)) return 0;
  t->e = Clock_wall_ms();
  return 1;
}

}  // namespace

int CableWrap_run_section(Curves* curves, const CableWrapOptions* options, const CableScene* scene) {
  CableWrapRun run;
  const int reached = CableWrap_run_prepare(&run, curves, options, scene);
  if (reached != kCableWrapRunReady) {
    CableWrap_run_free(&run);
    return reached == kCableWrapRunDone ? 1 : 0;
  }
  Times t;
  const int ok = RunStages(&run, &t);
  if (ok && run.stats) {
    const double p = run.planned, d = run.densified, s = run.sagged;
    fprintf(stderr, "CABLE_WRAP_VERIFY %.2f ms, %zu of %zu shells dropped\n", t.v1 - t.v0, size_t(t.dropped),
            size_t(t.strands));
    fprintf(stderr,
            "CABLE_WRAP_STAGES plan %.2f (grid %.2f gather %.2f track %.2f sites %zu) densify %.2f sag %.2f wraps %.2f "
            "hold %.2f clear %.2f (grid %.2f, keep apart %.2f, cinch %.2f) commit %.2f ms; wraps %zu points %zu\n",
            p - run.t0, run.g1 - run.g0, 0.0, 0.0, size_t(run.sites), d - p, s - d, t.w - s, t.h - t.w, t.k - t.h,
            t.c1 - t.c0, t.keep, t.cinch, t.e - t.k, size_t(run.jobs.count), size_t(Curves_point_count(curves)));
  }
  CableWrap_run_free(&run);
  return ok;
}

}  // namespace brim
