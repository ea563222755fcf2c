// Curve networks and replication, ours beside the peers in one run:
// - merge of 10k crossing planar polylines, ours on one thread (the serial
//   switch) beside GEOS's noding GEOSNode_r, one thread;
// - copy to points of a 1k-point source onto 100k points, on the pool and
//   on one thread;
// - symmetry of 100k points (eight copies each), on the pool and on one
//   thread.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cstdlib>

#include "curves/copy_to_points/curve_copy_to_points.h"
#include "curves/merge/curve_merge.h"
#include "curves/symmetry/curve_symmetry.h"
#include "bench_curves.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

// Times three curve operations and passes pairs of the results to RatioMain. The inputs are
// function-local statics, built on first use before a timing loop starts, so the serial and pooled
// variants of a benchmark read the same data. Our timing functions set the serial switch before
// the loop and put the old value back after it, which keeps one benchmark's setting from reaching
// the next. MergeGeos converts the merge input to GEOS geometry up front, so its loop times noding
// and the disposal of the result.
constexpr int kMergeCurves = 10000;
constexpr int kMergePoints = 5;
// Total over the whole source, not per curve: 1000 / 10 gives 100 points in each curve. The
// division is integral, so keep the total a multiple of kCopySourceCurves or the source comes out
// short.
constexpr int kCopySourcePoints = 1000;
constexpr int kCopySourceCurves = 10;
constexpr int kCopyTargets = 100000;
constexpr int kSymmetryCurves = 1000;
constexpr int kSymmetryPoints = 100;
constexpr int kSymmetryCopies = 8;

// Planar random walks of unit-scale steps in a 100 x 100 square: some
// tens of thousands of crossings between different curves.
const Curves& CrossingPolylines() {
  // The z bounds and z steps are all 0 because MergeGeos passes on x and y alone; with any height
  // the two sides would be given different problems.
  static Curves c = Bench_random_walks(
      BenchWalks{kMergeCurves, kMergePoints, 140, Vec3{0, 0, 0}, Vec3{100, 100, 0}, Vec3{-3, -3, 0}, Vec3{3, 3, 0}, true, 0});
  return c;
}

void MergeOurs(benchmark::State& state) {
  const Curves& c = CrossingPolylines();
  const int32_t was = Parallel_set_serial(1);
  uint64_t points = 0;
  for (auto _ : state) {
    // The result is set up and freed within the iteration, so its memory handling is part of the
    // time, as GEOSGeom_destroy_r is on the other side.
    Curves out;
    Curves_init(&out);
    Curves_merge(&c, 0.0f, &out);
    points = Curves_point_count(&out);
    Curves_free(&out);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = 1;
  state.counters["points"] = double(points);
}

void GeosMessage(const char*, void*) {}

void MergeGeos(benchmark::State& state) {
  const Curves& c = CrossingPolylines();
  GEOSContextHandle_t ctx = GEOS_init_r();
  GEOSContext_setErrorMessageHandler_r(ctx, GeosMessage, nullptr);
  GEOSGeometry** lines = static_cast<GEOSGeometry**>(std::malloc(sizeof(GEOSGeometry*) * kMergeCurves));
  for (int k = 0; k < kMergeCurves; ++k) {
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, kMergePoints, 2);
    for (int i = 0; i < kMergePoints; ++i) {
      // Relies on walks of equal length stored back to back: curve 2, point 3 is at 2 * 5 + 3 =
      // 13.
      const int p = k * kMergePoints + i;
      GEOSCoordSeq_setXY_r(ctx, seq, i, c.positions.x.data[p], c.positions.y.data[p]);
    }
    // The line string takes ownership of seq, so seq is not destroyed here.
    lines[k] = GEOSGeom_createLineString_r(ctx, seq);
  }
  // The collection takes over the line geometries but not the array that held them; hence the
  // array is freed at once and only the collection is destroyed later.
  GEOSGeometry* all = GEOSGeom_createCollection_r(ctx, GEOS_MULTILINESTRING, lines, kMergeCurves);
  std::free(lines);
  uint64_t pieces = 0;
  for (auto _ : state) {
    GEOSGeometry* noded = GEOSNode_r(ctx, all);
    pieces = static_cast<uint64_t>(GEOSGetNumGeometries_r(ctx, noded));
    GEOSGeom_destroy_r(ctx, noded);
  }
  GEOSGeom_destroy_r(ctx, all);
  GEOS_finish_r(ctx);
  state.counters["threads"] = 1;
  state.counters["pieces"] = double(pieces);
}

const Curves& CopySource() {
  static Curves c = [] {
    Curves out;
    Curves_init(&out);
    uint64_t s = 114;
    VectorArray p;
    VectorArray_init(&p);
    for (int k = 0; k < kCopySourceCurves; ++k) {
      VectorArray_clear(&p);
      for (int i = 0; i < kCopySourcePoints / kCopySourceCurves; ++i)
        VectorArray_push(&p, Vec3{Bench_uniform(&s, -1, 1), Bench_uniform(&s, -1, 1), Bench_uniform(&s, -1, 1)});
      Curves_append_curve(&out, &p, 0);
    }
    VectorArray_free(&p);
    return out;
  }();
  return c;
}

struct Targets {
  VectorArray points, rotations, scales;
};

const Targets& CopyTargets() {
  static Targets t = [] {
    Targets r;
    VectorArray_init(&r.points);
    VectorArray_init(&r.rotations);
    VectorArray_init(&r.scales);
    uint64_t s = 1140;
    for (int i = 0; i < kCopyTargets; ++i) {
      // Braced initialisers are evaluated left to right, so x, y and z take their draws in a fixed
      // order and the seed gives the same targets in each run.
      VectorArray_push(&r.points, Vec3{Bench_uniform(&s, -100, 100), Bench_uniform(&s, -100, 100), Bench_uniform(&s, -100, 100)});
      VectorArray_push(&r.rotations, Vec3{Bench_uniform(&s, -180, 180), Bench_uniform(&s, -180, 180), Bench_uniform(&s, -180, 180)});
      // One draw serves all three axes, so a target scales the source evenly, by 0.5 to 2.
      const float k = Bench_uniform(&s, 0.5f, 2.0f);
      VectorArray_push(&r.scales, Vec3{k, k, k});
    }
    return r;
  }();
  return t;
}

void CopyToPoints(benchmark::State& state, bool pooled) {
  const Curves& src = CopySource();
  const Targets& t = CopyTargets();
  const int32_t was = Parallel_set_serial(pooled ? 0 : 1);
  for (auto _ : state) {
    Curves out;
    Curves_init(&out);
    if (!Curves_copy_to_points(&src, &t.points, &t.rotations, &t.scales, nullptr, &out)) std::abort();
    benchmark::DoNotOptimize(out.positions.x.data);
    Curves_free(&out);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = pooled ? Parallel_thread_count() : 1;
}

const Curves& SymmetrySource() {
  static Curves c = Bench_random_walks(BenchWalks{kSymmetryCurves, kSymmetryPoints, 144, Vec3{-100, -100, -100},
                                                  Vec3{100, 100, 100}, Vec3{0.2f, -0.5f, -0.5f},
                                                  Vec3{1, 0.5f, 0.5f}, false, 0});
  return c;
}

void Symmetry(benchmark::State& state, bool pooled) {
  const Curves& src = SymmetrySource();
  const CurvesSymmetryOptions o{0.5f, 1.5f, kSymmetryCopies, 0, 0.0f, 0, 0, 360.0f, 7};
  const int32_t was = Parallel_set_serial(pooled ? 0 : 1);
  for (auto _ : state) {
    Curves out;
    Curves_init(&out);
    Curves_symmetry(&src, &o, &out);
    // Expects 1000 * 100 * 8 = 800,000 points, with the first factor widened so that the product
    // is formed in 64 bits. Any other count ends the program rather than giving a time for wrong
    // output.
    if (Curves_point_count(&out) != uint64_t(kSymmetryCurves) * kSymmetryPoints * kSymmetryCopies) std::abort();
    Curves_free(&out);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = pooled ? Parallel_thread_count() : 1;
}

}  // namespace

// UseRealTime appends /real_time to the reported name, and main refers to the results by that full
// name.
BENCHMARK(MergeOurs)->Name("Ours/merge_10k_1thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MergeGeos)->Name("Geos/node_10k_1thread")->Unit(benchmark::kMillisecond)->UseRealTime();
// Name replaces the label pooled; the value after it is what reaches CopyToPoints as its last
// argument.
BENCHMARK_CAPTURE(CopyToPoints, pooled, true)->Name("Ours/copy_to_points_100k_pooled")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(CopyToPoints, serial, false)->Name("Ours/copy_to_points_100k_1thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Symmetry, pooled, true)->Name("Ours/symmetry_100k_pooled")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Symmetry, serial, false)->Name("Ours/symmetry_100k_1thread")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"merge 10k: ours vs GEOSNode_r", "Ours/merge_10k_1thread/real_time", "Geos/node_10k_1thread/real_time", false},
       {"copy to points 100k: pool vs one thread", "Ours/copy_to_points_100k_pooled/real_time",
        "Ours/copy_to_points_100k_1thread/real_time", false},
       {"symmetry 100k: pool vs one thread", "Ours/symmetry_100k_pooled/real_time",
        "Ours/symmetry_100k_1thread/real_time", false}});
}
