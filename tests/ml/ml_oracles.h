// Shared pieces of the tensor-kernel tests: seeded inputs, scalar
// references that follow the kernels' operation order (std::fma where the
// kernels fuse, the same eight-lane fold), and directional finite
// differences for the backward passes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim::test {

inline std::vector<float> RandomVec(size_t n, uint64_t seed, float lo = -1.0f, float hi = 1.0f) {
  Rng rng(seed);
  std::vector<float> v(n);
  for (auto& x : v) x = rng.uniform(lo, hi);
  return v;
}

inline bool SameBits(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, 4);
  std::memcpy(&y, &b, 4);
  return x == y;
}

// Index of the first element whose bits differ, or -1.
inline int64_t FirstBitDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameBits(a[i], b[i])) return static_cast<int64_t>(i);
  return -1;
}

// The eight-lane fold: upper four onto lower four, then pairs, then the last two.
inline float RefFold(const float l[8]) {
  float s4[4], s2[2];
  for (int i = 0; i < 4; ++i) s4[i] = l[i + 4] + l[i];
  for (int i = 0; i < 2; ++i) s2[i] = s4[i + 2] + s4[i];
  return s2[1] + s2[0];
}

inline float RefDot(const float* a, const float* b, int64_t n) {
  const int64_t n8 = n & ~int64_t{7};
  float s = 0.0f;
  if (n8) {
    float l[8] = {};
    for (int64_t i = 0; i < n8; i += 8)
      for (int k = 0; k < 8; ++k) l[k] = std::fma(a[i + k], b[i + k], l[k]);
    s = RefFold(l);
  }
  for (int64_t i = n8; i < n; ++i) s = s + a[i] * b[i];
  return s;
}

inline float RefSum(const float* x, int64_t n) {
  const int64_t n8 = n & ~int64_t{7};
  float s = 0.0f;
  if (n8) {
    float l[8] = {};
    for (int64_t i = 0; i < n8; i += 8)
      for (int k = 0; k < 8; ++k) l[k] = l[k] + x[i + k];
    s = RefFold(l);
  }
  for (int64_t i = n8; i < n; ++i) s = s + x[i];
  return s;
}

// The vector exponential, lane by lane.
inline float RefExp8(float x) {
  if (!(x >= -87.0f)) x = std::isnan(x) ? x : -87.0f;
  if (x > 88.0f) x = 88.0f;
  const float k = std::nearbyint(x * 1.442695f);
  const float r = x - k * 0.6931472f;
  float p = std::fma(r, 0.008333334f, 0.041666668f);
  p = std::fma(r, p, 0.16666667f);
  p = std::fma(r, p, 0.5f);
  const float q = (r + (r * r) * p) + 1.0f;
  return q * std::ldexp(1.0f, static_cast<int>(k));
}

// Runs f once under the serial switch and once on the pool.
template <class F>
void SerialAndParallel(F&& f) {
  const int32_t old = Parallel_set_serial(1);
  f(true);
  Parallel_set_serial(0);
  f(false);
  Parallel_set_serial(old);
}

// Directional check of a gradient: loss(x) = sum_i w_i f(x)_i for a fixed
// weight vector w (the upstream gradient), so d loss / d x along u is
// <grad, u>. Central difference with step h in double.
inline void ExpectDirectional(const std::function<double(const std::vector<float>&)>& loss,
                              const std::vector<float>& x, const std::vector<float>& grad, uint64_t seed,
                              double h = 1e-2, double tol = 2e-2) {
  const std::vector<float> u = RandomVec(x.size(), seed);
  std::vector<float> xp(x), xm(x);
  for (size_t i = 0; i < x.size(); ++i) {
    xp[i] = static_cast<float>(x[i] + h * u[i]);
    xm[i] = static_cast<float>(x[i] - h * u[i]);
  }
  const double fd = (loss(xp) - loss(xm)) / (2 * h);
  double an = 0.0, scale = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    an += static_cast<double>(grad[i]) * u[i];
    scale += std::fabs(static_cast<double>(grad[i]) * u[i]);
  }
  EXPECT_NEAR(fd, an, tol * (scale + 1e-3)) << "directional derivative";
}

inline double Weighted(const std::vector<float>& y, const std::vector<float>& w) {
  double s = 0.0;
  for (size_t i = 0; i < y.size(); ++i) s += static_cast<double>(y[i]) * w[i];
  return s;
}

}  // namespace brim::test
