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
    Curves_free(&working);
    if (output != input) {
      Curves_free(output);
      Curves_init(output);
      if (!Curves_copy(input, output)) Curves_init(output);
    }
    return;
  }
  separation = separation > 0.0f ? separation : 0.0f;
  stiffness = Clamp(stiffness, 0.0f, 1.0f);
  CurvesDetangleOptions o;
  CurvesDetangleOptions_init(&o);
  if (options) o = *options;
  float bias = Clamp(o.bias, 0.0f, 1.0f);
  float dir[3] = {o.direction[0], o.direction[1], o.direction[2]};
  const float d2 = dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2];
  if (d2 > 1e-12f) {
    const float inv = 1.0f / std::sqrt(d2);
    for (float& v : dir) v *= inv;
  } else {
    bias = 0.0f;
    dir[0] = 0.0f;
    dir[1] = 1.0f;
    dir[2] = 0.0f;
  }
  const float spread = o.spread > 0.0f ? o.spread : 0.0f;
  const float falloff = options ? Clamp(o.falloff_start, -1.0f, 0.9f) : -1.0f;

  DetangleSegments segs{};
  DetangleGrid grid{};
  Bvh tree;
  Bvh_init(&tree);
  const uint64_t points = working.positions.count;
  const uint64_t curves = Curves_curve_count(&working);
  bool solvable = iterations >= 1 && stiffness > 0.0f && points > 0 && working.offsets.count >= 2;
  solvable = solvable && DetangleSegments_build(input, callback ? 1 : 0, &segs) && segs.segment_count > 0;
  solvable = solvable && !(separation <= 0.0f && segs.max_radius <= 1e-7f);
  HeapScope scope;
  Work w{};  // after the scope: its slots go before their room
  if (solvable) {
    const uint64_t nseg = segs.segment_count;
    const DetangleMode mode = callback ? DetangleMode{128, 128, 16, separation <= 0.0f ? 1.0f : 3.0f, 0.0f}
                                       : DetangleMode{1024, 1024, 128, 3.0f, 1e-4f};
    const bool profile = Detangle_profile_enabled() != 0;
    const bool stats = iterations >= kStatisticsFrom && (!callback || profile);
    const bool parallel = nseg >= mode.parallel_from;
    const uint32_t m = parallel ? (Parallel_thread_count() > 0 ? Parallel_thread_count() : 1) : 1;
    float tolerance = mode.tolerance;
    if (callback) {
      const float scale = separation > 2.0f * segs.max_radius ? separation : 2.0f * segs.max_radius;
      tolerance = scale * 0.001f > 1e-9f ? scale * 0.001f : 1e-9f;
    }
    if (Allocate(scope, &w, points, nseg, curves, m, stats, spread > 0.0f) && DetangleGrid_reserve(&grid, nseg)) {
      Mobility(&working, pins, pin_ends, w.mobility);
      w.frontier.enabled = Detangle_frontier_wanted(nseg);

      bool restart = false, have_previous = false;
      int32_t stall = 0;
      uint64_t k_prev = 0;
      double s_prev = 0.0;
      float p_prev = 0.0f;
      for (int32_t i = 0; i < iterations; ++i) {
        const bool last = i + 1 == iterations;
        const bool partial = w.frontier.enabled && !restart && i != 0 && !last;
        const bool exact = !partial && (i == 0 || restart || last);
        const bool forced = restart;
        restart = false;
        if (callback) RefreshRadii(&working, &segs);

        uint64_t active = 0;
        if (partial) {
          for (uint64_t k = 0; k < w.frontier.current_count; ++k) {
            const uint32_t curve = segs.segments[w.frontier.current[k]].curve;
            if (w.curve_mark[curve]) continue;
            w.curve_mark[curve] = 1;
            w.active[active++] = curve;
          }
          for (uint64_t k = 0; k < active; ++k) w.curve_mark[w.active[k]] = 0;
        }
        const uint64_t processed = partial ? active : curves;
        const uint32_t* list = partial ? w.active : nullptr;

        if (!callback) {
          ZoneGuard zone("Detangle Shape");
          DetangleShapeJob job{&working,
                               input,
                               &segs,
                               w.mobility,
                               list,
                               kLengthShare * stiffness,
                               nseg < kBendsAlwaysBelow || exact ? kBendShare * stiffness : 0.0f,
                               kCentroidShare * stiffness};
          Stage(parallel && (!partial || w.frontier.current_count >= kWideFrontier || processed >= kPooledCurvesFrom),
                processed, kCurveChunk,
                [&job](uint32_t worker, uint64_t lo, uint64_t hi) { Detangle_shape_pass(&job, worker, lo, hi); });
        }

        bool reused = false;
        {
          ZoneGuard zone("Detangle Broadphase");
          if (partial && grid.cell_count > 0 && 16 * w.frontier.current_count < nseg)
            reused = DetangleGrid_refresh(&working, &segs, &grid, w.frontier.current, w.frontier.current_count,
                                          separation, parallel) != 0;
          if (!reused && !DetangleGrid_build(&working, &segs, &grid, w.mobility, separation, &w.bounds, parallel))
            break;
          if (callback &&
              (!reused || !Bvh_refit_boxes(&tree, grid.box_min_x, grid.box_min_y, grid.box_min_z, grid.box_max_x,
                                           grid.box_max_y, grid.box_max_z, static_cast<uint32_t>(nseg))))
            BuildHierarchy(&tree, &grid, nseg);
        }
        uint64_t queries = nseg;
        if (partial) {
          queries = w.frontier.current_count;
          for (uint64_t k = 0; k < queries; ++k) w.queries[k] = grid.segment_slot[w.frontier.current[k]];
        }

        double S = 0.0;
        {
          ZoneGuard zone("Detangle Contacts");
          for (uint32_t k = 0; k < m; ++k) w.workers.at(k) = {};
          DetangleContactJob job{};
          job.grid = &grid;
          job.bvh = callback ? &tree : nullptr;
          job.segments = &segs;
          job.separation = separation;
          job.stiffness = stiffness;
          job.relaxation = mode.relaxation;
          for (int c = 0; c < 3; ++c) {
            job.delta0[c] = w.delta[c];
            job.delta1[c] = w.delta[3 + c];
          }
          job.workers = &w.workers;
          job.statistics = stats;
          job.queries = partial ? w.queries : nullptr;
          job.touched = w.touched;
          job.penetration_sum = w.penetration_sum;
          job.mode = reused ? 2 : 1;
          job.bias = bias;
          std::memcpy(job.direction, dir, sizeof dir);
          job.reference_directions = o.reference_directions;
          Stage(parallel && queries >= mode.contact_parallel_from, queries, mode.contact_chunk,
                [&job](uint32_t worker, uint64_t lo, uint64_t hi) { Detangle_contact_pass(&job, worker, lo, hi); });
          // Each query's sum sits with its segment; adding them in list order
          // makes the total independent of which worker ran which query.
          if (stats) {
            const uint32_t* order = partial ? w.frontier.current : nullptr;
            const float* sums = w.penetration_sum;
            S = Parallel_reduce_ordered(
                0, queries, kSumChunk, 0.0,
                [order, sums](uint64_t lo, uint64_t hi) {
                  double t = 0.0;
                  for (uint64_t k = lo; k < hi; ++k) t += static_cast<double>(sums[order ? order[k] : k]);
                  return t;
                },
                [](double a, double b) { return a + b; });
          }
        }

        {
          ZoneGuard zone("Detangle Apply");
          DetangleApplyJob job{};
          job.working = &working;
          job.segments = &segs;
          job.mobility = w.mobility;
          for (int c = 0; c < 3; ++c) {
            job.delta0[c] = w.delta[c];
            job.delta1[c] = w.delta[3 + c];
          }
          job.marks = partial ? w.frontier.marks : nullptr;
          job.curves = list;
          job.smoothing = spread == 0.0f && (forced || last) && nseg >= kSmoothFrom ? kSmoothing : 0.0f;
          job.spread = spread;
          job.falloff_start = falloff;
          job.tx = w.tx;
          job.ty = w.ty;
          job.tz = w.tz;
          Stage(parallel && queries >= kWideApply, processed, kCurveChunk,
                [&job](uint32_t worker, uint64_t lo, uint64_t hi) { Detangle_apply_pass(&job, worker, lo, hi); });
        }

        float r = 0.0f;
        if (callback) {
          r = o.residual_callback(o.callback_user, &working);
          if (r < 0.0f) r = 0.0f;
          // The callback may move points but must keep them: a set that
          // changed size cannot be solved on.
          if (working.positions.count != points) break;
        }

        if (w.frontier.enabled && !last) {
          ZoneGuard zone("Detangle Frontier");
          // The pooled scan reads the list twice; on one thread the single
          // scan is the faster of the two (both give the same frontier).
          Detangle_frontier_build(&w.frontier, &segs, w.touched, partial ? 0 : 1,
                                  parallel && !Parallel_is_serial() &&
                                      (partial ? w.frontier.current_count : nseg) >= kPooledFrontierFrom);
        }

        float P = 0.0f;
        uint64_t K = 0;
        for (uint32_t k = 0; k < m; ++k) {
          if (w.workers[k].max_penetration > P) P = w.workers[k].max_penetration;
          K += w.workers[k].contacts;
        }
        if (!stats) K = 0;
        if (profile) {
          std::fprintf(stderr,
                       "[detangle_iter] iteration=%d full=%d reused=%d queries=%zu segments=%zu contacts=%llu "
                       "penetration_sum=%.7f max_pen=%.7f\n",
                       i, partial ? 0 : 1, reused ? 1 : 0, static_cast<size_t>(queries), static_cast<size_t>(processed),
                       static_cast<unsigned long long>(K), S, static_cast<double>(P));
        }

        if (P < tolerance && r < tolerance) {
          if (callback && partial && !last) {
            restart = true;
            continue;
          }
          break;
        }
        if (forced && !callback) break;
        if (stats && !callback && i >= kStallFrom && have_previous) {
          const double ds = (s_prev - S) / Denominator(s_prev);
          const double dp = (static_cast<double>(p_prev) - P) / Denominator(p_prev);
          const double dk =
              (static_cast<double>(k_prev) - static_cast<double>(K)) / (k_prev ? static_cast<double>(k_prev) : 1.0);
          stall = ds < 0.02 && dp < 0.001 && dk < 0.02 ? stall + 1 : 0;
          if (stall >= kStallPasses) {
            if (!partial || i + 1 >= iterations) break;
            restart = true;
            stall = 0;
          }
        }
        k_prev = K;
        s_prev = S;
        p_prev = P;
        have_previous = true;
      }
    }
  }
  DetangleGrid_free(&grid);
  Bvh_free(&tree);
  DetangleSegments_free(&segs);
  Curves_move(output, &working);
  Curves_free(&working);
}

}  // namespace brim
