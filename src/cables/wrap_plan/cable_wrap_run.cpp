// A wrap line's stages up to the working grid: planning, densifying with
// the job parameters carried over, sag, rings and the working grid.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cables/wrap_densify/cable_wrap_densify.h"
#include "cables/wrap_plan/cable_wrap_plan.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr float kWorkPad = 0.03f;
// A sag factor this close to 1 skips the sag stage: 1.00005 does, 1.2 does not.
constexpr float kSagSkip = 0.0001f;

float cell_size(const CableWrapRun* r) {
  // The widest selected diameter plus the reach, never below 0.01: radius 0.02 and reach 0.01 give
  // 0.05. It is worked out afresh for the planning grid and for the working grid.
  return std::fmax(2.0f * r->view.largest_selected_radius + r->options.reach, 0.01f);
}

int fill_point_curve(CableWrapRun* r) {
  const uint64_t n = r->view.point_count ? r->view.point_count : 1;
  if (!CableWrap_grow_buffer(&r->point_curve, &r->point_curve_capacity, n)) return 0;
  CableWrap_point_curves(&r->view, r->point_curve);
  return 1;
}

// The plan: grid, candidates, planning rings, placement and acceptance.
int plan(CableWrapRun* r) {
  CableWrapRun& R = *r;
  const bool bands = R.options.type == 0;
  R.t0 = Clock_wall_ms();
  R.g0 = Clock_wall_ms();
  if (!CableWrap_grid_build(&R.grid, &R.view, cell_size(r), 0.0f, 255)) return 0;
  R.g1 = Clock_wall_ms();
  if (!fill_point_curve(r)) return 0;
  CableWrapCandidates cs{};
  if (!CableWrap_make_candidates(&R.view, &R.options, &cs)) {
    CableWrap_candidates_free(&cs);
    return 0;
  }
  // Kept in the run because the candidates are freed before the statistics line prints their
  // count.
  R.candidate_count = cs.count;
  CableWrapRings planning{};
  const CableWrapRings* rings = nullptr;
  // Rings are optional while planning: if they cannot be collected, the pointer stays null and the
  // placement and acceptance go on without them. Sleeves take the same null path.
  if (bands) {
    if (CableWrap_rings_collect(&planning, R.view.curves, R.view.attrs.flags))
      rings = &planning;
    else
      CableWrap_rings_free(&planning);
  }
  R.t1 = Clock_wall_ms();
  CableWrapPlaceContext x{&R.view, &R.options, &R.grid, rings, R.point_curve, bands ? 0 : 1, cs.items, 0};
  // Work is split into about 64 pieces of at least one candidate: 6400 candidates go 100 at a
  // time, 50 go singly. Acceptance has to wait for the whole loop, since it takes the placed
  // candidates in order.
  Parallel_for(0, cs.count, cs.count / 64 > 1 ? cs.count / 64 : 1, CableWrap_place_candidates_range, &x);
  R.t2 = Clock_wall_ms();
  int ok = x.failed == 0;
  if (ok) ok = CableWrap_accept_candidates(&R.view, &R.options, rings, &cs, &R.jobs, R.stats ? &R.sites : nullptr);
  R.t3 = Clock_wall_ms();
  CableWrap_rings_free(&planning);
  CableWrap_candidates_free(&cs);
  if (R.stats)
    fprintf(stderr, "CABLE_WRAP_PLAN candidates %zu: setup %.2f, each %.2f, claims %.2f ms\n", size_t(R.candidate_count),
            R.t1 - R.t0, R.t2 - R.t1, R.t3 - R.t2);
  return ok;
}

// Spans chained per curve through indices instead of pointers, so the arrays may move as they
// grow. The caller allocates `heads` and fills it with -1 before the first add; the destructor
// frees the arrays on every way out of densify.
struct Spans {
  CableWrapSpan* items = nullptr;
  uint64_t count = 0, capacity = 0;
  int32_t* next = nullptr;
  uint64_t next_capacity = 0;
  int32_t* heads = nullptr;
  ~Spans() {
    Heap_free(items);
    Heap_free(next);
    Heap_free(heads);
  }
  // Puts the new span at the front of its curve's chain. Adding spans 0 and 1 to curve 5 leaves
  // heads[5] = 1, next[1] = 0 and next[0] = -1. If either array cannot grow, the count and the
  // chains are unchanged.
  bool add(uint64_t curve, float lo, float hi, float spacing) {
    if (!CableWrap_grow_buffer(&items, &capacity, count + 1) || !CableWrap_grow_buffer(&next, &next_capacity, count + 1))
      return false;
    items[count] = CableWrapSpan{curve, lo, hi, spacing};
    next[count] = heads[curve];
    heads[curve] = int32_t(count);
    ++count;
    return true;
  }
};

// Densifies the hosts under the jobs and carries the parameters over; 0
// only when the spans cannot be stored or the view cannot be refreshed.
int densify(CableWrapRun* r) {
  CableWrapRun& R = *r;
  CableWrapCurves& v = R.view;
  Spans spans;
  spans.heads = static_cast<int32_t*>(Heap_alloc((v.curve_count ? v.curve_count : 1) * sizeof(int32_t)));
  if (!spans.heads) return 0;
  for (uint64_t c = 0; c < v.curve_count; ++c) spans.heads[c] = -1;
  const float release = R.options.release;
  for (uint64_t j = 0; j < R.jobs.count; ++j) {
    const CableWrapJob& job = R.jobs.jobs[j];
    const float p = job.pitch;
    for (uint32_t s = 0; s < job.site_count; ++s) {
      const uint32_t c = R.jobs.site_curve[job.first_site + s];
      if (v.selection[c] != kCableWrapHost) continue;
      const float* row = R.jobs.params + job.first_param + uint64_t(s) * job.per_site;
      float lo = row[0], hi = row[0];
      // Both extremes are searched for because a site running against the host has falling arc
      // lengths, so the first column need not be the lowest.
      for (uint32_t i = 1; i < job.per_site; ++i) lo = std::fmin(lo, row[i]), hi = std::fmax(hi, row[i]);
      // A fine span under the wrap and a coarser, wider one for the release around it. For a row
      // from 1.0 to 1.2 with pitch 0.01 and release 0.1, the first covers 0.99 to 1.21 at spacing
      // 0.015, the second 0.65 to 1.55 at 0.04.
      if (!spans.add(c, lo - p, hi + p, std::fmax(p, 0.015f)) ||
          !spans.add(c, lo - 2.0f * release - 0.15f, hi + 2.0f * release + 0.15f,
                     std::fmax(0.25f * release, std::fmax(p, 0.04f))))
        return 0;
    }
  }
  if (!spans.count) return 1;
  const uint64_t points = v.point_count, curves = v.curve_count;
  float* old_arc = static_cast<float*>(Heap_alloc((points ? points : 1) * sizeof(float)));
  int32_t* old_offsets = static_cast<int32_t*>(Heap_alloc((curves + 1) * sizeof(int32_t)));
  uint32_t* map = static_cast<uint32_t*>(Heap_alloc((points ? points : 1) * sizeof(uint32_t)));
  int changed = 0;
  int ok = 1;
  // Without the copies densifying does not run: the cables stay as they are.
  if (old_arc && old_offsets && map) {
    memcpy(old_arc, v.arc_length, points * sizeof(float));
    memcpy(old_offsets, v.curves->offsets.data, (curves + 1) * sizeof(int32_t));
    // A failed densify is treated as no change: the parameters are not carried over and the run
    // continues.
    if (!CableWrap_densify(v.curves, old_arc, spans.items, spans.heads, spans.next, map, &changed)) changed = 0;
  }
  if (changed) {
    // The attributes are fetched again and the curves measured before any row is carried over,
    // because the carry reads the new arc lengths in the view next to the old copies.
    ok = CableBuilder_cable_attrs_get(v.curves, &v.attrs) && CableWrap_curves_measure(&v);
    // Each job carries its own rows over.
    if (ok)
      Parallel_for(0, R.jobs.count, 256, [&](uint32_t, uint64_t lo, uint64_t hi) {
        for (uint64_t j = lo; j < hi; ++j) {
          const CableWrapJob& job = R.jobs.jobs[j];
          for (uint32_t s = 0; s < job.site_count; ++s) {
            const uint32_t c = R.jobs.site_curve[job.first_site + s];
            // These come from the old offsets, as they index old_arc: with old offsets 0, 4, 9,
            // curve 1 has first = 4 and count = 5.
            const uint64_t first = uint64_t(old_offsets[c]), count = uint64_t(old_offsets[c + 1]) - first;
            float* row = R.jobs.params + job.first_param + uint64_t(s) * job.per_site;
            for (uint32_t i = 0; i < job.per_site; ++i)
              row[i] = CableWrap_carry_arc(old_arc, first, count, map, v.arc_length, row[i]);
          }
        }
      });
  }
  Heap_free(old_arc);
  Heap_free(old_offsets);
  Heap_free(map);
  return ok;
}

// Sags the pinned runs of the free hosts that carry jobs; 0 when the view
// cannot be measured again.
int sag(CableWrapRun* r) {
  CableWrapRun& R = *r;
  CableWrapCurves& v = R.view;
  const uint64_t n = v.curve_count ? v.curve_count : 1;
  float* lo = static_cast<float*>(Heap_alloc(n * sizeof(float)));
  float* hi = static_cast<float*>(Heap_alloc(n * sizeof(float)));
  if (!lo || !hi) {
    Heap_free(lo);
    Heap_free(hi);
    return 0;
  }
  // The range starts inverted, so a curve that no job touches keeps lo > hi and fails the test
  // before the sag call.
  for (uint64_t c = 0; c < v.curve_count; ++c) lo[c] = 3e38f, hi[c] = -3e38f;
  for (uint64_t j = 0; j < R.jobs.count; ++j) {
    const CableWrapJob& job = R.jobs.jobs[j];
    for (uint32_t s = 0; s < job.site_count; ++s) {
      const uint32_t c = R.jobs.site_curve[job.first_site + s];
      const float* row = R.jobs.params + job.first_param + uint64_t(s) * job.per_site;
      for (uint32_t i = 0; i < job.per_site; ++i) lo[c] = std::fmin(lo[c], row[i]), hi[c] = std::fmax(hi[c], row[i]);
    }
  }
  for (uint64_t c = 0; c < v.curve_count; ++c)
    if (v.selection[c] == kCableWrapHost && lo[c] <= hi[c]) CableWrap_sag_curve(&v, c, lo[c], hi[c], R.options.sag, R.scene);
  Heap_free(lo);
  Heap_free(hi);
  return CableWrap_curves_measure(&v);
}

}  // namespace

// Also takes a run that stopped early, since prepare zeroes the struct first. The scene is only
// borrowed and is not freed; the final memset leaves no stale pointers behind.
void CableWrap_run_free(CableWrapRun* r) {
  if (!r) return;
  CableWrap_curves_free(&r->view);
  CableWrap_jobs_free(&r->jobs);
  CableWrap_rings_free(&r->rings);
  CableWrap_grid_free(&r->grid);
  CableWrap_grid_saved_free(&r->saved);
  Heap_free(r->point_curve);
  memset(r, 0, sizeof(*r));
}

int CableWrap_run_prepare(CableWrapRun* r, Curves* curves, const CableWrapOptions* options, const CableScene* scene) {
  if (!r) return kCableWrapRunFailed;
  // Earlier contents are overwritten without being freed, so a used run must go through
  // CableWrap_run_free first. From here on a failure returns with whatever was built still in the
  // run, for the caller to free.
  memset(r, 0, sizeof(*r));
  r->stats = Os_env_is_set("BRIM_CABLE_STATS") ? 1 : 0;
  r->scene = scene;
  if (!curves || !options) return kCableWrapRunFailed;
  if (!CableBuilder_cable_attrs_ensure(curves)) return kCableWrapRunFailed;
  if (!CableWrap_curves_init(&r->view, curves, options->on)) return kCableWrapRunFailed;
  CableWrap_options_clamp(options, &r->options);
  bool any = false;
  for (uint64_t c = 0; c < r->view.curve_count && !any; ++c) any = r->view.selection[c] != kCableWrapNotHost;
  if (!any) return kCableWrapRunDone;
  if (!plan(r)) return kCableWrapRunFailed;
  r->planned = Clock_wall_ms();
  // With no accepted job the run ends here, before densifying or sag can alter the cables.
  if (!r->jobs.count) return kCableWrapRunDone;
  if (!densify(r)) return kCableWrapRunFailed;
  r->densified = Clock_wall_ms();
  if (std::fabs(r->options.sag - 1.0f) > kSagSkip && !sag(r)) return kCableWrapRunFailed;
  r->sagged = Clock_wall_ms();
  // Collected anew because densifying and sag may have changed the curves since planning, whose
  // own rings are already freed. Unlike there, a failure here ends the run.
  if (!CableWrap_rings_collect(&r->rings, curves, r->view.attrs.flags)) return kCableWrapRunFailed;
  // No saved positions yet: the update rebuilds with the working pad.
  r->grid.pad = kWorkPad;
  int rebuilt = 0;
  if (!CableWrap_grid_update(&r->grid, &r->view, cell_size(r), kWorkPad, &r->saved, &rebuilt))
    return kCableWrapRunFailed;
  // Densifying can add points, so the index filled during planning may no longer match the view.
  if (!fill_point_curve(r)) return kCableWrapRunFailed;
  return kCableWrapRunReady;
}

}  // namespace brim
