// Single-point evaluation: the same arithmetic as a span, memoised within
// one point, failing where a value needs an image or noise or nests too
// deeply.
#include <gtest/gtest.h>

#include <cmath>

#include "materialx/program/program.h"

using namespace brim_mtlx;

namespace {

int32_t Texcoord(ProgramBuilder* b) {
  ProgramInstr in;
  in.op = OP_TEXCOORD;
  in.channels = 2;
  return ProgramBuilder_emit(b, in);
}

}  // namespace

TEST(ProgramEvalPoint, ExpressionsOfTheCoordinate) {
  ProgramBuilder b;
  const int32_t uv = Texcoord(&b);
  const int32_t u = ProgramBuilder_swizzle(&b, uv, "x"), v = ProgramBuilder_swizzle(&b, uv, "y");
  // 2u + 0.5, and u * v, and sin(u) beside cos(v) combined
  const int32_t a = ProgramBuilder_add(&b, ProgramBuilder_mul(&b, u, ProgramBuilder_scalar(&b, 2)),
                                       ProgramBuilder_scalar(&b, 0.5f));
  const int32_t c = ProgramBuilder_combine(&b, ProgramBuilder_unary(&b, OP_SIN, u), ProgramBuilder_unary(&b, OP_COS, v),
                                           ProgramBuilder_mul(&b, u, v), -1);
  float out[4];
  ASSERT_TRUE(Program_eval_at(&b, a, 0.3f, 0.9f, out));
  EXPECT_FLOAT_EQ(out[0], 1.1f);
  ASSERT_TRUE(Program_eval_at(&b, c, 0.3f, 0.9f, out));
  EXPECT_NEAR(out[0], std::sin(0.3), 1e-6);
  EXPECT_NEAR(out[1], std::cos(0.9), 1e-6);
  EXPECT_NEAR(out[2], 0.27, 1e-6);
  EXPECT_EQ(out[3], 0.0f);  // past the value's channels
  ASSERT_TRUE(Program_eval_at(&b, uv, -1.5f, 2.0f, out));
  EXPECT_EQ(out[0], -1.5f);
  EXPECT_EQ(out[1], 2.0f);
  const float k[3] = {1, 2, 3};
  ASSERT_TRUE(Program_eval_at(&b, ProgramBuilder_const(&b, k, 3), 0, 0, out));
  EXPECT_EQ(out[2], 3.0f);
}

TEST(ProgramEvalPoint, FailsWithoutAPointForm) {
  ProgramBuilder b;
  const int32_t uv = Texcoord(&b);
  float out[4];
  EXPECT_FALSE(Program_eval_at(&b, -1, 0, 0, out));
  EXPECT_FALSE(Program_eval_at(&b, 12345, 0, 0, out));
  b.images.emplace_back();
  const int32_t img = ProgramBuilder_image(&b, 0, uv);
  EXPECT_FALSE(Program_eval_at(&b, ProgramBuilder_add(&b, img, ProgramBuilder_scalar(&b, 1)), 0, 0, out));
  for (ProgramOp op : {OP_NOISE2D, OP_NOISE3D, OP_FRACTAL3D, OP_CELLNOISE2D, OP_CELLNOISE3D, OP_WORLEY2D}) {
    ProgramInstr in;
    in.op = op;
    in.channels = 1;
    in.src[0] = uv;
    EXPECT_FALSE(Program_eval_at(&b, ProgramBuilder_emit(&b, in), 0, 0, out)) << int(op);
  }
}

TEST(ProgramEvalPoint, DepthLimitAndMemo) {
  // A chain of n additions of u nests n operands deep.
  auto chain = [](ProgramBuilder* b, int32_t n) {
    const int32_t u = ProgramBuilder_swizzle(b, Texcoord(b), "x");
    int32_t v = u;
    for (int32_t i = 0; i < n; ++i) v = ProgramBuilder_binary(b, OP_ADD, v, u);
    return v;
  };
  float out[4];
  ProgramBuilder ok;
  // the chain's top is at depth 0 and the texcoord at depth n + 1
  const int32_t top = chain(&ok, kProgramPointDepth - 1);
  ASSERT_TRUE(Program_eval_at(&ok, top, 1.0f, 0.0f, out));
  EXPECT_EQ(out[0], static_cast<float>(kProgramPointDepth));
  ProgramBuilder deep;
  EXPECT_FALSE(Program_eval_at(&deep, chain(&deep, kProgramPointDepth), 1.0f, 0.0f, out));
  // the memo keeps one answer per value for one point
  ProgramPointMemo memo;
  ASSERT_TRUE(Program_eval_point(&ok, top, 2.0f, 0.0f, out, &memo, 0));
  EXPECT_EQ(out[0], 2.0f * kProgramPointDepth);
  EXPECT_EQ(memo.size(), static_cast<size_t>(kProgramPointDepth + 1));  // adds, the swizzle, the texcoord
}
