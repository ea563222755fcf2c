// Texture inputs of a bake: decode curves, address modes, bilinear
// filtering, the mip chain, UDIM tiles and the span sampler. Expected
// values are the closed-form curves and brute-force block means.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "bake_test_util.h"
#include "image/record/image.h"
#include "materialx/bake/bake_sampling.h"
#include "runtime/parallel/parallel.h"

using namespace brim_mtlx;
using brim_test::BakeTempDir;
using brim_test::Bake_write_png;

namespace {

double Srgb(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

// An in-memory float image (the engine frees its pixels).
std::shared_ptr<ImgData> Float_image(uint32_t w, uint32_t h, const std::vector<float>& rgba) {
  auto d = std::make_shared<ImgData>();
  d->width = w;
  d->height = h;
  d->pixel_type = kImgPixelF32;
  d->pixels = brim::Image_malloc(rgba.size() * sizeof(float));
  std::memcpy(d->pixels, rgba.data(), rgba.size() * sizeof(float));
  d->ok = 1;
  return d;
}

// A 4 x 1 float image whose texel x holds x + 1 in every channel.
std::shared_ptr<ImgData> Ramp4() {
  std::vector<float> px;
  for (int x = 0; x < 4; ++x) px.insert(px.end(), 4, static_cast<float>(x + 1));
  return Float_image(4, 1, px);
}

float Sample(const ImgData& d, const MtlxImageInput& in, float u, float v) {
  float out[4];
  ImgData_sample_level(d, 0, u, v, in, out);
  return out[0];
}

}  // namespace

TEST(MtlxBakeSampling, EightBitCurvesAndAlpha) {
  BakeTempDir tmp("srgb");
  const std::string path = tmp.path("c.png");
  ASSERT_TRUE(Bake_write_png(path, 3, 1, 8, 6, {255, 0, 64, 128, 0, 255, 128, 255, 188, 188, 188, 7}));
  for (int32_t transfer = 0; transfer <= 3; ++transfer) {
    MtlxImageInput in;
    in.path = path;
    in.transfer = transfer;
    auto d = ImgData_create(in, 0);
    ASSERT_TRUE(ImgData_load(d.get(), nullptr)) << transfer;
    EXPECT_EQ(d->pixel_type, kImgPixelU8);
    EXPECT_EQ(d->width, 3u);
    const auto curve = [&](int b) {
      const double x = b / 255.0;
      return transfer == 1 ? Srgb(x) : transfer == 2 ? std::pow(x, 2.2) : transfer == 3 ? std::pow(x, 1.8) : x;
    };
    const int bytes[3][4] = {{255, 0, 64, 128}, {0, 255, 128, 255}, {188, 188, 188, 7}};
    for (uint32_t x = 0; x < 3; ++x) {
      float t[4];
      ImgData_fetch(*d, d->pixels, d->width, x, 0, t);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[k], curve(bytes[x][k]), 1e-6) << transfer << " " << x << " " << k;
      EXPECT_FLOAT_EQ(t[3], bytes[x][3] / 255.0f);
    }
    float t[4];
    ImgData_fetch(*d, d->pixels, d->width, 0, 0, t);
    EXPECT_EQ(t[0], 1.0f);  // 255 reads exactly 1 under every curve
    EXPECT_EQ(t[1], 0.0f);
  }
}

TEST(MtlxBakeSampling, SixteenBitPngReadsFullScaleAsOne) {
  BakeTempDir tmp("u16");
  const std::string path = tmp.path("d.png");
  ASSERT_TRUE(Bake_write_png(path, 2, 1, 16, 6, {65535, 0, 32768, 65535, 1000, 2000, 3000, 4000}));
  int32_t color_type = 0;
  EXPECT_EQ(Png_probe_bit_depth(path.c_str(), &color_type), 16);
  EXPECT_EQ(color_type, 6);
  for (int32_t transfer : {0, 1}) {
    MtlxImageInput in;
    in.path = path;
    in.transfer = transfer;
    auto d = ImgData_create(in, 0);
    std::atomic<double> ms{0.0};
    ASSERT_TRUE(ImgData_load(d.get(), &ms));
    EXPECT_GE(ms.load(), 0.0);
    EXPECT_EQ(d->pixel_type, kImgPixelU16);
    float t[4];
    ImgData_fetch(*d, d->pixels, d->width, 0, 0, t);
    EXPECT_EQ(t[0], 1.0f);
    EXPECT_EQ(t[1], 0.0f);
    EXPECT_EQ(t[3], 1.0f);
    const double x = 32768 / 65535.0;
    EXPECT_NEAR(t[2], transfer == 1 ? Srgb(x) : x, 1e-6);
    ImgData_fetch(*d, d->pixels, d->width, 1, 0, t);
    EXPECT_NEAR(t[3], 4000 / 65535.0, 1e-7);
  }
}

TEST(MtlxBakeSampling, ProbeAndMissingFiles) {
  BakeTempDir tmp("probe");
  const std::string txt = tmp.path("a.txt");
  std::ofstream(txt) << "not an image at all, but long enough";
  int32_t ct = 5;
  EXPECT_EQ(Png_probe_bit_depth(txt.c_str(), &ct), 8);
  EXPECT_EQ(ct, -1);
  EXPECT_EQ(Png_probe_bit_depth(tmp.path("none.png").c_str(), &ct), 0);
  MtlxImageInput in;
  in.path = tmp.path("none.png");
  auto d = ImgData_create(in, 0);
  EXPECT_FALSE(ImgData_load(d.get(), nullptr));
  EXPECT_EQ(d->ok, 0);
}

TEST(MtlxBakeSampling, BilinearCentreIsTheMeanOfFourTexels) {
  auto d = Float_image(2, 2, {0, 1, 2, 1, 4, 5, 6, 1, 8, 9, 10, 0, 12, 13, 14, 0});
  MtlxImageInput in;
  float out[4];
  ImgData_sample_level(*d, 0, 0.5f, 0.5f, in, out);
  const float want[4] = {6, 7, 8, 0.5f};
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out[k], want[k]);
  // Texel centres read their texel; v grows upwards, so v = 0.75 is row 0.
  ImgData_sample_level(*d, 0, 0.25f, 0.75f, in, out);
  EXPECT_EQ(out[0], 0.0f);
  ImgData_sample_level(*d, 0, 0.75f, 0.25f, in, out);
  EXPECT_EQ(out[0], 12.0f);
  in.closest = 1;
  ImgData_sample_level(*d, 0, 0.6f, 0.9f, in, out);
  EXPECT_EQ(out[0], 4.0f);
}

TEST(MtlxBakeSampling, AddressModes) {
  auto d = Ramp4();
  struct Case {
    int32_t mode;
    float u;
    float same_as;  // NaN: the fallback
  } cases[] = {
      {1, 1.25f, 0.25f},  {1, -0.75f, 0.25f}, {1, 7.125f, 0.125f}, {2, 1.25f, 0.75f},  {2, -0.25f, 0.25f},
      {2, 2.25f, 0.25f},  {0, 1.5f, 0.99f},   {0, -3.0f, 0.0f},    {3, 0.5f, 0.5f},
      {3, 1.25f, NAN},    {3, -0.01f, NAN},
  };
  for (const Case& c : cases) {
    MtlxImageInput in;
    in.u_mode = c.mode;
    in.fallback[0] = -7.0f;
    const float got = Sample(*d, in, c.u, 0.5f);
    if (std::isnan(c.same_as)) {
      EXPECT_EQ(got, -7.0f) << c.mode << " " << c.u;
    } else {
      EXPECT_FLOAT_EQ(got, Sample(*d, in, c.same_as, 0.5f)) << c.mode << " " << c.u;
    }
  }
  // Finite coordinates too large for a texel position give the fallback
  // (no NaN from the blend weights), whatever the mode.
  for (int32_t mode = 0; mode <= 3; ++mode) {
    MtlxImageInput big;
    big.u_mode = mode;
    big.fallback[0] = -7.0f;
    EXPECT_EQ(Sample(*d, big, 3e38f, 0.5f), -7.0f) << mode;
  }
  // Closed forms: periodic 0.25 sits between texels 0 and 1 at 0.5; the
  // clamped left edge reads texel 0.
  MtlxImageInput in;
  in.u_mode = 1;
  EXPECT_FLOAT_EQ(Sample(*d, in, 1.25f, 0.5f), 1.5f);
  EXPECT_FLOAT_EQ(Sample(*d, in, 0.0f, 0.5f), 2.5f);  // wraps: mean of texels 3 and 0
  in.u_mode = 0;
  EXPECT_FLOAT_EQ(Sample(*d, in, 0.0f, 0.5f), 1.0f);
  // Constant mode in v: outside rows give the fallback, closest or not.
  in.v_mode = 3;
  in.fallback[0] = 9.0f;
  EXPECT_EQ(Sample(*d, in, 0.5f, 1.5f), 9.0f);
  in.closest = 1;
  EXPECT_EQ(Sample(*d, in, 0.5f, -0.5f), 9.0f);
  EXPECT_EQ(Sample(*d, in, 0.3f, 0.5f), 2.0f);
}

TEST(MtlxBakeSampling, MipLevelsAverageWithRounding) {
  // 3 x 2 bytes: one level of 1 x 1 from the clamped 2 x 2 block.
  auto d = std::make_shared<ImgData>();
  d->width = 3;
  d->height = 2;
  const uint8_t px[24] = {10, 0, 255, 1, 20, 1, 255, 2, 99, 99, 99, 99, 30, 1, 0, 3, 41, 2, 0, 4, 99, 99, 99, 99};
  d->pixels = brim::Image_malloc(sizeof(px));
  std::memcpy(d->pixels, px, sizeof(px));
  d->ok = 1;
  ImgData_build_mips(d.get());
  ASSERT_EQ(d->mips.size(), 2u);
  EXPECT_EQ(d->mips[1].width, 1u);
  EXPECT_EQ(d->mips[1].height, 1u);
  const uint8_t want[4] = {(10 + 20 + 30 + 41 + 2) / 4, (0 + 1 + 1 + 2 + 2) / 4, (255 + 255 + 0 + 0 + 2) / 4,
                           (1 + 2 + 3 + 4 + 2) / 4};
  EXPECT_EQ(std::vector<uint8_t>(d->mips[1].pixels.begin(), d->mips[1].pixels.end()),
            std::vector<uint8_t>(want, want + 4));
  // 1024 x 1 keeps halving the width down to 1.
  auto wide = Float_image(1024, 1, std::vector<float>(4096, 1.0f));
  ImgData_build_mips(wide.get());
  EXPECT_EQ(wide->mips.size(), 11u);
  EXPECT_EQ(wide->mips.back().width, 1u);
}

// A footprint of t texels picks levels floor(log2 t) and the next one,
// blended by the fraction; the oracle averages base blocks directly.
TEST(MtlxBakeSampling, FootprintSelectsLevelsTwoAndThree) {
  const uint32_t n = 1024;
  std::vector<float> px(size_t{n} * n * 4);
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x)
      for (int k = 0; k < 4; ++k) px[(size_t{y} * n + x) * 4 + k] = static_cast<float>((x * 7 + y * 13 + k * 5) % 64);
  auto d = Float_image(n, n, px);
  const auto block = [&](uint32_t size, uint32_t bx, uint32_t by) {
    double s = 0;
    for (uint32_t y = by * size; y < (by + 1) * size; ++y)
      for (uint32_t x = bx * size; x < (bx + 1) * size; ++x) s += px[(size_t{y} * n + x) * 4];
    return s / (size * size);
  };
  MtlxImageInput in;
  std::vector<ImgTableEntry> table(1);
  table[0].input = &in;
  table[0].shared = d;
  ProgramInstr instr;
  instr.op = OP_IMAGE;
  instr.image = 0;
  const uint32_t j = 37, i = 101;  // a level-2 texel centre
  const float u = (j + 0.5f) / 256.0f, v = 1.0f - (i + 0.5f) / 256.0f;
  for (const float t : {4.0f, 6.0f}) {
    float uv[2 * kGridSpanStride] = {};
    uv[0] = u;
    uv[1] = u + t / n;
    uv[kGridSpanStride] = v;
    uv[kGridSpanStride + 1] = v;
    float out[4 * kGridSpanStride];
    ImgData_sample_span(table, instr, out, uv, 2, 2, 1.0f / n);
    ASSERT_EQ(d->mips.size(), 11u);
    const double l2 = block(4, j, i);
    // Level 3 (128 texels) at x = u * 128 - 0.5 = j / 2 - 0.25: texels 18, 19
    // at fraction 0.25; rows likewise around i / 2 - 0.25 = 50.25.
    const double fx = j / 2.0 - 0.25 - std::floor(j / 2.0 - 0.25), fy = i / 2.0 - 0.25 - std::floor(i / 2.0 - 0.25);
    const uint32_t x0 = static_cast<uint32_t>(std::floor(j / 2.0 - 0.25)), y0 = static_cast<uint32_t>(std::floor(i / 2.0 - 0.25));
    const double top = block(8, x0, y0) + (block(8, x0 + 1, y0) - block(8, x0, y0)) * fx;
    const double bottom = block(8, x0, y0 + 1) + (block(8, x0 + 1, y0 + 1) - block(8, x0, y0 + 1)) * fx;
    const double l3 = top + (bottom - top) * fy;
    const double w = std::log2(static_cast<double>(t)) - 2.0;
    EXPECT_NEAR(out[0], l2 + (l3 - l2) * w, 1e-4) << t;
  }
  // Without a footprint the base level is read.
  float uv[2 * kGridSpanStride] = {};
  uv[0] = (500 + 0.5f) / n;
  uv[kGridSpanStride] = 1.0f - (3 + 0.5f) / n;
  float out[4 * kGridSpanStride];
  ImgData_sample_span(table, instr, out, uv, 2, 1, -1.0f);
  EXPECT_EQ(out[0], px[(size_t{3} * n + 500) * 4]);
}

TEST(MtlxBakeSampling, TiledInputsLookUpTheirTileAndFallBack) {
  MtlxImageInput in;
  in.path = "t.<UDIM>.png";
  in.tiled = true;
  const float fb[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  std::memcpy(in.fallback, fb, sizeof(fb));
  std::vector<ImgTableEntry> table(1);
  table[0].input = &in;
  table[0].tiles[1001] = Float_image(1, 1, {1, 1, 1, 1});
  table[0].tiles[1002] = Float_image(1, 1, {2, 2, 2, 2});
  table[0].tiles[1012] = Float_image(1, 1, {3, 3, 3, 3});
  auto bad = std::make_shared<ImgData>();  // present but not decoded
  table[0].tiles[1011] = bad;
  ProgramInstr instr;
  instr.op = OP_IMAGE;
  instr.image = 0;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float u, v, want;
  } cases[] = {
      {0.5f, 0.5f, 1},  {1.5f, 0.5f, 2},  {1.5f, 1.5f, 3},   {2.5f, 0.5f, 0.25f},  // 1003 missing
      {0.5f, 1.5f, 0.25f},                                                          // 1011 not decoded
      {nan, 0.5f, 0.25f}, {0.5f, inf, 0.25f}, {3e38f, 0.5f, 0.25f}, {-3e38f, -3e38f, 0.25f},
  };
  const int32_t count = static_cast<int32_t>(std::size(cases));
  float uv[2 * kGridSpanStride] = {};
  for (int32_t i = 0; i < count; ++i) {
    uv[i] = cases[i].u;
    uv[kGridSpanStride + i] = cases[i].v;
  }
  float out[4 * kGridSpanStride];
  ImgData_sample_span(table, instr, out, uv, 2, count, -1.0f);
  for (int32_t i = 0; i < count; ++i) {
    EXPECT_EQ(out[i], cases[i].want) << i;
    if (cases[i].want == 0.25f) {
      EXPECT_EQ(out[3 * kGridSpanStride + i], 1.0f) << i;
    }
  }
  // An untiled input without a decoded image and a one-channel UV (v = u).
  MtlxImageInput flat;
  flat.fallback[0] = 5.0f;
  std::vector<ImgTableEntry> t2(1);
  t2[0].input = &flat;
  ImgData_sample_span(t2, instr, out, uv, 1, 1, -1.0f);
  EXPECT_EQ(out[0], 5.0f);
  t2[0].shared = Ramp4();
  uv[0] = 0.625f;  // x = 0.625 * 4 - 0.5 = 2: texel 2 exactly
  ImgData_sample_span(t2, instr, out, uv, 1, 1, -1.0f);
  EXPECT_FLOAT_EQ(out[0], 3.0f);
}

TEST(MtlxBakeSampling, EncodeTableIsTheSrgbCurve) {
  const ColorLuts& l = ColorLuts_get();
  for (int i = 0; i <= 16384; i += 97) {
    const double x = i / 16384.0;
    const double y = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
    EXPECT_EQ(l.encode_srgb[i], static_cast<uint8_t>(std::lround(y * 255))) << i;
  }
  EXPECT_EQ(l.encode_srgb[16384], 255);
  EXPECT_EQ(ColorLuts_encode_index(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(ColorLuts_encode_index(-1.0f), 0);
  EXPECT_EQ(ColorLuts_encode_index(2.0f), 16384);
  EXPECT_EQ(ColorLuts_encode_index(0.5f), 8192);
}

// Workers sampling one minified image at once build its mip chain once and
// read the same values as a single worker.
TEST(MtlxBakeSampling, ConcurrentMinifiedSamplingAgreesWorkerCount) {
  const uint32_t n = 512;
  std::vector<float> px(size_t{n} * n * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<float>((i * 2654435761u) >> 24) / 255.0f;
  MtlxImageInput in;
  in.u_mode = in.v_mode = 1;
  ProgramInstr instr;
  instr.op = OP_IMAGE;
  instr.image = 0;
  const auto run = [&](bool serial) {
    std::vector<ImgTableEntry> table(1);
    table[0].input = &in;
    table[0].shared = Float_image(n, n, px);
    const uint64_t rows = 64;
    std::vector<float> got(rows * 64);
    const int32_t old = brim::Parallel_set_serial(serial ? 1 : 0);
    brim::Parallel_for(0, rows, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t r = lo; r < hi; ++r) {
        float uv[2 * kGridSpanStride] = {};
        for (int i = 0; i < 64; ++i) {
          uv[i] = (i + 0.5f) / 64.0f * 1.3f;
          uv[kGridSpanStride + i] = (r + 0.5f) / 64.0f;
        }
        float out[4 * kGridSpanStride];
        ImgData_sample_span(table, instr, out, uv, 2, 64, 1.0f / 64);
        for (int i = 0; i < 64; ++i) got[r * 64 + i] = out[i];
      }
    });
    brim::Parallel_set_serial(old);
    EXPECT_EQ(table[0].shared->mips.size(), 10u);
    return got;
  };
  EXPECT_EQ(run(false), run(true));
}

// A span whose UVs jump by huge amounts asks for an infinite footprint:
// the level is capped at the last (1 x 1) one, where every texel reads
// its mean, and nothing turns into NaN.
TEST(MtlxBakeSampling, HugeFootprintsStayDefined) {
  MtlxImageInput in;
  in.u_mode = 1;
  in.fallback[0] = -3.0f;
  std::vector<ImgTableEntry> table(1);
  table[0].input = &in;
  table[0].shared = Ramp4();
  ProgramInstr instr;
  instr.op = OP_IMAGE;
  instr.image = 0;
  float uv[2 * kGridSpanStride] = {};
  uv[0] = 0.375f;
  uv[1] = 3e38f;
  uv[2] = -3e38f;
  float out[4 * kGridSpanStride];
  ImgData_sample_span(table, instr, out, uv, 1, 3, 0.25f);
  EXPECT_FLOAT_EQ(out[0], 2.5f);  // the 1 x 1 last level holds the mean 2.5
  EXPECT_FLOAT_EQ(out[1], 2.5f);
  EXPECT_FLOAT_EQ(out[2], 2.5f);
}
