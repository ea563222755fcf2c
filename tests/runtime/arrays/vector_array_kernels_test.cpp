// VectorArray element kernels against scalar references: products,
// distances, lengths, normalisation, rotations, scaled adds, bounds, means.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "runtime/arrays/arrays.h"
#include "runtime/arrays/vector_array_fixture.h"

namespace brim {
namespace {

using vector_test::Bits;
using vector_test::Floats;
using vector_test::SameBits;
using vector_test::SameVecs;
using vector_test::Uniform3;
using vector_test::Vecs;
using vector_test::WithSerial;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Sizes that cover blocks of 8 only, a tail only, both, and the parallel paths.
const uint64_t kSizes[] = {0, 1, 7, 8, 9, 31, 4099, 65536 + 13, 200003};

// Scalar references in the kernels' operation order (no contraction).
Vec3 RefCross(Vec3 a, Vec3 b) {
  // Products and differences are rounded one at a time. If the compiler fused a multiply with the
  // subtraction, the last bit could change and the bit comparisons below would fail.
  return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The grouping matters because float addition is not associative: with terms 1e8, -1e8 and 1, this
// order gives 1, while adding the last two first gives 0.
float RefDot(Vec3 a, Vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
float RefDistance(Vec3 a, Vec3 b) {
  const Vec3 d{a.x - b.x, a.y - b.y, a.z - b.z};
  // The differences are already rounded to float before they are squared, and square root is
  // correctly rounded under IEEE arithmetic, so a kernel that takes the same steps can match
  // exactly.
  return std::sqrt(RefDot(d, d));
}

TEST(VectorArrayKernels, ProductsMatchScalarReferenceBitForBit) {
  // In blocks of 8, size 9 is one block and a tail of one, 31 is three blocks and a tail of 7, and
  // 200003 is 25000 blocks and a tail of 3. Size 0 must still succeed and give empty outputs.
  for (uint64_t n : kSizes) {
    const std::vector<Vec3> va = Uniform3(n, -10.0f, 10.0f, 1), vb = Uniform3(n, -3.0f, 3.0f, 2);
    Vecs a(va), b(vb), cross;
    Floats dot, dist, len;
    ASSERT_EQ(VectorArray_cross(a.get(), b.get(), cross.get()), 1);
    ASSERT_EQ(VectorArray_dot(a.get(), b.get(), dot.get()), 1);
    ASSERT_EQ(VectorArray_distance(a.get(), b.get(), dist.get()), 1);
    ASSERT_EQ(VectorArray_lengths(a.get(), len.get()), 1);
    std::vector<Vec3> want_cross(n);
    std::vector<float> want_dot(n), want_dist(n), want_len(n);
    for (uint64_t i = 0; i < n; ++i) {
      // The references read the plain vectors, not the lists, so a kernel that altered its inputs
      // could not alter the expected values too.
      want_cross[i] = RefCross(va[i], vb[i]);
      want_dot[i] = RefDot(va[i], vb[i]);
      want_dist[i] = RefDistance(va[i], vb[i]);
      want_len[i] = std::sqrt(RefDot(va[i], va[i]));
    }
    EXPECT_TRUE(SameVecs(cross.vec(), want_cross)) << n;
    EXPECT_EQ(cross.a.count, n);
    // Only the first pair is spelled out. It fixes the element type of the list, and the bare
    // braces after it convert to that type.
    for (auto [got, want] : {std::pair{dot.vec(), want_dot}, {dist.vec(), want_dist}, {len.vec(), want_len}}) {
      ASSERT_EQ(got.size(), n);
      // Comparing bits is stricter than comparing floats, since == would accept -0 where the
      // reference has +0.
      for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(Bits(got[i]), Bits(want[i])) << "n " << n << " i " << i;
    }
  }
}

TEST(VectorArrayKernels, ProductsRefuseDifferentLengths) {
  Vecs a(Uniform3(3, 0, 1, 1)), b(Uniform3(4, 0, 1, 2)), out;
  Floats f;
  // With 3 elements against 4, the kernels return 0 instead of working on the shorter length.
  EXPECT_EQ(VectorArray_cross(a.get(), b.get(), out.get()), 0);
  EXPECT_EQ(VectorArray_dot(a.get(), b.get(), f.get()), 0);
  EXPECT_EQ(VectorArray_distance(a.get(), b.get(), f.get()), 0);
}

TEST(VectorArrayKernels, CrossIntoAnInput) {
  const std::vector<Vec3> va = Uniform3(21, -1, 1, 5), vb = Uniform3(21, -1, 1, 6);
  Vecs a(va), b(vb);
  // The output is also the first operand. Result y needs the old a.x and a.z, and result z the old
  // a.x and a.y, so a kernel has to load all three components before it stores any. The 21
  // elements cover two blocks of 8 and a tail of 5.
  ASSERT_EQ(VectorArray_cross(a.get(), b.get(), a.get()), 1);
  for (size_t i = 0; i < va.size(); ++i) EXPECT_TRUE(SameBits(VectorArray_get(a.get(), i), RefCross(va[i], vb[i])));
}

TEST(VectorArrayNormalize, EdgeCases) {
  // The fallback is (0, 1, 0). An x of 1e-11 squares to 1e-22, below the 1e-20 threshold, and
  // falls back; 1e-9 squares to 1e-18 and is normalised. An x of 3e19 squares to 9e38, beyond the
  // float maximum of about 3.4e38, yet must still give 0.6. A NaN component yields the fallback
  // and not NaN.
  struct Case {
    Vec3 in, want;
  } cases[] = {
      {{0, 0, 0}, {0, 1, 0}},
      {{1e-11f, 0, 0}, {0, 1, 0}},  // the threshold is on the squared length
      {{3, 0, 4}, {0.6f, 0, 0.8f}},
      {{0, 0, -2}, {0, 0, -1}},
      {{1e-9f, 0, 0}, {1, 0, 0}},
      {{3e19f, 0, 4e19f}, {0.6f, 0, 0.8f}},  // squared length overflows
      {{-3e38f, 3e38f, 0}, {-0.70710678f, 0.70710678f, 0}},
      {{kNaN, 1, 1}, {0, 1, 0}},
  };
  // Each case in every lane position: the tail and the blocks agree.
  for (const Case& c : cases) {
    // The case sits in the last element: alone for 1, in the last lane of a full block for 8, and
    // third in the tail for 11. The other elements hold (1, 1, 1).
    for (uint64_t n : {1, 8, 11}) {
      std::vector<Vec3> in(n, Vec3{1, 1, 1});
      in[n - 1] = c.in;
      Vecs a(in), out;
      ASSERT_EQ(VectorArray_normalized(a.get(), out.get()), 1);
      const Vec3 got = VectorArray_get(out.get(), n - 1);
      EXPECT_NEAR(got.x, c.want.x, 1e-6f) << c.in.x << " n " << n;
      EXPECT_NEAR(got.y, c.want.y, 1e-6f) << c.in.x << " n " << n;
      EXPECT_NEAR(got.z, c.want.z, 1e-6f) << c.in.x << " n " << n;
      // The in-place form with the same threshold and fallback agrees.
      VectorArray_normalize(a.get(), 1e-20f, Vec3{0, 1, 0});
      // The out-of-place result was read before the in-place call overwrote the source. The two
      // forms must agree to the bit, although each is only near the ideal value.
      EXPECT_TRUE(SameBits(VectorArray_get(a.get(), n - 1), got));
    }
  }
}

TEST(VectorArrayNormalize, UnitLengthAgainstDoubleReference) {
  const std::vector<Vec3> v = Uniform3(1003, -100.0f, 100.0f, 9);
  Vecs a(v), out;
  ASSERT_EQ(VectorArray_normalized(a.get(), out.get()), 1);
  for (size_t i = 0; i < v.size(); ++i) {
    // Casting one factor promotes the whole product to double. A float has 24 significant bits, so
    // its square fits in the 53 of a double and each product here is exact.
    const double l = std::sqrt(double(v[i].x) * v[i].x + double(v[i].y) * v[i].y + double(v[i].z) * v[i].z);
    const Vec3 g = VectorArray_get(out.get(), i);
    EXPECT_NEAR(g.x, v[i].x / l, 1e-6);
    EXPECT_NEAR(g.y, v[i].y / l, 1e-6);
    EXPECT_NEAR(g.z, v[i].z / l, 1e-6);
  }
}

TEST(VectorArrayNormalize, InPlaceUsesTheCallersThresholdAndFallback) {
  Vecs a({Vec3{0.1f, 0, 0}, Vec3{2, 0, 0}});
  // The first vector is below 0.5 and the second above it, whether lengths (0.1 and 2) or squares
  // (0.01 and 4) are compared. The fallback has length 9 to show that it is stored as given, not
  // normalised.
  VectorArray_normalize(a.get(), 0.5f, Vec3{0, 0, 9});
  EXPECT_TRUE(SameBits(VectorArray_get(a.get(), 0), Vec3{0, 0, 9}));
  EXPECT_NEAR(VectorArray_get(a.get(), 1).x, 1.0f, 1e-6f);
}

TEST(VectorArrayRotate, EulerAxes) {
  // Positive angles turn +x to +y about z, +x to -z about y, and +y to +z about x. The {90, 90, 0}
  // row fixes the order: turning about y first would leave (0, 1, 0) alone, and x would then give
  // (0, 0, 1) instead of (1, 0, 0).
  struct Case {
    Vec3 degrees, in, want;
  } cases[] = {
      {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
      {{0, 90, 0}, {1, 0, 0}, {0, 0, -1}},
      {{90, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
      // x first, then y, then z: (0, 1, 0) -> (0, 0, 1) -> (1, 0, 0) -> (0, 1, 0).
      {{90, 90, 90}, {0, 1, 0}, {0, 1, 0}},
      {{90, 90, 0}, {0, 1, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    Vecs a({c.in});
    VectorArray_rotate_euler(a.get(), c.degrees);
    const Vec3 g = VectorArray_get(a.get(), 0);
    // A tolerance is needed because 90 degrees has no exact float value in radians, so the
    // computed cosine need not be exactly zero.
    EXPECT_NEAR(g.x, c.want.x, 1e-6f);
    EXPECT_NEAR(g.y, c.want.y, 1e-6f);
    EXPECT_NEAR(g.z, c.want.z, 1e-6f);
  }
}

TEST(VectorArrayRotate, MatrixRowsAgainstDoubleReference) {
  // A general matrix, stored column-major: row r, column c at 3c + r.
  const double rows[3][3] = {{0.5, -1.25, 2.0}, {3.0, 0.25, -0.75}, {-1.5, 1.0, 0.125}};
  Mat3 m;
  // Row 1, column 2 (-0.75) lands at m[7]. The matrix is not symmetric, so a kernel that read it
  // row by row would give other results. All entries are exact in float, so the narrowing loses
  // nothing.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[3 * c + r] = float(rows[r][c]);
  for (uint64_t n : {uint64_t{13}, uint64_t{40003}}) {
    const std::vector<Vec3> v = Uniform3(n, -4.0f, 4.0f, 3);
    Vecs a(v);
    VectorArray_rotate_matrix(a.get(), m);
    // The long list is sampled. Since 97 is one more than a multiple of 8, successive samples move
    // on by one lane and visit all eight.
    for (uint64_t i = 0; i < n; i += (n > 100 ? 97 : 1)) {
      const double p[3] = {v[i].x, v[i].y, v[i].z};
      double q[3];
      for (int r = 0; r < 3; ++r) q[r] = rows[r][0] * p[0] + rows[r][1] * p[1] + rows[r][2] * p[2];
      const Vec3 g = VectorArray_get(a.get(), i);
      EXPECT_NEAR(g.x, q[0], 1e-5);
      EXPECT_NEAR(g.y, q[1], 1e-5);
      EXPECT_NEAR(g.z, q[2], 1e-5);
    }
  }
}

TEST(VectorArrayTransform, ScaleTranslateAndAddScaled) {
  const std::vector<Vec3> va = Uniform3(20011, -1, 1, 4), vb = Uniform3(20011, -1, 1, 5);
  Vecs a(va), b(vb);
  // The order of the three calls is part of the expected value: scaling first gives 2x + 1,
  // whereas translating first would give 2(x + 1).
  VectorArray_scale(a.get(), Vec3{2, -1, 0.5f});
  VectorArray_translate(a.get(), Vec3{1, 2, 3});
  VectorArray_add_scaled(a.get(), b.get(), 0.25f);
  for (size_t i = 0; i < va.size(); ++i) {
    const Vec3 s{va[i].x * 2 + 1, va[i].y * -1 + 2, va[i].z * 0.5f + 3};
    // The scaled and translated value is stored as float before the scaled add, as it is between
    // the separate calls, so the roundings line up and bits can be compared.
    const Vec3 want{s.x + 0.25f * vb[i].x, s.y + 0.25f * vb[i].y, s.z + 0.25f * vb[i].z};
    ASSERT_TRUE(SameBits(VectorArray_get(a.get(), i), want)) << i;
  }
  // Differing lengths: nothing happens.
  Vecs c(Uniform3(3, 0, 1, 6)), d(Uniform3(4, 0, 1, 7));
  // A snapshot is compared because these calls are checked by their effect alone: a second list of
  // another length, or a null one, must leave the first as it was.
  const std::vector<Vec3> before = c.vec();
  VectorArray_add_scaled(c.get(), d.get(), 1.0f);
  VectorArray_add_scaled(c.get(), nullptr, 1.0f);
  EXPECT_TRUE(SameVecs(c.vec(), before));
}

TEST(VectorArrayReduce, BoundsAndMean) {
  // The NaN drops out of x only. The y of 5 and the z of -1 from the same element still set the
  // upper y and the lower z.
  Vecs a({Vec3{1, -2, 3}, Vec3{kNaN, 5, -1}, Vec3{-4, 0, 2}});
  Vec3 lo, hi;
  VectorArray_bounds(a.get(), &lo, &hi);
  EXPECT_TRUE(SameBits(lo, Vec3{-4, -2, -1}));
  EXPECT_TRUE(SameBits(hi, Vec3{1, 5, 3}));
  EXPECT_TRUE(SameBits(VectorArray_min(a.get()), lo));
  EXPECT_TRUE(SameBits(VectorArray_max(a.get()), hi));

  Vecs empty;
  // Both outputs still hold the bounds of the previous list, so the zeros below show that an empty
  // list overwrites them.
  VectorArray_bounds(empty.get(), &lo, &hi);
  EXPECT_TRUE(SameBits(lo, Vec3{0, 0, 0}));
  EXPECT_TRUE(SameBits(hi, Vec3{0, 0, 0}));
  EXPECT_TRUE(SameBits(VectorArray_mean(empty.get()), Vec3{0, 0, 0}));

  const std::vector<Vec3> v = Uniform3(1001, -1.0f, 3.0f, 8);
  Vecs m(v);
  double sx = 0, sy = 0, sz = 0;
  // The sums are kept in double so that the reference adds next to no rounding error of its own
  // over 1001 elements.
  for (const Vec3& p : v) sx += p.x, sy += p.y, sz += p.z;
  const Vec3 g = VectorArray_mean(m.get());
  EXPECT_NEAR(g.x, sx / 1001, 1e-5);
  EXPECT_NEAR(g.y, sy / 1001, 1e-5);
  EXPECT_NEAR(g.z, sz / 1001, 1e-5);
}

TEST(VectorArrayClamp, HighWinsAndAbsClearsSigns) {
  Vecs a({Vec3{-5, 0.5f, 9}, Vec3{-0.0f, -7, kInf}});
  Vecs c, ab;
  // The z range is inverted, with low 2 above high 1. Raising to the low bound first and then
  // cutting to the high one turns 9 into 1; the other order would give 2. The -0 in x lies within
  // its range and keeps its sign, while the absolute value below makes it +0.
  ASSERT_EQ(VectorArray_clamp(a.get(), Vec3{-1, 0, 2}, Vec3{1, 1, 1}, c.get()), 1);
  EXPECT_TRUE(SameVecs(c.vec(), {Vec3{-1, 0.5f, 1}, Vec3{-0.0f, 0, 1}}));
  ASSERT_EQ(VectorArray_abs(a.get(), ab.get()), 1);
  EXPECT_TRUE(SameVecs(ab.vec(), {Vec3{5, 0.5f, 9}, Vec3{0, 7, kInf}}));
}

// The pool's split of the range does not change a single bit.
TEST(VectorArrayKernels, SerialEqualsParallelWorkerCount) {
  const uint64_t n = 300007;
  const std::vector<Vec3> va = Uniform3(n, -50.0f, 50.0f, 11), vb = Uniform3(n, -5.0f, 5.0f, 12);
  // The lambda has to return void because ASSERT_EQ leaves it with a plain return. The calls that
  // read a come first; the rotation and the scaled add change a in place, so moving them up would
  // change what the others measure.
  auto run = [&](std::vector<Vec3>* cross, std::vector<Vec3>* unit, std::vector<Vec3>* rotated,
                 std::vector<float>* dot) {
    Vecs a(va), b(vb), c, u;
    Floats d;
    ASSERT_EQ(VectorArray_cross(a.get(), b.get(), c.get()), 1);
    ASSERT_EQ(VectorArray_normalized(a.get(), u.get()), 1);
    ASSERT_EQ(VectorArray_dot(a.get(), b.get(), d.get()), 1);
    VectorArray_rotate_euler(a.get(), Vec3{10, 20, 30});
    VectorArray_add_scaled(a.get(), b.get(), 3.0f);
    *cross = c.vec();
    *unit = u.vec();
    *rotated = a.vec();
    *dot = d.vec();
  };
  std::vector<Vec3> c1, u1, r1, c2, u2, r2;
  std::vector<float> d1, d2;
  // The flag 1 asks for the serial run and 0 for the pooled one. Each run builds its own lists, so
  // the in-place changes of the first do not reach the second.
  WithSerial(1, [&] { run(&c1, &u1, &r1, &d1); });
  WithSerial(0, [&] { run(&c2, &u2, &r2, &d2); });
  EXPECT_TRUE(SameVecs(c1, c2));
  EXPECT_TRUE(SameVecs(u1, u2));
  EXPECT_TRUE(SameVecs(r1, r2));
  ASSERT_EQ(d1.size(), d2.size());
  for (size_t i = 0; i < d1.size(); ++i) ASSERT_EQ(Bits(d1[i]), Bits(d2[i])) << i;
}

// Lists this long write new cross products around the cache: the bits are
// those of the scalar references, beside kernels that write through it.
TEST(VectorArrayKernels, StreamedOutputsMatchTheReferencesWorkerCount) {
  // The count leaves a tail of 7 after the last full block, and each output component takes about
  // 6 MB.
  const uint64_t n = 1500007;
  const std::vector<Vec3> va = Uniform3(n, -10.0f, 10.0f, 31), vb = Uniform3(n, -3.0f, 3.0f, 32);
  for (int32_t serial : {1, 0}) {
    WithSerial(serial, [&] {
      // The in_place list starts from the same values as a, because normalising it overwrites its
      // contents and a is still needed as an operand.
      Vecs a(va), b(vb), cross, unit, in_place(va);
      Floats dot;
      ASSERT_EQ(VectorArray_cross(a.get(), b.get(), cross.get()), 1);
      ASSERT_EQ(VectorArray_dot(a.get(), b.get(), dot.get()), 1);
      ASSERT_EQ(VectorArray_normalized(a.get(), unit.get()), 1);
      VectorArray_normalize(in_place.get(), 1e-20f, Vec3{0, 1, 0});
      const std::vector<Vec3> c = cross.vec();
      const std::vector<float> d = dot.vec();
      // The sizes are asserted before the loop, which indexes both copies up to n.
      ASSERT_EQ(c.size(), n);
      ASSERT_EQ(d.size(), n);
      for (uint64_t i = 0; i < n; ++i) {
        const Vec3 w = RefCross(va[i], vb[i]);
        ASSERT_EQ(Bits(c[i].x), Bits(w.x)) << i;
        ASSERT_EQ(Bits(c[i].y), Bits(w.y)) << i;
        ASSERT_EQ(Bits(c[i].z), Bits(w.z)) << i;
        ASSERT_EQ(Bits(d[i]), Bits(RefDot(va[i], vb[i]))) << i;
      }
      // Normalisation has no scalar reference here. Its two forms are checked against each other,
      // with the threshold and fallback for which EdgeCases expects equal bits.
      EXPECT_TRUE(SameVecs(unit.vec(), in_place.vec())) << serial;
    });
  }
}

}  // namespace
}  // namespace brim
