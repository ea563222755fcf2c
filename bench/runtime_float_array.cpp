// FloatArray element-wise kernels on 512 MiB arrays against plain loops
// compiled at -O3, measured against STREAM-style copy and triad loops over
// 512 MiB arrays at the same thread count (stream_yardstick.h); the table at
// the end gives each kernel's rate over the triad's, its bus bytes over the
// triad's, and its bus bytes over the non-temporal triad's rate ("nt").
//
// Bytes counted are those read plus those written: add and scale in place
// and clamp into another array move 2 x 512 MiB per pass, remap 3 x 512 MiB
// (a min/max pass, then a read and a write), memcpy 2 x 512 MiB. The bus
// counter adds the read an ordinary store makes of a line that is not yet
// cached (none in place, where the line was just read). Each kernel runs
// once on the calling thread (serial switch on) and once through the pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "stream_yardstick.h"

namespace {

constexpr uint64_t kCount = yardstick::kMinFloats;
constexpr int64_t kArrayBytes = static_cast<int64_t>(kCount * sizeof(float));
// Clamp and remap write their result with streaming stores, which do
// not read the line first; the plain loops' ordinary stores do.
constexpr int64_t kClampBus = 2 * kArrayBytes;
constexpr int64_t kRemapBus = 3 * kArrayBytes;

// Source and destination, filled once so that page faults stay out of the
// timings.
struct Arrays {
  brim::FloatArray src{nullptr, 0, 0};
  brim::FloatArray dst{nullptr, 0, 0};
  Arrays() {
    if (!brim::FloatArray_random(&src, kCount, -2.0f, 2.0f, 1) || !brim::FloatArray_zeros(&dst, kCount)) std::abort();
  }
};

Arrays& Data() {
  static Arrays a;
  return a;
}

// ------------------------------------------------ plain loops, -O3
__attribute__((optimize("O3"), noinline)) void PlainAdd(float* d, uint64_t n, float v) {
  for (uint64_t i = 0; i < n; ++i) d[i] += v;
}

__attribute__((optimize("O3"), noinline)) void PlainScale(float* d, uint64_t n, float f) {
  for (uint64_t i = 0; i < n; ++i) d[i] *= f;
}

__attribute__((optimize("O3"), noinline)) void PlainClamp(const float* s, float* d, uint64_t n, float lo, float hi) {
  for (uint64_t i = 0; i < n; ++i) d[i] = std::min(std::max(s[i], lo), hi);
}

__attribute__((optimize("O3"), noinline)) void PlainRemap(const float* s, float* d, uint64_t n, float a, float b) {
  float lo = s[0], hi = s[0];
  for (uint64_t i = 1; i < n; ++i) {
    lo = std::min(lo, s[i]);
    hi = std::max(hi, s[i]);
  }
  const float scale = hi > lo ? (b - a) / (hi - lo) : 0.0f;
  for (uint64_t i = 0; i < n; ++i) d[i] = (s[i] - lo) * scale + a;
}

// ------------------------------------------------ runners
struct Serial {
  int32_t prev;
  explicit Serial(int64_t on) : prev(brim::Parallel_set_serial(on ? 1 : 0)) {}
  ~Serial() { brim::Parallel_set_serial(prev); }
};

// bus: bytes_per_pass plus the write-allocate reads of a pass; 0 where the
// C library picks the store kind (memcpy), which the table shows as "-".
template <class F>
void Run(benchmark::State& state, int64_t bytes_per_pass, int64_t bus, F f) {
  Serial serial(state.range(0));
  for (auto _ : state) {
    f();
    benchmark::ClobberMemory();
  }
  yardstick::SetBytes(state, bytes_per_pass, bus, yardstick::Threads(state.range(0)));
}

void BM_Memcpy(benchmark::State& state) {
  Arrays& a = Data();
  Run(state, 2 * kArrayBytes, 0, [&] { std::memcpy(a.dst.data, a.src.data, kArrayBytes); });
}

void BM_ParallelMemcpy(benchmark::State& state) {
  Arrays& a = Data();
  Run(state, 2 * kArrayBytes, 0, [&] { brim::Parallel_memcpy(a.dst.data, a.src.data, kArrayBytes); });
}

void BM_AddScalar_Ours(benchmark::State& state) {
  Arrays& a = Data();
  Run(state, 2 * kArrayBytes, 2 * kArrayBytes, [&] { brim::FloatArray_add_scalar(&a.dst, 1e-3f); });
}

void BM_AddScalar_PlainO3(benchmark::State& state) {
  Arrays& a = Data();
  Run(state, 2 * kArrayBytes, 2 * kArrayBytes, [&] { PlainAdd(a.dst.data, kCount, 1e-3f); });
}

void BM_Scale_Ours(benchmark::State& state) {
  Arrays& a = Data();
  Run(state, 2 * kArrayBytes, 2 * kArrayBytes, [&] { brim::FloatArray_scale(&a.dst, 1.0000001f); });
}

void BM_Scale_PlainO3(benchmark::State& state) {
  Arrays& a = Data();
  Run(state, 2 * kArrayBytes, 2 * kArrayBytes, [&] { PlainScale(a.dst.data, kCount, 1.0000001f); });
}

void BM_Clamp_Ours(benchmark::State& state) {
  Arrays& a = Data();
  Run(state, 2 * kArrayBytes, kClampBus, [&] { benchmark::DoNotOptimize(brim::FloatArray_clamp(&a.src, -1.0f, 1.0f, &a.dst)); });
}

void BM_Clamp_PlainO3(benchmark::State& state) {
  Arrays& a = Data();
  Run(state, 2 * kArrayBytes, 3 * kArrayBytes, [&] { PlainClamp(a.src.data, a.dst.data, kCount, -1.0f, 1.0f); });
}

void BM_Remap_Ours(benchmark::State& state) {
  Arrays& a = Data();
  Run(state, 3 * kArrayBytes, kRemapBus, [&] { benchmark::DoNotOptimize(brim::FloatArray_remap(&a.src, 0.0f, 1.0f, &a.dst)); });
}

void BM_Remap_PlainO3(benchmark::State& state) {
  Arrays& a = Data();
  Run(state, 3 * kArrayBytes, 4 * kArrayBytes, [&] { PlainRemap(a.src.data, a.dst.data, kCount, 0.0f, 1.0f); });
}

// Argument: 1 = serial switch on (calling thread only), 0 = pooled.
// Plain loops and std::memcpy never use the pool: serial only.
#define POOLED_BENCH(fn) BENCHMARK(fn)->ArgName("serial")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)
#define SERIAL_BENCH(fn) BENCHMARK(fn)->ArgName("serial")->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)
SERIAL_BENCH(BM_Memcpy);
POOLED_BENCH(BM_ParallelMemcpy);
POOLED_BENCH(BM_AddScalar_Ours);
SERIAL_BENCH(BM_AddScalar_PlainO3);
POOLED_BENCH(BM_Scale_Ours);
SERIAL_BENCH(BM_Scale_PlainO3);
POOLED_BENCH(BM_Clamp_Ours);
SERIAL_BENCH(BM_Clamp_PlainO3);
POOLED_BENCH(BM_Remap_Ours);
SERIAL_BENCH(BM_Remap_PlainO3);

}  // namespace

int main(int argc, char** argv) {
  std::vector<yardstick::Ratio> rows;
  for (const char* serial : {"1", "0"}) {
    const std::string arg = std::string("/serial:") + serial + "/real_time";
    const std::string triad = "StreamTriad" + arg;
    for (const char* k : {"AddScalar_Ours", "Scale_Ours", "Clamp_Ours", "Remap_Ours", "ParallelMemcpy"})
      rows.push_back({std::string(k) + " / triad", std::string("BM_") + k + arg, triad, true});
    if (*serial == '1')
      for (const char* k : {"Memcpy", "AddScalar_PlainO3", "Scale_PlainO3", "Clamp_PlainO3", "Remap_PlainO3"})
        rows.push_back({std::string(k) + " / triad", std::string("BM_") + k + arg, triad, true});
    rows.push_back({"StreamCopy / triad", "StreamCopy" + arg, triad, true});
    rows.push_back({"StreamTriadNt / triad", "StreamTriadNt" + arg, triad, true});
  }
  rows.push_back({"StreamTriad pool / OpenMP", "StreamTriad/serial:0/real_time", "StreamTriad_OpenMP/real_time", true});
  return yardstick::Main(argc, argv, kCount, rows);
}
