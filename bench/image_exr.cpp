// OpenEXR decoding and encoding of a 4K RGBA picture in ZIP half, both
// sides at the same thread count (our pool's, and OpenEXR's global thread
// pool set to it). Decoding: the same file (written by OpenEXR) from memory
// into float RGBA, ours as planes, OpenEXR's into an interleaved float
// frame buffer. Encoding: the same float picture into a ZIP half file in
// memory, file sizes as counters; OpenEXR writes half channels only from
// half slices, so it is handed the picture already in halves (its side
// skips the conversion ours does).
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <half.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "image/exr/exr.h"
#include "ratio_report.h"
#include "runtime/parallel/parallel.h"

namespace {

using brim::Image;
constexpr int kWidth = 3840, kHeight = 2160;

// A picture with smooth regions, edges and grain, as renders give them.
const Image& Source() {
  // The lambda runs once, on the first call; later calls return the same picture, so both
  // libraries work from identical samples.
  static Image im = [] {
    Image m;
    brim::Image_init(&m);
    const float black[3] = {0, 0, 0};
    if (!brim::Image_resize(&m, kWidth, kHeight, black, 1.0f)) std::abort();
    uint32_t seed = 0x9e3779b9u;
    for (uint64_t y = 0; y < kHeight; ++y)
      for (uint64_t x = 0; x < kWidth; ++x) {
        const uint64_t i = y * kWidth + x;
        // The step wraps modulo 2^32 from a fixed seed, so the same grain comes out on each run.
        // Only the top byte is used: 0 gives no grain, 255 gives 0.04.
        seed = seed * 1664525u + 1013904223u;
        const float grain = static_cast<float>(seed >> 24) / 255.0f * 0.04f;
        const float u = static_cast<float>(x) / kWidth, v = static_cast<float>(y) / kHeight;
        // The radius is 0.3 in units of width and height, so on screen the disc is an ellipse
        // reaching 1152 pixels sideways and 648 up and down from the centre.
        const bool disc = (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) < 0.09f;
        // Red inside the disc is 4.0 or more, well above 1, so the picture holds a range that half
        // floats keep and 8-bit samples could not.
        m.rgb.x.data[i] = (disc ? 4.0f : u) + grain;
        m.rgb.y.data[i] = (disc ? 0.2f : v) + grain;
        m.rgb.z.data[i] = 0.5f * (u + v) + grain;
        m.alpha.data[i] = disc ? 1.0f : 0.5f + 0.5f * u;
      }
    return m;
  }();
  return im;
}

// The picture interleaved, OpenEXR's natural input.
const std::vector<float>& Interleaved() {
  static std::vector<float> rgba = [] {
    const Image& im = Source();
    std::vector<float> v(size_t{kWidth} * kHeight * 4);
    for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
      v[4 * i] = im.rgb.x.data[i];
      v[4 * i + 1] = im.rgb.y.data[i];
      v[4 * i + 2] = im.rgb.z.data[i];
      v[4 * i + 3] = im.alpha.data[i];
    }
    return v;
  }();
  return rgba;
}

// The interleaved picture in halves, for OpenEXR's writer.
const std::vector<half>& Interleaved_half() {
  static std::vector<half> h = [] {
    const auto& f = Interleaved();
    // The range constructor converts float by float. Keeping the result in a static means the
    // conversion happens once, however often the encoder asks for it.
    return std::vector<half>(f.begin(), f.end());
  }();
  return h;
}

// A growing byte buffer with a write cursor. It has to be seekable because OpenEXR goes back to
// fill in the table of chunk offsets after the pixel data is written.
class MemoryOut : public Imf::OStream {
 public:
  MemoryOut() : Imf::OStream("memory") {}
  void write(const char c[], int n) override {
    // Grows only when the write passes the end, so bytes rewritten after a seek back leave the
    // size alone. With 100 bytes held, 20 bytes written at position 90 resize to 110.
    if (pos_ + n > bytes.size()) bytes.resize(pos_ + n);
    std::memcpy(bytes.data() + pos_, c, n);
    pos_ += n;
  }
  uint64_t tellp() override { return pos_; }
  void seekp(uint64_t pos) override { pos_ = pos; }
  std::vector<char> bytes;

 private:
  uint64_t pos_ = 0;
};

// Reads through a cursor over bytes it does not own: the vector must outlive the stream and must
// not change meanwhile.
class MemoryIn : public Imf::IStream {
 public:
  explicit MemoryIn(const std::vector<char>& bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    // OpenEXR expects a short read to throw; the return value below only tells whether bytes
    // remain after this read, so it is false on reaching the exact end.
    if (pos_ + n > bytes_.size()) throw std::runtime_error("read past the end");
    std::memcpy(c, bytes_.data() + pos_, n);
    pos_ += n;
    return pos_ < bytes_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }

 private:
  const std::vector<char>& bytes_;
  uint64_t pos_ = 0;
};

// Describes four interleaved float channels starting at base, which must hold 3840 x 2160 x 4
// floats. A pixel step is 16 bytes and a row step 61440, so channel c of pixel (x, y) lands at
// base[4 * (y * 3840 + x) + c]. A channel absent from the file would be filled with 0, or 1 for
// alpha.
Imf::FrameBuffer Rgba_frame(float* base) {
  Imf::FrameBuffer fb;
  const size_t xs = 4 * sizeof(float), ys = xs * kWidth;
  const char* names[4] = {"R", "G", "B", "A"};
  for (int c = 0; c < 4; ++c)
    fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(base + c), xs, ys, 1, 1, c == 3 ? 1.0 : 0.0));
  return fb;
}

std::vector<char> Openexr_encode() {
  Imf::Header header(kWidth, kHeight);
  header.compression() = Imf::ZIP_COMPRESSION;
  for (const char* n : {"R", "G", "B", "A"}) header.channels().insert(n, Imf::Channel(Imf::HALF));
  MemoryOut out;
  {
    // The inner scope matters: the file's destructor writes the final chunk offsets into out, so
    // the bytes are complete only once it has run.
    Imf::OutputFile file(out, header);
    Imf::FrameBuffer fb;
    const size_t xs = 4 * sizeof(half), ys = xs * kWidth;
    // Slice takes a plain char pointer for reading and writing alike; writing pixels only reads
    // through it, so the shared static stays unchanged.
    char* base = reinterpret_cast<char*>(const_cast<half*>(Interleaved_half().data()));
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c) fb.insert(names[c], Imf::Slice(Imf::HALF, base + c * sizeof(half), xs, ys));
    file.setFrameBuffer(fb);
    file.writePixels(kHeight);
  }
  // A member of a local is not moved by a plain return, so the move avoids copying the whole file.
  return std::move(out.bytes);
}

const std::vector<char>& Input_file() {
  static std::vector<char> bytes = [] {
    // Set before encoding, so that making the input also uses the full thread count. This runs
    // once, and both decoders call it ahead of their timed loops.
    Imf::setGlobalThreadCount(static_cast<int>(brim::Parallel_thread_count()));
    return Openexr_encode();
  }();
  return bytes;
}

void Decode_ours(benchmark::State& state) {
  const auto& bytes = Input_file();
  for (auto _ : state) {
    Image im;
    brim::Image_init(&im);
    if (brim::Image_read_exr_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &im) != 1)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(im.rgb.x.data);
    brim::Image_free(&im);
  }
  state.counters["threads"] = brim::Parallel_thread_count();
}

void Decode_openexr(benchmark::State& state) {
  const auto& bytes = Input_file();
  Imf::setGlobalThreadCount(static_cast<int>(brim::Parallel_thread_count()));
  for (auto _ : state) {
    // Allocated inside the loop, so its 132,710,400 bytes are allocated and zeroed in each timed
    // iteration, as our side also starts each one from an empty image.
    std::vector<float> rgba(size_t{kWidth} * kHeight * 4);
    MemoryIn in(bytes);
    Imf::InputFile file(in);
    file.setFrameBuffer(Rgba_frame(rgba.data()));
    // Both scan line bounds are inclusive, hence kHeight - 1.
    file.readPixels(0, kHeight - 1);
    benchmark::DoNotOptimize(rgba.data());
  }
  state.counters["threads"] = Imf::globalThreadCount();
}

void Encode_ours(benchmark::State& state) {
  const brim::PixelSource s = brim::PixelSource_from_image(&Source());
  size_t size = 0;
  for (auto _ : state) {
    const auto file = brim::Exr_encode(s, 16);
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["threads"] = brim::Parallel_thread_count();
  state.counters["file_MB"] = size / 1e6;
}

void Encode_openexr(benchmark::State& state) {
  // Builds the static halves now; otherwise the first timed iteration would pay for the picture
  // and its conversion.
  Interleaved_half();
  Imf::setGlobalThreadCount(static_cast<int>(brim::Parallel_thread_count()));
  size_t size = 0;
  for (auto _ : state) {
    const auto file = Openexr_encode();
    size = file.size();
    benchmark::DoNotOptimize(file.data());
  }
  state.counters["threads"] = Imf::globalThreadCount();
  state.counters["file_MB"] = size / 1e6;
}

// Wall time is measured because the work is spread over several threads. The fixed iteration count
// and the real time setting both become part of the benchmark names.
void Args(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime(); }

BENCHMARK(Decode_ours)->Apply(Args);
BENCHMARK(Decode_openexr)->Apply(Args);
BENCHMARK(Encode_ours)->Apply(Args);
BENCHMARK(Encode_openexr)->Apply(Args);

}  // namespace

int main(int argc, char** argv) {
  // Must match the suffix that Args gives the names: a different iteration count there needs the
  // same change here, or the ratio rows no longer name the benchmarks that ran.
  const std::string args = "/iterations:10/real_time";
  std::vector<bench_ratio::Ratio> rows = {
      {"decode 4K ZIP half RGBA (ours vs OpenEXR)", "Decode_ours" + args, "Decode_openexr" + args, false},
      {"encode 4K ZIP half RGBA (ours vs OpenEXR)", "Encode_ours" + args, "Encode_openexr" + args, false},
  };
  return bench_ratio::RatioMain(argc, argv, rows);
}
