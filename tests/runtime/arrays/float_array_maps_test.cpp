// Element-wise maps, scale and offset of FloatArray.
#include <cmath>
#include <limits>

#include "runtime/math/sincos.h"
#include "runtime/arrays/float_array_fixture.h"

namespace brim {
namespace {

using float_test::Bits;
using float_test::Floats;
using float_test::SameBits;
using float_test::Uniform;
using float_test::WithSerial;

// Around the 8-lane blocks and the parallel threshold of 16384.
const uint64_t kSizes[] = {0, 1, 7, 8, 9, 31, 33, 16383, 16384, 16391, 40007};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Values with the awkward cases sprinkled over blocks and tail.
std::vector<float> Mixed(uint64_t n, float lo, float hi, uint32_t seed) {
  std::vector<float> v = Uniform(n, lo, hi, seed);
  const float specials[] = {-0.0f, 0.0f, kNaN, -kNaN, kInf, -kInf, 1e-40f, -3.0f};
  // Every fifth element takes the next special value and the pattern repeats after 40. As 5 and 8
  // share no factor, the eight specials land in eight different lanes: index 0 holds -0.0, index
  // 10 (lane 2) holds NaN.
  for (uint64_t i = 0; i < n; i += 5) v[i] = specials[(i / 5) % 8];
  return v;
}

TEST(FloatArrayMaps, AbsClearsTheSignBitOfEveryElement) {
  for (uint64_t n : kSizes) {
    const std::vector<float> v = Mixed(n, -100, 100, 1);
    Floats src(v), out;
    ASSERT_EQ(FloatArray_abs(src.get(), out.get()), 1);
    std::vector<float> want(v);
    for (float& x : want) {
      // Masking the bits defines the result for NaN too: a negative NaN must come back with its
      // sign cleared and its other bits kept, which a float comparison could not check.
      uint32_t b = Bits(x) & 0x7FFFFFFFu;
      std::memcpy(&x, &b, 4);
    }
    EXPECT_TRUE(SameBits(out.vec(), want)) << n;
    // Runs after the copying version because it overwrites the source.
    FloatArray_abs_inplace(src.get());
    EXPECT_TRUE(SameBits(src.vec(), want)) << n;
  }
}

TEST(FloatArrayMaps, SqrtMatchesTheScalarSquareRoot) {
  for (uint64_t n : kSizes) {
    const std::vector<float> v = Mixed(n, 0, 1e6f, 2);
    Floats src(v), out;
    ASSERT_EQ(FloatArray_sqrt(src.get(), out.get()), 1);
    std::vector<float> want(v);
    // Negative inputs such as -3 give NaN and -0.0 stays -0.0; SameBits asks for the same bit
    // pattern in both cases.
    for (float& x : want) x = std::sqrt(x);
    EXPECT_TRUE(SameBits(out.vec(), want)) << n;
  }
}

// Full blocks come from the eight-lane routine, the last n % 8 elements
// from the C library.
TEST(FloatArrayMaps, TrigonometryTakesBlocksFromSincos8AndTheTailFromTheLibrary) {
  for (uint64_t n : kSizes) {
    std::vector<float> v = Uniform(n, -20, 20, 3);
    if (n > 20) v[17] = 9000.0f;  // sends block 2 to the library
    Floats src(v), s, c, t;
    ASSERT_EQ(FloatArray_sin(src.get(), s.get()), 1);
    ASSERT_EQ(FloatArray_cos(src.get(), c.get()), 1);
    ASSERT_EQ(FloatArray_tan(src.get(), t.get()), 1);
    std::vector<float> ws(n), wc(n), wt(n);
    // Clears the low three bits of n: 33 gives 32 and leaves one element for the tail loop, while
    // 7 gives 0 and leaves everything to it.
    const uint64_t full = n & ~uint64_t{7};
    for (uint64_t i = 0; i < full; i += 8) {
      MeshOps_sincos8(&v[i], &ws[i], &wc[i]);
      // In blocks the tangent is the quotient of sine and cosine, but in the tail it is std::tan.
      // The two can differ in the last bits, so the expected values must switch method at the same
      // index as the kernel.
      for (int l = 0; l < 8; ++l) wt[i + l] = ws[i + l] / wc[i + l];
    }
    for (uint64_t i = full; i < n; ++i) {
      ws[i] = std::sin(v[i]);
      wc[i] = std::cos(v[i]);
      wt[i] = std::tan(v[i]);
    }
    EXPECT_TRUE(SameBits(s.vec(), ws)) << n;
    EXPECT_TRUE(SameBits(c.vec(), wc)) << n;
    EXPECT_TRUE(SameBits(t.vec(), wt)) << n;
    if (n > 20) {
      // Compares with std::sin directly, since the expected block values came from MeshOps_sincos8
      // and would share any error made there.
      EXPECT_EQ(Bits(s.vec()[17]), Bits(std::sin(9000.0f)));
    }
  }
}

TEST(FloatArrayMaps, ClampTreatsBlocksAndTailAlike) {
  struct Case {
    float lo, hi;
  } cases[] = {{-1.0f, 1.0f}, {0.0f, 0.0f}, {2.0f, 1.0f}, {-kInf, 5.0f}};
  for (const Case& c : cases) {
    for (uint64_t n : kSizes) {
      const std::vector<float> v = Mixed(n, -10, 10, 4);
      std::vector<float> want(v);
      for (float& x : want) {
        // The lower bound is applied first, and the order matters when the bounds cross: with [2,
        // 1], 0 becomes 2 and then 1, and 5 stays 5 and then becomes 1. With [0, 0], -0.0 is not
        // greater than 0.0, so it turns into +0.0, which SameBits would notice.
        const float t = x > c.lo ? x : c.lo;  // NaN -> lo
        x = t < c.hi ? t : c.hi;              // lo > hi -> hi
      }
      Floats src(v), out;
      ASSERT_EQ(FloatArray_clamp(src.get(), c.lo, c.hi, out.get()), 1);
      EXPECT_TRUE(SameBits(out.vec(), want)) << n << " [" << c.lo << ", " << c.hi << "]";
      FloatArray_clamp_inplace(src.get(), c.lo, c.hi);
      EXPECT_TRUE(SameBits(src.vec(), want)) << n;
    }
  }
}

TEST(FloatArrayMaps, NaNClampsToLoInBlocksAndTail) {
  // Nine elements make one block of eight and a tail of one, so both code paths meet a NaN.
  Floats src(std::vector<float>(9, kNaN)), out;
  ASSERT_EQ(FloatArray_clamp(src.get(), -2.0f, 3.0f, out.get()), 1);
  for (float x : out.vec()) EXPECT_EQ(x, -2.0f);
}

TEST(FloatArrayMaps, ScaleAndAddScalarMatchTheScalarLoop) {
  for (uint64_t n : kSizes) {
    const std::vector<float> v = Mixed(n, -1e3f, 1e3f, 5);
    std::vector<float> ws(v), wa(v);
    // Each element takes a single multiply or add, which rounds the same in a vector lane as in a
    // scalar, so bit equality can be required.
    for (float& x : ws) x *= 0.37f;
    for (float& x : wa) x += -12.5f;
    Floats s(v), a(v);
    FloatArray_scale(s.get(), 0.37f);
    FloatArray_add_scalar(a.get(), -12.5f);
    EXPECT_TRUE(SameBits(s.vec(), ws)) << n;
    EXPECT_TRUE(SameBits(a.vec(), wa)) << n;
  }
  // These calls return nothing; a null array passes by simply coming back.
  FloatArray_scale(nullptr, 2.0f);
  FloatArray_add_scalar(nullptr, 2.0f);
}

TEST(FloatArrayMaps, NullOrEmptySources) {
  Floats empty, out;
  EXPECT_EQ(FloatArray_abs(nullptr, out.get()), 0);
  // A null output fails even though the empty source has nothing to compute.
  EXPECT_EQ(FloatArray_sin(empty.get(), nullptr), 0);
  EXPECT_EQ(FloatArray_sin(empty.get(), out.get()), 1);
  EXPECT_EQ(out.a.count, 0u);
  FloatArray_abs_inplace(nullptr);
  FloatArray_clamp_inplace(nullptr, 0, 1);
}

TEST(FloatArrayMaps, ResultIndependentOfWorkerCount) {
  // This length is above the parallel threshold and 3 past a multiple of 8, so the pooled run has
  // both work to split and a tail.
  const std::vector<float> v = Uniform(100003, -50, 50, 6);
  // Returns one result per operation in a fixed order, so index k names the same operation in the
  // serial and the pooled run.
  auto run = [&](int32_t serial) {
    std::vector<std::vector<float>> r;
    WithSerial(serial, [&] {
      Floats src(v), out;
      for (auto fn : {FloatArray_abs, FloatArray_sqrt, FloatArray_sin, FloatArray_cos, FloatArray_tan}) {
        EXPECT_EQ(fn(src.get(), out.get()), 1);
        r.push_back(out.vec());
      }
      Floats s(v);
      FloatArray_scale(s.get(), 1.5f);
      FloatArray_add_scalar(s.get(), 0.25f);
      r.push_back(s.vec());
    });
    return r;
  };
  const auto serial = run(1), pooled = run(0);
  for (size_t k = 0; k < serial.size(); ++k) EXPECT_TRUE(SameBits(pooled[k], serial[k])) << "op " << k;
}

// Outputs of 4M elements and more are written around the cache; in place
// they are not. Both must hold the same bits on any worker count.
TEST(FloatArrayMaps, StreamedOutputsMatchInPlaceResultsWorkerCount) {
  // 4,194,317 elements: past the 4M limit, and the extra 13 are one more block of eight and a tail
  // of 5.
  const uint64_t n = (uint64_t{4} << 20) + 13;
  const std::vector<float> v = Mixed(n, -50, 50, 8);
  auto run = [&](int32_t serial) {
    std::vector<std::vector<float>> r;
    WithSerial(serial, [&] {
      // The source stays untouched for the copying calls, while the in-place calls overwrite their
      // own copies of the input.
      Floats src(v), out, in_place(v), clamped(v);
      for (auto fn : {FloatArray_abs, FloatArray_sqrt}) {
        EXPECT_EQ(fn(src.get(), out.get()), 1);
        r.push_back(out.vec());
      }
      EXPECT_EQ(FloatArray_clamp(src.get(), -2.5f, 7.0f, out.get()), 1);
      r.push_back(out.vec());
      FloatArray_abs_inplace(in_place.get());
      // r holds abs, sqrt and clamp at 0, 1 and 2, so r[0] and r[2] are the streamed partners of
      // the two in-place calls.
      EXPECT_TRUE(SameBits(r[0], in_place.vec())) << "abs in place, serial " << serial;
      FloatArray_clamp_inplace(clamped.get(), -2.5f, 7.0f);
      EXPECT_TRUE(SameBits(r[2], clamped.vec())) << "clamp in place, serial " << serial;
    });
    return r;
  };
  const auto serial = run(1), pooled = run(0);
  for (size_t k = 0; k < serial.size(); ++k) EXPECT_TRUE(SameBits(pooled[k], serial[k])) << "op " << k;
  // The square root has no in-place partner here, so the serial result is checked against the
  // scalar loop; the pooled one was matched to it just above.
  std::vector<float> want(v);
  for (float& x : want) x = std::sqrt(x);
  EXPECT_TRUE(SameBits(serial[1], want));
}

}  // namespace
}  // namespace brim
