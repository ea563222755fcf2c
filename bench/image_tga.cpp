// TGA RLE decoding of an 8K RGBA8 picture (our encoder's file, runs and
// noise mixed as renders and masks give them): our decoder on the pool and
// on one thread beside stb_image's decoder (one thread) on the same bytes,
// both into packed RGBA8 in memory.
#include <benchmark/benchmark.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#include <stb/stb_image.h>

#include <cstdlib>
#include <vector>

#include "image/tga/tga.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

constexpr uint32_t kWidth = 7680, kHeight = 4320;

const std::vector<uint8_t>& Encoded() {
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> px(uint64_t{kWidth} * kHeight * 4);
    uint32_t seed = 0x9e3779b9u;
    for (uint64_t y = 0; y < kHeight; ++y)
      for (uint64_t x = 0; x < kWidth; ++x) {
        uint8_t* p = &px[(y * kWidth + x) * 4];
        // The generator steps on flat pixels too, so the grain at a pixel depends on its position
        // alone, not on the band layout.
        seed = seed * 1664525u + 1013904223u;
        // Flat bands (long runs) beside grain (raw packets).
        const bool flat = ((x / 64) + (y / 48)) % 3 != 0;
        // Tiles are 64 by 48 pixels, and two in three are flat. Pixel (70, 10) has 1 + 0 = 1, so
        // it is flat with bytes 1, 0, 90, 255; pixel (130, 50) has 2 + 1 = 3 and gets grain. Tile
        // indices end at 119 and 89, within a byte.
        p[0] = flat ? static_cast<uint8_t>(x / 64) : static_cast<uint8_t>(seed >> 24);
        p[1] = flat ? static_cast<uint8_t>(y / 48) : static_cast<uint8_t>(seed >> 16);
        p[2] = flat ? 90 : static_cast<uint8_t>(seed >> 8);
        p[3] = flat ? 255 : static_cast<uint8_t>(128 + (seed >> 25));
      }
    uint8_t* bytes = nullptr;
    uint64_t size = 0;
    if (!brim::Tga_encode(px.data(), kWidth, kHeight, 0, 4, true, &bytes, &size)) std::abort();
    // The encoder's buffer is copied so that the vector owns the cached file, and the buffer
    // itself goes back through Image_free_pixels.
    std::vector<uint8_t> out(bytes, bytes + size);
    brim::Image_free_pixels(bytes);
    return out;
  }();
  return file;
}

void Decode(benchmark::State& state, bool serial) {
  const auto& file = Encoded();
  // The earlier setting is kept and put back after the loop, so one benchmark's choice does not
  // carry into the next.
  const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
  for (auto _ : state) {
    uint8_t* px = nullptr;
    uint32_t w = 0, h = 0;
    if (!brim::Tga_decode(file.data(), file.size(), false, &px, &w, &h, nullptr, nullptr)) std::abort();
    benchmark::DoNotOptimize(px);
    brim::Image_free_pixels(px);
  }
  brim::Parallel_set_serial(old);
  state.counters["threads"] = serial ? 1 : brim::Parallel_thread_count();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

void Decode_ours_pool(benchmark::State& state) { Decode(state, false); }
void Decode_ours_one(benchmark::State& state) { Decode(state, true); }

void Decode_stb(benchmark::State& state) {
  const auto& file = Encoded();
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    // Asking for 4 channels makes stb_image return RGBA8 whatever the file holds; n receives the
    // file's own channel count and is not used.
    stbi_uc* px = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
    if (!px) std::abort();
    benchmark::DoNotOptimize(px);
    stbi_image_free(px);
  }
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

// Wall time is needed because pool work on other threads would not show in the calling thread's
// CPU time.
BENCHMARK(Decode_ours_pool)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(Decode_ours_one)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(Decode_stb)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The suffix must match the names that Iterations(5) and UseRealTime() produce. Decode_stb
  // serves as the peer in both rows.
  const std::string args = "/iterations:5/real_time";
  return bench_ratio::RatioMain(
      argc, argv,
      {{"TGA RLE 8K RGBA8 decode, ours on the pool vs stb_image", "Decode_ours_pool" + args, "Decode_stb" + args, false},
       {"TGA RLE 8K RGBA8 decode, ours on one thread vs stb_image", "Decode_ours_one" + args, "Decode_stb" + args,
        false}});
}
