// Instance-set arrays and record checks on 45M instances.
//
// Getting and setting the interleaved x, y, z positions move 12 bytes read
// and 12 written per instance; they are measured against the STREAM-style
// copy loop over 135M floats (the same 540 MB, past the yardstick's 512 MiB
// floor) at the same thread count
// (stream_yardstick.h), one thread with the serial switch on and over the
// pool. The record hash and the finiteness check run once serially and
// once on the pool; the table gives the pool's speed-up over the serial run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "instancing/frame/instancing_frame.h"
#include "runtime/parallel/parallel.h"
#include "stream_yardstick.h"

namespace {

constexpr uint64_t kCount = 45000000;
constexpr int64_t kXyzBytes = static_cast<int64_t>(kCount * 12);

struct Data {
  Instancing* set = Vevuvez_Instancing_create();
  std::vector<float> xyz = std::vector<float>(3 * kCount);
  Data() {
    for (uint64_t i = 0; i < 3 * kCount; ++i) xyz[i] = static_cast<float>(i & 4095) * 0.25f;
    if (!Vevuvez_Instancing_set_positions_xyz(set, xyz.data(), kCount) ||
        !Vevuvez_Instancing_set_scales_xyz(set, xyz.data(), kCount))
      std::abort();
  }
  const brim::PointsRecord* points() const { return &reinterpret_cast<brim::InstancingHandle*>(set)->record.points; }
};

Data& Get() {
  static Data d;
  return d;
}

template <class F>
void Run(benchmark::State& state, int64_t counted, int64_t bus, F f) {
  Get();
  yardstick::SerialScope serial(state.range(0));
  for (auto _ : state) {
    f();
    benchmark::ClobberMemory();
  }
  yardstick::SetBytes(state, counted, bus, yardstick::Threads(state.range(0)));
}

void BM_SetPositionsXyz(benchmark::State& state) {
  Data& d = Get();
  Run(state, 2 * kXyzBytes, 3 * kXyzBytes,
      [&] { benchmark::DoNotOptimize(Vevuvez_Instancing_set_positions_xyz(d.set, d.xyz.data(), kCount)); });
}

void BM_GetPositionsXyz(benchmark::State& state) {
  Data& d = Get();
  Run(state, 2 * kXyzBytes, 3 * kXyzBytes,
      [&] { benchmark::DoNotOptimize(Vevuvez_Instancing_get_positions_xyz(d.set, d.xyz.data(), kCount)); });
}

// Bytes read: the four vector arrays (48 bytes per instance) and the mask.
constexpr int64_t kRecordBytes = static_cast<int64_t>(kCount * 48 + kCount / 8);

void BM_PointsHash(benchmark::State& state) {
  Data& d = Get();
  Run(state, kRecordBytes, kRecordBytes, [&] { benchmark::DoNotOptimize(brim::Points_hash(d.points())); });
}

void BM_PointsValidate(benchmark::State& state) {
  Data& d = Get();
  Run(state, kRecordBytes - static_cast<int64_t>(kCount / 8), kRecordBytes - static_cast<int64_t>(kCount / 8),
      [&] { benchmark::DoNotOptimize(brim::Points_validate(d.points())); });
}

// Argument: 1 = serial switch on (calling thread only), 0 = pooled.
#define POOLED_BENCH(fn) BENCHMARK(fn)->ArgName("serial")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond)
POOLED_BENCH(BM_SetPositionsXyz);
POOLED_BENCH(BM_GetPositionsXyz);
POOLED_BENCH(BM_PointsHash);
POOLED_BENCH(BM_PointsValidate);

}  // namespace

int main(int argc, char** argv) {
  std::vector<yardstick::Ratio> rows;
  for (const char* serial : {"1", "0"}) {
    const std::string arg = std::string("/serial:") + serial + "/real_time";
    for (const char* k : {"SetPositionsXyz", "GetPositionsXyz"})
      rows.push_back({std::string(k) + " / copy", std::string("BM_") + k + arg, "StreamCopy" + arg, true});
  }
  for (const char* k : {"PointsHash", "PointsValidate"})
    rows.push_back({std::string(k) + " pool / serial", std::string("BM_") + k + "/serial:0/real_time",
                    std::string("BM_") + k + "/serial:1/real_time", false});
  return yardstick::Main(argc, argv, kCount * 3, rows);
}
