// Channel access, packing and the sRGB curves (numpy in doubles as oracle).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/channels/channels.h"
#include "image_test_util.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Checks both sRGB curves against numbers from an outside oracle, then compares a pooled run with
// a serial one and a round trip with its input. The remaining tests read and write single pixels
// and whole planes, including refused calls, whose message is read before another call can replace
// it. Each test builds its images from four planes and frees them itself.
std::vector<float> Srgb_inputs() {
  std::vector<float> v = {-0.2f, 0.0f, 0.0031308f, 0.04045f, 0.5f, 1.0f, 1.7f, 1e-7f, 0.999999f};
  for (int i = 0; i <= 200; ++i) v.push_back(static_cast<float>(i) / 200.0f);
  return v;
}

TEST(ImageSrgb, CurvesMatchDoublePrecisionAndClamp) {
  std::vector<float> in = Srgb_inputs();
  // EXPECT_NEAR fails if either side is NaN, so this entry passes only when the oracle and the
  // conversion both turn NaN into a number.
  in.push_back(std::numeric_limits<float>::quiet_NaN());
  const std::string answer = test::Image_oracle("{\"op\":\"srgb\",\"values\":" + test::Json_list(in) + "}");
  BRIM_NEEDS_ORACLE(answer);
  const auto lin = test::Json_numbers(answer, "to_linear");
  const auto enc = test::Json_numbers(answer, "to_srgb");
  ASSERT_EQ(lin.size(), in.size());
  const uint32_t n = static_cast<uint32_t>(in.size());
  // All four planes hold the same values, so whichever plane is read, pixel i matches oracle entry
  // i.
  Image a = test::Image_from_planes(n, 1, in, in, in, in);
  Image b = test::Image_from_planes(n, 1, in, in, in, in);
  Image_srgb_to_linear(&a);
  Image_linear_to_srgb(&b);
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(in[i]);
    EXPECT_NEAR(a.rgb.x.data[i], lin[i], 1e-6);
    EXPECT_NEAR(a.rgb.z.data[i], lin[i], 1e-6);
    EXPECT_NEAR(b.rgb.y.data[i], enc[i], 1e-6);
    // Alpha is never converted.
    EXPECT_TRUE(a.alpha.data[i] == in[i] || (std::isnan(in[i]) && std::isnan(a.alpha.data[i])));
  }
  Image_free(&a);
  Image_free(&b);
}

TEST(ImageSrgb, ResultsIdenticalAtEveryWorkerCount) {
  const uint32_t w = 300, h = 200;
  std::vector<float> v(size_t{w} * h);
  // Scatters values from -0.05 to about 1.06 over the image, so neighbouring pixels differ and
  // both clamped ends occur.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 7919) % 10007) / 9000.0f - 0.05f;
  Image pooled = test::Image_from_planes(w, h, v, v, v, v);
  Image serial = test::Image_from_planes(w, h, v, v, v, v);
  Image_srgb_to_linear(&pooled);
  const int32_t old = Parallel_set_serial(1);
  Image_srgb_to_linear(&serial);
  // Restored before the comparisons, because a failing ASSERT returns at once and would leave
  // serial mode on for later tests.
  Parallel_set_serial(old);
  for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(pooled.rgb.x.data[i], serial.rgb.x.data[i]);
  Image_free(&pooled);
  Image_free(&serial);
}

TEST(ImageSrgb, WorkerCountRoundTripKeepsInRangeValues) {
  const uint32_t n = 5000;
  std::vector<float> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<float>(i) / (n - 1) * 1.2f;
  Image im = test::Image_from_planes(n, 1, v, v, v, v);
  Image_srgb_to_linear(&im);
  Image_linear_to_srgb(&im);
  // Inputs run up to 1.2 and anything above 1 is clamped on the way, so 1.1 is expected back as 1.
  for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(im.rgb.x.data[i], std::fmin(v[i], 1.0f), 2e-6f) << v[i];
  Image_free(&im);
}

TEST(ImageChannels, PixelAccessOutsideIsNeutral) {
  Image im = test::Image_from_planes(2, 1, {1, 2}, {3, 4}, {5, 6}, {7, 8});
  float rgb[3];
  Image_get_rgb(&im, 2, 0, rgb);
  EXPECT_EQ(rgb[0], 0.0f);
  const float red[3] = {9, 9, 9};
  // Column 2 is one past the last of this 2 by 1 image; the write must be dropped, and pixel 1
  // still reads blue 6 afterwards.
  Image_set_rgba(&im, 2, 0, red, 9);
  Image_get_rgb(&im, 1, 0, rgb);
  EXPECT_EQ(rgb[2], 6.0f);
  // Row 1 does not exist, and alpha outside the image reads as 0, not opaque.
  EXPECT_EQ(Image_get_alpha(&im, 0, 1), 0.0f);
  Image_set_rgba(&im, 1, 0, red, 0.5f);
  EXPECT_EQ(Image_get_alpha(&im, 1, 0), 0.5f);
  Image_free(&im);
}

TEST(ImageChannels, GetSetAndPackPlanes) {
  Image im = test::Image_from_planes(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8}, {0, 0, 0, 0}, {0.1f, 0.2f, 0.3f, 0.4f});
  FloatArray out{};
  ASSERT_TRUE(Image_get_channel(&im, 3, &out));
  EXPECT_EQ(out.count, 4u);
  EXPECT_EQ(out.data[3], 0.4f);
  EXPECT_FALSE(Image_get_channel(&im, 4, &out));
  EXPECT_STREQ(Image_last_error(), "Image_get_channel: invalid channel");
  float quarter = 0.25f;
  // Wraps a local variable as a one-element array; such views own nothing and must not be freed.
  FloatArray one{&quarter, 1, 1};
  ASSERT_TRUE(Image_set_channel(&im, 1, &one));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(im.rgb.y.data[i], 0.25f);
  float three[3] = {1, 2, 3};
  FloatArray bad{three, 3, 3};
  // Three values are neither 1 nor the 4 pixels of this image.
  EXPECT_FALSE(Image_set_channel(&im, 0, &bad));
  EXPECT_STREQ(Image_last_error(), "Image_set_channel: values length must be 1 or width*height");
  // r of 4, g null, b of 1, a of 3: refused on "a" before the image changes.
  float four[4] = {1, 2, 3, 4}, half = 0.5f;
  FloatArray r{four, 4, 4}, b{&half, 1, 1};
  EXPECT_FALSE(Image_pack_channels(&im, 2, 2, &r, nullptr, &b, &bad));
  EXPECT_STREQ(Image_last_error(), "Image_pack_channels: a length must be 1 or width*height");
  // Still the 0.25 set earlier, although r was acceptable: lengths are checked before anything is
  // written.
  EXPECT_EQ(im.rgb.y.data[0], 0.25f);
  // A null colour plane is filled with 0 and a null alpha with 1, while the single b value spreads
  // to every pixel.
  ASSERT_TRUE(Image_pack_channels(&im, 2, 2, &r, nullptr, &b, nullptr));
  EXPECT_EQ(im.rgb.x.data[2], 3.0f);
  EXPECT_EQ(im.rgb.y.data[2], 0.0f);
  EXPECT_EQ(im.rgb.z.data[2], 0.5f);
  EXPECT_EQ(im.alpha.data[2], 1.0f);
  // Image_get_channel filled this array with its own storage, so the test has to release it.
  PodArray_free(AsPod(&out));
  Image_free(&im);
}

}  // namespace
}  // namespace brim
