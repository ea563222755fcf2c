// The kernels and the generator against a float32 numpy model and a Python
// PCG32 (quad_legacy_kernels_model.py) on 10^5 random inputs, bit for bit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quad/quad_legacy_kernels/quad_legacy_kernels.h"
#include "support/command_output.h"
#include "support/temp_path.h"

namespace brim {
namespace {

#if defined(BRIM_TEST_PYTHON_ORACLES)

// Runs a Python model that writes its random inputs and expected results to a temporary file, then
// feeds the same inputs to the C++ kernels and compares the results as 32-bit words. ModelFile
// hands out the arrays in sequence, V3At turns words back into vectors, and a Checker for each
// kernel gathers the mismatches. The generator's values sit at the end of the file and are checked
// last. All of it is compiled only when BRIM_TEST_PYTHON_ORACLES is defined.
constexpr size_t kN = 100000;

// Reads the model's arrays in the order it wrote them.
struct ModelFile {
  std::vector<uint32_t> words;
  size_t at = 0;
  // Returns the next count words and moves past them. There is no range check, so the total size
  // has to be verified before the first call. The pointers go straight into words, which must not
  // be resized while they are in use.
  const uint32_t* take(size_t count) {
    const uint32_t* p = words.data() + at;
    at += count;
    return p;
  }
};

// Case i starts at word 3 * i. Copying bytes keeps the exact bit pattern, where a numeric
// conversion would not.
QuadFieldVec3 V3At(const uint32_t* base, size_t i) {
  QuadFieldVec3 v;
  std::memcpy(v.c, base + 3 * i, sizeof v.c);
  return v;
}

// Counts mismatching words and reports the first one.
struct Checker {
  std::string name;
  size_t bad = 0;
  // Compares bits, not values: 0.0 and -0.0 count as different, and a NaN matches only the same
  // NaN pattern. Only the first mismatch adds a failure, so a kernel that is wrong in all cases
  // gives one message instead of thousands.
  void word(size_t i, uint32_t got, uint32_t want) {
    if (got == want) return;
    if (bad++ == 0) ADD_FAILURE() << name << " differs first at case " << i << ": " << got << " vs " << want;
  }
  void vec(size_t i, const QuadFieldVec3& got, const uint32_t* want) {
    uint32_t g[3];
    std::memcpy(g, got.c, sizeof g);
    for (int c = 0; c < 3; ++c) word(i, g[c], want[c]);
  }
  void f(size_t i, float got, uint32_t want) {
    uint32_t g;
    std::memcpy(&g, &got, 4);
    word(i, g, want);
  }
};

TEST(QuadFieldKernelModel, Float32ModelAgreesBitForBit) {
  const std::string path = test::Temp_path("quadfield_kernel_model.bin");
  int status = 0;
  test::Run(std::string(BRIM_PYTHON) + " " + BRIM_QUADFIELD_MODEL + " " + path, &status);
  ASSERT_EQ(status, 0) << "the model did not run";
  ModelFile m;
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    const long bytes = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    m.words.resize(static_cast<size_t>(bytes) / 4);
    ASSERT_EQ(std::fread(m.words.data(), 4, m.words.size(), f), m.words.size());
    std::fclose(f);
    std::remove(path.c_str());
  }
  // Guards the unchecked take calls below. The 87 words per case are 26 of input (eight vectors, s
  // and inv) and 61 of results; 1106 is 1000 stream values, 6 jumps and 100 bounded draws.
  ASSERT_EQ(m.words.size(), 87 * kN + 1106);
  // The order of these declarations is the file's layout, as each take starts where the one before
  // it stopped. Swapping two of them would shift the data without failing the size check.
  const uint32_t *p0 = m.take(3 * kN), *n0 = m.take(3 * kN), *q0 = m.take(3 * kN), *o0 = m.take(3 * kN);
  const uint32_t *p1 = m.take(3 * kN), *n1 = m.take(3 * kN), *q1 = m.take(3 * kN), *o1 = m.take(3 * kN);
  const float* s = reinterpret_cast<const float*>(m.take(kN));
  const float* inv = reinterpret_cast<const float*>(m.take(kN));
  const uint32_t *rot60 = m.take(3 * kN), *fs = m.take(3 * kN), *ft = m.take(3 * kN);
  const uint32_t *f4 = m.take(3 * kN), *r4 = m.take(3 * kN), *fi4 = m.take(2 * kN), *f3 = m.take(3 * kN);
  const uint32_t *fi3 = m.take(2 * kN), *mid = m.take(3 * kN), *co4 = m.take(6 * kN), *oi4 = m.take(2 * kN);
  const uint32_t *co6 = m.take(6 * kN), *cp4 = m.take(6 * kN), *pi4 = m.take(4 * kN), *e4 = m.take(kN);
  const uint32_t *cp3 = m.take(6 * kN), *pi3 = m.take(4 * kN), *e3 = m.take(kN), *pcg = m.take(1106);

  // Separate checkers let the loop run to the end, so a mismatch in one kernel does not hide
  // another.
  Checker c_rot{"rotate60"}, c_frame{"coordinate_frame"}, c_f4{"position_floor4"}, c_r4{"position_round4"},
      c_fi4{"position_floor_index4"}, c_f3{"position_floor3"}, c_fi3{"position_floor_index3"},
      c_mid{"middle_point"}, c_co4{"compat_orientation_4"}, c_oi4{"orientation_index_4"},
      c_co6{"compat_orientation_6"}, c_cp4{"compat_position_4"}, c_pi4{"position_index_4"},
      c_cp3{"compat_position_3"}, c_pi3{"position_index_3"};
  // Conversion to unsigned keeps the two's complement bits, so -1 compares as 0xFFFFFFFF.
  auto i32 = [](int32_t x) { return static_cast<uint32_t>(x); };
  for (size_t i = 0; i < kN; ++i) {
    const QuadFieldVec3 P0 = V3At(p0, i), N0 = V3At(n0, i), Q0 = V3At(q0, i), O0 = V3At(o0, i);
    const QuadFieldVec3 P1 = V3At(p1, i), N1 = V3At(n1, i), Q1 = V3At(q1, i), O1 = V3At(o1, i);
    c_rot.vec(i, QuadField_rotate60(Q0, N0), rot60 + 3 * i);
    QuadFieldVec3 fsv, ftv;
    QuadField_coordinate_frame(N0, &fsv, &ftv);
    c_frame.vec(i, fsv, fs + 3 * i);
    c_frame.vec(i, ftv, ft + 3 * i);
    c_f4.vec(i, QuadField_position_floor4(O0, Q0, N0, P0, s[i], inv[i]), f4 + 3 * i);
    c_r4.vec(i, QuadField_position_round4(O0, Q0, N0, P0, s[i], inv[i]), r4 + 3 * i);
    const QuadFieldCell k4 = QuadField_position_floor_index4(O0, Q0, N0, P0, s[i], inv[i]);
    c_fi4.word(i, i32(k4.u), fi4[2 * i]);
    c_fi4.word(i, i32(k4.v), fi4[2 * i + 1]);
    c_f3.vec(i, QuadField_position_floor3(O0, Q0, N0, P0, s[i], inv[i]), f3 + 3 * i);
    const QuadFieldCell k3 = QuadField_position_floor_index3(O0, Q0, N0, P0, s[i], inv[i]);
    c_fi3.word(i, i32(k3.u), fi3[2 * i]);
    c_fi3.word(i, i32(k3.v), fi3[2 * i + 1]);
    c_mid.vec(i, QuadField_middle_point(P0, N0, P1, N1), mid + 3 * i);
    // Pairs take six words per case, with the second vector three words after the first.
    const QuadFieldVecPair a4 = QuadField_compat_orientation_4(Q0, N0, Q1, N1);
    c_co4.vec(i, a4.first, co4 + 6 * i);
    c_co4.vec(i, a4.second, co4 + 6 * i + 3);
    const QuadFieldIndexPair x4 = QuadField_orientation_index_4(Q0, N0, Q1, N1);
    c_oi4.word(i, i32(x4.first), oi4[2 * i]);
    c_oi4.word(i, i32(x4.second), oi4[2 * i + 1]);
    const QuadFieldVecPair a6 = QuadField_compat_orientation_6(Q0, N0, Q1, N1);
    c_co6.vec(i, a6.first, co6 + 6 * i);
    c_co6.vec(i, a6.second, co6 + 6 * i + 3);
    const QuadFieldVecPair b4 = QuadField_compat_position_4(P0, N0, Q0, O0, P1, N1, Q1, O1, s[i], inv[i]);
    c_cp4.vec(i, b4.first, cp4 + 6 * i);
    c_cp4.vec(i, b4.second, cp4 + 6 * i + 3);
    // Shared by both position index calls, so each result must be checked before the next call
    // overwrites it.
    float err = 0;
    const QuadFieldCellPair y4 = QuadField_position_index_4(P0, N0, Q0, O0, P1, N1, Q1, O1, s[i], inv[i], &err);
    c_pi4.word(i, i32(y4.first.u), pi4[4 * i]);
    c_pi4.word(i, i32(y4.first.v), pi4[4 * i + 1]);
    c_pi4.word(i, i32(y4.second.u), pi4[4 * i + 2]);
    c_pi4.word(i, i32(y4.second.v), pi4[4 * i + 3]);
    c_pi4.f(i, err, e4[i]);
    const QuadFieldVecPair b3 = QuadField_compat_position_3(P0, N0, Q0, O0, P1, N1, Q1, O1, s[i], inv[i]);
    c_cp3.vec(i, b3.first, cp3 + 6 * i);
    c_cp3.vec(i, b3.second, cp3 + 6 * i + 3);
    const QuadFieldCellPair y3 = QuadField_position_index_3(P0, N0, Q0, O0, P1, N1, Q1, O1, s[i], inv[i], &err);
    c_pi3.word(i, i32(y3.first.u), pi3[4 * i]);
    c_pi3.word(i, i32(y3.first.v), pi3[4 * i + 1]);
    c_pi3.word(i, i32(y3.second.u), pi3[4 * i + 2]);
    c_pi3.word(i, i32(y3.second.v), pi3[4 * i + 3]);
    c_pi3.f(i, err, e3[i]);
  }
  // The generator: a stream, jumps ahead, bounded draws.
  QuadFieldPcg32 rng;
  for (size_t k = 0; k < 1000; ++k) ASSERT_EQ(QuadFieldPcg32_next(&rng), pcg[k]) << k;
  // Each jump starts from a fresh generator and skips that many draws, so a jump of 5 should give
  // the value at index 5 of the stream. The last one, 2^40 + 3, does not fit in 32 bits.
  const uint64_t jumps[] = {0, 1, 5, 999, 123456789, (uint64_t{1} << 40) + 3};
  for (size_t k = 0; k < 6; ++k) {
    QuadFieldPcg32 j;
    QuadFieldPcg32_advance(&j, jumps[k]);
    EXPECT_EQ(QuadFieldPcg32_next(&j), pcg[1000 + k]) << jumps[k];
  }
  QuadFieldPcg32 b;
  // One generator serves all the bounds, so each draw depends on those before it and the order
  // must stay. Bound 1 reads index 1006, just after the jumps, and bound 100 reads 1105, the last
  // word.
  for (uint32_t bound = 1; bound <= 100; ++bound) ASSERT_EQ(QuadFieldPcg32_bounded(&b, bound), pcg[1005 + bound]);
}

#endif

}  // namespace
}  // namespace brim
