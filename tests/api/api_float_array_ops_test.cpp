// The FloatArray operation exports, called as a C caller would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "api/shapeforge.h"
#include "runtime/math/noise.h"
#include "runtime/arrays/arrays.h"

namespace {

// Calls the exported FloatArray operations on small hand-made arrays and checks values, index
// lists and failure results. Make and MakeInts copy vectors into handles, the exports return new
// handles or scalars, and Read and ReadInts copy the contents back for comparison. Kept handles
// are owned by unique_ptr with the release export as deleter. The checks separate an empty array,
// which is a valid result, from null, which reports a refused request. The noise test also reaches
// below the exports to build its input record and to compute the expected values.
struct FloatRelease {
  void operator()(FloatArray* a) const { Vevuvez_release_float_array(a); }
};
struct IntRelease {
  void operator()(IntArray* a) const { Vevuvez_release_int_array(a); }
};
using FloatHandle = std::unique_ptr<FloatArray, FloatRelease>;
using IntHandle = std::unique_ptr<IntArray, IntRelease>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// EXPECT records a null handle but lets the test go on; the handle is returned either way and the
// caller owns it.
FloatHandle Make(const std::vector<float>& v) {
  FloatHandle h(Vevuvez_FloatArray_from_buffer(v.data(), v.size()));
  EXPECT_NE(h, nullptr);
  return h;
}

IntHandle MakeInts(const std::vector<int32_t>& v) {
  IntHandle h(Vevuvez_IntArray_from_buffer(v.data(), v.size()));
  EXPECT_NE(h, nullptr);
  return h;
}

// Asks for the length first and sizes the buffer to match; an empty array skips the copy, as there
// is nothing to fetch.
std::vector<float> Read(FloatArray* h) {
  std::vector<float> v(Vevuvez_FloatArray_len(h));
  if (!v.empty()) {
    EXPECT_EQ(Vevuvez_FloatArray_to_zw(h, v.data(), v.size()), 1);
  }
  return v;
}

std::vector<int32_t> ReadInts(IntArray* h) {
  std::vector<int32_t> v(Vevuvez_IntArray_len(h));
  if (!v.empty()) {
    EXPECT_EQ(Vevuvez_IntArray_to_zw(h, v.data(), v.size()), 1);
  }
  return v;
}

TEST(FloatArrayExports, MapsReturnNewArraysAndLeaveTheSourceAlone) {
  FloatHandle h = Make({-4.0f, 9.0f, -0.0f});
  FloatHandle a(Vevuvez_FloatArray_abs(h.get()));
  // Takes the root of the abs result, not of h, so the -4 arrives as 4 and no root of a negative
  // number is asked for.
  FloatHandle s(Vevuvez_FloatArray_sqrt(a.get()));
  FloatHandle c(Vevuvez_FloatArray_clamp(h.get(), -1.0f, 1.0f));
  EXPECT_EQ(Read(a.get()), (std::vector<float>{4.0f, 9.0f, 0.0f}));
  EXPECT_EQ(Read(s.get()), (std::vector<float>{2.0f, 3.0f, 0.0f}));
  // Float comparison treats -0.0 and 0.0 as equal, so these checks do not pin down the sign of a
  // zero.
  EXPECT_EQ(Read(c.get()), (std::vector<float>{-1.0f, 1.0f, 0.0f}));
  EXPECT_EQ(Read(h.get()), (std::vector<float>{-4.0f, 9.0f, -0.0f}));
  FloatHandle x = Make({0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f});
  FloatHandle sn(Vevuvez_FloatArray_sin(x.get())), cs(Vevuvez_FloatArray_cos(x.get())),
      tn(Vevuvez_FloatArray_tan(x.get()));
  const std::vector<float> xs = Read(x.get()), vs = Read(sn.get()), vc = Read(cs.get()), vt = Read(tn.get());
  for (size_t i = 0; i < xs.size(); ++i) {
    EXPECT_NEAR(vs[i], std::sin(xs[i]), 1e-6f);
    EXPECT_NEAR(vc[i], std::cos(xs[i]), 1e-6f);
    // The tolerance grows with the size of the tangent: at 1.5 the value is about 14.1, so the
    // allowed error is about 1.4e-4 rather than 1e-5.
    EXPECT_NEAR(vt[i], std::tan(xs[i]), 1e-5f * std::fmax(1.0f, std::fabs(std::tan(xs[i]))));
  }
}

TEST(FloatArrayExports, Arange) {
  // The stop value is excluded: 0 to 1 by 0.25 ends at 0.75. A step pointing away from stop, or a
  // zero step, gives an empty array.
  struct Case {
    float start, stop, step;
    std::vector<float> want;
  } cases[] = {{0.0f, 1.0f, 0.25f, {0.0f, 0.25f, 0.5f, 0.75f}},
               {1.0f, 0.0f, -0.5f, {1.0f, 0.5f}},
               {0.0f, 1.0f, -1.0f, {}},
               {0.0f, 1.0f, 0.0f, {}},
               {3.0f, 3.0f, 0.0f, {}}};
  for (const Case& c : cases) {
    FloatHandle h(Vevuvez_FloatArray_arange(c.start, c.stop, c.step));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Read(h.get()), c.want);
  }
  // An endless range cannot be stored, so it gives null, unlike the empty ranges above.
  EXPECT_EQ(Vevuvez_FloatArray_arange(0.0f, std::numeric_limits<float>::infinity(), 1.0f), nullptr);
}

TEST(FloatArrayExports, Random) {
  // With one seed, the first four values agree between lengths 5 and 6 but the fifth does not, so
  // a shorter draw is not simply the start of a longer one.
  FloatHandle five(Vevuvez_FloatArray_random(5, 0.0f, 1.0f, 9)), six(Vevuvez_FloatArray_random(6, 0.0f, 1.0f, 9));
  const std::vector<float> a = Read(five.get()), b = Read(six.get());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], b[i]);
  EXPECT_NE(a[4], b[4]);
  // Equal bounds leave one possible value, which makes a large array easy to check in full.
  FloatHandle same(Vevuvez_FloatArray_random(40000, 2.0f, 2.0f, 1));
  EXPECT_EQ(Read(same.get()), std::vector<float>(40000, 2.0f));
  FloatHandle empty(Vevuvez_FloatArray_random(0, 0.0f, 1.0f, 1));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(Vevuvez_FloatArray_len(empty.get()), 0u);
  // A count no storage can hold gives null, not a partial array.
  EXPECT_EQ(Vevuvez_FloatArray_random(uint64_t{1} << 62, 0.0f, 1.0f, 1), nullptr);
}

TEST(FloatArrayExports, RemapIsAResultFirstCreation) {
  // The source range is taken from the numbers alone, here 2 to 4, and NaN passes through. The 3
  // maps to 10 + (3 - 2) / (4 - 2) * 10 = 15.
  FloatHandle h = Make({2.0f, kNaN, 4.0f, 3.0f});
  FloatHandle r(Vevuvez_FloatArray_remap(h.get(), 10.0f, 20.0f));
  const std::vector<float> v = Read(r.get());
  EXPECT_EQ(v[0], 10.0f);
  EXPECT_TRUE(std::isnan(v[1]));
  EXPECT_EQ(v[2], 20.0f);
  EXPECT_EQ(v[3], 15.0f);
  // A constant array has a source range of width zero; each element takes the lower target bound
  // instead of the result of a division by zero.
  FloatHandle k = Make({5.0f, 5.0f, 5.0f});
  FloatHandle rk(Vevuvez_FloatArray_remap(k.get(), -1.0f, 1.0f));
  EXPECT_EQ(Read(rk.get()), (std::vector<float>{-1.0f, -1.0f, -1.0f}));
}

TEST(FloatArrayExports, GatherAndScatter) {
  FloatHandle h = Make({10.0f, 11.0f, 12.0f});
  // Indices may repeat, and the result has one element per index, not per source element.
  IntHandle idx = MakeInts({2, 2, 0});
  FloatHandle g(Vevuvez_FloatArray_gather(h.get(), idx.get()));
  EXPECT_EQ(Read(g.get()), (std::vector<float>{12.0f, 12.0f, 10.0f}));
  // The same list is treated differently by the two calls: gather refuses it as a whole, while
  // scatter skips the -1, stores 7 at index 0, drops the 8 and still reports 1.
  IntHandle bad = MakeInts({0, -1});
  EXPECT_EQ(Vevuvez_FloatArray_gather(h.get(), bad.get()), nullptr);
  FloatHandle values = Make({7.0f, 8.0f});
  EXPECT_EQ(Vevuvez_FloatArray_scatter(h.get(), bad.get(), values.get()), 1);
  EXPECT_EQ(Read(h.get()), (std::vector<float>{7.0f, 11.0f, 12.0f}));
  // Two indices with a single value do not pair up, so scatter reports 0.
  FloatHandle one = Make({1.0f});
  EXPECT_EQ(Vevuvez_FloatArray_scatter(h.get(), bad.get(), one.get()), 0);
}

TEST(FloatArrayExports, ComparisonsReturnAscendingIndices) {
  FloatHandle h = Make({1.0f, kNaN, 3.0f, 1.0f, -2.0f, 5.0f, 3.0f, 0.5f, 1.0f, kNaN});
  // The tolerance test is strict: at 0 even the exact 1.0 entries do not match. At 0.6 the 0.5 at
  // index 7 does, being 0.5 away.
  IntHandle eq0(Vevuvez_FloatArray_equals(h.get(), 1.0f, 0.0f));
  IntHandle eq(Vevuvez_FloatArray_equals(h.get(), 1.0f, 0.6f));
  // Both one-sided comparisons leave out the limit itself, while in_range includes both ends, so
  // the 1.0 and 3.0 entries show up there. The NaN entries at 1 and 9 are in none of the lists.
  IntHandle gt(Vevuvez_FloatArray_greater_than(h.get(), 1.0f));
  IntHandle lt(Vevuvez_FloatArray_less_than(h.get(), 1.0f));
  IntHandle in(Vevuvez_FloatArray_in_range(h.get(), 1.0f, 3.0f));
  ASSERT_NE(eq0, nullptr);  // no match is an empty array, not null
  EXPECT_EQ(Vevuvez_IntArray_len(eq0.get()), 0u);
  EXPECT_EQ(ReadInts(eq.get()), (std::vector<int32_t>{0, 3, 7, 8}));
  EXPECT_EQ(ReadInts(gt.get()), (std::vector<int32_t>{2, 5, 6}));
  EXPECT_EQ(ReadInts(lt.get()), (std::vector<int32_t>{4, 7}));
  EXPECT_EQ(ReadInts(in.get()), (std::vector<int32_t>{0, 2, 3, 6, 8}));
}

TEST(FloatArrayExports, Reductions) {
  // NaN at both ends shows that min and max skip it wherever it stands, including as the first
  // element.
  FloatHandle h = Make({kNaN, 3.0f, kNaN});
  EXPECT_EQ(Vevuvez_FloatArray_min(h.get()), 3.0f);
  EXPECT_EQ(Vevuvez_FloatArray_max(h.get()), 3.0f);
  FloatHandle v = Make({1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f});
  EXPECT_EQ(Vevuvez_FloatArray_sum(v.get()), 55.0f);
  EXPECT_EQ(Vevuvez_FloatArray_mean(v.get()), 5.5f);
  float lo = 0, hi = 0;
  EXPECT_EQ(Vevuvez_FloatArray_bounds(v.get(), &lo, &hi), 1);
  EXPECT_EQ(lo, 1.0f);
  EXPECT_EQ(hi, 10.0f);
  // Both outputs are required here; one null pointer makes the call report 0.
  EXPECT_EQ(Vevuvez_FloatArray_bounds(v.get(), &lo, nullptr), 0);
  FloatHandle empty(Vevuvez_FloatArray_zeros(0));
  // Marker values show that a failed bounds call leaves the output alone, while min and mean of an
  // empty array fall back to 0.
  lo = hi = 7.0f;
  EXPECT_EQ(Vevuvez_FloatArray_bounds(empty.get(), &lo, &hi), 0);
  EXPECT_EQ(lo, 7.0f);
  EXPECT_EQ(Vevuvez_FloatArray_min(empty.get()), 0.0f);
  EXPECT_EQ(Vevuvez_FloatArray_mean(empty.get()), 0.0f);
}

TEST(FloatArrayExports, Noise3WithoutWarpEvaluatesAtThePositions) {
  // The vector-list handle is the bare record from the C runtime.
  auto* rec = static_cast<brim::VectorArray*>(std::calloc(1, sizeof(brim::VectorArray)));
  brim::VectorArray_init(rec);
  ASSERT_EQ(brim::VectorArray_resize(rec, 3), 1);
  const float pts[3][3] = {{0.1f, 0.2f, 0.3f}, {-4.0f, 2.5f, 1.0f}, {10.0f, 0.0f, -3.3f}};
  for (int i = 0; i < 3; ++i) {
    // The record keeps one buffer per axis, so each point is spread over three arrays.
    rec->x.data[i] = pts[i][0];
    rec->y.data[i] = pts[i][1];
    rec->z.data[i] = pts[i][2];
  }
  VectorArray* positions = reinterpret_cast<VectorArray*>(rec);
  // The final 0 turns the warp off, so each value must equal the fractal noise at the raw position
  // times the 4.0 amplitude, compared exactly.
  FloatHandle n(Vevuvez_FloatArray_noise3(positions, 2, 3, 0.5f, 4.0f, 2, 0.0f));
  const std::vector<float> v = Read(n.get());
  ASSERT_EQ(v.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(v[i], brim::Noise_fractal(2, 3, 2, 0.5f, pts[i][0], pts[i][1], pts[i][2]) * 4.0f);
  // positions and rec are the same record, so this one release ends the use of both.
  Vevuvez_release_vector_array(positions);
}

}  // namespace
