// Evaluator: the guarded cases of each op, lanes against the scalar tail,
// the noise properties, and a Python port of the noise bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "materialx/program/program.h"
#include "mtlx_test_util.h"

using namespace brim_mtlx;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One texel, operands given as up to four channels each.
std::vector<float> Eval1(ProgramOp op, int32_t channels, std::vector<std::vector<float>> src,
                         const float* params = nullptr) {
  ProgramInstr in;
  in.op = op;
  in.channels = static_cast<uint8_t>(channels);
  // The copy takes the whole params array, so a caller must pass all nine floats even when the op
  // reads one.
  if (params) std::memcpy(in.params, params, sizeof(in.params));
  const float* p[4] = {nullptr, nullptr, nullptr, nullptr};
  int32_t ch[4] = {1, 1, 1, 1};
  for (size_t k = 0; k < src.size(); ++k) {
    // An empty vector stands for an absent operand: the pointer stays null and the channel count
    // stays 1. This is how OP_COMBINE is tested with a gap in the middle.
    if (src[k].empty()) continue;
    p[k] = src[k].data();
    ch[k] = static_cast<int32_t>(src[k].size());
  }
  // The buffer has room for four channels whatever was asked for, and -7 makes a channel the op
  // failed to write show up in the comparison.
  std::vector<float> out(4, -7.0f);
  // With one texel and a stride of 1, channel c lies c floats in, so each operand vector can be
  // passed as it is.
  Program_eval_instr(in, 1, out.data(), p[0], ch[0], p[1], ch[1], p[2], ch[2], p[3], ch[3], 1);
  out.resize(static_cast<size_t>(channels));
  return out;
}

float E(ProgramOp op, std::vector<std::vector<float>> src) { return Eval1(op, 1, std::move(src))[0]; }

// Comparing bits tells +0 from -0, which float equality does not. The copy reads the
// representation without breaking the aliasing rules.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

TEST(ProgramEval, GuardedCases) {
  // Results must match exactly. Floored mod gives -1 - 3 * floor(-1/3) = 2, where a truncating one
  // would give -1. 0.49999997 must round to 0, although adding 0.5 to it in float already yields
  // 1, so floor(x + 0.5) would fail.
  struct Case {
    const char* name;
    ProgramOp op;
    std::vector<std::vector<float>> src;
    float expect;
  } cases[] = {
      {"div by +0", OP_DIV, {{3}, {0.0f}}, 0},
      {"div by -0", OP_DIV, {{3}, {-0.0f}}, 0},
      {"div NaN", OP_DIV, {{kNaN}, {0.0f}}, 0},
      {"mod by 0", OP_MOD, {{3}, {0.0f}}, 0},
      {"mod by -0", OP_MOD, {{3}, {-0.0f}}, 0},
      {"mod floored", OP_MOD, {{-1}, {3}}, 2},
      {"pow -8^(1/3)", OP_POW, {{-8}, {1.0f / 3.0f}}, 0},
      {"pow -2^3", OP_POW, {{-2}, {3}}, -8},
      {"pow -2^NaN", OP_POW, {{-2}, {kNaN}}, 0},
      {"sqrt -1", OP_SQRT, {{-1}}, 0},
      {"sqrt NaN", OP_SQRT, {{kNaN}}, 0},
      {"ln 0", OP_LN, {{0}}, -88},
      {"ln -1", OP_LN, {{-1}}, -88},
      {"asin 2", OP_ASIN, {{2}}, std::asin(1.0f)},
      {"acos NaN", OP_ACOS, {{kNaN}}, std::acos(-1.0f)},
      {"sign NaN", OP_SIGN, {{kNaN}}, 0},
      {"sign -3", OP_SIGN, {{-3}}, -1},
      {"round 2.5", OP_ROUND, {{2.5f}}, 3},
      {"round -2.5", OP_ROUND, {{-2.5f}}, -3},
      {"round 1.5", OP_ROUND, {{1.5f}}, 2},
      {"round 0.49999997", OP_ROUND, {{0.49999997f}}, 0},
      {"min NaN b", OP_MIN, {{1}, {kNaN}}, 1},
      {"max NaN b", OP_MAX, {{1}, {kNaN}}, 1},
      {"smooth equal edges below", OP_SMOOTHSTEP, {{0.25f}, {0.5f}, {0.5f}}, 0},
      {"smooth equal edges at", OP_SMOOTHSTEP, {{0.5f}, {0.5f}, {0.5f}}, 1},
      {"smooth mid", OP_SMOOTHSTEP, {{0.5f}, {0}, {1}}, 0.5f},
      {"clamp", OP_CLAMP, {{5}, {0}, {1}}, 1},
      {"mix", OP_MIX, {{1}, {3}, {0.25f}}, 1.5f},
      {"fract -0.25", OP_FRACT, {{-0.25f}}, 0.75f},
      {"if greater", OP_IF_GREATER, {{2}, {1}, {10}, {20}}, 10},
      {"if greater eq", OP_IF_GREATER_EQ, {{1}, {1}, {10}, {20}}, 10},
      {"if equal NaN", OP_IF_EQUAL, {{kNaN}, {kNaN}, {10}, {20}}, 20},
      {"dot", OP_DOT, {{1, 2, 3}, {4, 5}}, 14},
      {"length", OP_LENGTH, {{3, 4}}, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(E(c.op, c.src), c.expect) << c.name;
  // A zero vector has no direction; it comes back as zeros and not as NaN from a division by its
  // length.
  EXPECT_EQ(Eval1(OP_NORMALIZE, 3, {{0, 0, 0}}), (std::vector<float>{0, 0, 0}));
  // Mid grey carries no tilt, so the unbent normal is expected.
  EXPECT_EQ(Eval1(OP_NORMAL_MAP, 3, {{0.5f, 0.5f, 0.5f, 1}, {1, 1}}), (std::vector<float>{0, 0, 1}));
  EXPECT_EQ(Eval1(OP_CROSS, 3, {{1, 0, 0}, {0, 1, 0}}), (std::vector<float>{0, 0, 1}));
  // The absent second input becomes 0 in its channel.
  EXPECT_EQ(Eval1(OP_COMBINE, 3, {{1}, {}, {3}}), (std::vector<float>{1, 0, 3}));
  EXPECT_EQ(Eval1(OP_ADD, 3, {{1, 2, 3}, {10}}), (std::vector<float>{11, 12, 13}));
  // A shorter operand repeats its last channel: {1, 2} is read as 1, 2, 2, 2. A scalar spreading
  // over all channels is the same rule.
  EXPECT_EQ(Eval1(OP_ADD, 4, {{1, 2}, {0}}), (std::vector<float>{1, 2, 2, 2}));  // channel rule
  // The first two rows swap x and y and the third doubles z, so (1, 2, 3) becomes (2, 1, 6). The
  // fourth channel is passed through.
  const float m[9] = {0, 1, 0, 1, 0, 0, 0, 0, 2};
  EXPECT_EQ(Eval1(OP_MATRIX3, 4, {{1, 2, 3, 0.5f}}, m), (std::vector<float>{2, 1, 6, 0.5f}));
  EXPECT_EQ(Eval1(OP_SRGB_TO_LINEAR, 4, {{0.04045f, 1, 0, 0.3f}})[3], 0.3f);
  // 0.04045 is the end of the linear segment of the sRGB curve, so it must be divided by 12.92 and
  // not go through the power.
  EXPECT_EQ(Eval1(OP_SRGB_TO_LINEAR, 1, {{0.04045f}})[0], 0.04045f / 12.92f);
  EXPECT_EQ(Eval1(OP_LINEAR_TO_SRGB, 1, {{-1}})[0], 0.0f);
}

TEST(ProgramEval, HsvRoundTripsColoursInTheUnitCube) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0, 1);
  for (int32_t k = 0; k < 2000; ++k) {
    const std::vector<float> rgb = {u(rng), u(rng), u(rng), u(rng)};
    const std::vector<float> hsv = Eval1(OP_RGB_TO_HSV, 4, {rgb});
    // The fourth channel takes no part in the conversion and must be bit-equal in value, while the
    // colour channels may pick up rounding on the way back.
    EXPECT_EQ(hsv[3], rgb[3]);
    const std::vector<float> back = Eval1(OP_HSV_TO_RGB, 4, {hsv});
    for (int32_t c = 0; c < 4; ++c) EXPECT_NEAR(back[c], rgb[c], 2e-6) << k;
  }
}

// Spans run eight lanes and a scalar tail; any texel must come out as it
// does when evaluated alone.
TEST(ProgramEval, SpansAgreeWithSingleTexels) {
  // 61 texels are seven blocks of eight and a tail of five, texels 56 to 60. The stride is larger
  // than the count, so a mix-up of the two reads the wrong channel.
  constexpr int32_t kN = 61, kStride = 64;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-3, 3);
  std::vector<float> src[3];
  for (auto& s : src) {
    s.resize(4 * kStride);
    for (float& x : s) x = u(rng);
  }
  src[1][5] = 0.0f;  // a zero divisor inside the lanes
  src[1][kStride + 60] = -0.0f;  // and one in the tail
  src[0][7] = 2.5f;
  // Channel 2 starts at twice the stride, so this is texel 3 of the third channel.
  src[0][kStride * 2 + 3] = kNaN;
  for (int32_t op = OP_ADD; op < kProgramOpCount; ++op) {
    ProgramInstr in;
    in.op = static_cast<uint8_t>(op);
    // Dot product and length reduce their operands to one value; the other ops are run with three
    // channels.
    in.channels = op == OP_DOT || op == OP_LENGTH ? 1 : 3;
    // One set of params serves every op: the first entry is the Worley jitter and the second the
    // fractal's octave count.
    in.params[0] = 0.7f;
    in.params[1] = 3;
    in.params[2] = 2;
    in.params[3] = 0.5f;
    std::vector<float> out(4 * kStride, -1.0f);
    // src[0] is passed again as the fourth operand, and the single-texel call below has to do the
    // same.
    Program_eval_instr(in, kN, out.data(), src[0].data(), 3, src[1].data(), 3, src[2].data(), 3, src[0].data(), 3,
                       kStride);
    for (int32_t i = 0; i < kN; ++i) {
      float a[4], b[4], c[4];
      for (int32_t k = 0; k < 4; ++k) {
        // Channels are stored as planes, so texel i of channel k is at k * kStride + i. The copies
        // put the channels side by side for a stride of 1.
        a[k] = src[0][k * kStride + i];
        b[k] = src[1][k * kStride + i];
        c[k] = src[2][k * kStride + i];
      }
      float one[4] = {0, 0, 0, 0};
      Program_eval_instr(in, 1, one, a, 3, b, 3, c, 3, a, 3, 1);
      for (int32_t ch = 0; ch < in.channels; ++ch) {
        const float got = out[ch * kStride + i];
        // Two NaNs count as equal, since their payload bits may differ between the lanes and the
        // scalar code.
        if (std::isnan(got) && std::isnan(one[ch])) continue;
        ASSERT_EQ(Bits(got), Bits(one[ch])) << "op " << op << " texel " << i << " channel " << ch;
      }
    }
  }
}

TEST(ProgramEval, NoiseProperties) {
  const std::vector<float> p = {1.3f, -2.7f, 0.4f};
  const std::vector<float> n3 = Eval1(OP_NOISE3D, 3, {p});
  EXPECT_NE(n3[0], n3[1]);
  EXPECT_NE(n3[1], n3[2]);
  EXPECT_EQ(Eval1(OP_NOISE3D, 3, {p}), n3);
  // Two-dimensional noise is the three-dimensional one on the plane z = 0.
  EXPECT_EQ(Eval1(OP_NOISE2D, 2, {{1.3f, -2.7f}}), Eval1(OP_NOISE3D, 2, {{1.3f, -2.7f, 0.0f}}));
  // Gradient noise vanishes on the lattice.
  EXPECT_EQ(Eval1(OP_NOISE3D, 1, {{3, -4, 5}})[0], 0.0f);
  // Cell noise depends only on the floor of the position: (2.1, 5.9) and (2.9, 5.05) are both in
  // cell (2, 5), while x = 3.1 is in the next one.
  const float cell = E(OP_CELLNOISE2D, {{2.1f, 5.9f}});
  EXPECT_EQ(E(OP_CELLNOISE2D, {{2.9f, 5.05f}}), cell);
  EXPECT_NE(E(OP_CELLNOISE2D, {{3.1f, 5.05f}}), cell);
  for (float x = -5; x < 5; x += 0.37f) {
    const float v = E(OP_CELLNOISE3D, {{x, x * 2, -x}});
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  // Without jitter the feature points sit at the cell centres. (4.5, -1.5) is one, so its distance
  // is 0; the corner (4, -1) is half a cell away on both axes, which gives sqrt(0.25 + 0.25).
  const float jitter0[9] = {0};
  EXPECT_EQ(Eval1(OP_WORLEY2D, 1, {{4.5f, -1.5f}}, jitter0)[0], 0.0f);
  EXPECT_EQ(Eval1(OP_WORLEY2D, 1, {{4.0f, -1.0f}}, jitter0)[0], std::sqrt(0.5f));
  const std::vector<float> w = Eval1(OP_WORLEY2D, 3, {{0.3f, 0.8f}}, jitter0);
  EXPECT_EQ(w[0], w[2]);
  // One octave of the fractal is the plain noise.
  const float one_octave[9] = {0, 1, 2, 0.5f};
  EXPECT_EQ(Eval1(OP_FRACTAL3D, 1, {p}, one_octave)[0], n3[0]);
  // A NaN octave count has to act like a count of one.
  const float nan_octaves[9] = {0, kNaN, 2, 0.5f};
  EXPECT_EQ(Eval1(OP_FRACTAL3D, 1, {p}, nan_octaves)[0], n3[0]);
}

// Positions that are NaN, infinite or beyond the integer range reach the
// lattice through saturation (run under UBSan, an unsaturated conversion
// is reported here).
TEST(ProgramEval, NonFiniteAndHugePositionsAreDefined) {
  EXPECT_EQ(Mtlx_saturate_i32(kNaN), 0);
  EXPECT_EQ(Mtlx_saturate_i32(1e30f), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so the minimum cannot be
  // spelled as one negated int literal.
  EXPECT_EQ(Mtlx_saturate_i32(-kInf), -2147483647 - 1);
  EXPECT_EQ(Mtlx_saturate_i32(-2147483648.0f), -2147483647 - 1);
  // This is the largest float below 2^31, so it must pass through unclamped.
  EXPECT_EQ(Mtlx_saturate_i32(2147483520.0f), 2147483520);
  EXPECT_EQ(Mtlx_saturate_i32(-3.7f), -3);
  // The second entry asks the fractal for 1e30 octaves, so the loop below finishes only if the op
  // limits the count.
  const float big[9] = {1, 1e30f, 1e30f, 1};
  for (float v : {kNaN, kInf, -kInf, 1e30f, -1e30f}) {
    for (int32_t op : {OP_NOISE2D, OP_NOISE3D, OP_FRACTAL3D, OP_CELLNOISE2D, OP_CELLNOISE3D, OP_WORLEY2D}) {
      // The values may well be NaN and are not compared. What counts is that the call returns with
      // every conversion inside it defined.
      const std::vector<float> r = Eval1(static_cast<ProgramOp>(op), 3, {{v, v, v}}, big);
      EXPECT_EQ(r.size(), 3u);
    }
    Eval1(OP_HSV_TO_RGB, 3, {{v, 0.5f, 0.5f}});
  }
  // The eight-lane form saturates alike.
  {
    // Eight values fill one block of lanes with no tail. The y plane holds them in reverse, so
    // lanes mix different extremes: lane 3 has x = 1e30 and y = -1e30.
    const float xs[8] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 2147483520.0f, -2147483648.0f, 3.25f};
    float pos[24], out[8];
    for (int32_t i = 0; i < 8; ++i) {
      pos[i] = xs[i];
      pos[8 + i] = xs[7 - i];
      pos[16 + i] = 0.5f;
    }
    ProgramInstr in;
    in.op = OP_NOISE3D;
    in.channels = 1;
    Program_eval_instr(in, 8, out, pos, 3, nullptr, 1, nullptr, 1, nullptr, 1, 8);
    for (int32_t i = 0; i < 8; ++i) {
      // The scalar function gives the expected value, so lanes and scalar code must saturate to
      // the same lattice cell.
      const float want = Mtlx_noise_gradient(pos[i], pos[8 + i], 0.5f, 0);
      if (std::isnan(want)) EXPECT_TRUE(std::isnan(out[i])) << i;
      else EXPECT_EQ(Bits(out[i]), Bits(want)) << i;
    }
  }
  const float c = E(OP_CELLNOISE2D, {{kNaN, 0.5f}});
  EXPECT_EQ(c, E(OP_CELLNOISE2D, {{0.5f, 0.5f}}));  // NaN reads cell 0
}

// The noise functions ported to Python (numpy float32 and uint32, no code
// shared) agree bit for bit at random points of each op and channel.
TEST(ProgramEval, NoiseMatchesAnIndependentPort) {
#if defined(_WIN32)
  GTEST_SKIP() << "Python oracles run on Linux";
#else
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> pos(-40, 40), jit(0, 1);
  constexpr int32_t kPoints = 10000;
  struct Kind {
    const char* name;
    ProgramOp op;
  } kinds[] = {{"noise2d", OP_NOISE2D}, {"noise3d", OP_NOISE3D}, {"cell2d", OP_CELLNOISE2D},
               {"cell3d", OP_CELLNOISE3D}, {"worley", OP_WORLEY2D}};
  // Each run has a header with name, channel and point count, then one line per point. Floats
  // travel as the decimal value of their bits, so no digits are lost in the text.
  std::ostringstream in;
  std::vector<uint32_t> ours;
  for (const Kind& k : kinds) {
    for (int32_t ch = 0; ch < 3; ++ch) {
      // The Worley function called here takes no channel, so one run covers it.
      if (k.op == OP_WORLEY2D && ch > 0) continue;
      in << k.name << " " << ch << " " << kPoints << "\n";
      for (int32_t i = 0; i < kPoints; ++i) {
        const float x = pos(rng), y = pos(rng), z = pos(rng), j = jit(rng);
        in << Bits(x) << " " << Bits(y) << " " << Bits(z) << " " << Bits(j) << "\n";
        float v;
        // Two-dimensional gradient noise gets z = 0 here although the drawn z is still sent, so
        // the port must ignore it for that kind.
        if (k.op == OP_WORLEY2D) v = Mtlx_noise_worley2d(x, y, j);
        else if (k.op == OP_NOISE2D || k.op == OP_NOISE3D) v = Mtlx_noise_gradient(x, y, k.op == OP_NOISE3D ? z : 0.0f, ch);
        else v = Mtlx_noise_cell(x, y, z, k.op == OP_CELLNOISE3D, ch);
        ours.push_back(Bits(v));
      }
    }
  }
  std::istringstream answer(brim_test::Mtlx_python("program/oracle/noise_oracle.py", in.str()));
  std::vector<uint32_t> theirs;
  for (uint32_t h; answer >> h;) theirs.push_back(h);
  // The loop below indexes both lists together, so a short answer has to end the test here.
  ASSERT_EQ(theirs.size(), ours.size()) << "the Python port did not run through";
  int32_t bad = 0;
  // Reporting stops after ten mismatches, as a single wrong constant could otherwise fail nearly
  // all of the 130,000 samples.
  for (size_t i = 0; i < ours.size() && bad < 10; ++i)
    if (ours[i] != theirs[i]) {
      ++bad;
      ADD_FAILURE() << "sample " << i << ": ours " << ours[i] << " python " << theirs[i];
    }
#endif
}

// Every op over a span of 67 texels (eight lanes and a tail) against a
// float64 numpy reference: guards and single IEEE operations exact,
// transcendental functions within 2 ulp, composite formulas within 1e-5.
TEST(ProgramEval, EveryOpAgainstAFloat64Reference) {
#if defined(_WIN32)
  GTEST_SKIP() << "Python oracles run on Linux";
#else
  // 67 is eight blocks of eight and a tail of three.
  constexpr int32_t kN = 67;
  std::mt19937 rng(9);
  std::ostringstream text;
  int32_t blocks = 0;
  for (int32_t op = 0; op < kProgramOpCount; ++op) {
    if (op == OP_TEXCOORD || op == OP_IMAGE) continue;  // filled by the grid runner
    ProgramInstr in;
    in.op = static_cast<uint8_t>(op);
    // A count of 0 marks an operand the op does not take. The switch changes these counts, the
    // input range and the output channels where an op differs from the default of three inputs
    // with three channels.
    int32_t ch[4] = {3, 3, 3, 0};
    float lo = -3, hi = 3;
    in.channels = 3;
    switch (op) {
      case OP_CONST: ch[0] = ch[1] = ch[2] = 0; in.channels = 4; for (int32_t k = 0; k < 4; ++k) in.params[k] = 0.5f * k - 1; break;
      case OP_DOT: ch[1] = 2; ch[2] = 0; in.channels = 1; break;
      case OP_LENGTH: ch[1] = ch[2] = 0; in.channels = 1; break;
      case OP_MIX: ch[2] = 1; break;
      // The range goes past -1 and 1 so that arguments outside the domain occur.
      case OP_ASIN: case OP_ACOS: lo = -2; hi = 2; break;
      // The two compared values are single channels, while both branch values have three; this is
      // the case that fills the fourth operand.
      case OP_IF_GREATER: case OP_IF_GREATER_EQ: case OP_IF_EQUAL: ch[0] = ch[1] = 1; ch[3] = 3; lo = -1; hi = 1; break;
      case OP_SWIZZLE: ch[0] = 4; ch[1] = ch[2] = 0; in.channels = 4;
        // The pattern takes channel 3, a constant one, channel 0 and a constant zero, so it covers
        // reordering and both constants.
        in.swizzle[0] = 3; in.swizzle[1] = kSwizzleOne; in.swizzle[2] = 0; in.swizzle[3] = kSwizzleZero; break;
      case OP_COMBINE: ch[0] = ch[1] = 1; ch[2] = 0; ch[3] = 1; in.channels = 4; break;
      case OP_SRGB_TO_LINEAR: case OP_LINEAR_TO_SRGB: case OP_RGB_TO_HSV: case OP_HSV_TO_RGB:
        ch[0] = 4; ch[1] = ch[2] = 0; in.channels = 4; lo = 0; hi = 1; break;
      case OP_MATRIX3:
        ch[0] = 4;
        ch[1] = ch[2] = 0;
        in.channels = 4;
        for (float& p : in.params) p = std::uniform_real_distribution<float>(-2, 2)(rng);
        break;
      case OP_NORMAL_MAP: ch[1] = 2; ch[2] = 0; lo = 0; hi = 1; break;
      case OP_NOISE2D: case OP_NOISE3D: case OP_CELLNOISE2D: case OP_CELLNOISE3D: case OP_WORLEY2D: case OP_FRACTAL3D:
        ch[1] = ch[2] = 0; lo = -20; hi = 20; in.params[0] = 0.8f; in.params[1] = 4; in.params[2] = 2.0f; in.params[3] = 0.5f; break;
      case OP_CROSS: case OP_ADD: case OP_SUB: case OP_MUL: case OP_DIV: case OP_MOD: case OP_POW: case OP_MIN:
      // Division and mod get a one-channel divisor, which tests a scalar spread over three
      // channels.
      case OP_MAX: case OP_ATAN2: ch[1] = op == OP_DIV || op == OP_MOD ? 1 : 3; ch[2] = 0; break;
      case OP_CLAMP: case OP_SMOOTHSTEP: break;
      default: ch[1] = ch[2] = 0; break;
    }
    std::uniform_real_distribution<float> u(lo, hi);
    std::vector<float> src[4];
    for (int32_t s = 0; s < 4; ++s) {
      // Unused operands still get one plane, because the guard values below are written into
      // src[1] whether or not the op reads it.
      src[s].resize(static_cast<size_t>(std::max(ch[s], 1)) * kN);
      for (float& x : src[s]) x = u(rng);
    }
    if (lo < 0 && op < OP_NOISE2D && op != OP_HSV_TO_RGB) {
      // Values at the guards: zeros of both signs, halves, whole numbers, NaN.
      const float special[] = {0.0f, -0.0f, 2.5f, -2.5f, 1.5f, 0.5f, -2.0f, 3.0f, kNaN, 1.0f, -1.0f};
      for (size_t k = 0; k < sizeof(special) / sizeof(special[0]); ++k) {
        // Guard values go to every third texel of the first operand and one texel later in the
        // second, where they meet random partners. The third write pairs some with each other: k =
        // 3 puts -2 at texel 15, where the first operand has 0.5.
        src[0][k * 3] = special[k];
        src[1][k * 3 + 1] = special[k];
        src[1][k * 5 % kN] = special[(k + 3) % 11];
      }
      src[0][40] = -8.0f;  // (-8)^(1/3)
      src[1][40] = 1.0f / 3.0f;
      if (op == OP_SMOOTHSTEP) src[2][41] = src[1][41];  // equal edges
      if (op == OP_POW) src[1][42] = 2.0f, src[0][42] = -2.0f;
    }
    if (op == OP_HSV_TO_RGB) {
      for (int32_t i = 0; i < kN; ++i) src[0][i] = (static_cast<float>(i) + 0.5f) / kN;  // hues away from sector edges
    }
    std::vector<float> out(4 * static_cast<size_t>(kN), 0.0f);
    const float* p[4];
    // The storage of an unused operand is hidden behind a null pointer, so the evaluator sees it
    // as absent.
    for (int32_t s = 0; s < 4; ++s) p[s] = ch[s] ? src[s].data() : nullptr;
    Program_eval_instr(in, kN, out.data(), p[0], std::max(ch[0], 1), p[1], std::max(ch[1], 1), p[2],
                       std::max(ch[2], 1), p[3], std::max(ch[3], 1), kN);
    // A block is always eight lines: this header, params, swizzle, four operands and our result.
    // The reader can rely on that count.
    text << op << " " << int(in.channels) << " " << kN;
    for (int32_t s = 0; s < 4; ++s) text << " " << std::max(ch[s], 1);
    text << "\n";
    for (float x : in.params) text << Bits(x) << " ";
    text << "\n";
    for (uint8_t x : in.swizzle) text << int(x) << " ";
    text << "\n";
    for (int32_t s = 0; s < 4; ++s) {
      // An absent operand is listed with one channel in the header but has an empty line here,
      // which sets it apart from a real scalar.
      if (ch[s])
        for (int32_t k = 0; k < ch[s] * kN; ++k) text << Bits(src[s][k]) << " ";
      text << "\n";
    }
    for (int32_t k = 0; k < in.channels * kN; ++k) text << Bits(out[k]) << " ";
    text << "\n";
    ++blocks;
  }
  const std::string answer = brim_test::Mtlx_python("program/oracle/ops_oracle.py", text.str());
  // The reference does the comparing and reports how many blocks it checked, so an answer that
  // stops early fails as well as a mismatch.
  EXPECT_EQ(answer, "ok " + std::to_string(blocks) + "\n");
#endif
}
