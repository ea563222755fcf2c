// The fast PNG path on an 8K RGBA8 file written by libpng at level 6 with
// its default filter choice: our decoder (the calling thread inflating, the
// row thread unfiltering behind it) beside libpng decoding the same bytes
// on one thread, both into packed RGBA8 in memory.
#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/png_fast/png_fast.h"
#include "image/record/image.h"
#include "ratio_report.h"

namespace {

constexpr uint32_t kWidth = 7680, kHeight = 4320;

// libpng calls this for each piece of output it produces. The io pointer is the vector registered
// through png_set_write_fn, so appending in call order builds the whole file in memory.
void Write_cb(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Smooth gradients, a hard-edged disc and grain, as renders give them.
const std::vector<uint8_t>& Encoded() {
  // The lambda runs once, on the first call, and both benchmarks then read the same bytes. They
  // call this before their timed loops, so neither picture synthesis nor encoding is measured.
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> rows(uint64_t{kWidth} * kHeight * 4);
    uint32_t seed = 0x9e3779b9u;
    for (uint64_t y = 0; y < kHeight; ++y)
      for (uint64_t x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        // The top three bits give grain from 0 to 7. The largest colour base below is 239, so a
        // sum reaches at most 246 and does not wrap in the byte.
        const int grain = static_cast<int>(seed >> 29);
        const double u = static_cast<double>(x) / kWidth, v = static_cast<double>(y) / kHeight;
        // The test is in normalised coordinates, so the radius of 0.3 spans 2304 pixels across but
        // 1296 down: an ellipse on this 16:9 picture.
        const bool disc = (u - 0.5) * (u - 0.5) + (v - 0.5) * (v - 0.5) < 0.09;
        uint8_t* p = &rows[(y * kWidth + x) * 4];
        p[0] = static_cast<uint8_t>((disc ? 200 : static_cast<int>(u * 240)) + grain);
        p[1] = static_cast<uint8_t>((disc ? 50 : static_cast<int>(v * 240)) + grain);
        p[2] = static_cast<uint8_t>(static_cast<int>((u + v) * 120) + grain);
        // Alpha takes no grain: it climbs from 128 to 254 with x outside the disc and is 255
        // inside.
        p[3] = static_cast<uint8_t>(disc ? 255 : 128 + static_cast<int>(u * 127));
      }
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(png, &out, Write_cb, nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (uint32_t y = 0; y < kHeight; ++y) png_write_row(png, &rows[uint64_t{y} * kWidth * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return file;
}

void Decode_ours(benchmark::State& state) {
  const auto& file = Encoded();
  for (auto _ : state) {
    uint8_t* px = nullptr;
    uint32_t w = 0, h = 0;
    if (!brim::PngFast_decode(file.data(), file.size(), 0, 0, &px, &w, &h)) std::abort();
    benchmark::DoNotOptimize(px);
    brim::Image_free_pixels(px);
  }
  // The calling thread and the row thread.
  state.counters["threads"] = 2;
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  // Counts decoded pixels, 132,710,400 bytes per iteration, not the compressed input, so the rates
  // of both decoders compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

struct Reader {
  const uint8_t* data;
  size_t size, at;
};

void Read_cb(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<Reader*>(png_get_io_ptr(png));
  // at stays within size, so the subtraction cannot wrap. With size 100, at 96 and n 8, 8 > 4
  // raises png_error, which jumps to the setjmp in Decode_libpng and does not reach the copy.
  if (n > r->size - r->at) png_error(png, "short");
  std::memcpy(out, r->data + r->at, n);
  r->at += n;
}

void Decode_libpng(benchmark::State& state) {
  const auto& file = Encoded();
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{file.data(), file.size(), 0};
    std::vector<uint8_t> px;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_read_fn(png, &reader, Read_cb);
    png_read_info(png, info);
    const uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    px.resize(uint64_t{w} * h * 4);
    rows.resize(h);
    // Row pointers are taken only after the resize, since resizing px can move its storage and
    // leave them dangling.
    for (uint32_t y = 0; y < h; ++y) rows[y] = &px[uint64_t{y} * w * 4];
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(px.data());
  }
  state.counters["threads"] = 1;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight * 4);
}

BENCHMARK(Decode_ours)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(Decode_libpng)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Google Benchmark appends the fixed iteration count and the real-time flag to each name, so
  // this suffix must change together with the registrations above.
  const std::string args = "/iterations:5/real_time";
  return bench_ratio::RatioMain(
      argc, argv,
      {{"PNG 8K RGBA8 decode, fast path + row thread vs libpng", "Decode_ours" + args, "Decode_libpng" + args,
        false}});
}
