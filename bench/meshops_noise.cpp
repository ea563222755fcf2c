// Noise: the gradient kind's fractal sum against libnoise's Perlin module
// (libnoise-dev) with the same octave count, frequency, lacunarity and
// persistence, one point at a time and eight lanes at a time, all on one
// thread; then the batch evaluator and the mesh displacement on the pool
// against the same work on one thread. Every run sees the same seeded
// points; the table at the end gives the ratios with both runs' threads.
#include <benchmark/benchmark.h>
#include <libnoise/noise.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/record/geometry.h"
#include "meshops/noise/noise.h"
#include "ratio_report.h"
#include "runtime/hash/hash.h"
#include "runtime/math/noise.h"
#include "runtime/parallel/parallel.h"

namespace {

// Times fractal noise in two groups that draw on fixed point sets built once and kept for the
// whole run. The first group sums the noise values on the calling thread, through our scalar call,
// our eight-lane call and libnoise. The second runs the batch evaluator and the mesh displacement
// twice each, with a Serial guard choosing between inline loops and the pool. Finish records
// throughput and threads, and main pairs the rows by name to form the ratios.
constexpr int32_t kOctaves = 4;
// 1,048,576 points. The count must stay a multiple of 8, because the lane loop loads eight floats
// at a time and has no tail loop.
constexpr uint64_t kPeerPoints = uint64_t{1} << 20;
constexpr uint64_t kBatchPoints = 10000000;

// Coordinates lie in three separate columns so that eight neighbours load as one vector. The fixed
// seed and the x, y, z draw order make each run identical, and a smaller set equals the start of a
// larger one.
struct Points {
  std::vector<float> x, y, z;
  explicit Points(uint64_t n) : x(n), y(n), z(n) {
    uint64_t state = 12345;
    // The shift keeps the top 24 bits, which a float holds exactly, and the factor is 1 / 2^24, so
    // the result lies in [0, 1). Top bits of 12582912 give 0.75, which the loop maps to 0.75 * 64
    // - 32 = 16.
    auto next = [&] { return static_cast<float>(brim::SplitMix64_next(&state) >> 40) * (1.0f / 16777216.0f); };
    for (uint64_t i = 0; i < n; ++i) {
      x[i] = next() * 64.0f - 32.0f;
      y[i] = next() * 64.0f - 32.0f;
      z[i] = next() * 64.0f - 32.0f;
    }
  }
};

const Points& PeerPoints() {
  static const Points p(kPeerPoints);
  return p;
}
const Points& BatchPoints() {
  static const Points p(kBatchPoints);
  return p;
}

// Switches the loops to inline or pooled for its scope and puts the previous mode back on exit, so
// one row's setting does not leak into the next.
struct Serial {
  int32_t prev;
  explicit Serial(bool on) : prev(brim::Parallel_set_serial(on ? 1 : 0)) {}
  ~Serial() { brim::Parallel_set_serial(prev); }
};

void Finish(benchmark::State& state, uint64_t points, double threads) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * points));
  state.counters["threads"] = threads;
}

// ------------------------------------------------ one thread: ours and libnoise
void BM_Fractal2_Ours_OnePoint(benchmark::State& state) {
  const Points& p = PeerPoints();
  for (auto _ : state) {
    // Summing and then passing on the total keeps the compiler from discarding the calls.
    float sink = 0.0f;
    for (uint64_t i = 0; i < kPeerPoints; ++i) sink += brim::Noise_fractal(2, 7, kOctaves, 1.0f, p.x[i], p.y[i], p.z[i]);
    benchmark::DoNotOptimize(sink);
  }
  Finish(state, kPeerPoints, 1);
}

void BM_Fractal2_Ours_Lanes(benchmark::State& state) {
  const Points& p = PeerPoints();
  for (auto _ : state) {
    __m256 sink = _mm256_setzero_ps();
    for (uint64_t i = 0; i < kPeerPoints; i += 8) {
      // Unaligned loads are needed because std::vector<float> does not promise 32-byte alignment.
      // The eight partial sums stay in one register, as the total itself is not used.
      sink = _mm256_add_ps(sink, brim::Noise_fractal8(2, 7, kOctaves, 1.0f, _mm256_loadu_ps(&p.x[i]),
                                                      _mm256_loadu_ps(&p.y[i]), _mm256_loadu_ps(&p.z[i])));
    }
    benchmark::DoNotOptimize(sink);
  }
  Finish(state, kPeerPoints, 1);
}

void BM_Fractal2_LibNoise(benchmark::State& state) {
  const Points& p = PeerPoints();
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(kOctaves);
  perlin.SetFrequency(1.0);
  // Doubling the frequency and halving the amplitude gives the four octaves frequencies 1, 2, 4, 8
  // and weights 1, 0.5, 0.25, 0.125.
  perlin.SetLacunarity(2.0);
  perlin.SetPersistence(0.5);
  perlin.SetNoiseQuality(noise::QUALITY_STD);
  perlin.SetSeed(7);
  for (auto _ : state) {
    double sink = 0.0;
    for (uint64_t i = 0; i < kPeerPoints; ++i) sink += perlin.GetValue(p.x[i], p.y[i], p.z[i]);
    benchmark::DoNotOptimize(sink);
  }
  Finish(state, kPeerPoints, 1);
}

// ------------------------------------------------ the batch: pool against one thread
void BM_EvaluatePoints(benchmark::State& state, bool pooled) {
  const Points& p = BatchPoints();
  // Allocated before the loop, so the timing covers evaluation and not memory allocation.
  std::vector<float> out(kBatchPoints);
  brim::NoiseSettings s;
  brim::Noise_settings_init(&s, 2);
  s.octaves = kOctaves;
  Serial serial(!pooled);
  for (auto _ : state) {
    brim::Noise_evaluate_points(&s, p.x.data(), p.y.data(), p.z.data(), kBatchPoints, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Finish(state, kBatchPoints, pooled ? brim::Parallel_thread_count() : 1);
}

// ------------------------------------------------ displacement of a point cloud: pool against one thread
void BM_Displace(benchmark::State& state, int32_t kind, bool pooled) {
  const Points& src = PeerPoints();
  brim::Geometry g;
  brim::Geometry_init(&g);
  // An error raised before the loop makes it run zero times, so the copies below never touch
  // arrays that were not allocated.
  if (!brim::VectorArray_resize(&g.positions, kPeerPoints)) state.SkipWithError("no memory");
  Serial serial(!pooled);
  for (auto _ : state) {
    state.PauseTiming();
    // The displacement changes the points in place. Without this untimed restore, each iteration
    // would start from the already moved points of the one before.
    std::copy(src.x.begin(), src.x.end(), g.positions.x.data);
    std::copy(src.y.begin(), src.y.end(), g.positions.y.data);
    std::copy(src.z.begin(), src.z.end(), g.positions.z.data);
    state.ResumeTiming();
    brim::Noise_geometry(&g, kind, 7, 0.05f, 0.5f, kOctaves, 0.0f);
  }
  Finish(state, kPeerPoints, pooled ? brim::Parallel_thread_count() : 1);
  brim::Geometry_free(&g);
}

}  // namespace

BENCHMARK(BM_Fractal2_Ours_OnePoint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fractal2_Ours_Lanes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Fractal2_LibNoise)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EvaluatePoints, one_thread, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_EvaluatePoints, pooled, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Displace, kind2_one_thread, 2, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Displace, kind2_pooled, 2, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Displace, kind1_one_thread, 1, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Displace, kind1_pooled, 1, true)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const std::string rt = "/real_time";
  // The names must match the registered rows exactly, including the /real_time suffix that
  // UseRealTime adds. In each row the run named after "over" in the label comes first and the one
  // named before it second.
  const std::vector<bench_ratio::Ratio> rows = {
      {"libnoise Perlin over ours, one point at a time", "BM_Fractal2_Ours_OnePoint" + rt, "BM_Fractal2_LibNoise" + rt,
       false},
      {"libnoise Perlin over ours, eight lanes", "BM_Fractal2_Ours_Lanes" + rt, "BM_Fractal2_LibNoise" + rt, false},
      {"Noise_evaluate_points one thread over pool", "BM_EvaluatePoints/pooled" + rt,
       "BM_EvaluatePoints/one_thread" + rt, false},
      {"displacement kind 2 one thread over pool", "BM_Displace/kind2_pooled" + rt,
       "BM_Displace/kind2_one_thread" + rt, false},
      {"displacement kind 1 one thread over pool", "BM_Displace/kind1_pooled" + rt,
       "BM_Displace/kind1_one_thread" + rt, false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
