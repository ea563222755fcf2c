// Builder: deduplication, folding through the evaluator, the identities of
// the arithmetic helpers, and channel layout changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "materialx/program/program.h"

using namespace brim_mtlx;

namespace {

// Builds a three-channel constant and returns its index in the builder. Equal arguments on the
// same builder return the same index, so tests may compare indices directly.
int32_t Const3(ProgramBuilder* b, float x, float y, float z) {
  const float v[3] = {x, y, z};
  return ProgramBuilder_const(b, v, 3);
}

// A non-constant value of n channels: the texture coordinate widened.
int32_t Varying(ProgramBuilder* b, int32_t n) {
  // The texture coordinate is known only at run time, so nothing built on it can be folded to a
  // constant outright. Repeated calls on one builder share a single OP_TEXCOORD, and a width of 1
  // narrows it instead of widening it.
  ProgramInstr in;
  in.op = OP_TEXCOORD;
  in.channels = 2;
  const int32_t uv = ProgramBuilder_emit(b, in);
  return ProgramBuilder_widen(b, uv, n);
}

// Reads through at(), so the index -1 used for an absent operand is reported as out of range
// instead of reading stray memory. Use the reference at once: a later emit may grow instrs and
// leave it dangling.
const ProgramInstr& I(const ProgramBuilder& b, int32_t v) { return b.instrs.at(v); }

// Comparing bit patterns separates -0 from +0, which == treats as equal. The copy through memcpy
// avoids the undefined behaviour of a pointer cast.
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

TEST(ProgramBuilder, EqualInstructionsAndConstantsShareOneValue) {
  ProgramBuilder b;
  const int32_t c1 = Const3(&b, 1, 2, 3), c2 = Const3(&b, 1, 2, 3);
  EXPECT_EQ(c1, c2);
  EXPECT_NE(Const3(&b, 1, 2, 4), c1);
  // The width is part of a constant's identity: a scalar 1 and a two-channel {1, 1} are different
  // values although each channel reads 1.
  EXPECT_NE(ProgramBuilder_scalar(&b, 1), ProgramBuilder_const(&b, std::vector<float>{1, 1}.data(), 2));
  const int32_t v = Varying(&b, 3);
  // Counted after v exists, so the growth measured below comes from the two OP_SIN calls alone.
  // The second call must add nothing.
  const size_t before = b.instrs.size();
  const int32_t s1 = ProgramBuilder_binary(&b, OP_SIN, v, -1);
  const int32_t s2 = ProgramBuilder_binary(&b, OP_SIN, v, -1);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(b.instrs.size(), before + 2);  // the scalar 0 and one sin
  // -0 and +0 differ bit for bit, so they are two constants.
  EXPECT_NE(ProgramBuilder_scalar(&b, 0.0f), ProgramBuilder_scalar(&b, -0.0f));
}

TEST(ProgramBuilder, ConstantsStoreNonFiniteAsZeroAndClampTheirWidth) {
  ProgramBuilder b;
  const float v[4] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), 7.0f};
  const int32_t c = ProgramBuilder_const(&b, v, 4);
  EXPECT_EQ(I(b, c).params[0], 0.0f);
  EXPECT_EQ(I(b, c).params[1], 0.0f);
  EXPECT_EQ(I(b, c).params[2], 0.0f);
  EXPECT_EQ(I(b, c).params[3], 7.0f);
  // Width 0 is raised to 1. The pointer v + 3 leaves exactly one readable float, which is all a
  // one-channel constant may take.
  EXPECT_EQ(I(b, ProgramBuilder_const(&b, v + 3, 0)).channels, 1);
  const float w[6] = {1, 2, 3, 4, 5, 6};
  // Width 9 is cut to 4, so the read stays inside the six floats of w.
  const int32_t wide = ProgramBuilder_const(&b, w, 9);
  EXPECT_EQ(I(b, wide).channels, 4);
  // A hand-made constant with junk past its channels is the same constant.
  ProgramInstr in;
  in.op = OP_CONST;
  in.channels = 1;
  in.params[0] = 5;
  // This slot lies past the single channel, so it must not take part in the search for an equal
  // constant.
  in.params[5] = 9;
  EXPECT_EQ(ProgramBuilder_emit(&b, in), ProgramBuilder_scalar(&b, 5));
}

TEST(ProgramBuilder, ConstantChainsFoldToOneConstant) {
  ProgramBuilder b;
  // The scalar 2 broadcasts over the three channels: 2 + {1, 2, 3} = {3, 4, 5}.
  const int32_t a = ProgramBuilder_binary(&b, OP_ADD, ProgramBuilder_scalar(&b, 2), Const3(&b, 1, 2, 3));
  ASSERT_EQ(I(b, a).op, OP_CONST);
  EXPECT_EQ(I(b, a).channels, 3);
  EXPECT_EQ(I(b, a).params[2], 5.0f);
  // Squaring gives {9, 16, 25} and the root returns {3, 4, 5}; halving that gives {1.5, 2, 2.5}.
  // These numbers are exact in float, so the checks can use plain equality.
  const int32_t s = ProgramBuilder_unary(&b, OP_SQRT, ProgramBuilder_binary(&b, OP_MUL, a, a));
  const int32_t r = ProgramBuilder_binary(&b, OP_DIV, s, ProgramBuilder_scalar(&b, 2));
  ASSERT_EQ(I(b, r).op, OP_CONST);
  EXPECT_EQ(I(b, r).params[0], 1.5f);
  EXPECT_EQ(I(b, r).params[1], 2.0f);
  EXPECT_EQ(I(b, r).params[2], 2.5f);
  // Constants that fed a fold stay in the list, but no arithmetic instruction may have been
  // emitted on the way.
  for (const ProgramInstr& in : b.instrs) EXPECT_EQ(in.op, OP_CONST);
  // Folding runs the evaluator's guards: 1 / 0 folds to 0, not infinity.
  const int32_t z = ProgramBuilder_binary(&b, OP_DIV, ProgramBuilder_scalar(&b, 1), ProgramBuilder_scalar(&b, 0));
  EXPECT_EQ(Bits(I(b, z).params[0]), 0u);
  // An overflowing fold stores 0, as any non-finite constant does.
  const int32_t big = ProgramBuilder_binary(&b, OP_MUL, ProgramBuilder_scalar(&b, 1e30f), ProgramBuilder_scalar(&b, 1e30f));
  // 1e30 * 1e30 is 1e60, far above the largest float of about 3.4e38, so the product becomes
  // infinity before it is stored.
  EXPECT_EQ(I(b, big).params[0], 0.0f);
}

TEST(ProgramBuilder, DivOfAValueByItselfIsOneEvenWhereOpDivGivesZero) {
  ProgramBuilder b;
  const int32_t zero = ProgramBuilder_scalar(&b, 0.0f);
  // The helper's identity a / a = 1 is decided before folding...
  const int32_t v = Varying(&b, 2);
  // Both operands are the same index, which is enough to decide the result without knowing v. The
  // constant 1 still takes v's two channels.
  const int32_t one = ProgramBuilder_div(&b, v, v);
  EXPECT_TRUE(ProgramBuilder_is_const_value(&b, one, 1.0f));
  EXPECT_EQ(I(b, one).channels, 2);
  // ...while the instruction itself, folded, follows OP_DIV's guard.
  EXPECT_TRUE(ProgramBuilder_is_const_value(&b, ProgramBuilder_binary(&b, OP_DIV, zero, zero), 0.0f));
  // With the constant 0 on the left the zero rule of div comes first.
  EXPECT_TRUE(ProgramBuilder_is_const_value(&b, ProgramBuilder_div(&b, zero, zero), 0.0f));
}

TEST(ProgramBuilder, ArithmeticIdentities) {
  ProgramBuilder b;
  // The two widths differ on purpose: an identity that returns one operand must still give the
  // width the full operation would have had.
  const int32_t x = Varying(&b, 3), s = Varying(&b, 1);
  const int32_t zero = ProgramBuilder_scalar(&b, 0), one = ProgramBuilder_scalar(&b, 1);
  const int32_t c = ProgramBuilder_scalar(&b, 3);
  // An index of -1 means the operand is absent, and add then hands back the other one.
  EXPECT_EQ(ProgramBuilder_add(&b, -1, x), x);
  EXPECT_EQ(ProgramBuilder_add(&b, x, zero), x);
  EXPECT_EQ(ProgramBuilder_add(&b, zero, s), s);
  // The zero is three channels wide, so returning s unchanged would lose two channels; s comes
  // back widened to 3.
  EXPECT_EQ(ProgramBuilder_add(&b, Const3(&b, 0, 0, 0), s), ProgramBuilder_widen(&b, s, 3));
  EXPECT_EQ(ProgramBuilder_sub(&b, x, -1), x);
  EXPECT_TRUE(ProgramBuilder_is_const_value(&b, ProgramBuilder_sub(&b, x, x), 0.0f));
  // An absent left operand is not neutral in a subtraction: the result is the negated x, so an
  // instruction is still needed.
  EXPECT_EQ(I(b, ProgramBuilder_sub(&b, -1, x)).op, OP_SUB);
  EXPECT_TRUE(ProgramBuilder_is_const_value(&b, ProgramBuilder_mul(&b, x, zero), 0.0f));
  EXPECT_EQ(I(b, ProgramBuilder_mul(&b, x, zero)).channels, 3);
  EXPECT_EQ(ProgramBuilder_mul(&b, one, x), x);
  // The constant is moved to the second source, so both operand orders end as one instruction and
  // share one value.
  EXPECT_EQ(ProgramBuilder_mul(&b, c, x), ProgramBuilder_mul(&b, x, c));
  EXPECT_EQ(I(b, ProgramBuilder_mul(&b, c, x)).src[1], c);
  EXPECT_EQ(ProgramBuilder_div(&b, x, one), x);
  EXPECT_EQ(ProgramBuilder_mix(&b, x, s, -1), x);
  // Weight 0 picks the first input and weight 1 the second, but the width is that of the wider
  // input, so the scalar s is widened to 3.
  EXPECT_EQ(ProgramBuilder_mix(&b, s, x, zero), ProgramBuilder_widen(&b, s, 3));
  EXPECT_EQ(ProgramBuilder_mix(&b, s, x, one), x);
  EXPECT_EQ(ProgramBuilder_mix(&b, x, x, s), x);
  EXPECT_EQ(I(b, ProgramBuilder_mix(&b, s, x, s)).channels, 3);
}

TEST(ProgramBuilder, ConstantSelectEmitsNoSelect) {
  ProgramBuilder b;
  const int32_t x = Varying(&b, 3), s = Varying(&b, 1);
  struct Case {
    ProgramOp op;
    float v1, v2;
    bool first;
  } cases[] = {{OP_IF_GREATER, 2, 1, true},   {OP_IF_GREATER, 1, 1, false}, {OP_IF_GREATER_EQ, 1, 1, true},
               {OP_IF_GREATER_EQ, 0, 1, false}, {OP_IF_EQUAL, 4, 4, true},   {OP_IF_EQUAL, 4, 5, false}};
  for (const Case& k : cases) {
    // Remembers the list's length so that the loop below inspects just the instructions this case
    // adds; a widening swizzle may be among them, the comparison may not.
    const size_t before = b.instrs.size();
    const int32_t r = ProgramBuilder_select(&b, k.op, ProgramBuilder_scalar(&b, k.v1), ProgramBuilder_scalar(&b, k.v2), x, s);
    // The chosen side takes the width of the wider branch. For 1 > 1 the second branch s wins and
    // is widened to 3, because x has three channels.
    EXPECT_EQ(r, k.first ? x : ProgramBuilder_widen(&b, s, 3)) << k.op << " " << k.v1 << " " << k.v2;
    for (size_t i = before; i < b.instrs.size(); ++i) EXPECT_NE(b.instrs[i].op, k.op);
  }
  // With equal branches the outcome of the comparison does not matter, so x is returned even
  // though s varies.
  EXPECT_EQ(ProgramBuilder_select(&b, OP_IF_GREATER, s, x, x, x), x);
  const int32_t sel = ProgramBuilder_select(&b, OP_IF_GREATER, s, ProgramBuilder_scalar(&b, 0.5f), s, x);
  EXPECT_EQ(I(b, sel).op, OP_IF_GREATER);
  EXPECT_EQ(I(b, sel).channels, 3);
}

TEST(ProgramBuilder, SwizzleAndWidenCases) {
  ProgramBuilder b;
  const int32_t s = Varying(&b, 1), v2 = Varying(&b, 2), v3 = Varying(&b, 3), v4 = Varying(&b, 4);
  // Codes 0 to 3 pick a source channel, while kSwizzleZero and kSwizzleOne stand for literals. A
  // missing z reads 0 and a missing a reads 1, the unknown letter q falls back to channel 0, and
  // letters past the fourth are dropped.
  struct Case {
    int32_t a;
    const char* text;
    int32_t channels;
    uint8_t codes[4];
  } cases[] = {
      {v3, "a", 1, {kSwizzleOne}},          {v2, "z", 1, {kSwizzleZero}},        {v4, "wzyx", 4, {3, 2, 1, 0}},
      {v3, "xx", 2, {0, 0}},               {v3, "b01", 3, {2, kSwizzleZero, kSwizzleOne}},
      {v2, "rgba", 4, {0, 1, kSwizzleZero, kSwizzleOne}}, {v3, "q", 1, {0}}, {v4, "xyzwxy", 4, {0, 1, 2, 3}},
  };
  for (const Case& k : cases) {
    const int32_t r = ProgramBuilder_swizzle(&b, k.a, k.text);
    // Only the "xyzwxy" row comes here: cut to four letters it is the identity on v4, so no
    // swizzle is emitted. memcmp is needed because the codes begin with a zero byte, where a
    // string comparison would stop.
    if (k.channels == ProgramBuilder_channels(&b, k.a) && std::string(k.text).size() >= 4 &&
        std::memcmp(k.codes, "\0\1\2\3", 4) == 0) {
      EXPECT_EQ(r, k.a) << k.text;
      continue;
    }
    ASSERT_EQ(I(b, r).op, OP_SWIZZLE) << k.text;
    EXPECT_EQ(I(b, r).channels, k.channels) << k.text;
    // A swizzle of the widened scalar composes down to the texcoord's swizzle.
    for (int32_t c = 0; c < k.channels; ++c) {
      // Channel codes are looked up in the source's own swizzle and literals pass through. For
      // example v4 reads {0, 1, zero, one}, so "wzyx" is expected as {one, zero, 1, 0}.
      const uint8_t inner = I(b, k.a).op == OP_SWIZZLE && k.codes[c] < 4 ? I(b, k.a).swizzle[k.codes[c]] : k.codes[c];
      EXPECT_EQ(I(b, r).swizzle[c], inner) << k.text << " channel " << c;
    }
  }
  EXPECT_EQ(ProgramBuilder_swizzle(&b, v3, "rgb"), v3);
  EXPECT_EQ(ProgramBuilder_swizzle(&b, v3, ""), v3);
  EXPECT_EQ(ProgramBuilder_swizzle(&b, -1, "x"), -1);
  EXPECT_EQ(ProgramBuilder_swizzle(&b, s, "y"), s);  // a scalar broadcasts
  // Picking x from a combine looks through it and returns the value that fed that channel.
  const int32_t comb = ProgramBuilder_combine(&b, s, ProgramBuilder_scalar(&b, 2), -1, -1);
  EXPECT_EQ(ProgramBuilder_swizzle(&b, comb, "x"), s);
  // Swizzling a swizzle back to its source's layout returns the source.
  const int32_t rev = ProgramBuilder_swizzle(&b, v3, "zyx");
  EXPECT_EQ(ProgramBuilder_swizzle(&b, rev, "zyx"), v3);
  // Widening: scalar constants become wide constants, vectors read 0 and alpha 1.
  const int32_t w = ProgramBuilder_widen(&b, ProgramBuilder_scalar(&b, 0.25f), 3);
  ASSERT_EQ(I(b, w).op, OP_CONST);
  EXPECT_EQ(I(b, w).channels, 3);
  EXPECT_EQ(I(b, w).params[2], 0.25f);
  // A scalar fills all four channels, alpha included, unlike the two-channel source below, whose
  // missing channels read 0 and 1.
  const int32_t ws = ProgramBuilder_widen(&b, s, 4);
  EXPECT_EQ(std::memcmp(I(b, ws).swizzle, std::vector<uint8_t>{0, 0, 0, 0}.data(), 4), 0);
  const int32_t w24 = ProgramBuilder_widen(&b, v2, 4);
  EXPECT_EQ(I(b, w24).swizzle[2], kSwizzleZero);
  EXPECT_EQ(I(b, w24).swizzle[3], kSwizzleOne);
  EXPECT_EQ(ProgramBuilder_widen(&b, v3, 3), v3);
  // Widen also narrows when the requested width is smaller.
  EXPECT_EQ(I(b, ProgramBuilder_widen(&b, v4, 2)).channels, 2);
}

TEST(ProgramBuilder, WidenedTwoChannelConstantReadsZeroAndOne) {
  ProgramBuilder b;
  const float v[2] = {0.5f, 0.75f};
  // A constant source makes the added 0 and 1 part of a new constant, so no swizzle remains: {0.5,
  // 0.75, 0, 1}.
  const int32_t w = ProgramBuilder_widen(&b, ProgramBuilder_const(&b, v, 2), 4);
  ASSERT_EQ(I(b, w).op, OP_CONST);
  EXPECT_EQ(I(b, w).params[0], 0.5f);
  EXPECT_EQ(I(b, w).params[1], 0.75f);
  EXPECT_EQ(I(b, w).params[2], 0.0f);
  EXPECT_EQ(I(b, w).params[3], 1.0f);
}

TEST(ProgramBuilder, HelpersOfVectors) {
  ProgramBuilder b;
  const int32_t v3 = Varying(&b, 3), v4 = Varying(&b, 4);
  // Alpha must not weigh in, so the four-channel input is cut to three before the dot product.
  const int32_t lum = ProgramBuilder_luminance(&b, v4);
  ASSERT_EQ(I(b, lum).op, OP_DOT);
  EXPECT_EQ(I(b, I(b, lum).src[0]).channels, 3);
  EXPECT_EQ(I(b, I(b, lum).src[1]).params[1], 0.7152f);
  // A positive scale does not change direction, so normalize drops the factor 2 and reads v3
  // directly. The factor -2 further down reverses the direction and has to stay.
  const int32_t n = ProgramBuilder_normalize(&b, ProgramBuilder_mul(&b, v3, ProgramBuilder_scalar(&b, 2)));
  EXPECT_EQ(I(b, n).src[0], v3);
  EXPECT_EQ(ProgramBuilder_normalize(&b, n), n);
  const int32_t neg = ProgramBuilder_normalize(&b, ProgramBuilder_mul(&b, v3, ProgramBuilder_scalar(&b, -2)));
  EXPECT_NE(I(b, neg).src[0], v3);
  const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // A matrix result keeps a fourth channel when the input has one and is otherwise at least three
  // wide, even for a two-channel input.
  EXPECT_EQ(I(b, ProgramBuilder_matrix3(&b, v4, m)).channels, 4);
  EXPECT_EQ(I(b, ProgramBuilder_matrix3(&b, Varying(&b, 2), m)).channels, 3);
  EXPECT_EQ(I(b, ProgramBuilder_max_component(&b, v3)).op, OP_MAX);
  // Each input gives one channel whatever its own width, so three inputs make three channels.
  EXPECT_EQ(I(b, ProgramBuilder_combine(&b, v3, v4, v3, -1)).channels, 3);
  // With a single input the first source is narrowed to one channel and the second is filled with
  // a constant, while the third stays absent.
  const int32_t comb = ProgramBuilder_combine(&b, v3, -1, -1, -1);
  EXPECT_EQ(I(b, I(b, comb).src[0]).channels, 1);
  EXPECT_EQ(I(b, I(b, comb).src[1]).op, OP_CONST);
  EXPECT_EQ(I(b, comb).src[2], -1);
}

TEST(ProgramBuilder, ImageKeyFormatsEveryField) {
  MtlxImageInput in;
  in.path = "tex/<UDIM>.png";
  in.tiled = true;
  in.u_mode = 1;
  in.v_mode = 2;
  in.closest = 1;
  in.transfer = 3;
  in.color_output = true;
  in.fallback[0] = 0.5f;
  in.fallback[1] = 1.0f / 3.0f;
  in.fallback[3] = 1.0f;
  // The six digits are tiled, u_mode, v_mode, closest, transfer and color_output in that order.
  // The fallback follows with 1/3 printed as 0.333333, and its unset third entry as 0.
  EXPECT_EQ(MtlxImageInput_key(in), "tex/<UDIM>.png|112131|0.5,0.333333,0,1");
}

// Random DAGs over constants: the folded value equals the same DAG run one
// instruction at a time on raw registers with nothing folded.
TEST(ProgramBuilder, FoldedRandomConstantDagsEqualTheUnfoldedRun) {
  // The fixed seed repeats the same graphs on every run with one standard library. The float
  // distribution is not fixed by the C++ standard, so the constants may differ between libraries.
  std::mt19937 rng(77);
  const ProgramOp ops[] = {OP_ADD, OP_SUB, OP_MUL, OP_DIV, OP_MOD, OP_POW, OP_MIN, OP_MAX, OP_ATAN2, OP_ABS,
                           OP_FLOOR, OP_ROUND, OP_SIN, OP_SQRT, OP_LN, OP_FRACT, OP_CLAMP, OP_MIX, OP_SMOOTHSTEP,
                           OP_DOT, OP_LENGTH, OP_NORMALIZE, OP_CROSS, OP_RGB_TO_HSV, OP_NOISE3D, OP_CELLNOISE3D};
  std::uniform_real_distribution<float> val(-4.0f, 4.0f);
  for (int32_t trial = 0; trial < 200; ++trial) {
    ProgramBuilder b;
    // regs, values and chans are parallel: entry k holds the raw floats, the builder's index and
    // the width of one value. Every addition must push to all three.
    std::vector<std::vector<float>> regs;  // unfolded values, 4 floats each
    std::vector<int32_t> values, chans;
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t ch = 1 + static_cast<int32_t>(rng() % 4);
      float v[4] = {val(rng), val(rng), val(rng), val(rng)};
      values.push_back(ProgramBuilder_const(&b, v, ch));
      regs.push_back({v[0], v[1], v[2], v[3]});
      chans.push_back(ch);
    }
    for (int32_t step = 0; step < 12; ++step) {
      ProgramInstr in;
      in.op = ops[rng() % (sizeof(ops) / sizeof(ops[0]))];
      int32_t pick[3];
      // Picks come only from values that already exist, so no cycle can arise, and one value may
      // serve as several operands.
      for (int32_t& p : pick) p = static_cast<int32_t>(rng() % values.size());
      // One-input operations such as OP_ABS also get a second source here; the raw run and the
      // builder receive the same operands either way.
      const int32_t arity = (in.op == OP_CLAMP || in.op == OP_MIX || in.op == OP_SMOOTHSTEP) ? 3 : 2;
      // The width follows the first two operands, so widths 1 and 3 give 3. A third operand does
      // not widen the result.
      in.channels = static_cast<uint8_t>(std::max(chans[pick[0]], chans[pick[1]]));
      for (int32_t s = 0; s < arity; ++s) in.src[s] = values[pick[s]];
      // The dot product and the length reduce to one channel and the cross product has three,
      // whatever the operands' widths, so these override the width set above.
      if (in.op == OP_DOT || in.op == OP_LENGTH) in.channels = 1;
      if (in.op == OP_CROSS) in.channels = 3;
      float out[4] = {0, 0, 0, 0};
      const float* p[3];
      for (int32_t s = 0; s < 3; ++s) p[s] = s < arity ? regs[pick[s]].data() : nullptr;
      Program_eval_instr(in, 1, out, p[0], chans[pick[0]], p[1], chans[pick[1]], p[2], arity == 3 ? chans[pick[2]] : 1,
                         nullptr, 1, 1);
      for (float& o : out) o = std::isfinite(o) ? o : 0.0f;  // constants store 0 there
      // Channels past the width are cleared, leaving the register in the form of a stored constant
      // before later steps use it.
      for (int32_t c = in.channels; c < 4; ++c) out[c] = 0.0f;
      // All sources are constants, so emit must fold at once and return a constant, never the
      // operation itself.
      const int32_t v = ProgramBuilder_emit(&b, in);
      ASSERT_EQ(I(b, v).op, OP_CONST);
      // Comparing bits demands the exact same rounding and sign of zero, not just a close result.
      // The first mismatch ends the test, so later steps never build on a wrong value.
      for (int32_t c = 0; c < in.channels; ++c)
        ASSERT_EQ(Bits(I(b, v).params[c]), Bits(out[c])) << "trial " << trial << " step " << step << " op " << int(in.op);
      // The unfolded run keeps the stored constant, so the chain continues from what the builder holds.
      values.push_back(v);
      regs.push_back({out[0], out[1], out[2], out[3]});
      chans.push_back(in.channels);
    }
  }
}
