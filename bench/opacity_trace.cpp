// The opacity trace export on an 8192^2 mask and Contours_trace on a 4096^2
// alpha plane, serial (the serial switch) and on the pool.
//
// The peers the comparison calls for (the image library's connected
// components with contour finding and polygon fitting, and the Python
// contour finder) are not installed on the build machine; ours alone is
// measured here, one thread against the pool.
//
//   build/release/bench/bench_opacity_trace --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "api/shapeforge.h"
#include "opacity/contour_trace/contour_trace.h"
#include "runtime/parallel/parallel.h"

namespace {

// Discs of random radii and places, as 0..1 opacity with a soft rim.
std::vector<float> Blobs(int64_t w, int64_t h, int count, uint64_t seed) {
  std::vector<float> v(size_t(w * h), 0.0f);
  uint64_t s = seed;
  auto next = [&] { return (s = s * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (int b = 0; b < count; ++b) {
    const double cx = double(next() % uint64_t(w)), cy = double(next() % uint64_t(h));
    const double r = 4 + double(next() % uint64_t(w / 24));
    for (int64_t y = std::max<int64_t>(0, int64_t(cy - r - 1)); y < std::min<int64_t>(h, int64_t(cy + r + 2)); ++y)
      for (int64_t x = std::max<int64_t>(0, int64_t(cx - r - 1)); x < std::min<int64_t>(w, int64_t(cx + r + 2)); ++x) {
        const float a = float(std::clamp(r - std::hypot(double(x) - cx, double(y) - cy) + 0.5, 0.0, 1.0));
        float& p = v[size_t(y * w + x)];
        p = std::max(p, a);
      }
  }
  return v;
}

void BM_TraceOpacity(benchmark::State& state) {
  const bool serial = state.range(0) == 1;
  static Texture* texture = [] {
    const uint32_t n = 8192;
    const std::vector<float> a = Blobs(n, n, 3000, 7);
    std::vector<uint8_t> rgba(size_t(n) * n * 4);
    for (size_t i = 0; i < a.size(); ++i) {
      const uint8_t v = a[i] >= 0.5f ? 255 : 0;
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = v;
      rgba[4 * i + 3] = 255;
    }
    return Vevuvez_Texture_from_rgba8(n, n, rgba.data());
  }();
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  for (auto _ : state) {
    Geometry* g = Vevuvez_Texture_trace_opacity(texture, 0.5f, 1, 1, 0, 1, 1, 1, 8, 0, 1);
    benchmark::DoNotOptimize(g);
    Duvezaz_uravovu_didoradu(g);
  }
  brim::Parallel_set_serial(old);
  state.counters["threads"] = serial ? 1 : double(brim::Parallel_thread_count());
}
BENCHMARK(BM_TraceOpacity)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContoursTrace(benchmark::State& state) {
  const bool serial = state.range(0) == 1;
  static const std::vector<float> alpha = Blobs(4096, 4096, 1500, 11);
  brim::OpacityCutImage image{alpha.data(), 4096, 4096, 1, 1, 0, 0.5f};
  const brim::OpacityCutTraceParams params{&image, 0.01, 0.0, 64000000, 0, nullptr};
  const std::vector<brim::OpacityCutTraceTriangle> whole = {{-0.5, 4095.5, 4095.5, -0.5, -0.5, 4095.5},
                                                           {-0.5, 4095.5, -0.5, -0.5, 4095.5, 4095.5}};
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  for (auto _ : state) {
    brim::Contours c;
    benchmark::DoNotOptimize(brim::Contours_trace(whole, &params, &c));
    state.counters["points"] = double(c.x.size());
  }
  brim::Parallel_set_serial(old);
  state.counters["threads"] = serial ? 1 : double(brim::Parallel_thread_count());
}
BENCHMARK(BM_ContoursTrace)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
