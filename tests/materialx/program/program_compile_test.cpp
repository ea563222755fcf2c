// Compiler: ordering, register reuse, constants and roots; the structural
// hash and the affine image recognition.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "materialx/program/program.h"

using namespace brim_mtlx;

namespace {

int32_t Texcoord(ProgramBuilder* b) {
  ProgramInstr in;
  in.op = OP_TEXCOORD;
  in.channels = 2;
  return ProgramBuilder_emit(b, in);
}

// The image record is pushed before the instruction is built, so its index is size() - 1. Each
// call adds a record of its own, and the first call on a new builder yields image 0.
int32_t Image(ProgramBuilder* b, const char* path) {
  MtlxImageInput input;
  input.path = path;
  b->images.push_back(input);
  return ProgramBuilder_image(b, static_cast<int32_t>(b->images.size()) - 1, Texcoord(b));
}

// Runs a program on one texel the way a grid run does: constants and the
// texture coordinate first, then the steps over a register file.
std::vector<float> Run_texel(const ProgramBuilder& b, const Program& p, int32_t out_index, float u, float v) {
  // Registers are four floats wide, so register r starts at r * 4 whatever the channel count of
  // the value it holds.
  std::vector<float> regs(static_cast<size_t>(p.register_count) * 4, 0.0f);
  // const_values and const_registers run in parallel: the first names an instruction in the
  // builder, the second the register that receives its four params. Constants have no step, so
  // they must be loaded before the loop below.
  for (size_t k = 0; k < p.const_values.size(); ++k)
    for (int32_t c = 0; c < 4; ++c) regs[p.const_registers[k] * 4 + c] = b.instrs[p.const_values[k]].params[c];
  if (p.texcoord_register >= 0) {
    regs[p.texcoord_register * 4] = u;
    regs[p.texcoord_register * 4 + 1] = v;
  }
  for (const ProgramStep& s : p.steps) {
    const float* src[4];
    // A negative source marks an absent operand and becomes a null pointer. Indexing regs with it
    // would point in front of the buffer.
    for (int32_t k = 0; k < 4; ++k) src[k] = s.src[k] >= 0 ? &regs[s.src[k] * 4] : nullptr;
    Program_eval_instr(b.instrs[s.value], 1, &regs[s.out * 4], src[0], s.src_channels[0], src[1], s.src_channels[1],
                       src[2], s.src_channels[2], src[3], s.src_channels[3], 1);
  }
  // The chosen root must have a register. A root of -1 is given register -1, which cannot be read
  // here.
  const int32_t r = p.output_registers[out_index];
  return {regs[r * 4], regs[r * 4 + 1], regs[r * 4 + 2], regs[r * 4 + 3]};
}

}  // namespace

TEST(ProgramCompile, SharedSubExpressionsRunOnceAndLiveUntilTheirLastUse) {
  ProgramBuilder b;
  const int32_t uv = Texcoord(&b);
  const int32_t s = ProgramBuilder_unary(&b, OP_SIN, uv);
  const int32_t a = ProgramBuilder_binary(&b, OP_ADD, s, uv);
  const int32_t m = ProgramBuilder_binary(&b, OP_MUL, s, a);
  const int32_t roots[2] = {m, a};
  const Program p = Program_compile(&b, roots, 2);
  // The coordinate is loaded before the steps, so only the sine, the sum and the product take one.
  // s feeds two of them and still runs once.
  ASSERT_EQ(p.steps.size(), 3u);
  EXPECT_EQ(p.steps[0].value, s);
  EXPECT_EQ(p.steps[1].value, a);
  EXPECT_EQ(p.steps[2].value, m);
  std::set<int32_t> outs;
  for (const ProgramStep& st : p.steps) {
    // No step may write a register it also reads. Absent sources are -1 and pass, because st.out
    // is a real register.
    for (int32_t r : st.src) EXPECT_NE(r, st.out);
    outs.insert(st.out);
  }
  // a is a root besides being an operand of m, so its register has to survive the last step too.
  EXPECT_EQ(outs.size(), 3u);  // s is read by the last step, so nothing is reused
  const std::vector<float> r = Run_texel(b, p, 0, 0.5f, 0.25f);
  const float sx = std::sin(0.5f), sy = std::sin(0.25f);
  EXPECT_EQ(r[0], sx * (sx + 0.5f));
  EXPECT_EQ(r[1], sy * (sy + 0.25f));
}

TEST(ProgramCompile, PlainChainAlternatesTwoRegisters) {
  ProgramBuilder b;
  // One sine here and nine more operations in the loop make the ten steps. Each reads just the
  // value before it, so a register is free again one step later.
  int32_t v = ProgramBuilder_unary(&b, OP_SIN, Texcoord(&b));
  for (int32_t k = 0; k < 9; ++k) v = ProgramBuilder_unary(&b, k % 2 ? OP_SIN : OP_COS, v);
  const Program p = Program_compile(&b, &v, 1);
  ASSERT_EQ(p.steps.size(), 10u);
  std::set<int32_t> regs;
  // Starting at 1 lets each step be compared with its predecessor. Step 0's register is not put in
  // the set, but the total count checked below bounds it.
  for (size_t k = 1; k < p.steps.size(); ++k) {
    regs.insert(p.steps[k].out);
    EXPECT_NE(p.steps[k].out, p.steps[k - 1].out);
  }
  EXPECT_EQ(regs.size(), 2u);
  EXPECT_EQ(p.register_count, 3);  // the texcoord and the two alternating ones
}

TEST(ProgramCompile, ConstantRootsHaveNoSteps) {
  ProgramBuilder b;
  const int32_t c1 = ProgramBuilder_scalar(&b, 1), c2 = ProgramBuilder_scalar(&b, 2);
  // The list holds a missing root and a repeated one. Outputs stay in root order, so entries 0 and
  // 3 must name the same register, while c1 is stored once among the constants.
  const int32_t roots[4] = {c1, -1, c2, c1};
  const Program p = Program_compile(&b, roots, 4);
  EXPECT_TRUE(p.steps.empty());
  EXPECT_EQ(p.texcoord_register, -1);
  ASSERT_EQ(p.output_registers.size(), 4u);
  EXPECT_EQ(p.output_registers[1], -1);
  EXPECT_EQ(p.output_channels[1], 0);
  EXPECT_EQ(p.output_registers[0], p.output_registers[3]);
  EXPECT_NE(p.output_registers[0], p.output_registers[2]);
  ASSERT_EQ(p.const_values.size(), 2u);
  EXPECT_EQ(p.const_registers[0], p.output_registers[0]);
}

TEST(ProgramCompile, RegisterNumbersPastTheSixteenBitRange) {
  // Every constant owns a register: 40,000 of them must stay distinct.
  ProgramBuilder b;
  const int32_t uv = ProgramBuilder_swizzle(&b, Texcoord(&b), "x");
  std::vector<int32_t> roots;
  for (int32_t k = 0; k < 40000; ++k)
    roots.push_back(ProgramBuilder_binary(&b, OP_ADD, uv, ProgramBuilder_scalar(&b, static_cast<float>(k))));
  const Program p = Program_compile(&b, roots.data(), static_cast<int32_t>(roots.size()));
  // The sums are all roots and stay alive to the end: 40,000 of them, 40,000 constants and the
  // coordinate come to more than 80,000 registers.
  EXPECT_GT(p.register_count, 80000);
  std::set<int32_t> used(p.output_registers.begin(), p.output_registers.end());
  EXPECT_EQ(used.size(), roots.size());
  // 32767 and 32768 lie on either side of the signed 16-bit limit. The largest sum, 39999.5, is
  // exact in a float, so equality can be tested.
  for (int32_t k : {0, 32767, 32768, 39999}) EXPECT_EQ(Run_texel(b, p, k, 0.5f, 0.0f)[0], 0.5f + static_cast<float>(k)) << k;
}

TEST(ProgramCompile, CollectImagesVisitsEachInstructionOnce) {
  ProgramBuilder b;
  const int32_t i0 = Image(&b, "a.png"), i1 = Image(&b, "b.png");
  const int32_t sum = ProgramBuilder_binary(&b, OP_ADD, i0, i1);
  std::vector<uint8_t> visited;
  std::vector<int32_t> images;
  Program_collect_images(&b, sum, &visited, &images);
  std::set<int32_t> got(images.begin(), images.end());
  EXPECT_EQ(got, (std::set<int32_t>{0, 1}));
  EXPECT_EQ(images.size(), 2u);
  // The visited marks carry over from the first call, which already reached i0 through the sum, so
  // nothing is appended again.
  Program_collect_images(&b, i0, &visited, &images);  // already marked
  EXPECT_EQ(images.size(), 2u);
}

TEST(ProgramQuery, NodeHashFollowsStructureOnly) {
  // Each call has its own builder and memo. The memo is keyed by value index, so entries from
  // another builder would answer for the wrong instruction.
  const auto build = [](float k, const char* swz, const char* path, bool extra) {
    ProgramBuilder b;
    if (extra) ProgramBuilder_scalar(&b, 99);  // shifts every index
    const int32_t img = Image(&b, path);
    const int32_t v = ProgramBuilder_mul(&b, ProgramBuilder_swizzle(&b, img, swz), ProgramBuilder_scalar(&b, k));
    std::unordered_map<int32_t, uint64_t> memo;
    return Program_node_hash(&b, v, &memo);
  };
  // Each comparison below changes one argument of this call. Only the extra constant, which moves
  // indices but not structure, may leave the hash alone.
  const uint64_t base = build(2, "rgb", "a.png", false);
  EXPECT_EQ(base, build(2, "rgb", "a.png", true));
  EXPECT_NE(base, build(3, "rgb", "a.png", false));
  EXPECT_NE(base, build(2, "bgr", "a.png", false));
  EXPECT_NE(base, build(2, "rgb", "b.png", false));
}

TEST(ProgramQuery, NodeHashBytesOfOneConstant) {
  // FNV-1a 64 of op, channels, swizzle and params, then four missing operands.
  ProgramBuilder b;
  const int32_t c = ProgramBuilder_scalar(&b, 1.0f);
  std::unordered_map<int32_t, uint64_t> memo;
  // Op 0, one channel, the swizzle 0 1 2 3, then 1.0f, which is 0x3f800000 with its low byte
  // first.
  std::vector<uint8_t> bytes = {0, 1, 0, 1, 2, 3, 0x00, 0x00, 0x80, 0x3f};
  // Six leading bytes and nine four-byte params make 42; the padding stands for the eight params
  // that are zero.
  bytes.resize(6 + 36, 0);
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t j = 0; j < 8; ++j) bytes.push_back(static_cast<uint8_t>(kProgramHashMissing >> (8 * j)));
  uint64_t h = 0x14650fb0739d0383ull;
  for (uint8_t x : bytes) h = (h ^ x) * 0x100000001b3ull;
  EXPECT_EQ(Program_node_hash(&b, c, &memo), h);
  EXPECT_EQ(memo.count(c), 1u);
}

TEST(ProgramQuery, AffineImageTable) {
  ProgramBuilder b;
  const int32_t img = Image(&b, "a.png");
  const int32_t r = ProgramBuilder_swizzle(&b, img, "r");
  const auto k = [&](float v) { return ProgramBuilder_scalar(&b, v); };
  // For rows with found false the scale and offset are not compared. mix(0.2, 0.8, x) is 0.2 +
  // 0.6x, hence 0.6 and 0.2. With x in 0 to 1, x * 0.5 + 0.25 stays between 0.25 and 0.75, so the
  // clamp changes nothing, whereas x * 2 reaches 2 and the clamp breaks the affine form.
  struct Case {
    const char* name;
    int32_t value;
    bool found;
    float scale, offset;
  } cases[] = {
      {"image", img, true, 1, 0},
      {"mix(0.2, 0.8, image)", ProgramBuilder_mix(&b, k(0.2f), k(0.8f), r), true, 0.6f, 0.2f},
      {"clamp(image * 2, 0, 1)", ProgramBuilder_clamp(&b, ProgramBuilder_mul(&b, r, k(2)), k(0), k(1)), false, 0, 0},
      {"clamp(image * 0.5 + 0.25, 0, 1)",
       ProgramBuilder_clamp(&b, ProgramBuilder_add(&b, ProgramBuilder_mul(&b, r, k(0.5f)), k(0.25f)), k(0), k(1)), true,
       0.5f, 0.25f},
      {"image + image", ProgramBuilder_binary(&b, OP_ADD, r, img), false, 0, 0},
      {"1 - image", ProgramBuilder_sub(&b, k(1), r), true, -1, 1},
      {"image - 0.5", ProgramBuilder_sub(&b, r, k(0.5f)), true, 1, -0.5f},
      {"3 * (image + 1)", ProgramBuilder_mul(&b, k(3), ProgramBuilder_add(&b, r, k(1))), true, 3, 3},
      {"sin(image)", ProgramBuilder_unary(&b, OP_SIN, r), false, 0, 0},
      {"none", -1, false, 0, 0},
  };
  for (const Case& c : cases) {
    const ProgramAffine a = Program_affine_image(&b, c.value, 0);
    EXPECT_EQ(a.found, c.found) << c.name;
    if (!c.found || !a.found) continue;
    // A tolerance is needed because 0.8f - 0.2f need not round to exactly 0.6f.
    EXPECT_NEAR(a.scale, c.scale, 1e-6) << c.name;
    EXPECT_NEAR(a.offset, c.offset, 1e-6) << c.name;
  }
  // Past 32 levels the walk gives up.
  int32_t deep = r;
  // The added constants run from 1 to 40, so no addition is a plain x + 0 that could be dropped to
  // shorten the chain.
  for (int32_t d = 0; d < 40; ++d) deep = ProgramBuilder_add(&b, deep, k(static_cast<float>(d + 1)));
  EXPECT_FALSE(Program_affine_image(&b, deep, 0).found);
}
