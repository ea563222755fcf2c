// PNG decoding and encoding of 4K and 8K RGBA images at 8 and 16 bits, one
// thread each side. Decoding: our reader into an Image beside libspng
// decoding the same bytes (made by libpng at level 6) followed by the same
// conversion into the four float planes. Encoding: our writer (filter 0,
// zlib level 3, one IDAT) beside libpng at level 3 with filter none, both
// into memory from the same Image, file sizes as counters.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spng.h>

#include <cstring>
#include <map>
#include <vector>

#include "image/png/png.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using brim::Image;

struct Size {
  uint32_t w, h;
};
// The position in this table is the first benchmark argument and the cache key. The second size
// has four times the pixels of the first.
const Size kSizes[] = {{3840, 2160}, {7680, 4320}};

// A picture with smooth regions, edges and grain, so filters and deflate
// meet what photographs and renders give them.
const Image& Source(int size_index) {
  // Map nodes stay where they are when others are added, so a reference returned for one size
  // remains valid after the other is built.
  static std::map<int, Image> cache;
  auto it = cache.find(size_index);
  if (it != cache.end()) return it->second;
  const Size s = kSizes[size_index];
  Image im;
  brim::Image_init(&im);
  const float black[3] = {0, 0, 0};
  if (!brim::Image_resize(&im, s.w, s.h, black, 1.0f)) std::abort();
  uint32_t seed = 0x9e3779b9u;
  for (uint64_t y = 0; y < s.h; ++y)
    for (uint64_t x = 0; x < s.w; ++x) {
      const uint64_t i = y * s.w + x;
      // Unsigned wraparound from a fixed seed makes the grain repeat exactly from run to run; its
      // top byte scales to 0 through 0.04.
      seed = seed * 1664525u + 1013904223u;
      const float grain = static_cast<float>(seed >> 24) / 255.0f * 0.04f;
      const float u = static_cast<float>(x) / s.w, v = static_cast<float>(y) / s.h;
      const bool disc = (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) < 0.09f;
      // Outside the disc red follows u, which nears 1 at the right edge, so with grain it can
      // slightly exceed 1 before Rgba_rows turns it into an integer.
      im.rgb.x.data[i] = (disc ? 0.8f : u) + grain;
      im.rgb.y.data[i] = (disc ? 0.2f : v) + grain;
      im.rgb.z.data[i] = 0.5f * (u + v) + grain;
      im.alpha.data[i] = disc ? 1.0f : 0.5f + 0.5f * u;
    }
  return cache.emplace(size_index, im).first->second;
}

void Libpng_write_cb(png_structp png, png_bytep data, png_size_t n) {
  // The pointer is the vector that Libpng_encode registers with png_set_write_fn. libpng calls
  // this many times with small pieces, which are appended in order.
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// The image as 8- or 16-bit RGBA rows (big-endian samples, as PNG stores them).
std::vector<uint8_t> Rgba_rows(const Image& im, int depth) {
  const uint64_t n = uint64_t{im.width} * im.height;
  // One byte per sample at depth 8 and two at depth 16: a 4K image takes 33,177,600 or 66,355,200
  // bytes.
  std::vector<uint8_t> out(n * 4 * (depth / 8));
  const float* p[4] = {im.rgb.x.data, im.rgb.y.data, im.rgb.z.data, im.alpha.data};
  for (uint64_t i = 0; i < n; ++i)
    for (int c = 0; c < 4; ++c) {
      if (depth == 8) {
        out[i * 4 + c] = brim::Image_float_to_u8(p[c][i]);
      } else {
        const uint16_t v = brim::Image_float_to_u16(p[c][i]);
        // High byte first, whatever the host's order: 0x1234 is stored as 0x12, 0x34. Green of
        // pixel 1 at 16 bits starts at byte (1 * 4 + 1) * 2 = 10.
        out[(i * 4 + c) * 2] = static_cast<uint8_t>(v >> 8);
        out[(i * 4 + c) * 2 + 1] = static_cast<uint8_t>(v);
      }
    }
  return out;
}

// Encodes packed RGBA rows, laid out as Rgba_rows makes them, into memory. It serves both as the
// maker of the decoders' input and as the timed peer of our encoder, which differ in level and
// filter choice.
std::vector<uint8_t> Libpng_encode(const uint8_t* rows, uint32_t w, uint32_t h, int depth, int level, bool no_filter) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, where setjmp then returns nonzero and the
  // program stops. It must come before the calls below that can fail.
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(png, &out, Libpng_write_cb, nullptr);
  png_set_IHDR(png, info, w, h, depth, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Has to be set before the first row is written. Without it libpng picks the filters itself, so
  // a decoder has real filters to undo.
  if (no_filter) png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, level);
  png_write_info(png, info);
  const size_t stride = size_t{w} * 4 * (depth / 8);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t*>(rows + y * stride));
  // Flushes the remaining compressed data and writes the closing chunk, so out is a whole file
  // only after this call.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// libpng's level-6 file of the source, the input both decoders read.
const std::vector<uint8_t>& Encoded(int size_index, int depth) {
  // Keyed by size and depth, so each input is encoded once and both decoders read the very same
  // bytes.
  static std::map<std::pair<int, int>, std::vector<uint8_t>> cache;
  auto key = std::make_pair(size_index, depth);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const Image& im = Source(size_index);
  const auto rows = Rgba_rows(im, depth);
  return cache.emplace(key, Libpng_encode(rows.data(), im.width, im.height, depth, 6, false)).first->second;
}

// Switches the pool to serial when constructed and puts the former setting back when destroyed, so
// the setting does not leak into the next benchmark.
struct SerialScope {
  int32_t old = brim::Parallel_set_serial(1);
  ~SerialScope() { brim::Parallel_set_serial(old); }
};

void Decode_ours(benchmark::State& state) {
  const int si = static_cast<int>(state.range(0)), depth = static_cast<int>(state.range(1));
  // Fetched before the loop, so building the picture and compressing it stay out of the measured
  // time.
  const auto& bytes = Encoded(si, depth);
  SerialScope serial;
  for (auto _ : state) {
    Image im;
    brim::Image_init(&im);
    if (!brim::Image_read_png_memory(bytes.data(), bytes.size(), &im)) state.SkipWithError(brim::Image_last_error());
    benchmark::DoNotOptimize(im.alpha.data);
    brim::Image_free(&im);
  }
  state.counters["threads"] = 1;
  state.counters["file_MB"] = bytes.size() / 1e6;
}

void Decode_spng(benchmark::State& state) {
  const int si = static_cast<int>(state.range(0)), depth = static_cast<int>(state.range(1));
  const auto& bytes = Encoded(si, depth);
  SerialScope serial;
  for (auto _ : state) {
    // A context decodes a single image, so each iteration makes a new one and its setup is part of
    // the time.
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    const int fmt = depth == 8 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGBA16;
    size_t out_size = 0;
    spng_decoded_image_size(ctx, fmt, &out_size);
    std::vector<uint8_t> out(out_size);
    if (spng_decode_image(ctx, out.data(), out.size(), fmt, 0) != 0) state.SkipWithError("spng failed");
    spng_ihdr ihdr{};
    // The header is copied out before the context is freed, since the width and height are still
    // needed for the planes.
    spng_get_ihdr(ctx, &ihdr);
    spng_ctx_free(ctx);
    // The same planes our reader fills, with the same scales.
    Image im;
    brim::Image_init(&im);
    const float black[3] = {0, 0, 0};
    if (!brim::Image_resize(&im, ihdr.width, ihdr.height, black, 1.0f)) state.SkipWithError("resize");
    const uint64_t n = uint64_t{ihdr.width} * ihdr.height;
    float* p[4] = {im.rgb.x.data, im.rgb.y.data, im.rgb.z.data, im.alpha.data};
    if (depth == 8) {
      for (uint64_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) p[c][i] = static_cast<float>(out[i * 4 + c]) * brim::kImageU8Scale;
    } else {
      // libspng delivers this format in the host's byte order, so the samples can be read as
      // uint16_t without swapping, unlike the bytes Rgba_rows writes.
      const uint16_t* s = reinterpret_cast<const uint16_t*>(out.data());
      for (uint64_t i = 0; i < n; ++i)
        for (int c = 0; c < 4; ++c) p[c][i] = static_cast<float>(s[i * 4 + c]) * brim::kImageU16Scale;
    }
    benchmark::DoNotOptimize(im.alpha.data);
    brim::Image_free(&im);
  }
  state.counters["threads"] = 1;
}

void Encode_ours(benchmark::State& state) {
  const int si = static_cast<int>(state.range(0)), depth = static_cast<int>(state.range(1));
  const Image& im = Source(si);
  SerialScope serial;
  uint64_t size = 0;
  for (auto _ : state) {
    // Starts empty in each iteration and is freed at its end; the size is saved in between for the
    // counter.
    brim::ImageByteBuffer file{};
    if (brim::Png_encode_image(&im, depth, &file) != brim::kPngEncodeOk) state.SkipWithError("encode failed");
    size = file.size;
    brim::ImageByteBuffer_free(&file);
  }
  state.counters["threads"] = 1;
  state.counters["file_MB"] = size / 1e6;
}

void Encode_libpng(benchmark::State& state) {
  const int si = static_cast<int>(state.range(0)), depth = static_cast<int>(state.range(1));
  const Image& im = Source(si);
  uint64_t size = 0;
  for (auto _ : state) {
    // The conversion to integer rows is inside the loop because our encoder also starts from the
    // float planes. Both steps run on the calling thread, so no SerialScope is needed here.
    const auto rows = Rgba_rows(im, depth);
    const auto file = Libpng_encode(rows.data(), im.width, im.height, depth, 3, true);
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["threads"] = 1;
  state.counters["file_MB"] = size / 1e6;
}

void Args(benchmark::internal::Benchmark* b) {
  // Registers four runs per function: 0/8, 0/16, 1/8 and 1/16. The order, size index then depth,
  // is what range(0) and range(1) read back.
  for (int si : {0, 1})
    for (int depth : {8, 16}) b->Args({si, depth});
  b->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

BENCHMARK(Decode_ours)->Apply(Args);
BENCHMARK(Decode_spng)->Apply(Args);
BENCHMARK(Encode_ours)->Apply(Args);
BENCHMARK(Encode_libpng)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench_ratio::Ratio> rows;
  const char* names[2] = {"4K", "8K"};
  for (int si : {0, 1})
    for (int depth : {8, 16}) {
      // Rebuilds the name the library gives a run, such as /1/16/iterations:3/real_time for 8K at
      // 16 bits. It has to follow the argument order, iteration count and real time setting in
      // Args.
      const std::string args = "/" + std::to_string(si) + "/" + std::to_string(depth) + "/iterations:3/real_time";
      const std::string tag = std::string(names[si]) + " RGBA" + std::to_string(depth);
      rows.push_back({"decode " + tag + " (ours vs libspng)", "Decode_ours" + args, "Decode_spng" + args, false});
      rows.push_back({"encode " + tag + " (ours vs libpng level 3)", "Encode_ours" + args, "Encode_libpng" + args, false});
    }
  return bench_ratio::RatioMain(argc, argv, rows);
}
