// Local/global relaxation of a chart layout: best-fit rotations per
// triangle, one global solve with the chart Laplacian (factored once per
// analysis), a step limited short of any flip, and finally the best of five
// blends with the start by a distortion energy. The per-triangle passes run
// in fixed chunks whose partial results are joined in chunk order.
#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "uv/solve/uv_solve.h"

namespace brim {

namespace {

// Chunk bounds depend on m alone, not on the number of threads, so sums joined in chunk order come
// out the same on the pool and in the plain loop.
constexpr uint64_t kChunk = 8192;
// This is 3 * 8192 + 1, the first count that gives a fourth chunk.
constexpr uint64_t kParallelFrom = 24577;
constexpr double kStepShare = 0.8;
constexpr double kMinStep = 1e-6;

// body(chunk, lo, hi) for every chunk, on the pool from kParallelFrom.
template <class Body>
void For_chunks(uint64_t m, Body&& body) {
  // Rounds up: 8193 triangles give two chunks, the second holding one triangle. With m = 0 there
  // are no chunks and body is not called.
  const uint64_t chunks = (m + kChunk - 1) / kChunk;
  const auto run = [&](uint64_t c) { body(c, c * kChunk, std::min(m, (c + 1) * kChunk)); };
  if (m >= kParallelFrom) {
    Parallel_tasks(chunks, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c) run(c);
    });
  } else {
    for (uint64_t c = 0; c < chunks; ++c) run(c);
  }
}

// Twice the area in the layout, positive when a, b, c run anticlockwise: (0,0), (1,0), (0,1) gives
// 1.
double Signed_area2(const UvTriangle& t, const double* x) {
  const double ua = x[2 * t.a], va = x[2 * t.a + 1];
  return (x[2 * t.c + 1] - va) * (x[2 * t.b] - ua) - (x[2 * t.b + 1] - va) * (x[2 * t.c] - ua);
}

// J is row by row du/dx, du/dy, dv/dx, dv/dy, each times sqrt(area2), because UvTriangle_make
// divides by sqrt(area2) where a true gradient divides by area2. Its determinant is therefore the
// signed doubled area in the layout, with no further factor.
void Jacobian(const UvTriangle& t, const double* x, double J[4]) {
  const uint32_t v[3] = {t.a, t.b, t.c};
  J[0] = J[1] = J[2] = J[3] = 0;
  for (int k = 0; k < 3; ++k) {
    J[0] += t.gx[k] * x[2 * v[k]];
    J[1] += t.gy[k] * x[2 * v[k]];
    J[2] += t.gx[k] * x[2 * v[k] + 1];
    J[3] += t.gy[k] * x[2 * v[k] + 1];
  }
}

// First positive root of E t^2 + T t + A0, infinity when there is none.
double First_flip(double E, double T, double A0) {
  const double inf = std::numeric_limits<double>::infinity();
  // With no quadratic term the area changes linearly, and from a positive A0 it reaches zero just
  // when T is negative.
  if (E == 0) return T < 0 ? -A0 / T : inf;
  const double disc = T * T - 4 * E * A0;
  if (!(disc >= 0)) return inf;
  // Giving the square root the sign of T avoids subtracting nearly equal numbers; the other root
  // then follows from A0 / q. For E = 1, T = -3, A0 = 2: disc is 1, q is 2, the roots are 2 and 1,
  // and 1 is returned.
  const double q = -0.5 * (T + std::copysign(std::sqrt(disc), T));
  double t1 = q / E;
  if (!(t1 > 0)) t1 = inf;
  const double t2 = q == 0 ? inf : A0 / q;
  return t2 > 0 && t2 < t1 ? t2 : t1;
}

}  // namespace

// Writes for each triangle the rotation closest to its Jacobian as a (cos, sin) pair times
// sqrt(area2). On failure rot may be partly filled.
int UvSolver_local_rotations(const UvTriangle* tris, uint64_t m, const double* x, double* rot) {
  const uint64_t chunks = (m + kChunk - 1) / kChunk;
  // One flag per chunk lets tasks report failure without sharing a byte. The extra element keeps
  // the request above zero when m is 0.
  uint8_t* ok = static_cast<uint8_t*>(Heap_alloc_array(chunks + 1, 1));
  if (!ok) return 0;
  std::fill(ok, ok + chunks, uint8_t{1});
  For_chunks(m, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    for (uint64_t t = lo; t < hi; ++t) {
      double J[4];
      Jacobian(tris[t], x, J);
      // These two sums keep the rotation part of J and cancel the reflected part. An undistorted
      // triangle with area2 = 4 has J = (2, 0, 0, 2), so cc = 4, ss = 0, len = 4, and the stored
      // pair is (2, 0).
      const double cc = J[0] + J[3], ss = J[2] - J[1];
      const double len = std::hypot(cc, ss);
      // Without a rotation part no angle fits better than another, so the whole call fails.
      if (!(len > 0)) {
        ok[c] = 0;
        return;
      }
      const double s = std::sqrt(tris[t].area2) / len;
      rot[2 * t] = s * cc;
      rot[2 * t + 1] = s * ss;
    }
  });
  bool all = true;
  for (uint64_t c = 0; c < chunks; ++c) all = all && ok[c];
  Heap_free(ok);
  return all ? 1 : 0;
}

// Returns how far to go from P towards Q, at most 1. P must have positive areas throughout, as the
// root search starts from there.
double UvSolver_max_step(const UvTriangle* tris, uint64_t m, const double* P, const double* Q) {
  const uint64_t chunks = (m + kChunk - 1) / kChunk;
  double* best = static_cast<double*>(Heap_alloc_array(chunks + 1, sizeof(double)));
  if (!best) return 0.0;  // no scratch: no step
  For_chunks(m, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    double step = 1.0;
    for (uint64_t t = lo; t < hi; ++t) {
      const UvTriangle& T = tris[t];
      const double e1x = P[2 * T.b] - P[2 * T.a], e1y = P[2 * T.b + 1] - P[2 * T.a + 1];
      const double e2x = P[2 * T.c] - P[2 * T.a], e2y = P[2 * T.c + 1] - P[2 * T.a + 1];
      const auto D = [&](uint32_t v, int k) { return Q[2 * v + k] - P[2 * v + k]; };
      const double d1x = D(T.b, 0) - D(T.a, 0), d1y = D(T.b, 1) - D(T.a, 1);
      const double d2x = D(T.c, 0) - D(T.a, 0), d2y = D(T.c, 1) - D(T.a, 1);
      // With the corners moving linearly, the doubled area at step t is E t^2 + Tl t + A0, where
      // A0 is the area at P.
      const double E = d2y * d1x - d2x * d1y;
      const double Tl = d1x * e2y + d2y * e1x - d1y * e2x - d2x * e1y;
      const double A0 = e2y * e1x - e2x * e1y;
      // A flip at t = 0.5 limits the step to 0.4, while one at t = 2 would allow 1.6 and leaves
      // the full step of 1.
      step = std::min(step, kStepShare * First_flip(E, Tl, A0));
    }
    best[c] = step;
  });
  double step = 1.0;
  for (uint64_t c = 0; c < chunks; ++c) step = std::min(step, best[c]);
  Heap_free(best);
  return step;
}

UvDistortionSums UvSolver_distortion(const UvTriangle* tris, uint64_t m, const double* x) {
  const uint64_t chunks = (m + kChunk - 1) / kChunk;
  UvDistortionSums* part = static_cast<UvDistortionSums*>(Heap_alloc_array(chunks + 1, sizeof(UvDistortionSums)));
  if (!part) return UvDistortionSums{std::numeric_limits<double>::quiet_NaN(), 0, 0, 0};
  For_chunks(m, [&](uint64_t c, uint64_t lo, uint64_t hi) {
    UvDistortionSums s{0, 0, 0, 0};
    for (uint64_t t = lo; t < hi; ++t) {
      double J[4];
      Jacobian(tris[t], x, J);
      const double det = J[0] * J[3] - J[1] * J[2];
      if (!(det > 0)) {
        // NaN marks a flipped or collapsed triangle. It survives the summing over chunks, so the
        // caller's test det > 0 rejects the whole layout; the other sums are then incomplete.
        s.det = std::numeric_limits<double>::quiet_NaN();
        break;
      }
      const double w = tris[t].area2;
      const double f2 = J[0] * J[0] + J[1] * J[1] + J[2] * J[2] + J[3] * J[3];
      // With singular values s1 >= s2, f2 is s1^2 + s2^2 and det is s1 * s2, so this is log(s1 /
      // s2). For 2 and 1: f2 = 5, det = 2, the root is 3, and (3 + 5) / 4 = 2. The max guards
      // against rounding below zero when s1 equals s2.
      const double rho = std::log((std::sqrt(std::max(f2 * f2 - 4 * det * det, 0.0)) + f2) / (2 * det));
      const double l = std::log(det / w);
      s.det += det;
      s.w_log += w * l;
      s.w_log2 += w * l * l;
      s.w_rho2 += w * rho * rho;
    }
    part[c] = s;
  });
  UvDistortionSums total{0, 0, 0, 0};
  for (uint64_t c = 0; c < chunks; ++c) {
    total.det += part[c].det;
    total.w_log += part[c].w_log;
    total.w_log2 += part[c].w_log2;
    total.w_rho2 += part[c].w_rho2;
  }
  Heap_free(part);
  return total;
}

// The matrix and its factors are kept in the analysis: once the state is set, the remaining
// arguments are ignored, so one analysis must stay with one set of triangles.
int UvSolver_laplacian_factor(SparseAnalysis* a, const uint32_t* rs, const uint32_t* cols, uint32_t n, uint64_t m,
                              const UvTriangle* tris) {
  if (!a) return 0;
  if (a->laplacian_state != 0) return a->laplacian_state > 0;
  // Marked as failed up front, so any early return or exception below leaves that state and later
  // calls return 0 without trying again.
  a->laplacian_state = -1;
  try {
    const uint64_t nnz = rs[n];
    double* values = static_cast<double*>(Heap_calloc_array(nnz + 1, sizeof(double)));
    if (!values) return 0;
    for (uint64_t t = 0; t < m; ++t) {
      const UvTriangle& T = tris[t];
      const uint32_t v[3] = {T.a, T.b, T.c};
      for (int j = 0; j < 3; ++j) {
        // Vertex 0 is pinned. Shifting a whole layout leaves its gradients unchanged, so the full
        // matrix would be singular; dropping row and column 0 and setting the diagonal to 1 below
        // removes that freedom.
        if (v[j] == 0) continue;
        for (int k = 0; k < 3; ++k) {
          if (v[k] == 0) continue;
          uint32_t e = rs[v[j]];
          while (e < rs[v[j] + 1] && cols[e] != v[k]) ++e;
          if (e == rs[v[j] + 1]) {
            Heap_free(values);
            return 0;
          }
          values[e] += T.gx[j] * T.gx[k] + T.gy[j] * T.gy[k];
        }
      }
    }
    for (uint32_t e = rs[0]; e < rs[1]; ++e)
      if (cols[e] == 0) values[e] = 1;
    const int ok = SparseSolver_factor_real(a, values);
    Heap_free(values);
    if (ok) a->laplacian_state = 1;
    return ok;
  } catch (...) {
    return 0;
  }
}

int UvSolver_relax(SparseAnalysis* a, const uint32_t* rs, const uint32_t* cols, uint32_t n, uint64_t m,
                   const UvTriangle* tris, double* layout, uint32_t iterations) {
  try {
    double W = 0, S = 0;
    for (uint64_t t = 0; t < m; ++t) {
      const double d = Signed_area2(tris[t], layout);
      // The layout must start without flips, because the step limit can keep areas positive but
      // not restore them.
      if (!(d > 0)) return 0;
      W += tris[t].area2;
      S += d;
    }
    if (!UvSolver_laplacian_factor(a, rs, cols, n, m, tris)) return 0;
    // Brings the total layout area to that of the surface: W = 4 and S = 1 give a scale of 2. The
    // rotations carry no scale of their own to fit.
    const double scale = std::sqrt(W / S);
    const uint64_t count = 2ull * n;
    HeapScope scope;
    double* X = scope.alloc_array<double>(count);
    double* X0 = scope.alloc_array<double>(count);
    double* Y = scope.alloc_array<double>(count);
    double* rhs = scope.alloc_array<double>(count);
    double* rot = scope.alloc_array<double>(2 * m + 1);
    if (!X || !X0 || !Y || !rhs || !rot) return 0;
    for (uint32_t i = 0; i < n; ++i) {
      // Vertex 0 goes to the origin, where the solve pins it. The layout itself is not written
      // until the end, so a return of 0 leaves it as it was.
      X[2 * i] = (layout[2 * i] - layout[0]) * scale;
      X[2 * i + 1] = (layout[2 * i + 1] - layout[1]) * scale;
    }
    std::copy(X, X + count, X0);
    for (uint32_t it = 0; it < iterations; ++it) {
      if (!UvSolver_local_rotations(tris, m, X, rot)) return 0;
      // Two columns (all u, then all v) for the real solve.
      std::fill(rhs, rhs + count, 0.0);
      for (uint64_t t = 0; t < m; ++t) {
        const UvTriangle& T = tris[t];
        const double F = rot[2 * t], G = rot[2 * t + 1];
        const uint32_t v[3] = {T.a, T.b, T.c};
        for (int k = 0; k < 3; ++k) {
          // The rotated gradients as right-hand side. Both factors carry sqrt(area2), which
          // matches the products of two gradients in the matrix.
          rhs[v[k]] += F * T.gx[k] - G * T.gy[k];
          rhs[n + v[k]] += G * T.gx[k] + F * T.gy[k];
        }
      }
      // Matches the pinned row of the matrix, so vertex 0 solves to (0, 0) in both columns.
      rhs[0] = rhs[n] = 0;
      if (!SparseSolver_solve_real(a, rhs, 2)) return 0;
      for (uint32_t i = 0; i < n; ++i) {
        Y[2 * i] = rhs[i];
        Y[2 * i + 1] = rhs[n + i];
        if (!std::isfinite(Y[2 * i]) || !std::isfinite(Y[2 * i + 1])) return 0;
      }
      const double t = UvSolver_max_step(tris, m, X, Y);
      // Also taken when the step search had no scratch memory and returned 0; X then keeps the
      // last accepted positions.
      if (t < kMinStep) break;
      for (uint64_t i = 0; i < count; ++i) X[i] += t * (Y[i] - X[i]);
    }
    // The blend of start and result with the least distortion energy.
    double best_t = 1.0, best_e = std::numeric_limits<double>::infinity();
    bool any = false;
    // Zero is among the blends, so the start itself can win. On equal energies the earlier,
    // smaller blend is kept.
    for (const double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
      for (uint64_t i = 0; i < count; ++i) Y[i] = X0[i] + t * (X[i] - X0[i]);
      const UvDistortionSums d = UvSolver_distortion(tris, m, Y);
      // Areas along the blend are quadratic, so a mix of two flip-free layouts may itself contain
      // a flip.
      if (!(d.det > 0)) continue;
      const double H = std::log(d.det / W);
      // The bracket is the area-weighted mean of (l - H)^2, so uniform scaling costs nothing: if
      // each area grows fourfold, l and H are both log 4. The last term charges stretch that
      // differs by direction.
      const double e = 0.25 * (d.w_log2 / W - 2 * H * d.w_log / W + H * H) + 4 * d.w_rho2 / W;
      if (!any || e < best_e) {
        best_e = e;
        best_t = t;
        any = true;
      }
    }
    if (!any) best_t = 1.0;
    for (uint64_t i = 0; i < count; ++i) layout[i] = X0[i] + best_t * (X[i] - X0[i]);
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace brim
