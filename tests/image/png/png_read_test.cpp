// The general PNG reader against libpng's integers, its refusals and its
// handling of hostile headers and streams.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/png/png.h"
#include "image_libpng.h"
#include "image_test_util.h"

namespace brim {
namespace {

using test::Ihdr;
using test::Png_file;
using test::Zlib;

#if defined(BRIM_TEST_LIBPNG)
// Planes of a read image against samples in the file's channel order.
void Expect_planes_match(const Image& im, uint32_t channels, uint32_t depth, const std::vector<uint32_t>& samples) {
  const float scale = depth == 16 ? kImageU16Scale : kImageU8Scale;
  const uint64_t n = uint64_t{im.width} * im.height;
  ASSERT_EQ(samples.size(), n * channels);
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t* s = samples.data() + i * channels;
    const bool grey = channels <= 2;
    const float r = static_cast<float>(s[0]) * scale;
    const float g = static_cast<float>(grey ? s[0] : s[1]) * scale;
    const float b = static_cast<float>(grey ? s[0] : s[2]) * scale;
    const float a = channels == 2 ? static_cast<float>(s[1]) * scale
                    : channels == 4 ? static_cast<float>(s[3]) * scale
                                    : 1.0f;
    ASSERT_EQ(im.rgb.x.data[i], r) << i;
    ASSERT_EQ(im.rgb.y.data[i], g) << i;
    ASSERT_EQ(im.rgb.z.data[i], b) << i;
    ASSERT_EQ(im.alpha.data[i], a) << i;
  }
}
#endif

struct FixtureCase {
  const char* file;
  uint32_t channels, depth;
};

class PngReadFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(PngReadFixture, ImageMagickFilesDecodeToLibpngIntegers) {
  const FixtureCase c = GetParam();
  const std::string path = test::Image_fixture(c.file);
  Image im;
  Image_init(&im);
  ASSERT_TRUE(Image_read_png(path.c_str(), &im)) << Image_last_error();
  EXPECT_EQ(im.channels, c.channels);
  EXPECT_EQ(im.bits, c.depth);
  EXPECT_EQ(im.width, 9u);
  EXPECT_EQ(im.height, 7u);
#if defined(BRIM_TEST_LIBPNG)
  const test::RefPng ref = test::Libpng_decode(path);
  ASSERT_TRUE(ref.ok);
  ASSERT_EQ(ref.channels, c.channels);
  Expect_planes_match(im, c.channels, c.depth, ref.samples);
#endif
  Image_free(&im);
}

INSTANTIATE_TEST_SUITE_P(ColourTypes, PngReadFixture,
                         ::testing::Values(FixtureCase{"grey8.png", 1, 8}, FixtureCase{"grey16.png", 1, 16},
                                           FixtureCase{"rgb8.png", 3, 8}, FixtureCase{"rgb16.png", 3, 16},
                                           FixtureCase{"greyalpha8.png", 2, 8},
                                           FixtureCase{"greyalpha16.png", 2, 16}, FixtureCase{"rgba8.png", 4, 8},
                                           FixtureCase{"rgba16.png", 4, 16}));

#if defined(BRIM_TEST_LIBPNG)
// libpng picks among all five row filters per row, so these files walk
// every unfilter path at both depths.
TEST(PngRead, LibpngFilesWithEveryFilterDecodeExactly) {
  const auto dir = test::Image_scratch_dir();
  uint32_t seed = 12345;
  for (int color : {0, 2, 4, 6}) {
    for (int depth : {8, 16}) {
      const uint32_t w = 37, h = 23;
      const uint32_t ch = color == 0 ? 1 : color == 2 ? 3 : color == 4 ? 2 : 4;
      std::vector<uint32_t> s(size_t{w} * h * ch);
      for (size_t i = 0; i < s.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Smooth ramps with noise, so that the adaptive filter choice varies.
        const uint32_t smooth = static_cast<uint32_t>((i * 7) % (depth == 16 ? 65536 : 256));
        s[i] = (i % 5 == 0) ? (seed >> 8) % (depth == 16 ? 65536 : 256) : smooth;
      }
      const std::string path = (dir / ("t" + std::to_string(color) + "_" + std::to_string(depth) + ".png")).string();
      ASSERT_TRUE(test::Libpng_encode(path, w, h, color, depth, s));
      Image im;
      Image_init(&im);
      ASSERT_TRUE(Image_read_png(path.c_str(), &im)) << Image_last_error();
      EXPECT_EQ(im.channels, ch);
      EXPECT_EQ(im.bits, static_cast<uint32_t>(depth));
      Expect_planes_match(im, ch, depth, test::Libpng_decode(path).samples);
      Image_free(&im);
    }
  }
  std::filesystem::remove_all(dir);
}
#endif

TEST(PngRead, ExtremeSamplesReadAsZeroAndOne) {
  // One row of a 16-bit grey image: 0 and 65535; one of an 8-bit one: 255.
  const std::vector<uint8_t> raw16 = {0, 0x00, 0x00, 0xff, 0xff};
  const auto png16 = Png_file(Ihdr(2, 1, 16, 0), Zlib(raw16));
  Image im;
  Image_init(&im);
  ASSERT_TRUE(Image_read_png_memory(png16.data(), png16.size(), &im)) << Image_last_error();
  EXPECT_EQ(im.rgb.x.data[0], 0.0f);
  EXPECT_NEAR(im.rgb.x.data[1], 1.0f, 1e-6f);
  const auto png8 = Png_file(Ihdr(1, 1, 8, 0), Zlib({0, 255}));
  ASSERT_TRUE(Image_read_png_memory(png8.data(), png8.size(), &im));
  EXPECT_NEAR(im.rgb.x.data[0], 1.0f, 1e-6f);
  EXPECT_EQ(im.alpha.data[0], 1.0f);
  Image_free(&im);
}

struct RefusalCase {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message;
};

std::vector<RefusalCase> Refusals() {
  const std::vector<uint8_t> rgb_row = {0, 1, 2, 3};
  std::vector<RefusalCase> cases;
  cases.push_back({"palette", test::Read_bytes(test::Image_fixture("palette.png")),
                   "Image_read_png: unsupported PNG color type"});
  for (const char* f : {"grey1.png", "grey2.png", "grey4.png"})
    cases.push_back({f, test::Read_bytes(test::Image_fixture(f)),
                     "Image_read_png: only 8-bit and 16-bit channels supported"});
  cases.push_back({"adam7", test::Read_bytes(test::Image_fixture("adam7.png")),
                   "Image_read_png: interlaced PNG unsupported"});
  {
    std::vector<uint8_t> b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    auto ihdr = Ihdr(1, 1, 8, 2);
    ihdr.push_back(0);
    test::Png_chunk(b, "IHDR", ihdr);
    test::Png_chunk(b, "IDAT", Zlib(rgb_row));
    test::Png_chunk(b, "IEND", {});
    cases.push_back({"ihdr_length", b, "Image_read_png: bad IHDR length"});
  }
  cases.push_back({"filter_method", Png_file(Ihdr(1, 1, 8, 2, 0, 0, 1), Zlib(rgb_row)),
                   "Image_read_png: unsupported PNG compression/filter method"});
  cases.push_back({"compression_method", Png_file(Ihdr(1, 1, 8, 2, 0, 1, 0), Zlib(rgb_row)),
                   "Image_read_png: unsupported PNG compression/filter method"});
  cases.push_back({"filter_type_5", Png_file(Ihdr(1, 1, 8, 2), Zlib({5, 1, 2, 3})),
                   "Image_read_png: unsupported PNG filter type"});
  cases.push_back({"signature", {0x89, 'P', 'N', 'G', 0, 0, 0, 0, 0, 0}, "Image_read_png: invalid signature"});
  cases.push_back({"short", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0},
                   "Image_read_png: missing image data"});
  {
    auto b = Png_file(Ihdr(1, 1, 8, 2), Zlib(rgb_row));
    b.resize(b.size() - 20);
    cases.push_back({"truncated_chunk", b, "Image_read_png: truncated chunk"});
  }
  {
    std::vector<uint8_t> b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    test::Png_chunk(b, "IHDR", Ihdr(1, 1, 8, 2));
    test::Png_chunk(b, "IEND", {});
    cases.push_back({"no_idat", b, "Image_read_png: missing image data"});
  }
  // The trailer of the zlib stream is its Adler-32.
  {
    auto z = Zlib(rgb_row);
    z.back() ^= 0x5a;
    cases.push_back({"bad_adler", Png_file(Ihdr(1, 1, 8, 2), z), "Image_read_png: zlib decode failed"});
  }
  {
    auto z = Zlib(rgb_row);
    z.resize(z.size() - 6);
    cases.push_back({"cut_stream", Png_file(Ihdr(1, 1, 8, 2), z), "Image_read_png: zlib decode failed"});
  }
  cases.push_back({"one_byte_more", Png_file(Ihdr(1, 1, 8, 2), Zlib({0, 1, 2, 3, 4})),
                   "Image_read_png: unexpected scanline size"});
  cases.push_back({"one_byte_less", Png_file(Ihdr(1, 1, 8, 2), Zlib({0, 1, 2})),
                   "Image_read_png: unexpected scanline size"});
  // 2^31 x 2^31 at 16 bits: the expected stream size wraps 64 bits.
  cases.push_back({"hostile_size", Png_file(Ihdr(0x80000000u, 0x80000000u, 16, 6), Zlib(rgb_row)),
                   "Image_read_png: image dimensions exceed decode budget"});
  cases.push_back({"just_over_budget", Png_file(Ihdr(16385, 16384, 8, 0), Zlib(rgb_row)),
                   "Image_read_png: image dimensions exceed decode budget"});
  return cases;
}

TEST(PngRead, RefusalTableGivesExactMessages) {
  for (const RefusalCase& c : Refusals()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    Image im;
    Image_init(&im);
    EXPECT_FALSE(Image_read_png_memory(c.bytes.data(), c.bytes.size(), &im));
    EXPECT_STREQ(Image_last_error(), c.message);
    EXPECT_TRUE(Image_is_empty(&im));
    EXPECT_EQ(im.width, 0u);
    EXPECT_EQ(im.height, 0u);
  }
}

TEST(PngRead, BadChunkCrcsStillDecode) {
  const std::vector<uint8_t> raw = {0, 10, 20, 30, 0, 40, 50, 60};
  const auto png = Png_file(Ihdr(1, 2, 8, 2), Zlib(raw), 1, 0xdeadbeef);
  Image im;
  Image_init(&im);
  ASSERT_TRUE(Image_read_png_memory(png.data(), png.size(), &im)) << Image_last_error();
  EXPECT_EQ(im.rgb.z.data[1], 60.0f * kImageU8Scale);
  Image_free(&im);
}

TEST(PngRead, SplitIdatsDecodeAsOne) {
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < 40; ++y) {
    raw.push_back(static_cast<uint8_t>(y % 5));
    for (uint32_t x = 0; x < 30 * 4; ++x) raw.push_back(static_cast<uint8_t>(x * 3 + y * 7));
  }
  const auto one = Png_file(Ihdr(30, 40, 8, 6), Zlib(raw), 1);
  const auto many = Png_file(Ihdr(30, 40, 8, 6), Zlib(raw), 17);
  Image a, b;
  Image_init(&a);
  Image_init(&b);
  ASSERT_TRUE(Image_read_png_memory(one.data(), one.size(), &a)) << Image_last_error();
  ASSERT_TRUE(Image_read_png_memory(many.data(), many.size(), &b)) << Image_last_error();
  for (uint64_t i = 0; i < 1200; ++i) {
    ASSERT_EQ(a.rgb.x.data[i], b.rgb.x.data[i]);
    ASSERT_EQ(a.alpha.data[i], b.alpha.data[i]);
  }
  Image_free(&a);
  Image_free(&b);
}

TEST(PngRead, TrnsIsIgnoredInRgbFiles) {
  std::vector<uint8_t> b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  test::Png_chunk(b, "IHDR", Ihdr(1, 1, 8, 2));
  test::Png_chunk(b, "tRNS", {0, 1, 0, 2, 0, 3});
  test::Png_chunk(b, "IDAT", Zlib({0, 1, 2, 3}));
  test::Png_chunk(b, "IEND", {});
  Image im;
  Image_init(&im);
  ASSERT_TRUE(Image_read_png_memory(b.data(), b.size(), &im)) << Image_last_error();
  EXPECT_EQ(im.alpha.data[0], 1.0f);
  Image_free(&im);
}

// Inside the budget, a 16384 x 16384 RGBA16 header expects 2 GiB of rows;
// the inflate buffer is bounded by what the tiny stream can inflate to, so
// the refusal comes after a few kilobytes rather than gigabytes.
TEST(PngRead, HostileHeaderInsideBudgetFailsOnTheStream) {
  const auto png = Png_file(Ihdr(16384, 16384, 16, 6), Zlib(std::vector<uint8_t>(100, 0)));
  Image im;
  Image_init(&im);
  EXPECT_FALSE(Image_read_png_memory(png.data(), png.size(), &im));
  EXPECT_STREQ(Image_last_error(), "Image_read_png: unexpected scanline size");
}

TEST(PngRead, MissingFileNamesTheReader) {
  Image im;
  Image_init(&im);
  EXPECT_FALSE(Image_read_png("/nonexistent/brim/none.png", &im));
  EXPECT_STREQ(Image_last_error(), "Image_read_png: failed to open file");
}

}  // namespace
}  // namespace brim
