// The opacity trace export on an 8192^2 mask and Contours_trace on a 4096^2
// alpha plane, serial (the serial switch) and on the pool, beside OpenCV's
// connected components, contour finding and polygon fitting of the same mask
// (same connectivity, the same tolerance, 1 thread and the pool's count) and
// scikit-image's find_contours of the same alpha in Debian's python3
// (bench/opacity_trace_peer.py, timed inside the interpreter). The table at
// the end gives each peer's time over ours beside both thread counts.
//
//   build/bench/bench/bench_opacity_trace --benchmark_min_time=2 --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "api/shapeforge.h"
#include "opacity/contour_trace/contour_trace.h"
#include "ratio_report.h"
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

constexpr uint32_t kMask = 8192;

// The 8192^2 mask both sides trace: 255 where the blobs reach 0.5.
const std::vector<uint8_t>& Mask() {
  static const std::vector<uint8_t> mask = [] {
    const std::vector<float> a = Blobs(kMask, kMask, 3000, 7);
    std::vector<uint8_t> m(a.size());
    for (size_t i = 0; i < a.size(); ++i) m[i] = a[i] >= 0.5f ? 255 : 0;
    return m;
  }();
  return mask;
}

void BM_TraceOpacity(benchmark::State& state) {
  const bool serial = state.range(0) == 1;
  static Texture* texture = [] {
    const std::vector<uint8_t>& m = Mask();
    std::vector<uint8_t> rgba(m.size() * 4);
    for (size_t i = 0; i < m.size(); ++i) {
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = m[i];
      rgba[4 * i + 3] = 255;
    }
    return Vevuvez_Texture_from_rgba8(kMask, kMask, rgba.data());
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

// OpenCV's road to the same outlines: islands with their statistics, outer
// and hole contours, each fitted within the trace's tolerance of 1 pixel.
void BM_OpenCvTrace(benchmark::State& state) {
  const bool serial = state.range(0) == 1;
  const int threads = serial ? 1 : int(brim::Parallel_thread_count());
  const cv::Mat mask{int(kMask), int(kMask), CV_8UC1, const_cast<uint8_t*>(Mask().data())};
  const int old = cv::getNumThreads();
  cv::setNumThreads(threads);
  size_t points = 0;
  for (auto _ : state) {
    cv::Mat labels, stats, centroids;
    const int islands = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    points = 0;
    std::vector<cv::Point> fitted;
    for (const auto& c : contours) {
      cv::approxPolyDP(c, fitted, 1.0, true);
      points += fitted.size();
    }
    benchmark::DoNotOptimize(islands);
  }
  cv::setNumThreads(old);
  state.counters["points"] = double(points);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_OpenCvTrace)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// scikit-image's find_contours of the same alpha at the same level, one
// thread; the peer script loads the plane once and prints its median.
void BM_SkimageFindContours(benchmark::State& state) {
  static const std::string path = [] {
    const std::vector<float> alpha = Blobs(4096, 4096, 1500, 11);
    const std::string p = "/dev/shm/brim_bench_opacity_alpha.f32";
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(alpha.data()),
                                              std::streamsize(alpha.size() * sizeof(float)));
    return p;
  }();
  const std::string command =
      "/usr/bin/python3 " + std::string(BRIM_BENCH_DIR) + "/opacity_trace_peer.py " + path + " 4096 4096 2>&1";
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    double ms = -1, points = 0;
    char line[512];
    while (p && std::fgets(line, sizeof(line), p))
      if (std::sscanf(line, "FIND_CONTOURS_MS %lf %lf", &ms, &points) == 2) break;
    while (p && std::fgets(line, sizeof(line), p)) {
    }
    if (p) pclose(p);
    if (ms < 0) {
      state.SkipWithError("scikit-image gave no time (python3-skimage)");
      break;
    }
    state.SetIterationTime(ms / 1000.0);
    state.counters["points"] = points;
  }
  state.counters["threads"] = 1;
}
BENCHMARK(BM_SkimageFindContours)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::RatioMain(
      argc, argv,
      {{"trace 8192^2, one thread / OpenCV (goal >= 1)", "BM_TraceOpacity/1/real_time", "BM_OpenCvTrace/1/real_time",
        false},
       {"trace 8192^2, pool / OpenCV threads (goal >= 1)", "BM_TraceOpacity/0/real_time", "BM_OpenCvTrace/0/real_time",
        false},
       {"contours 4096^2, one thread / scikit-image", "BM_ContoursTrace/1/real_time",
        "BM_SkimageFindContours/iterations:1/manual_time", false}});
}
