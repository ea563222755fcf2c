// Comparisons of FloatArray against scalars.
#include <cmath>
#include <functional>
#include <limits>

#include "runtime/arrays/float_array_fixture.h"

namespace brim {
namespace {

using float_test::Floats;
using float_test::Indices;
using float_test::Uniform;

// Checks the queries that list, in an IntArray, the positions of the elements equal to a value
// within a tolerance, above it, below it or inside a range. Random arrays with NaNs mixed in are
// compared with a plain scalar loop, then a small hand-made array pins down which bounds are
// strict. A NaN fails all these comparisons, so its index must not appear in any result.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Puts NaN at indices 3, 10, 17 and so on, and whole numbers at 5, 16, 27 and so on. An index in
// both groups, such as 38, stays NaN because rounding a NaN gives NaN.
std::vector<float> WithNaNs(uint64_t n, uint32_t seed) {
  std::vector<float> v = Uniform(n, -4.0f, 4.0f, seed);
  for (uint64_t i = 0; i < n; ++i) {
    if (i % 7 == 3) v[i] = kNaN;
    if (i % 11 == 5) v[i] = std::round(v[i]);  // exact hits on integer bounds
  }
  return v;
}

std::vector<int32_t> BruteForce(const std::vector<float>& v, const std::function<bool(float)>& match) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < v.size(); ++i)
    if (match(v[i])) out.push_back(static_cast<int32_t>(i));
  return out;
}

TEST(FloatArrayCompare, AscendingIndicesOfExactlyTheMatches) {
  for (uint64_t n : {0u, 1u, 7u, 8u, 9u, 64u, 77u, 20001u}) {
    const std::vector<float> v = WithNaNs(n, static_cast<uint32_t>(n) + 1);
    Floats a(v);
    Indices eq, gt, lt, in;
    ASSERT_EQ(FloatArray_equals(a.get(), 1.0f, 0.5f, eq.get()), 1);
    ASSERT_EQ(FloatArray_greater_than(a.get(), 1.0f, gt.get()), 1);
    ASSERT_EQ(FloatArray_less_than(a.get(), -1.0f, lt.get()), 1);
    ASSERT_EQ(FloatArray_in_range(a.get(), -2.0f, 2.0f, in.get()), 1);
    // The tolerance is strict: an element exactly 0.5 away from 1.0 does not match.
    EXPECT_EQ(eq.vec(), BruteForce(v, [](float x) { return std::fabs(x - 1.0f) < 0.5f; })) << n;
    EXPECT_EQ(gt.vec(), BruteForce(v, [](float x) { return x > 1.0f; })) << n;
    EXPECT_EQ(lt.vec(), BruteForce(v, [](float x) { return x < -1.0f; })) << n;
    EXPECT_EQ(in.vec(), BruteForce(v, [](float x) { return -2.0f <= x && x <= 2.0f; })) << n;
  }
}

TEST(FloatArrayCompare, BoundsStrictnessAndNaN) {
  // One block of 8 and a tail of 4 that repeats the first four values.
  const std::vector<float> v = {1.0f, 2.0f, kNaN, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f, kNaN, 3.0f};
  Floats a(v);
  // Zero tolerance matches nothing, not even 1.0 against 1.0, because 0 < 0 is false. Around 2.0
  // with tolerance 1, the values 1.0 and 3.0 are exactly 1 away and drop out, which leaves indices
  // 1 and 9. A range from 3 to 1 is valid input that no value can satisfy, so the call succeeds
  // with an empty list.
  struct Case {
    const char* what;
    std::function<int(IntArray*)> run;
    std::vector<int32_t> want;
  } cases[] = {
      {"equals, zero tolerance", [&](IntArray* o) { return FloatArray_equals(a.get(), 1.0f, 0.0f, o); }, {}},
      {"equals, NaN value", [&](IntArray* o) { return FloatArray_equals(a.get(), kNaN, 10.0f, o); }, {}},
      {"equals, tolerance 1 strict",
       [&](IntArray* o) { return FloatArray_equals(a.get(), 2.0f, 1.0f, o); },
       {1, 9}},
      {"greater strict", [&](IntArray* o) { return FloatArray_greater_than(a.get(), 2.0f, o); }, {3, 11}},
      {"less strict", [&](IntArray* o) { return FloatArray_less_than(a.get(), 1.0f, o); }, {4, 5, 6, 7}},
      {"in range inclusive", [&](IntArray* o) { return FloatArray_in_range(a.get(), 1.0f, 3.0f, o); }, {0, 1, 3, 8, 9, 11}},
      {"in range empty", [&](IntArray* o) { return FloatArray_in_range(a.get(), 3.0f, 1.0f, o); }, {}},
  };
  for (const Case& c : cases) {
    Indices out;
    ASSERT_EQ(c.run(out.get()), 1) << c.what;
    EXPECT_EQ(out.vec(), c.want) << c.what;
    EXPECT_EQ(out.a.count, c.want.size()) << c.what;
  }
}

TEST(FloatArrayCompare, NullArguments) {
  Floats a(std::vector<float>{1, 2});
  Indices out;
  // A null source and a null output are both reported as 0.
  EXPECT_EQ(FloatArray_greater_than(nullptr, 0.0f, out.get()), 0);
  EXPECT_EQ(FloatArray_in_range(a.get(), 0.0f, 1.0f, nullptr), 0);
}

}  // namespace
}  // namespace brim
