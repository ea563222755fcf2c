// VectorArray kernels on 48M-vector lists (576 MiB per list) against plain
// loops compiled at -O3 over the same component arrays, measured against
// STREAM-style copy and triad loops over 576 MiB arrays at the same thread
// count (stream_yardstick.h); the table at the end gives each kernel's rate
// over the triad's, its bus bytes over the triad's, and its bus bytes over
// the non-temporal triad's rate ("nt").
//
// Bytes counted are those read plus those written: cross reads two lists and
// writes one (9 floats per element), normalise reads and writes one list
// (6), the distance filter reads one list (3) and writes the indices it
// keeps. The bus counter adds the read an ordinary store makes of each
// written line that is not yet cached. Each of ours runs once on the calling
// thread (serial switch on) and once through the pool.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/parallel/parallel.h"
#include "stream_yardstick.h"

namespace {

constexpr uint64_t kCount = uint64_t{48} << 20;
constexpr int64_t kListBytes = static_cast<int64_t>(kCount * 3 * sizeof(float));
// Cross writes its new list with streaming stores, which do not read the
// line first; normalise and the plain loops use ordinary stores, which do.
constexpr int64_t kCrossBus = 3 * kListBytes;
constexpr int64_t kNormalizeBus = 3 * kListBytes;

// Inputs and outputs, filled once so that page faults stay out of the timings.
struct Lists {
  brim::VectorArray a, b, out;
  brim::IntArray kept{nullptr, 0, 0};
  Lists() {
    brim::VectorArray_init(&a);
    brim::VectorArray_init(&b);
    brim::VectorArray_init(&out);
    if (!brim::VectorArray_random(&a, kCount, brim::Vec3{-1, -1, -1}, brim::Vec3{1, 1, 1}, 1) ||
        !brim::VectorArray_random(&b, kCount, brim::Vec3{-1, -1, -1}, brim::Vec3{1, 1, 1}, 2) ||
        !brim::VectorArray_zeros(&out, kCount) || !brim::IntArray_zeros(&kept, kCount))
      std::abort();
  }
};

Lists& Data() {
  static Lists l;
  return l;
}

// ------------------------------------------------ plain loops, -O3
__attribute__((optimize("O3"), noinline)) void PlainCross(const brim::VectorArray& a, const brim::VectorArray& b,
                                                           brim::VectorArray& o, uint64_t n) {
  const float *ax = a.x.data, *ay = a.y.data, *az = a.z.data, *bx = b.x.data, *by = b.y.data, *bz = b.z.data;
  float *ox = o.x.data, *oy = o.y.data, *oz = o.z.data;
  for (uint64_t i = 0; i < n; ++i) {
    ox[i] = ay[i] * bz[i] - az[i] * by[i];
    oy[i] = az[i] * bx[i] - ax[i] * bz[i];
    oz[i] = ax[i] * by[i] - ay[i] * bx[i];
  }
}

__attribute__((optimize("O3"), noinline)) void PlainNormalize(const brim::VectorArray& a, brim::VectorArray& o,
                                                               uint64_t n) {
  const float *x = a.x.data, *y = a.y.data, *z = a.z.data;
  float *ox = o.x.data, *oy = o.y.data, *oz = o.z.data;
  for (uint64_t i = 0; i < n; ++i) {
    const float s = x[i] * x[i] + y[i] * y[i] + z[i] * z[i];
    const bool keep = s > 1e-20f;
    const float r = 1.0f / std::sqrt(s);
    ox[i] = keep ? x[i] * r : 0.0f;
    oy[i] = keep ? y[i] * r : 1.0f;
    oz[i] = keep ? z[i] * r : 0.0f;
  }
}

__attribute__((optimize("O3"), noinline)) uint64_t PlainFilter(const brim::VectorArray& a, int32_t* out, uint64_t n,
                                                                float lo2, float hi2) {
  const float *x = a.x.data, *y = a.y.data, *z = a.z.data;
  uint64_t k = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const float d2 = x[i] * x[i] + y[i] * y[i] + z[i] * z[i];
    if (lo2 <= d2 && d2 <= hi2) out[k++] = static_cast<int32_t>(i);
  }
  return k;
}

// ------------------------------------------------ runners
struct Serial {
  int32_t prev;
  explicit Serial(int64_t on) : prev(brim::Parallel_set_serial(on ? 1 : 0)) {}
  ~Serial() { brim::Parallel_set_serial(prev); }
};

// bus: bytes_per_pass plus the write-allocate reads of a pass.
template <class F>
void Run(benchmark::State& state, int64_t bytes_per_pass, int64_t bus, F f) {
  Serial serial(state.range(0));
  for (auto _ : state) {
    f();
    benchmark::ClobberMemory();
  }
  yardstick::SetBytes(state, bytes_per_pass, bus, yardstick::Threads(state.range(0)));
}

void BM_Cross_Ours(benchmark::State& state) {
  Lists& l = Data();
  Run(state, 3 * kListBytes, kCrossBus, [&] { benchmark::DoNotOptimize(brim::VectorArray_cross(&l.a, &l.b, &l.out)); });
}

void BM_Cross_PlainO3(benchmark::State& state) {
  Lists& l = Data();
  Run(state, 3 * kListBytes, 4 * kListBytes, [&] { PlainCross(l.a, l.b, l.out, kCount); });
}

void BM_Normalize_Ours(benchmark::State& state) {
  Lists& l = Data();
  Run(state, 2 * kListBytes, kNormalizeBus, [&] { benchmark::DoNotOptimize(brim::VectorArray_normalized(&l.a, &l.out)); });
}

void BM_Normalize_PlainO3(benchmark::State& state) {
  Lists& l = Data();
  Run(state, 2 * kListBytes, 3 * kListBytes, [&] { PlainNormalize(l.a, l.out, kCount); });
}

// The filter reads the list and writes the indices it keeps (about 32% of
// the points here); the output is sized to the kept count, and its lines are
// read before they are written.
int64_t FilterOutputBytes() {
  Lists& l = Data();
  return static_cast<int64_t>(PlainFilter(l.a, l.kept.data, kCount, 0.25f, 0.81f) * sizeof(int32_t));
}

void BM_DistanceFilter_Ours(benchmark::State& state) {
  Lists& l = Data();
  const int64_t out = FilterOutputBytes();
  Run(state, kListBytes + out, kListBytes + 2 * out, [&] {
    benchmark::DoNotOptimize(brim::VectorArray_distance_filter(&l.a, brim::Vec3{0, 0, 0}, 0.5f, 0.9f, &l.kept));
  });
}

void BM_DistanceFilter_PlainO3(benchmark::State& state) {
  Lists& l = Data();
  const int64_t out = FilterOutputBytes();
  Run(state, kListBytes + out, kListBytes + 2 * out,
      [&] { benchmark::DoNotOptimize(PlainFilter(l.a, l.kept.data, kCount, 0.25f, 0.81f)); });
}

// Argument: 1 = serial switch on (calling thread only), 0 = pooled.
#define POOLED_BENCH(fn) BENCHMARK(fn)->ArgName("serial")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)
#define SERIAL_BENCH(fn) BENCHMARK(fn)->ArgName("serial")->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)
POOLED_BENCH(BM_Cross_Ours);
SERIAL_BENCH(BM_Cross_PlainO3);
POOLED_BENCH(BM_Normalize_Ours);
SERIAL_BENCH(BM_Normalize_PlainO3);
POOLED_BENCH(BM_DistanceFilter_Ours);
SERIAL_BENCH(BM_DistanceFilter_PlainO3);

}  // namespace

int main(int argc, char** argv) {
  std::vector<yardstick::Ratio> rows;
  for (const char* serial : {"1", "0"}) {
    const std::string arg = std::string("/serial:") + serial + "/real_time";
    const std::string triad = "StreamTriad" + arg;
    for (const char* k : {"Cross_Ours", "Normalize_Ours", "DistanceFilter_Ours"})
      rows.push_back({std::string(k) + " / triad", std::string("BM_") + k + arg, triad, true});
    if (*serial == '1')
      for (const char* k : {"Cross_PlainO3", "Normalize_PlainO3", "DistanceFilter_PlainO3"})
        rows.push_back({std::string(k) + " / triad", std::string("BM_") + k + arg, triad, true});
    rows.push_back({"StreamCopy / triad", "StreamCopy" + arg, triad, true});
    rows.push_back({"StreamTriadNt / triad", "StreamTriadNt" + arg, triad, true});
  }
  rows.push_back({"StreamTriad pool / OpenMP", "StreamTriad/serial:0/real_time", "StreamTriad_OpenMP/real_time", true});
  return yardstick::Main(argc, argv, kCount * 3, rows);
}
