// Conjugate gradients on the chart's Hermitian system in real pairs, with
// the inverse diagonal as preconditioner. Rows without any K value take the
// plain real product.
#include <cmath>

#include "runtime/heap/heap.h"
#include "uv/solve/uv_solve.h"

namespace brim {

namespace {
// Reaching this cap is not reported as a failure: the loop falls out to the final return 1 with
// the x reached so far.
constexpr int kMaxIterations = 64;
constexpr double kTolerance = 1e-12;

double Dot(const double* a, const double* b, uint64_t count) {
  double s = 0;
  for (uint64_t i = 0; i < count; ++i) s += a[i] * b[i];
  return s;
}
}  // namespace

// Vectors hold u and v interleaved, two doubles per row. x must not overlap b, since x[i] is
// zeroed before b[i] is read.
int UvSolver_iterative_solve(uint32_t n, const uint32_t* rs, const uint32_t* cols, const double* L, const double* K,
                             const double* b, double* x) {
  try {
    const uint64_t count = 2ull * n;
    HeapScope scope;
    double* r = scope.alloc_array<double>(count + 1);
    double* p = scope.alloc_array<double>(count + 1);
    double* q = scope.alloc_array<double>(count + 1);
    double* dinv = scope.alloc_array<double>(count + 1);
    uint8_t* complex_row = scope.alloc_array<uint8_t>(uint64_t{n} + 1);
    if (!r || !p || !q || !dinv || !complex_row) return 0;
    for (uint32_t i = 0; i < n; ++i) {
      double d = 0;
      bool found = false;
      uint8_t any_k = 0;
      for (uint32_t e = rs[i]; e < rs[i + 1]; ++e) {
        if (cols[e] == i) d = L[e], found = true;
        if (K[e] != 0 || std::isnan(K[e])) any_k = 1;
      }
      // The preconditioner divides by the diagonal, so a missing, zero, negative or NaN entry ends
      // the solve before x is written.
      if (!found || !(d > 0)) return 0;
      dinv[2 * i] = dinv[2 * i + 1] = 1.0 / d;
      complex_row[i] = any_k;
    }
    for (uint64_t i = 0; i < count; ++i) {
      x[i] = 0;
      r[i] = b[i];
      p[i] = dinv[i] * r[i];
    }
    double E = Dot(r, p, count);
    // Reference for the stopping test. Both sides are squared lengths, so the factor 1e-12 asks
    // for a residual 1e-6 times as long as b.
    const double F = Dot(b, b, count);
    if (!std::isfinite(E) || !std::isfinite(F)) return 0;
    if (F == 0) return 1;
    for (int it = 0; it < kMaxIterations && E > 0; ++it) {
      for (uint32_t i = 0; i < n; ++i) {
        double qu = 0, qv = 0;
        if (!complex_row[i]) {
          for (uint32_t e = rs[i]; e < rs[i + 1]; ++e) {
            qu += L[e] * p[2 * cols[e]];
            qv += L[e] * p[2 * cols[e] + 1];
          }
        } else {
          for (uint32_t e = rs[i]; e < rs[i + 1]; ++e) {
            const double pu = p[2 * cols[e]], pv = p[2 * cols[e] + 1];
            qu += L[e] * pu - K[e] * pv;
            qv += K[e] * pu + L[e] * pv;
          }
        }
        q[2 * i] = qu;
        q[2 * i + 1] = qv;
      }
      const double G = Dot(p, q, count);
      // G is p times the matrix times p, positive for a positive definite matrix. Otherwise alpha
      // would not be a descent step.
      if (!(G > 0) || !std::isfinite(G)) return 0;
      const double alpha = E / G;
      for (uint64_t i = 0; i < count; ++i) {
        x[i] += alpha * p[i];
        r[i] -= alpha * q[i];
      }
      // The matrix product in q has been used up by the update of r, so q is reused for the
      // preconditioned residual.
      for (uint64_t i = 0; i < count; ++i) q[i] = dinv[i] * r[i];
      const double O = Dot(r, q, count), P = Dot(r, r, count);
      if (!std::isfinite(O) || !std::isfinite(P)) return 0;
      if (P < F * kTolerance) return 1;
      // Beta needs the old E, which is why E is replaced after the direction update.
      const double beta = O / E;
      for (uint64_t i = 0; i < count; ++i) p[i] = q[i] + beta * p[i];
      E = O;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace brim
