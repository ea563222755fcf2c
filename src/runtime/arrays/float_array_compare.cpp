// Comparisons of a FloatArray against scalars, returning matching indices.
//
// A counting pass sizes the result exactly, then a second pass writes the
// indices in ascending order. Ordered compares keep NaN out of every result.
#include <immintrin.h>

#include <cmath>

#include "runtime/arrays/arrays.h"

namespace brim {

namespace {

// Finds the elements of a float array that satisfy a predicate and writes their indices to an
// integer array. Each predicate holds its bounds twice: broadcast, for a test of 8 elements that
// yields one bit per lane, and as plain floats for the up to 7 elements left over. Select runs the
// same predicate in both passes, and the count from the first is the space the second one fills,
// so the two forms must agree on every value.
struct Equals {
  __m256 value, tolerance;
  float v, t;
  Equals(float value_, float tol_)
      : value(_mm256_set1_ps(value_)), tolerance(_mm256_set1_ps(tol_)), v(value_), t(tol_) {}
  int Mask(__m256 x) const {
    // Clearing the sign bit gives the absolute difference. The compare is strict, so a tolerance
    // of 0 matches nothing, and an infinite value matches no element because inf - inf is NaN.
    const __m256 diff = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(x, value));
    return _mm256_movemask_ps(_mm256_cmp_ps(diff, tolerance, _CMP_LT_OQ));
  }
  bool Match(float x) const { return std::fabs(x - v) < t; }
};

struct Greater {
  __m256 threshold;
  float t;
  explicit Greater(float t_) : threshold(_mm256_set1_ps(t_)), t(t_) {}
  int Mask(__m256 x) const { return _mm256_movemask_ps(_mm256_cmp_ps(x, threshold, _CMP_GT_OQ)); }
  bool Match(float x) const { return x > t; }
};

struct Less {
  __m256 threshold;
  float t;
  explicit Less(float t_) : threshold(_mm256_set1_ps(t_)), t(t_) {}
  int Mask(__m256 x) const { return _mm256_movemask_ps(_mm256_cmp_ps(x, threshold, _CMP_LT_OQ)); }
  bool Match(float x) const { return x < t; }
};

struct InRange {
  __m256 lo, hi;
  float l, h;
  InRange(float lo_, float hi_) : lo(_mm256_set1_ps(lo_)), hi(_mm256_set1_ps(hi_)), l(lo_), h(hi_) {}
  // Both ends are included; with lo above hi nothing matches.
  int Mask(__m256 x) const {
    return _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(x, lo, _CMP_GE_OQ), _mm256_cmp_ps(x, hi, _CMP_LE_OQ)));
  }
  bool Match(float x) const { return l <= x && x <= h; }
};

template <class Pred>
int Select(const FloatArray* a, const Pred& pred, IntArray* out) {
  if (!a || !out) return 0;
  // An array without data counts as empty, so out is resized to 0 and the call succeeds.
  const uint64_t n = a->data ? a->count : 0;
  const float* d = a->data;
  uint64_t matches = 0;
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) matches += static_cast<uint64_t>(_mm_popcnt_u32(pred.Mask(_mm256_loadu_ps(d + i))));
  for (; i < n; ++i) matches += pred.Match(d[i]) ? 1 : 0;
  if (!PodArray_resize(AsPod(out), matches)) return 0;
  if (matches == 0) return 1;
  int32_t* w = out->data;
  for (i = 0; i + 8 <= n; i += 8) {
    // Each round takes the lowest set bit and then clears it: at i = 16, a mask of 0b00100100
    // writes 18, then 21.
    for (unsigned m = static_cast<unsigned>(pred.Mask(_mm256_loadu_ps(d + i))); m; m &= m - 1)
      *w++ = static_cast<int32_t>(static_cast<uint32_t>(i + static_cast<uint64_t>(__builtin_ctz(m))));
  }
  for (; i < n; ++i)
    if (pred.Match(d[i])) *w++ = static_cast<int32_t>(static_cast<uint32_t>(i));
  return 1;
}

}  // namespace

int FloatArray_equals(const FloatArray* a, float value, float tolerance, IntArray* out) {
  return Select(a, Equals(value, tolerance), out);
}
int FloatArray_greater_than(const FloatArray* a, float threshold, IntArray* out) {
  return Select(a, Greater(threshold), out);
}
int FloatArray_less_than(const FloatArray* a, float threshold, IntArray* out) {
  return Select(a, Less(threshold), out);
}
int FloatArray_in_range(const FloatArray* a, float lo, float hi, IntArray* out) {
  return Select(a, InRange(lo, hi), out);
}

}  // namespace brim
