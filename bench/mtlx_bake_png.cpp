// The PNG writer of baked maps on one 8192 x 8192 RGBA8 map, into memory:
// ours on one thread (the pool's serial switch) and on every worker, beside
// libpng at level 1 with the Up filter on every row, one thread. The map is
// what bakes give: smooth gradients, flat areas, sharp edges and a little
// grain. File sizes are counters.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "materialx/bake/bake_png.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

// Builds one synthetic image, compresses it repeatedly with two encoders and hands the timings to
// a ratio table. Map() makes the pixels on its first call, which both benchmark functions make
// before their timing loops, so generation stays off the clock and both encoders get the same
// bytes. Each encoded file is a local of the loop body, so its release is timed as well. The rows
// in main find their timings by full benchmark name and so depend on the registration lines.
constexpr uint32_t kSide = 8192;

const std::vector<uint8_t>& Map() {
  static const std::vector<uint8_t> map = [] {
    std::vector<uint8_t> t(size_t{kSide} * kSide * 4);
    uint32_t seed = 0x9e3779b9u;
    for (uint32_t y = 0; y < kSide; ++y)
      for (uint32_t x = 0; x < kSide; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const uint8_t grain = static_cast<uint8_t>((seed >> 24) & 7);
        // Cells are 256 by 128 pixels; one column in four is left out, and the gap moves two
        // columns on odd rows. The first 9 pixels of a cell, across and down, are joint. At x=600,
        // y=200 the sum is 2 + 2 = 4, which wraps to 0 and gives background; x=300 gives 3, a
        // brick.
        const bool brick = ((x / 256 + (y / 128) % 2 * 2) % 4 != 0) && (y % 128 > 8) && (x % 256 > 8);
        uint8_t* p = &t[(size_t{y} * kSide + x) * 4];
        p[0] = static_cast<uint8_t>((brick ? 160 : 90) + grain);
        p[1] = static_cast<uint8_t>((brick ? 60 + (x >> 7) % 32 : 85) + grain);
        p[2] = static_cast<uint8_t>(brick ? 40 : 80);
        p[3] = 255;
      }
    return t;
  }();
  return map;
}

void Libpng_write_cb(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

std::vector<uint8_t> Libpng_encode(const uint8_t* rgba, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  out.reserve(size_t{w} * h);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng's default error handler jumps back here, so a failed encode ends the process and leaves
  // no time for a partial file.
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, Libpng_write_cb, nullptr);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The filter has to be chosen before the first row goes out; naming just one also spares libpng
  // its choice per row.
  png_set_filter(png, 0, PNG_FILTER_UP);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(rgba + size_t{y} * w * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void Encode_ours(benchmark::State& state) {
  const bool serial = state.range(0) == 1;
  const auto& map = Map();
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  size_t size = 0;
  for (auto _ : state) {
    brim_mtlx::PngBytes file;
    if (!brim_mtlx::Png_encode_bake(kSide, kSide, map.data(), 4, &file)) state.SkipWithError("encode failed");
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  // The old mode returns before the thread count is read and before another benchmark starts.
  brim::Parallel_set_serial(old);
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.counters["file_MB"] = size / 1e6;
}

void Encode_libpng(benchmark::State& state) {
  const auto& map = Map();
  size_t size = 0;
  for (auto _ : state) {
    const auto file = Libpng_encode(map.data(), kSide, kSide);
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["threads"] = 1;
  state.counters["file_MB"] = size / 1e6;
}

// Argument, iteration count and clock all enter the name, as in
// Encode_ours/1/iterations:3/real_time, so a change here needs the same change in main. Wall time
// counts because work done by pool threads is not in the calling thread's CPU time.
BENCHMARK(Encode_ours)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Encode_libpng)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const std::vector<bench_ratio::Ratio> rows = {
      {"8192^2 RGBA8 map, ours 1 thread vs libpng L1 Up", "Encode_ours/1/iterations:3/real_time",
       "Encode_libpng/iterations:3/real_time", false},
      {"8192^2 RGBA8 map, ours all threads vs libpng L1 Up", "Encode_ours/0/iterations:3/real_time",
       "Encode_libpng/iterations:3/real_time", false},
      {"8192^2 RGBA8 map, ours all threads vs ours 1", "Encode_ours/0/iterations:3/real_time",
       "Encode_ours/1/iterations:3/real_time", false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
