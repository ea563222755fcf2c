// Curve edits beside their peers, same input on both sides:
// - resampling 100k curves of 50 points to 32 each on the calling thread
//   (Blender's Resample Curve node on the same curves, one thread, runs in
//   bench/curves_edit_peers.sh, which reads them from --write-input);
// - Douglas-Peucker on a 1M-point planar polyline, ours and GEOS's
//   GEOSSimplify_r, one thread each;
// - Bezier resampling of the 100k curves on the pool and on one thread.
#include <benchmark/benchmark.h>
#include <geos_c.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "curves/resample/curve_resample.h"
#include "curves/simplify/curve_simplify.h"
#include "curves/spline/curve_spline.h"
#include "bench_curves.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using namespace brim;

constexpr int kCurves = 100000;
constexpr int kPointsPerCurve = 50;
constexpr int kResampleCount = 32;
constexpr int kPolylinePoints = 1000000;
constexpr float kRdpTolerance = 2.0f;
constexpr int kBezierSubdivisions = 4;

// Random walks, every third one closed.
const Curves& ManyCurves() {
  static Curves c = Bench_random_walks(BenchWalks{kCurves, kPointsPerCurve, 2026, Vec3{-100, -100, -100},
                                                  Vec3{100, 100, 100}, Vec3{-1, -1, -1}, Vec3{1, 1, 1}, false, 3});
  return c;
}

// A planar random walk of unit-scale steps.
const Curves& LongPolyline() {
  static Curves c = [] {
    Curves out;
    Curves_init(&out);
    uint64_t s = 77;
    VectorArray p;
    VectorArray_init(&p);
    Vec3 at{0, 0, 0};
    for (int i = 0; i < kPolylinePoints; ++i) {
      VectorArray_push(&p, at);
      at = Vec3_add(at, Vec3{Bench_uniform(&s, -1, 1), Bench_uniform(&s, -1, 1), 0});
    }
    Curves_append_curve(&out, &p, 0);
    VectorArray_free(&p);
    return out;
  }();
  return c;
}

void ResampleByCount(benchmark::State& state) {
  const Curves& c = ManyCurves();
  const int32_t was = Parallel_set_serial(1);
  for (auto _ : state) {
    Curves out;
    Curves_init(&out);
    Curves_resample_by_count(&c, kResampleCount, 1, &out);
    benchmark::DoNotOptimize(out.positions.x.data);
    Curves_free(&out);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = 1;
  state.counters["curves"] = kCurves;
}

void RdpOurs(benchmark::State& state) {
  const Curves& c = LongPolyline();
  const int32_t was = Parallel_set_serial(1);
  uint64_t kept = 0;
  for (auto _ : state) {
    Curves out;
    Curves_init(&out);
    Curves_simplify_rdp(&c, kRdpTolerance, &out);
    kept = Curves_point_count(&out);
    Curves_free(&out);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = 1;
  state.counters["kept"] = double(kept);
}

void GeosMessage(const char*, void*) {}

void RdpGeos(benchmark::State& state) {
  const Curves& c = LongPolyline();
  GEOSContextHandle_t ctx = GEOS_init_r();
  GEOSContext_setErrorMessageHandler_r(ctx, GeosMessage, nullptr);
  GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, kPolylinePoints, 2);
  for (int i = 0; i < kPolylinePoints; ++i)
    GEOSCoordSeq_setXY_r(ctx, seq, i, c.positions.x.data[i], c.positions.y.data[i]);
  GEOSGeometry* line = GEOSGeom_createLineString_r(ctx, seq);
  uint64_t kept = 0;
  for (auto _ : state) {
    GEOSGeometry* simple = GEOSSimplify_r(ctx, line, kRdpTolerance);
    kept = static_cast<uint64_t>(GEOSGeomGetNumPoints_r(ctx, simple));
    GEOSGeom_destroy_r(ctx, simple);
  }
  GEOSGeom_destroy_r(ctx, line);
  GEOS_finish_r(ctx);
  state.counters["threads"] = 1;
  state.counters["kept"] = double(kept);
}

void Bezier(benchmark::State& state, bool pooled) {
  const Curves& c = ManyCurves();
  const int32_t was = Parallel_set_serial(pooled ? 0 : 1);
  for (auto _ : state) {
    Curves out;
    Curves_init(&out);
    if (!Curves_resample_bezier_presized(&c, kBezierSubdivisions, 1.0f, 0.0f, 1, &out)) std::abort();
    benchmark::DoNotOptimize(out.positions.x.data);
    Curves_free(&out);
  }
  Parallel_set_serial(was);
  state.counters["threads"] = pooled ? Parallel_thread_count() : 1;
}

// The curves as raw float32 for the peer script: int32 curve count, points
// per curve, then per curve its closed flag (int32) and x y z per point.
int WriteInput(const char* path) {
  const Curves& c = ManyCurves();
  FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  const int32_t head[2] = {kCurves, kPointsPerCurve};
  std::fwrite(head, sizeof(head), 1, f);
  for (int k = 0; k < kCurves; ++k) {
    const int32_t closed = Curves_is_closed(&c, k);
    std::fwrite(&closed, sizeof(closed), 1, f);
    for (int i = 0; i < kPointsPerCurve; ++i) {
      const uint64_t p = uint64_t(k) * kPointsPerCurve + i;
      const float xyz[3] = {c.positions.x.data[p], c.positions.y.data[p], c.positions.z.data[p]};
      std::fwrite(xyz, sizeof(xyz), 1, f);
    }
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace

BENCHMARK(ResampleByCount)->Name("Ours/resample_by_count_100k_1thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RdpOurs)->Name("Ours/rdp_1M_1thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RdpGeos)->Name("Geos/rdp_1M_1thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bezier, 1thread, false)->Name("Ours/bezier_100k_1thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Bezier, pooled, true)->Name("Ours/bezier_100k_pooled")->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-input") == 0) return WriteInput(argv[2]);
  return bench_ratio::RatioMain(
      argc, argv,
      {{"rdp 1M: ours vs GEOSSimplify_r", "Ours/rdp_1M_1thread/real_time", "Geos/rdp_1M_1thread/real_time", false},
       {"bezier 100k: pool vs one thread", "Ours/bezier_100k_pooled/real_time", "Ours/bezier_100k_1thread/real_time",
        false}});
}
