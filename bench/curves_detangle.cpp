// The detangle solver on a tangle of 2,000 curves (22,000 segments).
//
// One contact pass on one thread: our grid build and contact stage (the
// eight-wide candidate test and narrow phase, the pushes included) beside
// CGAL's box_self_intersection_d over the same inflated segment boxes followed by
// the same closest-point test on every reported pair, also on one thread.
// Then the whole solve (30 iterations, frontier on, and once more with every
// pass full) on the pool beside the same solve on one thread.
#include <CGAL/box_intersection_d.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "curves/detangle/detangle.h"
#include "curves/detangle/detangle_internal.h"
#include "ratio_report.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// Builds one fixed tangle of curves and times two things on it: a single contact search, ours and
// CGAL's, and the full solve under four settings. Both searches flatten the curves into a segment
// list before the clock starts, then rebuild their own search structure, grid or boxes, in every
// iteration. The four solves share one body that sets the serial switch and an environment
// variable before its loop and resets both after it. All runs read the same shared curves and
// write to storage of their own.
constexpr int kCurves = 2000;
constexpr int kPoints = 12;
constexpr float kSeparation = 0.12f;
constexpr int32_t kSolveIterations = 30;

float Uniform(uint64_t* s, float lo, float hi) {
  // The shift keeps the top 24 bits, which a float holds exactly, and the factor is 2^-24, so the
  // fraction lies in [0, 1). With bits 8388608 it is 0.5, and the range 0 to 15 gives 7.5.
  return lo + (hi - lo) * static_cast<float>(SplitMix64_next(s) >> 40) * (1.0f / 16777216.0f);
}

// Gently turning random walks in a cube of side 15, as in the tests.
struct Input {
  Curves curves;
  Input() {
    Curves_init(&curves);
    uint64_t s = 99;
    VectorArray p;
    VectorArray_init(&p);
    for (int k = 0; k < kCurves; ++k) {
      VectorArray_clear(&p);
      // Braced initialisers are evaluated left to right, so the draws reach x, y and z in a fixed
      // order and the tangle is the same with any compiler. Plain function arguments would not
      // promise that.
      Vec3 at{Uniform(&s, 0, 15), Uniform(&s, 0, 15), Uniform(&s, 0, 15)};
      Vec3 dir = Vec3_normalize(Vec3{Uniform(&s, -1, 1), Uniform(&s, -1, 1), Uniform(&s, -1, 1)});
      for (int i = 0; i < kPoints; ++i) {
        // The point is stored before the step, so a curve begins exactly at its random start. Its
        // last point is 11 steps of 0.25 on, at most 2.75 away, and so may lie outside the cube.
        VectorArray_push(&p, at);
        dir = Vec3_normalize(
            Vec3_add(dir, Vec3{Uniform(&s, -0.5f, 0.5f), Uniform(&s, -0.5f, 0.5f), Uniform(&s, -0.5f, 0.5f)}));
        at = Vec3_add(at, Vec3_scale(dir, 0.25f));
      }
      Curves_add_curve(&curves, &p, 0);
    }
    VectorArray_free(&p);
  }
  ~Input() { Curves_free(&curves); }
};

Input& Shared() {
  static Input in;
  return in;
}

// Our side: a grid build and one full contact pass, on one thread.
void BM_Ours_contact_pass(benchmark::State& state) {
  const Curves* c = &Shared().curves;
  ParallelSlots<DetangleBoundsRecord> records;
  ParallelSlots<DetangleWorkerSlot> worker;
  // One slot of each kind is enough because the pass runs on this thread alone. A failure returns
  // before the serial switch is touched, so there is nothing to restore.
  if (!records.init(1) || !worker.init(1)) {
    state.SkipWithError("no memory for the slots");
    return;
  }
  const int32_t was = Parallel_set_serial(1);
  DetangleSegments segs;
  DetangleSegments_build(c, 0, &segs);
  const uint64_t n = segs.segment_count;
  std::vector<float> mobility(c->positions.count, 1.0f);
  // Three axes for each of a segment's two ends: arrays 0 to 2 become delta0 and 3 to 5 delta1,
  // with one entry per segment.
  std::vector<float> delta[6];
  for (auto& d : delta) d.assign(n, 0.0f);
  std::vector<uint8_t> touched(n);
  uint64_t contacts = 0;
  for (auto _ : state) {
    // Reserving, building and freeing the grid all fall inside the timed loop, as filling the box
    // list does on CGAL's side.
    DetangleGrid grid{};
    DetangleGrid_reserve(&grid, n);
    DetangleGrid_build(c, &segs, &grid, mobility.data(), kSeparation, &records, 0);
    DetangleContactJob job{};
    job.grid = &grid;
    job.segments = &segs;
    job.separation = kSeparation;
    job.stiffness = 1.0f;
    job.relaxation = 3.0f;
    for (int k = 0; k < 3; ++k) {
      job.delta0[k] = delta[k].data();
      job.delta1[k] = delta[3 + k].data();
    }
    // Clears the slot so that the contact count read below is that of one pass.
    worker.at(0) = {};
    job.workers = &worker;
    job.touched = touched.data();
    job.mode = 1;
    job.direction[1] = 1.0f;
    Detangle_contact_pass(&job, 0, 0, n);
    contacts = worker[0].contacts;
    benchmark::DoNotOptimize(delta[0].data());
    DetangleGrid_free(&grid);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = 1;
  state.counters["contacts"] = static_cast<double>(contacts);
  state.SetItemsProcessed(state.iterations() * n);
  DetangleSegments_free(&segs);
}

// CGAL's side: the same inflated boxes through box_intersection_d, then the
// closest points of every reported pair and its penetration, for both ends.
using Box = CGAL::Box_intersection_d::Box_with_info_d<float, 3, uint32_t>;

void BM_Cgal_box_intersection(benchmark::State& state) {
  const Curves* c = &Shared().curves;
  DetangleSegments segs;
  DetangleSegments_build(c, 0, &segs);
  const uint64_t n = segs.segment_count;
  const float* x = c->positions.x.data;
  const float* y = c->positions.y.data;
  const float* z = c->positions.z.data;
  std::vector<float> penetration(n);
  uint64_t contacts = 0;
  for (auto _ : state) {
    // Rebuilt in each iteration because CGAL reorders the boxes in place while it searches. For
    // the same reason each box carries its segment index, since its position in the vector stops
    // meaning anything.
    std::vector<Box> boxes;
    boxes.reserve(n);
    // Half the separation on each box is enough: two segments 0.1 apart along x get boxes that
    // each grow by 0.06 and overlap by 0.02, so no pair closer than 0.12 is missed.
    const float o = kSeparation * 0.5f;
    for (uint64_t i = 0; i < n; ++i) {
      const DetangleSegment& g = segs.segments[i];
      float lo[3] = {std::fmin(x[g.p0], x[g.p1]) - o, std::fmin(y[g.p0], y[g.p1]) - o, std::fmin(z[g.p0], z[g.p1]) - o};
      float hi[3] = {std::fmax(x[g.p0], x[g.p1]) + o, std::fmax(y[g.p0], y[g.p1]) + o, std::fmax(z[g.p0], z[g.p1]) + o};
      boxes.emplace_back(lo, hi, static_cast<uint32_t>(i));
    }
    // The callback keeps maxima and adds to the count, so both must start from zero in each
    // iteration.
    std::fill(penetration.begin(), penetration.end(), 0.0f);
    contacts = 0;
    CGAL::box_self_intersection_d(boxes.begin(), boxes.end(), [&](const Box& a, const Box& b) {
      const DetangleSegment& A = segs.segments[a.info()];
      const DetangleSegment& B = segs.segments[b.info()];
      if (A.curve == B.curve) {
        const int64_t count = segs.curve_first_segment[A.curve + 1] - segs.curve_first_segment[A.curve];
        // Segments of one curve at most two places apart are skipped, since neighbours share a
        // point and would be in contact at distance zero. Segments 3 and 5 are passed over, while
        // 3 and 6 are tested.
        const int64_t g = std::llabs(static_cast<int64_t>(A.local) - static_cast<int64_t>(B.local));
        if (count <= 1 || g <= 2) return;
      }
      const float d1[3] = {x[A.p1] - x[A.p0], y[A.p1] - y[A.p0], z[A.p1] - z[A.p0]};
      const float d2[3] = {x[B.p1] - x[B.p0], y[B.p1] - y[B.p0], z[B.p1] - z[B.p0]};
      const float r[3] = {x[A.p0] - x[B.p0], y[A.p0] - y[B.p0], z[A.p0] - z[B.p0]};
      auto dot = [](const float* u, const float* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
      auto clamp = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
      const float aa = dot(d1, d1), bb = dot(d1, d2), gg = dot(d1, r), ee = dot(d2, d2), ff = dot(d2, r);
      const float den = aa * ee - bb * bb;
      // Solves for s on the infinite lines, clamps it, finds the best t for it, then finds s again
      // because clamping t may have moved the answer. Parallel segments start from s = 0, and a
      // segment of almost no length keeps parameter 0, which avoids dividing by zero. Example: A
      // from (0, 0, 0) to (0.25, 0, 0) and B from (0.1, 0.05, 0) to (0.1, 0.3, 0) give s = 0.4, t
      // = -0.2 clamped to 0, and a distance of 0.05.
      float s = std::fabs(den) > 1e-12f ? clamp((bb * ff - gg * ee) / den) : 0.0f;
      const float t = ee > 1e-12f ? clamp((bb * s + ff) / ee) : 0.0f;
      s = aa > 1e-12f ? clamp((t * bb - gg) / aa) : 0.0f;
      float dist2 = 0.0f;
      for (int k = 0; k < 3; ++k) {
        const float v = (r[k] + s * d1[k]) - t * d2[k];
        dist2 += v * v;
      }
      // Overlapping boxes do not prove contact, as segments can be farther apart diagonally than
      // along any axis.
      if (dist2 >= kSeparation * kSeparation) return;
      // The target is 2% beyond the separation, so a pair at distance 0.05 gets 0.1224 - 0.05 =
      // 0.0724.
      const float p = 1.02f * kSeparation - std::sqrt(std::fmax(dist2, 1e-20f));
      penetration[a.info()] = std::fmax(penetration[a.info()], p);
      penetration[b.info()] = std::fmax(penetration[b.info()], p);
      // CGAL reports each pair once, so the pair counts once for each of its two segments.
      contacts += 2;
    });
    benchmark::DoNotOptimize(penetration.data());
  }
  state.counters["threads"] = 1;
  state.counters["contacts"] = static_cast<double>(contacts);
  state.SetItemsProcessed(state.iterations() * n);
  DetangleSegments_free(&segs);
}

void RunSolve(benchmark::State& state, bool serial, bool frontier) {
  const Curves* c = &Shared().curves;
  // The choice reaches the solver only through the environment, since the call below has the same
  // arguments either way. A value inherited from the shell is dropped here.
  if (frontier)
    unsetenv("BRIM_CURVES_DETANGLE_DISABLE_FRONTIER");
  else
    setenv("BRIM_CURVES_DETANGLE_DISABLE_FRONTIER", "1", 1);
  const int32_t was = Parallel_set_serial(serial ? 1 : 0);
  for (auto _ : state) {
    Curves out;
    Curves_init(&out);
    Curves_detangle(c, kSeparation, kSolveIterations, 1.0f, 0, nullptr, nullptr, &out);
    benchmark::DoNotOptimize(out.positions.x.data);
    Curves_free(&out);
  }
  state.counters["threads"] = serial ? 1 : Parallel_thread_count();
  Parallel_set_serial(was);
  unsetenv("BRIM_CURVES_DETANGLE_DISABLE_FRONTIER");
  // This rate multiplies the value by the iteration count and divides by the time, so a solve
  // counts its segments once, however many solver passes it makes: 22,000 segments in 0.1 s would
  // show 220,000.
  state.counters["segments_per_second"] =
      benchmark::Counter(static_cast<double>(Curves_segment_count(c)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Ours_solve_one_thread(benchmark::State& state) { RunSolve(state, true, true); }
void BM_Ours_solve_pool(benchmark::State& state) { RunSolve(state, false, true); }
// Every pass full: the work the pool can share, without the frontier.
void BM_Ours_solve_full_one_thread(benchmark::State& state) { RunSolve(state, true, false); }
void BM_Ours_solve_full_pool(benchmark::State& state) { RunSolve(state, false, false); }

// Wall time is needed for the pool runs, because the default clock counts the main thread's CPU
// time and would leave out the workers. It also adds the real_time suffix that the names in main
// must carry.
BENCHMARK(BM_Ours_contact_pass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cgal_box_intersection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_solve_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_solve_pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_solve_full_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_solve_full_pool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"contact pass: ours / CGAL box_self_intersection_d", "BM_Ours_contact_pass/real_time",
        "BM_Cgal_box_intersection/real_time", false},
       {"whole solve: pool / one thread", "BM_Ours_solve_pool/real_time", "BM_Ours_solve_one_thread/real_time", false},
       {"whole solve, frontier off: pool / one thread", "BM_Ours_solve_full_pool/real_time",
        "BM_Ours_solve_full_one_thread/real_time", false}});
}
