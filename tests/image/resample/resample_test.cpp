// Resampling and UV sampling against numpy versions of their rules.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/resample/resample.h"
#include "image_test_util.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Checks resampling and UV lookup by giving the same plane and settings to the library and to a
// numpy oracle, then comparing values within 1e-6. Planes come from a seeded generator, so each
// run sees the same input. Smaller tests pin down hand-worked pixels, error texts, wrap rules and
// equal output with serial execution switched on. The two paths place samples differently:
// resampling works from pixel centres, while UV lookup stretches 0..1 from the first pixel to the
// last.
std::vector<float> Ramp(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    // Unsigned overflow wraps by definition, which keeps the sequence the same on every platform.
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, so 9 are dropped. The result lies in 0..1
    // with both ends possible: seed 7 steps to 3429651764, shifts to 6698538, leaves 538 and gives
    // about 0.539.
    v[i] = static_cast<float>((seed >> 9) % 1000) / 999.0f;
  }
  return v;
}

TEST(ImageResample, MatchesNumpyForEveryFilter) {
  struct Size {
    uint32_t sw, sh, dw, dh;
  };
  // Covers growing, shrinking, unchanged sizes and a single row, where there is no vertical
  // neighbour to blend with.
  const Size sizes[] = {{5, 4, 7, 9}, {8, 6, 3, 2}, {4, 4, 4, 4}, {2, 1, 4, 1}, {3, 5, 3, 5}};
  for (const Size& s : sizes) {
    const auto plane = Ramp(size_t{s.sw} * s.sh, s.sw * 31 + s.dh);
    for (uint32_t filter : {0u, 1u, 2u}) {
      SCOPED_TRACE(std::to_string(s.sw) + "x" + std::to_string(s.sh) + " -> " + std::to_string(s.dw) + "x" +
                   std::to_string(s.dh) + " filter " + std::to_string(filter));
      char head[160];
      std::snprintf(head, sizeof head, "{\"op\":\"resample\",\"sw\":%u,\"sh\":%u,\"dw\":%u,\"dh\":%u,\"filter\":%u,",
                    s.sw, s.sh, s.dw, s.dh, filter);
      const std::string answer = test::Image_oracle(std::string(head) + "\"plane\":" + test::Json_list(plane) + "}");
      BRIM_NEEDS_ORACLE(answer);
      const auto want = test::Json_numbers(answer, "values");
      // All four channels get the same plane, so one oracle answer serves for both colour and
      // alpha.
      Image src = test::Image_from_planes(s.sw, s.sh, plane, plane, plane, plane);
      Image dst;
      Image_init(&dst);
      ASSERT_TRUE(Image_resample(&src, &dst, s.dw, s.dh, filter));
      // Has to come before the loop, which indexes dst by the oracle's length; a short answer
      // would otherwise check too little.
      ASSERT_EQ(want.size(), uint64_t{s.dw} * s.dh);
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(dst.rgb.x.data[i], want[i], 1e-6) << i;
        EXPECT_NEAR(dst.alpha.data[i], want[i], 1e-6) << i;
      }
      Image_free(&src);
      Image_free(&dst);
    }
  }
}

TEST(ImageResample, NearestTakesTheFloorAndBicubicOvershoots) {
  Image src = test::Image_from_planes(2, 1, {0, 1}, {0, 1}, {0, 1}, {1, 1});
  Image dst;
  Image_init(&dst);
  ASSERT_TRUE(Image_resample(&src, &dst, 4, 1, 0));
  // Destination centres map to (i + 0.5) * 2 / 4 - 0.5, that is -0.25, 0.25, 0.75 and 1.25. Floor
  // and clamping to the edge give 0, 0, 0, 1; rounding would give 0, 0, 1, 1.
  EXPECT_EQ(std::vector<float>(dst.rgb.x.data, dst.rgb.x.data + 4), (std::vector<float>{0, 0, 0, 1}));
  ASSERT_TRUE(Image_resample(&src, &dst, 4, 1, 1));
  // The same positions blended: the outer two clamp to the end pixels, the inner two give 0.25 and
  // 0.75.
  EXPECT_EQ(std::vector<float>(dst.rgb.x.data, dst.rgb.x.data + 4), (std::vector<float>{0, 0.25f, 0.75f, 1}));
  Image_free(&src);
  // A sharp step: Catmull-Rom dips below 0 and rises above 1 beside it.
  Image step = test::Image_from_planes(4, 1, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {1, 1, 1, 1});
  // Pixel 4 maps to 0.625, where the 1 two samples on has weight (0.625^3 - 0.625^2) / 2, about
  // -0.073. Pixel 11 mirrors it at about 1.073, so the result must not be clamped to 0..1.
  ASSERT_TRUE(Image_resample(&step, &dst, 16, 1, 2));
  float lo = 1, hi = 0;
  for (int i = 0; i < 16; ++i) {
    lo = std::fmin(lo, dst.rgb.x.data[i]);
    hi = std::fmax(hi, dst.rgb.x.data[i]);
  }
  EXPECT_LT(lo, 0.0f);
  EXPECT_GT(hi, 1.0f);
  Image_free(&step);
  Image_free(&dst);
}

TEST(ImageResample, Refusals) {
  Image src = test::Image_from_planes(1, 1, {0}, {0}, {0}, {1});
  Image empty, dst;
  Image_init(&empty);
  Image_init(&dst);
  EXPECT_FALSE(Image_resample(nullptr, &dst, 1, 1, 0));
  EXPECT_STREQ(Image_last_error(), "Image_resample: null pointer");
  EXPECT_FALSE(Image_resample(&empty, &dst, 1, 1, 0));
  EXPECT_STREQ(Image_last_error(), "Image_resample: empty source");
  EXPECT_FALSE(Image_resample(&src, &dst, 0, 1, 0));
  EXPECT_STREQ(Image_last_error(), "Image_resample: invalid destination size");
  EXPECT_FALSE(Image_resample(&src, &dst, 1, 1, 3));
  EXPECT_STREQ(Image_last_error(), "Image_resample: unsupported filter");
  Image_free(&src);
}

TEST(ImageResample, WorkerCountGivesIdenticalPixels) {
  const auto plane = Ramp(97 * 83, 7);
  Image src = test::Image_from_planes(97, 83, plane, plane, plane, plane);
  Image a, b;
  Image_init(&a);
  Image_init(&b);
  ASSERT_TRUE(Image_resample(&src, &a, 211, 190, 2));
  const int32_t old = Parallel_set_serial(1);
  ASSERT_TRUE(Image_resample(&src, &b, 211, 190, 2));
  // Put back so that later tests run with the setting they would have had.
  Parallel_set_serial(old);
  // Exact equality, since a tolerance would hide results that depend on how the work is split.
  for (uint64_t i = 0; i < 211 * 190; ++i) ASSERT_EQ(a.rgb.x.data[i], b.rgb.x.data[i]);
  Image_free(&src);
  Image_free(&a);
  Image_free(&b);
}

TEST(ImageUvSample, MatchesNumpyForWrapsFiltersAndFlip) {
  const uint32_t w = 5, h = 4;
  const auto plane = Ramp(w * h, 99);
  std::vector<float> u, v;
  for (int i = 0; i < 60; ++i) {
    // u runs from -1.3 to about 2.89 and v from 2.2 down to about -0.93, so both cross 0 and 1 and
    // every wrap mode has work to do.
    u.push_back(-1.3f + 0.071f * i);
    v.push_back(2.2f - 0.053f * i);
  }
  u.push_back(std::numeric_limits<float>::quiet_NaN());
  v.push_back(std::numeric_limits<float>::infinity());
  u.push_back(-std::numeric_limits<float>::infinity());
  v.push_back(0.5f);
  Image im = test::Image_from_planes(w, h, plane, plane, plane, plane);
  Vector2Array uvs{};
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&uvs.x), u.data(), u.size()));
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&uvs.y), v.data(), v.size()));
  // The two calls above fill one plane each and cannot see the outer count, which must be set by
  // hand.
  uvs.count = u.size();
  for (uint32_t filter : {0u, 1u, 2u})
    for (uint32_t wrap : {0u, 1u, 2u})
      for (int32_t flip : {0, 1}) {
        SCOPED_TRACE("filter " + std::to_string(filter) + " wrap " + std::to_string(wrap) + " flip " +
                     std::to_string(flip));
        char head[200];
        // Filter 2 is compared with the oracle's filter 1: UV lookup has no separate bicubic
        // result. The v wrap is always one mode on from u, so swapped axes would show up.
        std::snprintf(head, sizeof head,
                      "{\"op\":\"uv\",\"w\":%u,\"h\":%u,\"filter\":%u,\"wrap_u\":%u,\"wrap_v\":%u,\"flip\":%d,", w, h,
                      filter == 0 ? 0u : 1u, wrap, (wrap + 1) % 3, flip);
        const std::string answer = test::Image_oracle(std::string(head) + "\"plane\":" + test::Json_list(plane) +
                                                      ",\"u\":" + test::Json_list(u) + ",\"v\":" + test::Json_list(v) +
                                                      "}");
        BRIM_NEEDS_ORACLE(answer);
        const auto want = test::Json_numbers(answer, "values");
        const ImageSampler s{filter, wrap, (wrap + 1) % 3, flip};
        FloatArray out{};
        ASSERT_TRUE(Image_sample_channel_uv(&im, &uvs, 2, &s, &out));
        ASSERT_EQ(out.count, want.size());
        for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(out.data[i], want[i], 1e-6) << i;
        PodArray_free(AsPod(&out));
      }
  PodArray_free(AsPod(&uvs.x));
  PodArray_free(AsPod(&uvs.y));
  Image_free(&im);
}

TEST(ImageUvSample, DefaultSamplerFlipsAndReadsCentres) {
  // 3 x 2: top row 0, 1, 2; bottom row 10, 11, 12.
  Image im = test::Image_from_planes(3, 2, {0, 1, 2, 10, 11, 12}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
                                     {0, 0, 0, 0, 0, 0});
  float us[3] = {0.5f, 0.0f, 0.5f}, vs[3] = {0.0f, 0.999f, 0.5f};
  // The planes borrow the stack arrays, so they are never freed here, and a later write to vs
  // reaches the next call.
  Vector2Array uvs{3, {us, 3, 3}, {vs, 3, 3}};
  FloatArray out{};
  ASSERT_TRUE(Image_sample_channel_uv(&im, &uvs, 0, nullptr, &out));
  // Flip turns v = 0 into the bottom row, and u = 0.5 lands at 0.5 * (3 - 1) = 1, the middle
  // pixel.
  EXPECT_EQ(out.data[0], 11.0f);
  // Flipped v is 0.001, times (2 - 1) rows: 0.999 * 0 + 0.001 * 10 = 0.01.
  EXPECT_NEAR(out.data[1], 0.01f, 1e-5f);
  // Halfway between the rows: (1 + 11) / 2 = 6.
  EXPECT_EQ(out.data[2], 6.0f);
  // Repeat takes v = 1 round to 0, the bottom row; clamp keeps it the top.
  vs[1] = 1.0f;
  ASSERT_TRUE(Image_sample_channel_uv(&im, &uvs, 0, nullptr, &out));
  EXPECT_EQ(out.data[1], 10.0f);
  const ImageSampler clamp{1, 0, 0, 1};
  ASSERT_TRUE(Image_sample_channel_uv(&im, &uvs, 0, &clamp, &out));
  EXPECT_EQ(out.data[1], 0.0f);
  // An alpha-only view samples channel 3 without colour planes.
  Image view{};
  view.width = 3;
  view.height = 2;
  // Shares im's alpha storage, so only im may be freed.
  view.alpha = im.alpha;
  EXPECT_TRUE(Image_sample_channel_uv(&view, &uvs, 3, nullptr, &out));
  EXPECT_FALSE(Image_sample_channel_uv(&view, &uvs, 0, nullptr, &out));
  PodArray_free(AsPod(&out));
  Image_free(&im);
}

TEST(ImageUvSample, WrapModes) {
  EXPECT_FLOAT_EQ(Image_wrap_uv(1.25f, 1), 0.25f);
  EXPECT_FLOAT_EQ(Image_wrap_uv(1.25f, 2), 0.75f);
  EXPECT_FLOAT_EQ(Image_wrap_uv(1.25f, 0), 1.0f);
  // Mirror has period 2 and reflects at whole numbers: -0.25 becomes 0.25 and 1.25 becomes 2 -
  // 1.25 = 0.75. Exactly 1 stays 1, where repeat sends it to 0.
  EXPECT_FLOAT_EQ(Image_wrap_uv(-0.25f, 2), 0.25f);
  EXPECT_FLOAT_EQ(Image_wrap_uv(1.0f, 2), 1.0f);
  EXPECT_FLOAT_EQ(Image_wrap_uv(1.0f, 1), 0.0f);
}

}  // namespace
}  // namespace brim
