// The detangle driver: set-up, the iteration loop over the stages, the
// stopping rules and the profile lines. Every float the stopping rules read
// is reduced in a fixed order, so the iteration count, and with it the
// result, does not depend on the number of workers.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "curves/detangle/detangle_internal.h"
#include "curves/zone_profiler/zone_profiler.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// Thresholds and factors of the two modes.
struct DetangleMode {
  uint64_t parallel_from;          // segments from which the stages run on the pool
  uint64_t contact_parallel_from;  // queries from which the contact stage does
  uint64_t contact_chunk;
  float relaxation;
  float tolerance;
};

constexpr uint64_t kCurveChunk = 32;
constexpr uint64_t kBendsAlwaysBelow = 512;
constexpr uint64_t kSmoothFrom = 512;
constexpr uint64_t kWideFrontier = 1024;
constexpr uint64_t kWideApply = 1024;
constexpr uint64_t kSumChunk = 4096;
// Below the frontier's threshold a partial pass still hands its shape stage
// to the pool from this many curves (two chunks; each curve is one worker's),
// and the frontier scan goes to the pool from this many entries. Smaller
// jobs (the apply stage of such a pass, a short scan) cost less than waking
// the pool.
constexpr uint64_t kPooledCurvesFrom = 2 * kCurveChunk;
constexpr uint64_t kPooledFrontierFrom = 8192;
constexpr int32_t kStatisticsFrom = 8;
constexpr int32_t kStallFrom = 5;
constexpr int32_t kStallPasses = 3;
constexpr float kLengthShare = 0.85f;
constexpr float kBendShare = 0.35f;
constexpr float kCentroidShare = 0.2f;
constexpr float kSmoothing = 0.2f;

float Clamp(float v, float lo, float hi) { return v > lo ? (v < hi ? v : hi) : lo; }

double Denominator(double a) { return a > 1e-12 ? a : 1.0; }

// The per-call buffers, all from one scope.
struct Work {
  float* mobility;
  float* delta[6];
  uint8_t* touched;
  uint32_t* queries;
  uint8_t* curve_mark;
  uint32_t* active;
  float* penetration_sum;
  float* tx;
  float* ty;
  float* tz;
  DetangleFrontier frontier;
  // The per-thread records, their room carved from the same scope.
  ParallelSlots<DetangleWorkerSlot> workers;
  ParallelSlots<DetangleBoundsRecord> bounds;
};

bool Allocate(HeapScope& scope, Work* w, uint64_t points, uint64_t segments, uint64_t curves, uint32_t m, bool stats,
              bool spread) {
  w->mobility = scope.alloc_array<float>(points);
  bool ok = w->mobility != nullptr;
  for (float*& d : w->delta) ok = ok && (d = scope.calloc_array<float>(segments)) != nullptr;
  ok = ok && (w->touched = scope.calloc_array<uint8_t>(segments)) != nullptr;
  ok = ok && (w->queries = scope.alloc_array<uint32_t>(segments)) != nullptr;
  ok = ok && (w->curve_mark = scope.calloc_array<uint8_t>(curves)) != nullptr;
  ok = ok && (w->active = scope.alloc_array<uint32_t>(curves)) != nullptr;
  ok = ok && (w->frontier.marks = scope.calloc_array<uint8_t>(segments)) != nullptr;
  ok = ok && (w->frontier.current = scope.alloc_array<uint32_t>(segments)) != nullptr;
  ok = ok && (w->frontier.next = scope.alloc_array<uint32_t>(segments)) != nullptr;
  const uint64_t chunks = DetangleFrontier_chunks(segments);
  ok = ok && (w->frontier.chunk_hits = scope.alloc_array<uint64_t>(chunks)) != nullptr;
  ok = ok && (w->frontier.chunk_out = scope.alloc_array<uint64_t>(chunks)) != nullptr;
  ok = ok && w->workers.init(scope, m) && w->bounds.init(scope, m);
  if (stats) ok = ok && (w->penetration_sum = scope.calloc_array<float>(segments)) != nullptr;
  if (spread) {
    ok = ok && (w->tx = scope.calloc_array<float>(points)) != nullptr;
    ok = ok && (w->ty = scope.calloc_array<float>(points)) != nullptr;
    ok = ok && (w->tz = scope.calloc_array<float>(points)) != nullptr;
  }
  return ok;
}

void Mobility(const Curves* c, const FloatArray* pins, int32_t pin_ends, float* mobility) {
  const uint64_t n = c->positions.count;
  for (uint64_t i = 0; i < n; ++i) {
    float pin = 0.0f;
    if (pins && pins->count > 1)
      pin = i < pins->count ? pins->data[i] : 0.0f;
    else if (pins && pins->count == 1)
      pin = pins->data[0];
    mobility[i] = 1.0f - Clamp(pin, 0.0f, 1.0f);
  }
  if (!pin_ends) return;
  const uint64_t curves = Curves_curve_count(c);
  for (uint64_t k = 0; k < curves; ++k) {
    uint64_t f, e;
    if (Curves_is_closed(c, k) || !Curves_point_range(c, k, &f, &e) || e <= f) continue;
    mobility[f] = 0.0f;
    mobility[e - 1] = 0.0f;
  }
}

// Radii from the working curves, refreshed every callback-mode iteration.
void RefreshRadii(const Curves* c, DetangleSegments* s) {
  float largest = 0.0f;
  for (uint64_t j = 0; j < s->segment_count; ++j) {
    DetangleSegment& g = s->segments[j];
    const float r0 = g.p0 < c->radius.count ? c->radius.data[g.p0] : 0.0f;
    const float r1 = g.p1 < c->radius.count ? c->radius.data[g.p1] : 0.0f;
    g.r0 = r0 > 0.0f ? r0 : 0.0f;
    g.r1 = r1 > 0.0f ? r1 : 0.0f;
    largest = g.r0 > largest ? g.r0 : largest;
    largest = g.r1 > largest ? g.r1 : largest;
  }
  s->max_radius = largest;
}

// Runs body(worker, lo, hi) over [0, n): on the pool in chunks, or inline.
template <class Body>
void Stage(bool parallel, uint64_t n, uint64_t chunk, Body&& body) {
  if (n == 0) return;
  if (parallel)
    Parallel_for(0, n, chunk, body);
  else
    body(uint32_t{0}, uint64_t{0}, n);
}

void BuildHierarchy(Bvh* tree, const DetangleGrid* g, uint64_t n) {
  BvhBuildOptions o;
  BvhBuildOptions_init(&o);
  o.builder = 0;  // binned: its splits depend on the boxes only
  Bvh_build_boxes(tree, g->box_min_x, g->box_min_y, g->box_min_z, g->box_max_x, g->box_max_y, g->box_max_z,
                  static_cast<uint32_t>(n), &o);
}

// The caller's settings, clamped into range.
struct DetangleSettings {
  CurvesDetangleOptions o;
  float separation;
  float stiffness;
  float bias;
  float dir[3];  // unit push direction
  float spread;
  float falloff;
};

// A direction too short to normalise turns the bias off.
DetangleSettings Settle(float separation, float stiffness, const CurvesDetangleOptions* options) {
  DetangleSettings s;
  s.separation = separation > 0.0f ? separation : 0.0f;
  s.stiffness = Clamp(stiffness, 0.0f, 1.0f);
  CurvesDetangleOptions& o = s.o;
  CurvesDetangleOptions_init(&o);
  if (options) o = *options;
  s.bias = Clamp(o.bias, 0.0f, 1.0f);
  float* dir = s.dir;
  for (int c = 0; c < 3; ++c) dir[c] = o.direction[c];
  const float d2 = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
  if (d2 > 1e-12f) {
    const float inv = 1.0f / std::sqrt(d2);
    for (int c = 0; c < 3; ++c) dir[c] *= inv;
  } else {
    s.bias = 0.0f;
    dir[0] = 0.0f;
    dir[1] = 1.0f;
    dir[2] = 0.0f;
  }
  s.spread = o.spread > 0.0f ? o.spread : 0.0f;
  s.falloff = options ? Clamp(o.falloff_start, -1.0f, 0.9f) : -1.0f;
  return s;
}

// When the working copy cannot be made the output becomes a plain copy of
// the input (or is left alone when it is the input).
void HandBackCopy(const Curves* input, Curves* output, Curves* working) {
  Curves_free(working);
  if (output != input) {
    Curves_free(output);
    Curves_init(output);
    if (!Curves_copy(input, output)) Curves_init(output);
  }
}

// Whether there is anything to solve; builds the segment set when the
// settings leave something to do.
bool Solvable(const Curves* input, const Curves* working, int32_t iterations, const DetangleSettings& s, bool callback,
              DetangleSegments* segs) {
  const uint64_t points = working->positions.count;
  bool solvable = iterations >= 1 && s.stiffness > 0.0f && points > 0 && working->offsets.count >= 2;
  solvable = solvable && DetangleSegments_build(input, callback ? 1 : 0, segs) && segs->segment_count > 0;
  solvable = solvable && !(s.separation <= 0.0f && segs->max_radius <= 1e-7f);
  return solvable;
}

// What every iteration reads: the records of the solve and its settings.
struct DetangleRun {
  const Curves* input;
  Curves* working;
  DetangleSegments* segs;
  DetangleGrid* grid;
  Bvh* tree;
  Work* w;
  const DetangleSettings* s;
  DetangleMode mode;
  int32_t iterations;
  uint64_t points;
  uint64_t curves;
  uint64_t nseg;
  bool callback;
  bool profile;
  bool stats;
  bool parallel;
  uint32_t m;  // worker slots
  float tolerance;
};

// The mode's thresholds, the pool's share and the stopping tolerance: in
// callback mode a thousandth of the larger of the separation and the
// thickest pair.
void Configure(DetangleRun* r, int32_t iterations, bool callback) {
  r->iterations = iterations;
  r->points = r->working->positions.count;
  r->curves = Curves_curve_count(r->working);
  r->callback = callback;
  const float separation = r->s->separation;
  r->nseg = r->segs->segment_count;
  r->mode = callback ? DetangleMode{128, 128, 16, separation <= 0.0f ? 1.0f : 3.0f, 0.0f}
                     : DetangleMode{1024, 1024, 128, 3.0f, 1e-4f};
  r->profile = Detangle_profile_enabled() != 0;
  r->stats = r->iterations >= kStatisticsFrom && (!callback || r->profile);
  r->parallel = r->nseg >= r->mode.parallel_from;
  r->m = r->parallel ? (Parallel_thread_count() > 0 ? Parallel_thread_count() : 1) : 1;
  r->tolerance = r->mode.tolerance;
  if (callback) {
    const float max_radius = r->segs->max_radius;
    const float scale = separation > 2.0f * max_radius ? separation : 2.0f * max_radius;
    r->tolerance = scale * 0.001f > 1e-9f ? scale * 0.001f : 1e-9f;
  }
}

// One iteration's kind and what its stages found.
struct DetanglePass {
  int32_t i;
  bool last;
  bool partial;          // over the frontier's curves only
  bool exact;            // a first, forced or last full pass: bends too
  bool forced;           // the restart a stopping rule asked for
  uint64_t processed;    // curves the shape and apply stages run over
  const uint32_t* list;  // those curves; null: all of them
  bool reused;           // the grid was refreshed rather than built
  uint64_t queries;
  double S;        // penetration sum
  float residual;  // the callback's answer
  float P;         // deepest penetration
  uint64_t K;      // contacts
};

// What the stopping rules carry from one iteration to the next.
struct DetangleStopping {
  bool restart = false;
  bool have_previous = false;
  int32_t stall = 0;
  uint64_t k_prev = 0;
  double s_prev = 0.0;
  float p_prev = 0.0f;
};

DetanglePass BeginPass(const DetangleRun& r, int32_t i, DetangleStopping* stop) {
  DetanglePass p{};
  p.i = i;
  p.last = i + 1 == r.iterations;
  p.partial = r.w->frontier.enabled && !stop->restart && i != 0 && !p.last;
  p.exact = !p.partial && (i == 0 || stop->restart || p.last);
  p.forced = stop->restart;
  stop->restart = false;
  return p;
}

// A partial pass runs over the curves of the frontier, each once, in the
// order of their first frontier segment.
void ActiveCurves(const DetangleRun& r, DetanglePass* p) {
  Work& w = *r.w;
  uint64_t active = 0;
  if (p->partial) {
    for (uint64_t k = 0; k < w.frontier.current_count; ++k) {
      const uint32_t curve = r.segs->segments[w.frontier.current[k]].curve;
      if (w.curve_mark[curve]) continue;
      w.curve_mark[curve] = 1;
      w.active[active++] = curve;
    }
    for (uint64_t k = 0; k < active; ++k) w.curve_mark[w.active[k]] = 0;
  }
  p->processed = p->partial ? active : r.curves;
  p->list = p->partial ? w.active : nullptr;
}

void ShapeStage(const DetangleRun& r, const DetanglePass& p) {
  ZoneGuard zone("Detangle Shape");
  const float stiffness = r.s->stiffness;
  DetangleShapeJob job{r.working,
                       r.input,
                       r.segs,
                       r.w->mobility,
                       p.list,
                       kLengthShare * stiffness,
                       r.nseg < kBendsAlwaysBelow || p.exact ? kBendShare * stiffness : 0.0f,
                       kCentroidShare * stiffness};
  Stage(r.parallel && (!p.partial || r.w->frontier.current_count >= kWideFrontier || p.processed >= kPooledCurvesFrom),
        p.processed, kCurveChunk,
        [&job](uint32_t worker, uint64_t lo, uint64_t hi) { Detangle_shape_pass(&job, worker, lo, hi); });
}

// A partial pass over a small frontier refreshes the grid where it can;
// otherwise it is built anew. In callback mode the hierarchy follows it.
// False when the build fails.
bool BroadPhase(const DetangleRun& r, DetanglePass* p) {
  ZoneGuard zone("Detangle Broadphase");
  Work& w = *r.w;
  DetangleGrid& grid = *r.grid;
  const float separation = r.s->separation;
  const uint64_t nseg = r.nseg;
  bool reused = false;
  if (p->partial && grid.cell_count > 0 && 16 * w.frontier.current_count < nseg)
    reused = DetangleGrid_refresh(r.working, r.segs, &grid, w.frontier.current, w.frontier.current_count, separation,
                                  r.parallel) != 0;
  if (!reused && !DetangleGrid_build(r.working, r.segs, &grid, w.mobility, separation, &w.bounds, r.parallel))
    return false;
  if (r.callback && (!reused || !Bvh_refit_boxes(r.tree, grid.box_min_x, grid.box_min_y, grid.box_min_z, grid.box_max_x,
                                                 grid.box_max_y, grid.box_max_z, static_cast<uint32_t>(nseg))))
    BuildHierarchy(r.tree, &grid, nseg);
  p->reused = reused;
  return true;
}

// A full pass queries every slot; a partial one the frontier's segments.
void QueryList(const DetangleRun& r, DetanglePass* p) {
  Work& w = *r.w;
  p->queries = r.nseg;
  if (p->partial) {
    p->queries = w.frontier.current_count;
    for (uint64_t k = 0; k < p->queries; ++k) w.queries[k] = r.grid->segment_slot[w.frontier.current[k]];
  }
}

void ContactStage(const DetangleRun& r, DetanglePass* p) {
  ZoneGuard zone("Detangle Contacts");
  Work& w = *r.w;
  const DetangleSettings& s = *r.s;
  const uint64_t queries = p->queries;
  for (uint32_t k = 0; k < r.m; ++k) w.workers.at(k) = {};
  DetangleContactJob job{};
  job.grid = r.grid;
  job.bvh = r.callback ? r.tree : nullptr;
  job.segments = r.segs;
  job.separation = s.separation;
  job.stiffness = s.stiffness;
  job.relaxation = r.mode.relaxation;
  for (int c = 0; c < 3; ++c) {
    job.delta0[c] = w.delta[c];
    job.delta1[c] = w.delta[3 + c];
  }
  job.workers = &w.workers;
  job.statistics = r.stats;
  job.queries = p->partial ? w.queries : nullptr;
  job.touched = w.touched;
  job.penetration_sum = w.penetration_sum;
  job.mode = p->reused ? 2 : 1;
  job.bias = s.bias;
  std::memcpy(job.direction, s.dir, sizeof s.dir);
  job.reference_directions = s.o.reference_directions;
  Stage(r.parallel && queries >= r.mode.contact_parallel_from, queries, r.mode.contact_chunk,
        [&job](uint32_t worker, uint64_t lo, uint64_t hi) { Detangle_contact_pass(&job, worker, lo, hi); });
  // Each query's sum sits with its segment; adding them in list order
  // makes the total independent of which worker ran which query.
  if (r.stats) {
    const uint32_t* order = p->partial ? w.frontier.current : nullptr;
    const float* sums = w.penetration_sum;
    p->S = Parallel_reduce_ordered(
        0, queries, kSumChunk, 0.0,
        [order, sums](uint64_t lo, uint64_t hi) {
          double t = 0.0;
          for (uint64_t k = lo; k < hi; ++k) t += static_cast<double>(sums[order ? order[k] : k]);
          return t;
        },
        [](double a, double b) { return a + b; });
  }
}

// Smoothing only on a last or forced pass over a large set, and never with
// a spread.
void ApplyStage(const DetangleRun& r, const DetanglePass& p) {
  ZoneGuard zone("Detangle Apply");
  Work& w = *r.w;
  const DetangleSettings& s = *r.s;
  DetangleApplyJob job{};
  job.working = r.working;
  job.segments = r.segs;
  job.mobility = w.mobility;
  for (int c = 0; c < 3; ++c) {
    job.delta0[c] = w.delta[c];
    job.delta1[c] = w.delta[3 + c];
  }
  job.marks = p.partial ? w.frontier.marks : nullptr;
  job.curves = p.list;
  job.smoothing = s.spread == 0.0f && (p.forced || p.last) && r.nseg >= kSmoothFrom ? kSmoothing : 0.0f;
  job.spread = s.spread;
  job.falloff_start = s.falloff;
  job.tx = w.tx;
  job.ty = w.ty;
  job.tz = w.tz;
  Stage(r.parallel && p.queries >= kWideApply, p.processed, kCurveChunk,
        [&job](uint32_t worker, uint64_t lo, uint64_t hi) { Detangle_apply_pass(&job, worker, lo, hi); });
}

// The callback's residual; false when it changed the number of points.
bool Residual(const DetangleRun& r, DetanglePass* p) {
  p->residual = r.s->o.residual_callback(r.s->o.callback_user, r.working);
  if (p->residual < 0.0f) p->residual = 0.0f;
  // The callback may move points but must keep them: a set that
  // changed size cannot be solved on.
  return r.working->positions.count == r.points;
}

void FrontierStage(const DetangleRun& r, const DetanglePass& p) {
  ZoneGuard zone("Detangle Frontier");
  Work& w = *r.w;
  // The pooled scan reads the list twice; on one thread the single
  // scan is the faster of the two (both give the same frontier).
  Detangle_frontier_build(
      &w.frontier, r.segs, w.touched, p.partial ? 0 : 1,
      r.parallel && !Parallel_is_serial() && (p.partial ? w.frontier.current_count : r.nseg) >= kPooledFrontierFrom);
}

// The deepest penetration and, with statistics on, the contact count over
// the worker slots.
void WorkerTotals(const DetangleRun& r, DetanglePass* p) {
  float P = 0.0f;
  uint64_t K = 0;
  for (uint32_t k = 0; k < r.m; ++k) {
    if (r.w->workers[k].max_penetration > P) P = r.w->workers[k].max_penetration;
    K += r.w->workers[k].contacts;
  }
  if (!r.stats) K = 0;
  p->P = P;
  p->K = K;
}

void PrintPass(const DetanglePass& p) {
  std::fprintf(stderr,
               "[detangle_iter] iteration=%d full=%d reused=%d queries=%zu segments=%zu contacts=%llu "
               "penetration_sum=%.7f max_pen=%.7f\n",
               p.i, p.partial ? 0 : 1, p.reused ? 1 : 0, static_cast<size_t>(p.queries),
               static_cast<size_t>(p.processed), static_cast<unsigned long long>(p.K), p.S, static_cast<double>(p.P));
}

// True when the solve ends here: everything within tolerance, a forced
// full pass done, or progress stalled on a full pass. A callback solve
// within tolerance after a partial pass, or a stall on a partial pass,
// asks for a forced full pass next instead.
bool Stop(const DetangleRun& r, const DetanglePass& p, DetangleStopping* stop) {
  const float tolerance = r.tolerance;
  if (p.P < tolerance && p.residual < tolerance) {
    if (r.callback && p.partial && !p.last) {
      stop->restart = true;
      return false;
    }
    return true;
  }
  if (p.forced && !r.callback) return true;
  if (r.stats && !r.callback && p.i >= kStallFrom && stop->have_previous) {
    const double ds = (stop->s_prev - p.S) / Denominator(stop->s_prev);
    const double dp = (static_cast<double>(stop->p_prev) - p.P) / Denominator(stop->p_prev);
    const double dk = (static_cast<double>(stop->k_prev) - static_cast<double>(p.K)) /
                      (stop->k_prev ? static_cast<double>(stop->k_prev) : 1.0);
    stop->stall = ds < 0.02 && dp < 0.001 && dk < 0.02 ? stop->stall + 1 : 0;
    if (stop->stall >= kStallPasses) {
      if (!p.partial || p.i + 1 >= r.iterations) return true;
      stop->restart = true;
      stop->stall = 0;
    }
  }
  stop->k_prev = p.K;
  stop->s_prev = p.S;
  stop->p_prev = p.P;
  stop->have_previous = true;
  return false;
}

// The iterations: shape, broad phase, contacts, apply, the callback, the
// next frontier, then the stopping rules.
void Iterate(const DetangleRun& r) {
  DetangleStopping stop;
  for (int32_t i = 0; i < r.iterations; ++i) {
    DetanglePass p = BeginPass(r, i, &stop);
    if (r.callback) RefreshRadii(r.working, r.segs);
    ActiveCurves(r, &p);
    if (!r.callback) ShapeStage(r, p);
    if (!BroadPhase(r, &p)) break;
    QueryList(r, &p);
    ContactStage(r, &p);
    ApplyStage(r, p);
    if (r.callback && !Residual(r, &p)) break;
    if (r.w->frontier.enabled && !p.last) FrontierStage(r, p);
    WorkerTotals(r, &p);
    if (r.profile) PrintPass(p);
    if (Stop(r, p, &stop)) break;
  }
}

}  // namespace

void CurvesDetangleOptions_init(CurvesDetangleOptions* o) {
  if (!o) return;
  std::memset(o, 0, sizeof *o);
  o->direction[1] = 1.0f;
  o->falloff_start = -1.0f;
}

void Curves_detangle(const Curves* input, float separation, int32_t iterations, float stiffness, int32_t pin_ends,
                     const FloatArray* pins, const CurvesDetangleOptions* options, Curves* output) {
  if (!output) return;
  if (!input) {
    Curves_clear(output);
    return;
  }
  const bool callback = options && options->residual_callback;
  Curves working;
  Curves_init(&working);
  if (!Curves_copy(input, &working)) {
    HandBackCopy(input, output, &working);
    return;
  }
  const DetangleSettings settings = Settle(separation, stiffness, options);

  DetangleSegments segs{};
  DetangleGrid grid{};
  Bvh tree;
  Bvh_init(&tree);
  const bool solvable = Solvable(input, &working, iterations, settings, callback, &segs);
  HeapScope scope;
  Work w{};  // after the scope: its slots go before their room
  if (solvable) {
    DetangleRun r{};
    r.input = input;
    r.working = &working;
    r.segs = &segs;
    r.grid = &grid;
    r.tree = &tree;
    r.w = &w;
    r.s = &settings;
    Configure(&r, iterations, callback);
    if (Allocate(scope, &w, r.points, r.nseg, r.curves, r.m, r.stats, settings.spread > 0.0f) &&
        DetangleGrid_reserve(&grid, r.nseg)) {
      Mobility(&working, pins, pin_ends, w.mobility);
      w.frontier.enabled = Detangle_frontier_wanted(r.nseg);
      Iterate(r);
    }
  }
  DetangleGrid_free(&grid);
  Bvh_free(&tree);
  DetangleSegments_free(&segs);
  Curves_move(output, &working);
  Curves_free(&working);
}

}  // namespace brim
