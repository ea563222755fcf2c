// The hanging-ends pass: the parent map and the pieces grid, the tail
// search, densified tail spans, a first hang of every tail, a second one of
// the tails that came to lie inside another, and the statistics lines.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cables/colliders/cable_colliders.h"
#include "cables/dispatch/cable_dispatch.h"
#include "cables/tails/cable_tails.h"
#include "cables/wrap_densify/cable_wrap_densify.h"
#include "cables/wrap_separate/cable_wrap_separate.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// The grid cell is eight mean radii, held between 0.04 and 0.25: a mean radius of 0.01 gives 0.08,
// 0.004 gives 0.032 and is raised to 0.04, and 0.05 gives 0.4 and is cut to 0.25.
constexpr float kCellRadii = 8.0f;
constexpr float kMinCell = 0.04f;
constexpr float kMaxCell = 0.25f;
constexpr float kSpanSpacingRadii = 1.5f;
constexpr float kMinSpanSpacing = 0.008f;

std::atomic<CableTailsHook> g_tails_hook{nullptr};
std::atomic<CableTailsInputHook> g_input_hook{nullptr};

// Aims at 64 chunks and keeps the grain above zero: 6400 items give 100, while 63 or 0 give 1.
uint64_t grain_of(uint64_t n) { return n / 64 ? n / 64 : 1; }

// A few tails of very different lengths carry all the work: each tail is
// its own item, the longest first, so one chunk of neighbouring tails never
// holds the run up. Tails are independent, so the order changes no result.
struct TailItems {
  CableHangContext* ctx;
  const uint32_t* tail;  // record index per item
};
void hang_item(void* context, uint32_t worker, uint64_t lo, uint64_t hi) {
  const TailItems* items = static_cast<const TailItems*>(context);
  for (uint64_t i = lo; i < hi; ++i) CableWrap_hang_tails_range(items->ctx, worker, items->tail[i], items->tail[i] + 1);
}
// Hangs the tails with an anchor (and a set flag, when flags are given).
bool hang_run(HeapScope& scope, CableHangContext* ctx, uint64_t records) {
  uint32_t* tail = scope.alloc_array<uint32_t>(records ? records : 1);
  uint64_t* cost = scope.alloc_array<uint64_t>(records ? records : 1);
  if (!tail || !cost) return false;
  uint64_t n = 0;
  for (uint64_t k = 0; k < records; ++k) {
    const CableTail& a = ctx->tails[k];
    // ctx->tail_flags is still null in the first run, which takes every anchored tail; the second
    // run takes just the flagged ones.
    if (a.anchor < 0 || (ctx->tail_flags && !ctx->tail_flags[k])) continue;
    tail[n] = uint32_t(k);
    // Cost is the number of points between the two ends. The larger index comes first because the
    // subtraction is unsigned: free end 25 and anchor 40 give 15, and so do 40 and 25.
    cost[n++] = a.anchor > int64_t(a.free_end) ? uint64_t(a.anchor) - a.free_end : a.free_end - uint64_t(a.anchor);
  }
  TailItems items{ctx, tail};
  ParallelItemOptions options{};
  options.costs = cost;
  options.sort_by_cost = 1;
  Parallel_for_each_weighted(n, &options, hang_item, &items);
  return true;
}

// The view, rebuilt after densifying, and every block of the pass.
struct Pass {
  // The destructor runs on every way out of hang, also before these were filled, so they must
  // start empty.
  CableHangContext ctx{};
  CableEndsGrid pieces{};
  CableEndsGrid tails_grid{};
  HeapScope scope;
  ~Pass() {
    CableEndsGrid_free(&pieces);
    CableEndsGrid_free(&tails_grid);
    CableWrap_curves_free(&ctx.view);
  }
};

// A copy of the current positions, x then y then z.
float* copy_positions(HeapScope& scope, const Curves* c, uint64_t n) {
  // One block of 3n floats: callers find y at out + n and z at out + 2 * n. With n = 0 it still
  // asks for three floats, so a null result means failure alone.
  float* out = scope.alloc_array<float>(3 * (n ? n : 1));
  if (!out) return nullptr;
  memcpy(out, c->positions.x.data, n * sizeof(float));
  memcpy(out + n, c->positions.y.data, n * sizeof(float));
  memcpy(out + 2 * n, c->positions.z.data, n * sizeof(float));
  return out;
}

// Inverts the offsets: 0, 3, 3, 5 yields 0 0 0 2 2, the empty curve 1 claiming no point. The map
// needs room for every point of the curves.
void fill_point_curve(const Curves* c, uint32_t* map) {
  const uint64_t curves = Curves_curve_count(c);
  for (uint64_t k = 0; k < curves; ++k)
    for (int32_t p = c->offsets.data[k]; p < c->offsets.data[k + 1]; ++p) map[p] = uint32_t(k);
}

void print_stats(const CableTail* tails, uint64_t count, int64_t layer, const double t[8]) {
  uint32_t found = 0, capped = 0, most = 0, near = 0;
  uint64_t near_queries = 0, points = 0, round_queries = 0, queries = 0, entries = 0;
  double near_ms = 0, round_ms = 0, hang_ms = 0;
  const CableTail* slowest = nullptr;
  for (uint64_t k = 0; k < count; ++k) {
    const CableTail& a = tails[k];
    if (a.anchor < 0) continue;
    ++found;
    capped += a.rounds >= a.round_cap ? 1 : 0;
    most = std::max(most, a.rounds);
    // The first anchored tail sets slowest, so it is non-null whenever found is above zero; the
    // block after the loop relies on that.
    if (!slowest || a.time > slowest->time) slowest = &a;
    if (a.near_meshes) ++near, near_queries += a.queries, near_ms += a.time;
    points += a.points, round_queries += a.round_queries, round_ms += a.round_work;
    queries += a.queries, entries += a.entries, hang_ms += a.time;
  }
  if (found) {
    fprintf(stderr, "CABLE_ENDS near meshes: %u tails, %llu queries, %.1f ms of work\n", near,
            (unsigned long long)near_queries, near_ms);
    fprintf(stderr, "CABLE_ENDS fine points %llu; queries in the rounds %llu (%.1f ms of work), in the finish %llu\n",
            (unsigned long long)points, (unsigned long long)round_queries, round_ms,
            (unsigned long long)(queries - round_queries));
    fprintf(stderr, "CABLE_ENDS contact queries %llu, entries visited %llu (%.1f a query)\n",
            (unsigned long long)queries, (unsigned long long)entries, queries ? double(entries) / double(queries) : 0.0);
    fprintf(stderr, "CABLE_ENDS hang work %.2f ms over all tails; slowest %.2f ms (%u points, %u rounds, %.2f m)\n",
            hang_ms, double(slowest->time), slowest->points, slowest->rounds, double(slowest->length));
  }
  fprintf(stderr,
          "CABLE_ENDS layer %lld tails %u capped %u most rounds %u; pieces and holds %.2f, densify %.2f, hang %.2f ms "
          "(pass %.2f ms)\n",
          (long long)layer, found, capped, most, t[1] - t[0], t[2] - t[1], t[7] - t[3], t[7] - t[0]);
}

int hang(Pass& P, Curves* curves, int64_t layer, const CableScene* scene, double t[8]) {
  CableHangContext& ctx = P.ctx;
  ctx.curves = curves;
  ctx.scene = scene;
  ctx.layer = layer;
  if (!CableWrap_curves_init(&ctx.view, curves, 2)) return 0;
  const uint64_t nc = ctx.view.curve_count;
  bool any = false;
  // One non-empty host curve of the layer with a parent value other than 0 is enough to go on.
  // Without one the pass ends before it builds a map or grid, and the curves stay as they were.
  for (uint64_t k = 0; k < nc && !any; ++k)
    any = ctx.view.selection[k] == kCableWrapHost && ctx.view.attrs.layer[k] == layer &&
          curves->offsets.data[k + 1] > curves->offsets.data[k] && ctx.view.attrs.parent[k] != 0;
  if (!any) return 1;

  HeapScope& scope = P.scope;
  int32_t* parent = scope.alloc_array<int32_t>(nc);
  // Two records per curve. The zero fill leaves anchor at 0, which the tests below read as a real
  // anchor, so CableWrap_find_tails_range must set a negative anchor on each record without a
  // tail.
  CableTail* tails = scope.calloc_array<CableTail>(2 * nc);
  if (!parent || !tails || !CableWrapCurves_parent_map(&ctx.view, parent)) return 0;
  ctx.parent = parent;
  ctx.tails = tails;
  uint64_t np = Curves_point_count(curves);
  uint32_t* point_curve = scope.alloc_array<uint32_t>(np ? np : 1);
  if (!point_curve) return 0;
  fill_point_curve(curves, point_curve);
  ctx.point_curve = point_curve;

  double radius_sum = 0.0;
  uint64_t radius_count = 0;
  for (uint64_t k = 0; k < nc; ++k)
    if (ctx.view.selection[k] == kCableWrapHost && ctx.view.attrs.layer[k] == layer)
      radius_sum += double(ctx.view.largest_radius[k]), ++radius_count;
  const float mean_radius = radius_count ? float(radius_sum / double(radius_count)) : kCableWrapMissingRadius;
  float cell = mean_radius * kCellRadii;
  // cell != cell holds for NaN alone. std::clamp would hand a NaN through, since both of its
  // comparisons fail.
  cell = cell != cell ? kMaxCell : std::clamp(cell, kMinCell, kMaxCell);
  if (!CableEndsGrid_build(&P.pieces, &ctx.view, cell, nullptr, curves->positions.x.data, curves->positions.y.data,
                           curves->positions.z.data))
    return 0;
  ctx.pieces = &P.pieces;

  float up[3] = {0, 1, 0};
  if (scene) up[0] = scene->up[0], up[1] = scene->up[1], up[2] = scene->up[2];
  const float u2 = up[0] * up[0] + up[1] * up[1] + up[2] * up[2];
  // The negated test also catches NaN. A vector shorter than 1e-10, or one whose square overflows,
  // falls back to the y axis; (0, 0, 2) has u2 = 4 and becomes (0, 0, 1).
  if (!(u2 > 1e-20f) || !std::isfinite(u2)) {
    up[0] = 0, up[1] = 1, up[2] = 0;
  } else {
    const float inv = 1.0f / std::sqrt(u2);
    up[0] *= inv, up[1] *= inv, up[2] *= inv;
  }
  for (int a = 0; a < 3; ++a) ctx.up[a] = up[a], ctx.down[a] = -up[a];

  Parallel_for(0, nc, grain_of(nc), CableWrap_find_tails_range, &ctx);
  t[1] = Clock_wall_ms();

  // Densify the tail spans, each list head the newest span of its curve.
  CableWrapSpan* spans = scope.alloc_array<CableWrapSpan>(2 * nc);
  int32_t* heads = scope.alloc_array<int32_t>(nc);
  int32_t* next = scope.alloc_array<int32_t>(2 * nc);
  uint32_t* remap = scope.alloc_array<uint32_t>(np ? np : 1);
  if (!spans || !heads || !next || !remap) return 0;
  for (uint64_t k = 0; k < nc; ++k) heads[k] = -1;
  int32_t span_count = 0;
  for (uint64_t k = 0; k < 2 * nc; ++k) {
    const CableTail& a = tails[k];
    if (a.anchor < 0) continue;
    const float u = ctx.view.arc_length[a.free_end], w = ctx.view.arc_length[a.anchor];
    // Spacing follows the radius at the free end, with a floor: radius 0.01 gives 0.015, radius
    // 0.004 would give 0.006 and gets 0.008.
    const float spacing = std::max(kSpanSpacingRadii * CableEndsGrid_radius(curves, a.free_end), kMinSpanSpacing);
    spans[span_count] = CableWrapSpan{a.curve, std::min(u, w), std::max(u, w), spacing};
    // When spans 0 and 1 both fall on curve 3, heads[3] is 1, next[1] is 0 and next[0] is -1,
    // which ends the list.
    next[span_count] = heads[a.curve];
    heads[a.curve] = span_count++;
  }
  if (span_count) {
    int changed = 0;
    if (!CableWrap_densify(curves, ctx.view.arc_length, spans, heads, next, remap, &changed)) return 0;
    if (changed) {
      // Inserted points shift the numbering, so stored point indices have to pass through remap,
      // which is indexed by the old numbers: the tails here, the grid's segments below. The view
      // and the point map are rebuilt instead.
      for (uint64_t k = 0; k < 2 * nc; ++k) {
        CableTail& a = tails[k];
        if (a.anchor < 0) continue;
        a.free_end = remap[a.free_end];
        a.anchor = int32_t(remap[a.anchor]);
      }
      for (uint64_t e = 0; e < P.pieces.entry_count; ++e) P.pieces.segments[e] = remap[P.pieces.segments[e]];
      CableWrap_curves_free(&ctx.view);
      if (!CableWrap_curves_init(&ctx.view, curves, 2)) return 0;
      np = Curves_point_count(curves);
      point_curve = scope.alloc_array<uint32_t>(np);
      if (!point_curve) return 0;
      fill_point_curve(curves, point_curve);
      ctx.point_curve = point_curve;
    }
  }
  t[2] = Clock_wall_ms();

  uint8_t* mask = scope.calloc_array<uint8_t>(np ? np : 1);
  if (!mask) return 0;
  for (uint64_t k = 0; k < 2 * nc; ++k) {
    const CableTail& a = tails[k];
    if (a.anchor < 0) continue;
    // The free end is masked and the anchor is not: free end 0 and anchor 5 with a positive step
    // mark 0 to 4, free end 25 and anchor 20 with a negative step mark 21 to 25.
    const int64_t lo = a.step > 0 ? a.free_end : a.anchor + 1, hi = a.step > 0 ? a.anchor - 1 : a.free_end;
    for (int64_t i = lo; i <= hi; ++i) mask[i] = 1;
  }
  ctx.tail_mask = mask;
  t[3] = Clock_wall_ms();
  // Inserting points may have moved the arrays; the cells stay as built.
  P.pieces.x = curves->positions.x.data;
  P.pieces.y = curves->positions.y.data;
  P.pieces.z = curves->positions.z.data;

  // The positions before any hanging are kept, because the first run moves the points in place and
  // the second run gets these through pre_x, pre_y and pre_z.
  const float* pre = copy_positions(scope, curves, np);
  if (!pre) return 0;
  if (!hang_run(scope, &ctx, 2 * nc)) return 0;

  // The tails grid is built on this copy, not the live arrays: the second run moves tails while
  // others look at the grid, and a fixed copy keeps what they see independent of timing.
  const float* hung = copy_positions(scope, curves, np);
  if (!hung || !CableEndsGrid_build(&P.tails_grid, &ctx.view, cell, mask, hung, hung + np, hung + 2 * np)) return 0;
  t[4] = Clock_wall_ms();

  uint8_t* met = scope.calloc_array<uint8_t>(2 * nc);
  if (!met) return 0;
  ctx.tails_grid = &P.tails_grid;
  ctx.met = met;
  Parallel_for(0, 2 * nc, grain_of(2 * nc), CableWrap_tail_met_another_range, &ctx);
  uint32_t flagged = 0;
  for (uint64_t k = 0; k < 2 * nc; ++k) flagged += met[k];
  t[5] = Clock_wall_ms();

  if (flagged) {
    ctx.pre_x = pre, ctx.pre_y = pre + np, ctx.pre_z = pre + 2 * np;
    ctx.tail_flags = met;
    if (!hang_run(scope, &ctx, 2 * nc)) return 0;
  }

  const bool stats = Os_env_is_set("BRIM_CABLE_STATS");
  if (stats) {
    t[6] = Clock_wall_ms();
    fprintf(stderr, "CABLE_ENDS first round %.2f ms; %u tails met another (found in %.2f ms) and hung again in %.2f ms\n",
            t[4] - t[3], flagged, t[5] - t[4], t[6] - t[5]);
    t[7] = Clock_wall_ms();
    print_stats(tails, 2 * nc, layer, t);
  }
  // The pointer is loaded once, so a swap to null between test and call does no harm. The records
  // live in the pass's scope, so a hook must not keep the pointer.
  if (CableTailsHook hook = g_tails_hook.load(std::memory_order_relaxed)) hook(tails, 2 * nc);
  Curves_free_caches(curves);
  return 1;
}

}  // namespace

// The previous hook is handed back so a caller can restore it; passing null switches the call off.
CableTailsHook CableWrap_set_tails_hook(CableTailsHook hook) { return g_tails_hook.exchange(hook); }
CableTailsInputHook CableWrap_set_tails_input_hook(CableTailsInputHook hook) { return g_input_hook.exchange(hook); }

int CableWrap_hang_tails(Curves* curves, int64_t layer, const CableScene* scene) {
  double t[8] = {Clock_wall_ms(), 0, 0, 0, 0, 0, 0, 0};
  CableDispatch_count_tail_call(0);
  if (!curves) return 0;
  // Runs before the collider test, so the hook also sees calls that hang nothing.
  if (CableTailsInputHook hook = g_input_hook.load(std::memory_order_relaxed)) hook(curves, layer, scene);
  if (CableBuilder_scene_has_colliders(scene)) return 1;
  Pass pass;
  return hang(pass, curves, layer, scene, t);
}

}  // namespace brim
