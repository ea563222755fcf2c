// The fast PNG reader against the samples libpng was given (every row
// filter), hand-made palette and refusal cases, and the disable switch.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_libpng.h"
#include "image_test_util.h"
#include "image/png_fast/png_fast.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

using test::Image_scratch_dir;
using test::Read_bytes;

struct Decoded {
  int ok = 0;
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> bytes;
};

Decoded Fast(const std::vector<uint8_t>& file, int want16, int flip) {
  Decoded d;
  uint8_t* px = nullptr;
  d.ok = PngFast_decode(file.data(), file.size(), want16, flip, &px, &d.w, &d.h);
  if (px) d.bytes.assign(px, px + uint64_t{d.w} * d.h * (want16 ? 8 : 4));
  Image_free_pixels(px);
  return d;
}

#if defined(BRIM_TEST_LIBPNG)
// What the fast path must give for libpng's samples: RGBA, 8-bit as high
// bytes of 16-bit sources, 16-bit as 8-bit sources times 257, native order.
std::vector<uint8_t> Expected(const std::vector<uint32_t>& s, uint32_t w, uint32_t h, int channels, int depth,
                              int want16, int flip) {
  std::vector<uint8_t> out;
  for (uint32_t row = 0; row < h; ++row) {
    const uint32_t y = flip ? h - 1 - row : row;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t* p = &s[(uint64_t{y} * w + x) * channels];
      uint32_t v[4];
      if (channels <= 2) {
        v[0] = v[1] = v[2] = p[0];
        v[3] = channels == 2 ? p[1] : (depth == 16 ? 65535 : 255);
      } else {
        v[0] = p[0], v[1] = p[1], v[2] = p[2];
        v[3] = channels == 4 ? p[3] : (depth == 16 ? 65535 : 255);
      }
      for (uint32_t c : v) {
        const uint32_t wide = depth == 16 ? c : c * 257;
        if (want16) {
          const uint16_t n = static_cast<uint16_t>(wide);
          uint8_t b[2];
          std::memcpy(b, &n, 2);
          out.insert(out.end(), b, b + 2);
        } else {
          out.push_back(static_cast<uint8_t>(wide >> 8));
        }
      }
    }
  }
  return out;
}

std::vector<uint32_t> Samples(uint32_t w, uint32_t h, int channels, int depth, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> s(uint64_t{w} * h * channels);
  const uint32_t top = depth == 16 ? 65535 : 255;
  for (uint64_t i = 0; i < s.size(); ++i) {
    const uint64_t px = i / channels;
    s[i] = (px / 17) % 4 == 0 ? rng() % (top + 1) : static_cast<uint32_t>((px * 3 + i % channels * 50) % (top + 1));
  }
  return s;
}

TEST(PngFastDecode, EqualsTheSamplesLibpngWrote) {
  const auto dir = Image_scratch_dir();
  const struct {
    int color, depth;
    uint32_t w, h;
  } cases[] = {
      {0, 8, 37, 23},   {0, 16, 37, 23},  {2, 8, 37, 23},   {2, 16, 37, 23},  {4, 8, 37, 23},
      {4, 16, 37, 23},  {6, 8, 37, 23},   {6, 16, 37, 23},  {6, 8, 511, 512}, {6, 8, 512, 512},
      {0, 16, 512, 512}, {2, 8, 1, 1},
  };
  for (const auto& c : cases) {
    const int channels = c.color == 0 ? 1 : c.color == 2 ? 3 : c.color == 4 ? 2 : 4;
    const std::vector<uint32_t> s = Samples(c.w, c.h, channels, c.depth, c.w + c.color);
    const std::string path = (dir / "in.png").string();
    ASSERT_TRUE(test::Libpng_encode(path, c.w, c.h, c.color, c.depth, s));
    const std::vector<uint8_t> file = Read_bytes(path);
    for (int want16 : {0, 1})
      for (int flip : {0, 1}) {
        const Decoded d = Fast(file, want16, flip);
        ASSERT_EQ(d.ok, 1) << c.color << "/" << c.depth << " " << c.w;
        EXPECT_EQ(d.w, c.w);
        EXPECT_TRUE(d.bytes == Expected(s, c.w, c.h, channels, c.depth, want16, flip))
            << c.color << "/" << c.depth << " " << c.w << "x" << c.h << " want16 " << want16 << " flip " << flip;
      }
    uint8_t* px = nullptr;
    uint32_t w = 0, h = 0;
    ASSERT_EQ(Image_read_png_fast(path.c_str(), 0, 0, &px, &w, &h), Os_env_is_set("BRIM_PNG_FAST_DISABLE") ? 0 : 1);
    Image_free_pixels(px);
  }
}
#endif

std::vector<uint8_t> Png_file(uint32_t w, uint32_t h, uint8_t depth, uint8_t color, const std::vector<uint8_t>& raw,
                              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& extra = {},
                              uint8_t interlace = 0) {
  std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  test::Png_chunk(f, "IHDR", test::Ihdr(w, h, depth, color, interlace));
  for (const auto& [type, data] : extra) test::Png_chunk(f, type.c_str(), data);
  test::Png_chunk(f, "IDAT", test::Zlib(raw));
  test::Png_chunk(f, "IEND", {});
  return f;
}

TEST(PngFastDecode, PaletteEntriesTakeTheirTransparency) {
  // Indices 0, 1, 2, 7 (beyond the three entries); two tRNS bytes.
  const std::vector<uint8_t> raw = {0, 0, 1, 2, 7};
  const std::vector<uint8_t> file = Png_file(4, 1, 8, 3, raw, {{"PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90}},
                                                               {"tRNS", {0, 128}}});
  const Decoded d = Fast(file, 0, 0);
  ASSERT_EQ(d.ok, 1);
  EXPECT_EQ(d.bytes, (std::vector<uint8_t>{10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 0, 0, 0, 255}));
}

TEST(PngFastDecode, RefusesWhatLiesOutsideItsPath) {
  const std::vector<uint8_t> rgb_row = {0, 1, 2, 3};
  std::vector<uint8_t> wrong_adler = Png_file(1, 1, 8, 2, rgb_row);
  {
    // Spoil the Adler-32 (the last four bytes of the stream, before the IDAT CRC and IEND).
    const size_t idat_end = wrong_adler.size() - 12 - 4;
    wrong_adler[idat_end - 1] ^= 0x5A;
  }
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    int ok;
  } cases[] = {
      {"rgb8", Png_file(1, 1, 8, 2, rgb_row), 1},
      {"wrong adler-32 is accepted", wrong_adler, 1},
      {"rgb with tRNS", Png_file(1, 1, 8, 2, rgb_row, {{"tRNS", {0, 0, 0, 0, 0, 0}}}), 0},
      {"grey 4-bit", Png_file(2, 1, 4, 0, {0, 0x12}), 0},
      {"grey 1-bit", Png_file(8, 1, 1, 0, {0, 0xAA}), 0},
      {"interlaced", Png_file(1, 1, 8, 2, rgb_row, {}, 1), 0},
      {"wider than 65536", Png_file(65537, 1, 8, 0, std::vector<uint8_t>(65538, 0)), 0},
      {"palette without PLTE", Png_file(1, 1, 8, 3, {0, 0}), 0},
      {"stream one byte short", Png_file(1, 1, 8, 2, {0, 1, 2}), 0},
      {"stream one byte long", Png_file(1, 1, 8, 2, {0, 1, 2, 3, 4}), 0},
      {"bad filter type", Png_file(1, 1, 8, 2, {5, 1, 2, 3}), 0},
  };
  for (const auto& c : cases) {
    const Decoded d = Fast(c.file, 0, 0);
    EXPECT_EQ(d.ok, c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(d.w, 0u) << c.name;
    }
  }
  // The zlib header: a preset dictionary, or a method other than 8.
  std::vector<uint8_t> dict = Png_file(1, 1, 8, 2, rgb_row);
  std::vector<uint8_t> method = dict;
  const size_t z = 8 + 25 + 8;  // signature, IHDR chunk, IDAT length and type
  // FDICT set, FCHECK (the low five bits) made valid again.
  uint32_t flg = (dict[z + 1] & 0xC0u) | 0x20u;
  flg += (31 - ((uint32_t{dict[z]} << 8 | flg) % 31)) % 31;
  dict[z + 1] = static_cast<uint8_t>(flg);
  EXPECT_EQ(Fast(dict, 0, 0).ok, 0);
  method[z] = static_cast<uint8_t>((method[z] & 0xF0) | 7);
  EXPECT_EQ(Fast(method, 0, 0).ok, 0);
  // Not touched: the thread's error text.
  Image_set_error("before");
  EXPECT_EQ(Fast(cases[2].file, 0, 0).ok, 0);
  EXPECT_STREQ(Image_last_error(), "before");
}

TEST(PngFastDecode, HostileSizesAreRefusedBeforeAllocating) {
  // 65536 x 65536 RGBA16 would ask for 32 GiB of output.
  const Decoded d = Fast(Png_file(65536, 65536, 16, 6, {0}), 1, 0);
  EXPECT_EQ(d.ok, 0);
  // Inside the budget, but a stream of a few bytes cannot inflate to the
  // 256 MiB of rows: refused before 2 GiB of output is asked for.
  EXPECT_EQ(Fast(Png_file(16384, 16384, 8, 0, {0, 0, 0, 0}), 1, 0).ok, 0);
}

// Grey 8-bit rows of filter type 0 (so the pixels are the bytes), the
// zlib stream flushed to a byte boundary every `rows_per_flush` rows: the
// inflater publishes its progress in steps. `flush_at` receives the stream
// offset of each flush.
struct FlushedStream {
  std::vector<uint8_t> raw, stream;
  std::vector<size_t> flush_at;
};
FlushedStream Flushed_grey(uint32_t w, uint32_t h, uint32_t rows_per_flush) {
  FlushedStream f;
  std::mt19937 rng(w ^ h);
  for (uint32_t y = 0; y < h; ++y) {
    f.raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x) f.raw.push_back(static_cast<uint8_t>((x / 9 + y) % 7 == 0 ? rng() : x + y));
  }
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 6), Z_OK);
  f.stream.resize(deflateBound(&z, static_cast<uLong>(f.raw.size())) + 64 * (h / rows_per_flush + 1));
  z.next_out = f.stream.data();
  z.avail_out = static_cast<uInt>(f.stream.size());
  const size_t stride = size_t{w} + 1;
  for (uint32_t y = 0; y < h; y += rows_per_flush) {
    const uint32_t rows = std::min(rows_per_flush, h - y);
    z.next_in = f.raw.data() + stride * y;
    z.avail_in = static_cast<uInt>(stride * rows);
    const bool last = y + rows == h;
    EXPECT_EQ(deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH), last ? Z_STREAM_END : Z_OK);
    f.flush_at.push_back(z.total_out);
  }
  f.stream.resize(z.total_out);
  deflateEnd(&z);
  return f;
}

std::vector<uint8_t> Grey_file(uint32_t w, uint32_t h, const std::vector<uint8_t>& stream) {
  return test::Png_file(test::Ihdr(w, h, 8, 0), stream);
}

// 512 x 512 is the smallest square decoded with the row thread.
TEST(PngFastThreaded, RowsFollowTheProgressOfAFlushedStream) {
  const FlushedStream f = Flushed_grey(512, 512, 7);
  const Decoded d = Fast(Grey_file(512, 512, f.stream), 0, 0);
  ASSERT_EQ(d.ok, 1);
  bool same = true;
  for (uint64_t i = 0; i < 512u * 512u; ++i) {
    const uint8_t g = f.raw[i / 512 * 513 + 1 + i % 512];
    same = same && d.bytes[i * 4] == g && d.bytes[i * 4 + 1] == g && d.bytes[i * 4 + 2] == g && d.bytes[i * 4 + 3] == 255;
  }
  EXPECT_TRUE(same);
}

// The row thread waits for rows that a broken stream never delivers: the
// decode must stop it and refuse, not hang (ctest's timeout catches a hang).
TEST(PngFastThreaded, CorruptStreamStopsTheRowThread) {
  const uint32_t w = 1024, h = 512;
  const FlushedStream f = Flushed_grey(w, h, 16);
  const size_t mid = f.flush_at[f.flush_at.size() / 2];
  std::vector<uint8_t> bad_block = f.stream;
  // A block header of type 3 right after a flush point.
  std::fill(bad_block.begin() + static_cast<std::ptrdiff_t>(mid), bad_block.end(), 0xFF);
  const std::vector<uint8_t> truncated(f.stream.begin(), f.stream.begin() + static_cast<std::ptrdiff_t>(mid));
  std::vector<uint8_t> far_distance = f.stream;
  // Garbage after the first flush: some fault (a bad code, a distance
  // before the start, overflow) ends the inflation early.
  std::mt19937 rng(3);
  for (size_t i = f.flush_at[1]; i < far_distance.size(); ++i) far_distance[i] = static_cast<uint8_t>(rng());
  std::vector<uint8_t> bad_filter_raw = f.raw;
  bad_filter_raw[size_t{w + 1} * 300] = 5;
  const struct {
    const char* name;
    std::vector<uint8_t> stream;
  } cases[] = {
      {"block type 3 midway", bad_block},
      {"stream cut midway", truncated},
      {"random bytes after the first flush", far_distance},
      {"filter type 5 on row 300", test::Zlib(bad_filter_raw)},
  };
  for (const auto& c : cases)
    for (int want16 : {0, 1}) {
      const Decoded d = Fast(Grey_file(w, h, c.stream), want16, 0);
      EXPECT_EQ(d.ok, 0) << c.name;
      EXPECT_EQ(d.w, 0u) << c.name;
    }
  // The intact stream decodes.
  EXPECT_EQ(Fast(Grey_file(w, h, f.stream), 0, 1).ok, 1);
}

// The timing switch is read on every decode; its totals run on across calls.
TEST(PngFastTiming, SwitchPrintsOneLinePerDecodeWithRunningTotals) {
  const FlushedStream f = Flushed_grey(512, 512, 64);
  const std::vector<uint8_t> file = Grey_file(512, 512, f.stream);
  auto timed_line = [&](bool on) {
    if (on) setenv("BRIM_PNG_FAST_TIMING", "", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Fast(file, 0, 0).ok, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("BRIM_PNG_FAST_TIMING");
    return err;
  };
  EXPECT_EQ(timed_line(false), "");
  long blocks[2] = {0, 0};
  for (long& b : blocks) {
    const std::string line = timed_line(true);
    unsigned w = 0, h = 0, depth = 9, color = 9;
    double gather = -1, inflate = -1, rows = -1, in_mb = -1, table_ms = -1;
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "[png_fast] %ux%u depth=%u color=%u gather=%lf inflate=%lf rows_done=%lf ms in=%lfMB "
                          "blocks=%ld tables=%lfms",
                          &w, &h, &depth, &color, &gather, &inflate, &rows, &in_mb, &b, &table_ms),
              10)
        << line;
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 512u);
    EXPECT_EQ(depth, 8u);
    EXPECT_EQ(color, 0u);
    EXPECT_GE(gather, 0);
    EXPECT_GE(rows, inflate);
    EXPECT_NEAR(in_mb, static_cast<double>(f.stream.size()) / 1e6, 0.05);
    EXPECT_GE(table_ms, 0);
  }
  // zlib codes this data in dynamic blocks: the second decode adds them.
  EXPECT_GT(blocks[1], blocks[0]);
  EXPECT_EQ(timed_line(false), "");
}

// Run by its own ctest entry with BRIM_PNG_FAST_DISABLE set (empty).
TEST(PngFastEnv, DisableSwitchRefusesEveryFile) {
  if (!Os_env_is_set("BRIM_PNG_FAST_DISABLE")) GTEST_SKIP() << "BRIM_PNG_FAST_DISABLE not set";
  const auto dir = Image_scratch_dir();
  const std::string path = (dir / "a.png").string();
  test::Write_bytes(path, Png_file(1, 1, 8, 2, {0, 1, 2, 3}));
  uint8_t* px = nullptr;
  uint32_t w = 7, h = 7;
  EXPECT_EQ(Image_read_png_fast(path.c_str(), 0, 0, &px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0u);
  // The same bytes decode when handed over directly.
  EXPECT_EQ(Fast(Read_bytes(path), 0, 0).ok, 1);
}

}  // namespace
}  // namespace brim
