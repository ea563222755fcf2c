// Colour spaces by name, literal decoding, and the place2d transform.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "materialx/translate/translate.h"

using namespace brim_mtlx;

TEST(MtlxColorSpace, NamesClassifyRegardlessOfCase) {
  struct Case {
    const char* name;
    // 0 is linear, 1 the sRGB curve, 2 a power of 2.2 and 3 a power of 1.8.
    int32_t transfer;
    bool matrix;
    // An unknown name gets the same transfer and null matrix as "Raw", so this flag alone tells
    // them apart. Names aren't trimmed: "srgb " with its trailing space is unknown.
    bool known;
  } cases[] = {
      {"", 0, false, true},           {"SRGB_Texture", 1, false, true}, {"Utility - sRGB - Texture", 1, false, true},
      {"ACEScg", 0, true, true},      {"lin_ap0", 0, true, true},       {"G22_AP1", 2, true, true},
      {"Gamma 2.2", 2, false, true},  {"gamma18", 3, false, true},      {"Non-Color", 0, false, true},
      {"srgb_displayp3", 1, true, true}, {"AdobeRGB", 2, true, true},   {"Raw", 0, false, true},
      {"my_space", 0, false, false},  {"srgb ", 0, false, false},
  };
  for (const Case& c : cases) {
    const MtlxColorSpace cs = Mtlx_colorspace_classify(c.name);
    EXPECT_EQ(cs.transfer, c.transfer) << c.name;
    EXPECT_EQ(cs.matrix != nullptr, c.matrix) << c.name;
    EXPECT_EQ(cs.known, c.known) << c.name;
  }
  // Pointers are compared here, so two names for one space must share the same matrix object.
  EXPECT_EQ(Mtlx_colorspace_classify("ACESCG").matrix, Mtlx_colorspace_classify("lin_ap1").matrix);
  EXPECT_NE(Mtlx_colorspace_classify("lin_ap0").matrix, Mtlx_colorspace_classify("lin_ap1").matrix);
}

TEST(MtlxColorSpace, LiteralColoursDecodeToLinearRec709) {
  const auto decode = [](const char* name, float r, float g, float b) {
    float v[3] = {r, g, b};
    // Decoding works in place, so the lambda hands it a local copy.
    Mtlx_colorspace_decode_literal(name, v);
    return std::vector<float>{v[0], v[1], v[2]};
  };
  // Closed forms: ((0.5 + 0.055) / 1.055)^2.4 and 0.5^2.2.
  const double srgb_half = std::pow((0.5 + 0.055) / 1.055, 2.4);
  EXPECT_NEAR(decode("srgb_texture", 0.5f, 0.5f, 0.5f)[1], srgb_half, 1e-6);
  EXPECT_NEAR(srgb_half, 0.2140, 5e-5);
  EXPECT_NEAR(decode("gamma22", 0.5f, 0.5f, 0.5f)[0], std::pow(0.5, 2.2), 1e-6);
  EXPECT_NEAR(std::pow(0.5, 2.2), 0.2176, 5e-5);
  EXPECT_NEAR(decode("gamma18", 0.5f, 0, 0)[0], std::pow(0.5, 1.8), 1e-6);
  const std::vector<float> ap1 = decode("acescg", 0.5f, 0.5f, 0.5f);
  for (float c : ap1) EXPECT_NEAR(c, 0.5f, 1e-5);  // every row sums to 1
  // A unit red input picks out the first column of the matrix, which checks its coefficients and
  // that it isn't transposed.
  const std::vector<float> red = decode("ACEScg", 1, 0, 0);
  EXPECT_FLOAT_EQ(red[0], 1.70505f);
  EXPECT_FLOAT_EQ(red[1], -0.13026f);
  EXPECT_FLOAT_EQ(red[2], -0.02400f);
  const std::vector<float> ap0 = decode("lin_ap0", 0, 1, 0);
  EXPECT_FLOAT_EQ(ap0[0], -1.13413f);
  // Negative values never reach the power function, which would give NaN: the gamma curve returns
  // them unchanged and sRGB uses its linear part, a division by 12.92.
  EXPECT_EQ(decode("gamma22", -0.5f, 0, 0)[0], -0.5f);
  EXPECT_EQ(decode("srgb_texture", -0.5f, 0, 0)[0], -0.5f / 12.92f);
  EXPECT_EQ(decode("unknown space", 0.5f, 0.25f, 2)[2], 2.0f);
}

namespace {

std::vector<float> Fold2(const ProgramBuilder& b, int32_t v) {
  // Shows that the transform was folded to a constant. The checked access throws on a bad index
  // before the plain ones below use it.
  EXPECT_EQ(b.instrs.at(v).op, OP_CONST);
  return {b.instrs[v].params[0], b.instrs[v].params[1]};
}

int32_t Vec2(ProgramBuilder* b, float x, float y) {
  const float v[2] = {x, y};
  return ProgramBuilder_const(b, v, 2);
}

}  // namespace

TEST(MtlxUvTransform, Place2dOrders) {
  ProgramBuilder b;
  const int32_t uv = Vec2(&b, 0.5f, 0.5f), pivot = Vec2(&b, 0, 0), scale = Vec2(&b, 2, 2);
  const int32_t offset = Vec2(&b, 0.1f, 0), rot0 = ProgramBuilder_scalar(&b, 0);
  const std::vector<float> q0 = Fold2(b, Mtlx_uv_transform(&b, uv, pivot, scale, rot0, offset, 0));
  // Order 0 scales before it translates: 0.5 / 2 - 0.1 = 0.15.
  EXPECT_NEAR(q0[0], 0.15f, 1e-7);
  EXPECT_NEAR(q0[1], 0.25f, 1e-7);
  const std::vector<float> q1 = Fold2(b, Mtlx_uv_transform(&b, uv, pivot, scale, rot0, offset, 1));
  // Order 1 translates first: (0.5 - 0.1) / 2 = 0.2. With no offset in y, both orders give 0.25
  // there.
  EXPECT_NEAR(q1[0], 0.2f, 1e-7);
  EXPECT_NEAR(q1[1], 0.25f, 1e-7);
  // A pivot and a quarter turn: (x, y) -> (x cos r + y sin r, y cos r - x sin r) about the pivot.
  const int32_t rot90 = ProgramBuilder_scalar(&b, 90);
  const std::vector<float> qr =
      Fold2(b, Mtlx_uv_transform(&b, Vec2(&b, 0.75f, 0.5f), Vec2(&b, 0.5f, 0.5f), Vec2(&b, 1, 1), rot90, Vec2(&b, 0, 0), 0));
  // Relative to the pivot the point is (0.25, 0), which turns to (0, -0.25); adding the pivot back
  // gives (0.5, 0.25).
  EXPECT_NEAR(qr[0], 0.5f, 1e-6);
  EXPECT_NEAR(qr[1], 0.25f, 1e-6);
  // A zero scale channel gives 0 there (division guard), before the pivot is added back.
  const std::vector<float> qz = Fold2(b, Mtlx_uv_transform(&b, uv, Vec2(&b, 0.1f, 0.1f), Vec2(&b, 0, 1), rot0, Vec2(&b, 0, 0), 0));
  EXPECT_NEAR(qz[0], 0.1f, 1e-7);
  // The other channel is unaffected: (0.5 - 0.1) / 1 + 0.1 = 0.5.
  EXPECT_NEAR(qz[1], 0.5f, 1e-7);
  // A constant rotation of 0 adds no trigonometry to a varying coordinate.
  ProgramInstr tc;
  tc.op = OP_TEXCOORD;
  tc.channels = 2;
  const int32_t t = ProgramBuilder_emit(&b, tc);
  // Only instructions from here on belong to the transform, so the scan starts at this size.
  const size_t before = b.instrs.size();
  Mtlx_uv_transform(&b, t, pivot, scale, rot0, offset, 0);
  for (size_t i = before; i < b.instrs.size(); ++i) {
    EXPECT_NE(b.instrs[i].op, OP_SIN);
    EXPECT_NE(b.instrs[i].op, OP_COS);
  }
}
