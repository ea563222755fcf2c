// Sparse test systems in compressed rows (both triangles given): grid
// Laplacians with a shift, random sparse SPD matrices, and the Hermitian
// conformal matrices of perturbed grid charts with two pinned vertices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include "support/random.h"

namespace brim::test {

struct CsrSystem {
  uint32_t n = 0;
  std::vector<uint32_t> rows{0};
  std::vector<uint32_t> cols;
  std::vector<double> re, im;  // im empty for a real system
};

// From a map of (row, col) -> value pairs, rows ascending.
inline CsrSystem Csr_from(uint32_t n, const std::map<std::pair<uint32_t, uint32_t>, std::pair<double, double>>& m,
                          bool complex) {
  CsrSystem s;
  s.n = n;
  s.rows.assign(n + 1, 0);
  for (const auto& [rc, v] : m) {
    ++s.rows[rc.first + 1];
    s.cols.push_back(rc.second);
    s.re.push_back(v.first);
    if (complex) s.im.push_back(v.second);
  }
  for (uint32_t i = 0; i < n; ++i) s.rows[i + 1] += s.rows[i];
  return s;
}

// The 5-point Laplacian of a w x h grid plus `shift` on the diagonal.
inline CsrSystem Grid_laplacian(uint32_t w, uint32_t h, double shift) {
  std::map<std::pair<uint32_t, uint32_t>, std::pair<double, double>> m;
  const auto id = [w](uint32_t x, uint32_t y) { return y * w + x; };
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t i = id(x, y);
      double deg = 0;
      const auto edge = [&](uint32_t j) {
        m[{i, j}].first -= 1;
        deg += 1;
      };
      if (x > 0) edge(id(x - 1, y));
      if (x + 1 < w) edge(id(x + 1, y));
      if (y > 0) edge(id(x, y - 1));
      if (y + 1 < h) edge(id(x, y + 1));
      m[{i, i}].first += deg + shift;
    }
  }
  return Csr_from(w * h, m, false);
}

// A random symmetric matrix with about `per_row` off-diagonal entries per
// row, made diagonally dominant.
inline CsrSystem Random_spd(uint32_t n, uint32_t per_row, uint64_t seed) {
  Rng rng(seed);
  std::map<std::pair<uint32_t, uint32_t>, std::pair<double, double>> m;
  std::vector<double> sum(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t k = 0; k < per_row / 2 + 1; ++k) {
      const uint32_t j = rng.below(n);
      if (j == i) continue;
      const double v = rng.uniform_double(-1, 1);
      m[{i, j}].first += v;
      m[{j, i}].first += v;
      sum[i] += std::fabs(v);
      sum[j] += std::fabs(v);
    }
  }
  for (uint32_t i = 0; i < n; ++i) m[{i, i}].first += sum[i] + 0.5 + rng.uniform_double();
  return Csr_from(n, m, false);
}

// The conformal matrix L + iK of a w x h grid chart with jittered heights
// and positions (two triangles per cell): Hermitian positive definite with
// its boundary vertices pinned as unit rows (well conditioned), or with
// only vertices 0 and n - 1 pinned (as a chart solve pins them).
inline CsrSystem Grid_conformal(uint32_t w, uint32_t h, uint64_t seed, bool pin_boundary = true) {
  Rng rng(seed);
  const uint32_t n = w * h;
  std::vector<double> p(3 * n);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t i = y * w + x;
      p[3 * i] = x + rng.uniform_double(-0.2, 0.2);
      p[3 * i + 1] = y + rng.uniform_double(-0.2, 0.2);
      p[3 * i + 2] = 0.5 * std::sin(0.3 * x) * std::cos(0.2 * y) + rng.uniform_double(-0.1, 0.1);
    }
  }
  std::map<std::pair<uint32_t, uint32_t>, std::pair<double, double>> m;
  const auto triangle = [&](uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t v[3] = {a, b, c};
    double ab[3], ac[3];
    for (int k = 0; k < 3; ++k) ab[k] = p[3 * b + k] - p[3 * a + k], ac[k] = p[3 * c + k] - p[3 * a + k];
    const double l = std::sqrt(ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2]);
    const double cr[3] = {ab[1] * ac[2] - ab[2] * ac[1], ab[2] * ac[0] - ab[0] * ac[2], ab[0] * ac[1] - ab[1] * ac[0]};
    const double area2 = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
    const double t = (ab[0] * ac[0] + ab[1] * ac[1] + ab[2] * ac[2]) / l, hh = area2 / l, s = std::sqrt(area2);
    const double gx[3] = {-hh / s, hh / s, 0}, gy[3] = {(t - l) / s, -t / s, l / s};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[{v[i], v[j]}].first += gx[i] * gx[j] + gy[i] * gy[j];
    for (int e = 0; e < 3; ++e) {
      m[{v[e], v[(e + 1) % 3]}].second += 1;
      m[{v[(e + 1) % 3], v[e]}].second -= 1;
    }
  };
  for (uint32_t y = 0; y + 1 < h; ++y) {
    for (uint32_t x = 0; x + 1 < w; ++x) {
      const uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
      triangle(a, b, d);
      triangle(a, d, c);
    }
  }
  const auto pinned = [&](uint32_t i) {
    if (!pin_boundary) return i == 0 || i == n - 1;
    return i % w == 0 || i % w == w - 1 || i < w || i >= n - w;
  };
  for (auto& [rc, v] : m) {
    if (pinned(rc.first) || pinned(rc.second)) {
      v.first = rc.first == rc.second ? 1.0 : 0.0;
      v.second = 0;
    }
  }
  return Csr_from(n, m, true);
}

// y = A x for the real part (k columns of n) or the complex matrix on
// interleaved pairs.
inline std::vector<double> Multiply_real(const CsrSystem& s, const std::vector<double>& x) {
  std::vector<double> y(s.n, 0);
  for (uint32_t r = 0; r < s.n; ++r)
    for (uint32_t e = s.rows[r]; e < s.rows[r + 1]; ++e) y[r] += s.re[e] * x[s.cols[e]];
  return y;
}
inline std::vector<double> Multiply_complex(const CsrSystem& s, const std::vector<double>& x) {
  std::vector<double> y(2 * s.n, 0);
  for (uint32_t r = 0; r < s.n; ++r) {
    for (uint32_t e = s.rows[r]; e < s.rows[r + 1]; ++e) {
      const uint32_t c = s.cols[e];
      y[2 * r] += s.re[e] * x[2 * c] - s.im[e] * x[2 * c + 1];
      y[2 * r + 1] += s.im[e] * x[2 * c] + s.re[e] * x[2 * c + 1];
    }
  }
  return y;
}

inline double Relative_error(const std::vector<double>& a, const std::vector<double>& b) {
  double num = 0, den = 0;
  for (size_t i = 0; i < a.size(); ++i) num += (a[i] - b[i]) * (a[i] - b[i]), den += b[i] * b[i];
  return std::sqrt(num / std::max(den, 1e-300));
}

}  // namespace brim::test
