// The fast PNG reader against the samples libpng was given (every row
// filter), hand-made palette and refusal cases, and the disable switch.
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
