// The PNG writer: files pngcheck accepts and libpng decodes to the
// integers the conversion rule gives.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/png/png.h"
#include "image_libpng.h"
#include "image_test_util.h"
#include "support/alloc_failure.h"

namespace brim {
namespace {

// pngcheck's verdict on a file; true where pngcheck is not installed.
bool Pngcheck_ok(const std::string& path) {
#if defined(_WIN32)
  (void)path;
  return true;
#else
  if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) return true;
  const std::string cmd = "pngcheck -v '" + path + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
#endif
}

// Samples 0.5, NaN, 1.7, -0.1 and a ramp, in every plane.
Image Sample_image(uint32_t w, uint32_t h) {
  std::vector<float> r(size_t{w} * h), g(r.size()), b(r.size()), a(r.size());
  const float special[] = {0.5f, std::numeric_limits<float>::quiet_NaN(), 1.7f, -0.1f, 1.0f, 0.0f};
  for (size_t i = 0; i < r.size(); ++i) {
    r[i] = special[i % 6];
    g[i] = static_cast<float>(i % 97) / 96.0f;
    b[i] = special[(i + 3) % 6];
    a[i] = static_cast<float>((i * 31) % 101) / 100.0f;
  }
  return test::Image_from_planes(w, h, r, g, b, a);
}

TEST(PngWrite, FilesPassPngcheckAndDecodeToTheWrittenIntegers) {
  const auto dir = test::Image_scratch_dir();
  Image im = Sample_image(13, 11);
  for (uint32_t depth : {8u, 16u}) {
    SCOPED_TRACE(depth);
    const std::string path = (dir / ("w" + std::to_string(depth) + ".png")).string();
    ASSERT_TRUE(Image_write_png(&im, path.c_str(), depth)) << Image_last_error();
    EXPECT_TRUE(Pngcheck_ok(path));
    const auto bytes = test::Read_bytes(path);
    // IHDR: depth, colour type 6, no interlace; the stream in one IDAT.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(bytes[24], depth);
    EXPECT_EQ(bytes[25], 6);
    EXPECT_EQ(bytes[28], 0);
    EXPECT_EQ(std::string(bytes.begin() + 37, bytes.begin() + 41), "IDAT");
#if defined(BRIM_TEST_LIBPNG)
    const test::RefPng ref = test::Libpng_decode(path);
    ASSERT_TRUE(ref.ok);
    ASSERT_EQ(ref.channels, 4u);
    ASSERT_EQ(ref.depth, depth);
    const float* planes[4] = {im.rgb.x.data, im.rgb.y.data, im.rgb.z.data, im.alpha.data};
    const double max = depth == 16 ? 65535.0 : 255.0;
    for (size_t i = 0; i < 13 * 11; ++i) {
      for (int c = 0; c < 4; ++c) {
        // The rule in the engine's single precision: NaN and negatives 0,
        // else floor(min(x, 1) * max + 0.5).
        const float x = planes[c][i];
        volatile float scaled = std::fmin(x, 1.0f) * static_cast<float>(max);
        volatile float rounded = scaled + 0.5f;
        const uint32_t want = !(x >= 0) ? 0 : static_cast<uint32_t>(std::floor(rounded));
        ASSERT_EQ(ref.samples[i * 4 + c], want) << i << " " << c;
      }
    }
#endif
    Image back;
    Image_init(&back);
    ASSERT_TRUE(Image_read_png(path.c_str(), &back)) << Image_last_error();
    EXPECT_EQ(back.channels, 4u);
    EXPECT_EQ(back.bits, depth);
    Image_free(&back);
  }
  Image_free(&im);
  std::filesystem::remove_all(dir);
}

TEST(PngWrite, ConversionRuleAtBothDepths) {
  struct Case {
    float v;
    uint8_t u8;
    uint16_t u16;
  };
  const Case cases[] = {{0.5f, 128, 32768}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}, {1.7f, 255, 65535},
                        {-0.1f, 0, 0},      {1.0f, 255, 65535},                              {0.0f, 0, 0},
                        {std::numeric_limits<float>::infinity(), 255, 65535}};
  for (const Case& c : cases) {
    EXPECT_EQ(Image_float_to_u8(c.v), c.u8) << c.v;
    EXPECT_EQ(Image_float_to_u16(c.v), c.u16) << c.v;
  }
}

TEST(PngWrite, WideRgba8RoundTripsThroughTheImagePath) {
  const auto dir = test::Image_scratch_dir();
  const uint32_t w = 70000;
  std::vector<uint8_t> px(size_t{w} * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  const std::string path = (dir / "wide.png").string();
  ASSERT_TRUE(Image_write_png_rgba8(path.c_str(), w, 1, px.data(), 0)) << Image_last_error();
  EXPECT_TRUE(Pngcheck_ok(path));
  Image im;
  Image_init(&im);
  ASSERT_TRUE(Image_read_png(path.c_str(), &im)) << Image_last_error();
  ASSERT_EQ(im.width, w);
  ASSERT_EQ(im.height, 1u);
  for (size_t x = 0; x < w; ++x) {
    ASSERT_EQ(Image_float_to_u8(im.rgb.x.data[x]), px[4 * x]);
    ASSERT_EQ(Image_float_to_u8(im.alpha.data[x]), px[4 * x + 3]);
  }
  Image_free(&im);
  std::filesystem::remove_all(dir);
}

TEST(PngWrite, Rgba8FlipWritesTheLastRowFirst) {
  const auto dir = test::Image_scratch_dir();
  const std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8};  // 1 x 2
  const std::string path = (dir / "flip.png").string();
  ASSERT_TRUE(Image_write_png_rgba8(path.c_str(), 1, 2, px.data(), 1));
#if defined(BRIM_TEST_LIBPNG)
  const test::RefPng ref = test::Libpng_decode(path);
  ASSERT_TRUE(ref.ok);
  EXPECT_EQ(ref.samples, (std::vector<uint32_t>{5, 6, 7, 8, 1, 2, 3, 4}));
#endif
  EXPECT_TRUE(Pngcheck_ok(path));
  std::filesystem::remove_all(dir);
}

TEST(PngWrite, RefusesBadArguments) {
  Image im = Sample_image(2, 2);
  Image empty;
  Image_init(&empty);
  const uint8_t px[4] = {0, 0, 0, 0};
  EXPECT_FALSE(Image_write_png(nullptr, "x.png", 8));
  EXPECT_STREQ(Image_last_error(), "Image_write_png: null pointer");
  EXPECT_FALSE(Image_write_png_rgba8(nullptr, 1, 1, px, 0));
  EXPECT_STREQ(Image_last_error(), "Image_write_png_rgba8: null pointer");
  EXPECT_FALSE(Image_write_png(&im, "x.png", 12));
  EXPECT_STREQ(Image_last_error(), "Image_write_png: bit_depth must be 8 or 16");
  EXPECT_FALSE(Image_write_png(&empty, "x.png", 8));
  EXPECT_STREQ(Image_last_error(), "Image_write_png: empty image");
  EXPECT_FALSE(Image_write_png_rgba8("x.png", 0, 1, px, 0));
  EXPECT_STREQ(Image_last_error(), "Image_write_png_rgba8: invalid size");
  Image_free(&im);
}

TEST(PngWrite, FileBufferFailureSaysOutOfMemory) {
  const auto dir = test::Image_scratch_dir();
  Image im = Sample_image(4, 4);
  const std::string path = (dir / "oom.png").string();
  Image_set_error("ok");
  {
    // The file buffer is the writer's first engine-heap block.
    test::HeapFailScope fail(1);
    EXPECT_FALSE(Image_write_png(&im, path.c_str(), 16));
    EXPECT_TRUE(fail.refused());
  }
  EXPECT_STREQ(Image_last_error(), "Image_write_png: out of memory");
  Image_free(&im);
  std::filesystem::remove_all(dir);
}

TEST(PngWrite, UnwritablePathFails) {
  Image im = Sample_image(2, 2);
  EXPECT_FALSE(Image_write_png(&im, "/nonexistent/brim/dir/x.png", 16));
  EXPECT_STREQ(Image_last_error(), "Image_write_png: write failed");
  EXPECT_FALSE(Image_write_png(&im, "/nonexistent/brim/dir/x.png", 8));
  EXPECT_STREQ(Image_last_error(), "Image_write_png: encode or write failed");
  Image_free(&im);
}

}  // namespace
}  // namespace brim
