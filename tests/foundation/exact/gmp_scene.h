// A point store beside GMP rationals: every point's exact coordinates
// computed from its definition, independently of the kernel's homogeneous
// arithmetic, for the exact kernel's oracle tests.
#pragma once

#if BRIM_HAVE_GMP
#include <gmpxx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/geometry/boolean/exact/gbx_points.h"
#include "support/random.h"

namespace gbx_test {

using gbx::PointRecord;
using gbx::PointStore;

struct Q3 {
  mpq_class c[3];
};

inline int Sign(const mpq_class& v) { return sgn(v); }

// What Scene returns for a definition the builder never makes (a line
// parallel to its plane, dependent planes).
constexpr uint32_t kNoPoint = ~uint32_t{0};

inline int Orient2(const Q3& p, const Q3& q, const Q3& r, int a, int b) {
  return Sign((q.c[a] - p.c[a]) * (r.c[b] - p.c[b]) - (q.c[b] - p.c[b]) * (r.c[a] - p.c[a]));
}

inline int Orient3(const Q3& a, const Q3& b, const Q3& c, const Q3& d) {
  mpq_class u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = b.c[k] - a.c[k];
    v[k] = c.c[k] - a.c[k];
    w[k] = d.c[k] - a.c[k];
  }
  return Sign(u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
              u[2] * (v[0] * w[1] - v[1] * w[0]));
}

inline mpq_class Dot(const mpq_class* a, const mpq_class* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void Cross(const mpq_class* a, const mpq_class* b, mpq_class* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// How an implicit point's approximation is made from its exact value.
enum Approx {
  kTight,  // the nearest-below double, with a bound just above one ulp
  kLoose,  // off by up to a millionth, with a bound that covers it
  kNone,   // no approximation: err is +infinity, every filter defers
};

// A store and, beside it, every point's exact rational coordinates computed
// by GMP from the definitions (not from the kernel's homogeneous values).
class Scene {
 public:
  explicit Scene(uint64_t seed) : rng_(seed) {}

  uint32_t Explicit(double x, double y, double z) {
    const uint32_t i = gbx::PointStore_add_explicit(store, x, y, z);
    exact.push_back({{mpq_class(x), mpq_class(y), mpq_class(z)}});
    return i;
  }

  uint32_t Lpi(uint32_t p, uint32_t q, uint32_t a, uint32_t b, uint32_t c, Approx mode) {
    const Q3 &P = exact[p], &Q = exact[q], &A = exact[a], &B = exact[b], &C = exact[c];
    mpq_class d[3], e1[3], e2[3], f[3], n[3];
    for (int k = 0; k < 3; ++k) {
      d[k] = Q.c[k] - P.c[k];
      e1[k] = B.c[k] - A.c[k];
      e2[k] = C.c[k] - A.c[k];
      f[k] = A.c[k] - P.c[k];
    }
    Cross(e1, e2, n);
    const mpq_class den = Dot(n, d);
    if (sgn(den) == 0) return kNoPoint;  // a line parallel to its plane
    const mpq_class t = Dot(n, f) / den;
    Q3 x;
    for (int k = 0; k < 3; ++k) x.c[k] = P.c[k] + d[k] * t;
    PointRecord r = Record(x, mode);
    r.kind = gbx::kLpi;
    const uint32_t refs[5] = {p, q, a, b, c};
    for (int i = 0; i < 5; ++i) r.refs[i] = Entry(refs[i]);
    return Add(r, x);
  }

  uint32_t Tpi(const uint32_t t[9], Approx mode) {
    mpq_class n[3][3], off[3];
    for (int i = 0; i < 3; ++i) {
      const Q3 &A = exact[t[3 * i]], &B = exact[t[3 * i + 1]], &C = exact[t[3 * i + 2]];
      mpq_class e1[3], e2[3];
      for (int k = 0; k < 3; ++k) {
        e1[k] = B.c[k] - A.c[k];
        e2[k] = C.c[k] - A.c[k];
      }
      Cross(e1, e2, n[i]);
      off[i] = Dot(n[i], A.c);
    }
    // Solve n x = off by elimination, independently of the kernel's Cramer.
    mpq_class m[3][4];
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 3; ++k) m[i][k] = n[i][k];
      m[i][3] = off[i];
    }
    for (int col = 0; col < 3; ++col) {
      int piv = col;
      while (piv < 3 && sgn(m[piv][col]) == 0) ++piv;
      if (piv == 3) return kNoPoint;  // dependent planes
      for (int k = 0; k < 4; ++k) std::swap(m[col][k], m[piv][k]);
      for (int i = 0; i < 3; ++i) {
        if (i == col || sgn(m[i][col]) == 0) continue;
        const mpq_class f = m[i][col] / m[col][col];
        for (int k = col; k < 4; ++k) m[i][k] -= f * m[col][k];
      }
    }
    Q3 x;
    for (int k = 0; k < 3; ++k) x.c[k] = m[k][3] / m[k][k];
    PointRecord r = Record(x, mode);
    r.kind = gbx::kTpi;
    for (int i = 0; i < 9; ++i) r.refs[i] = Entry(t[i]);
    return Add(r, x);
  }

  uint32_t Derived(uint32_t p, uint32_t q, uint32_t s, uint32_t a, uint32_t b, uint32_t c, Approx mode) {
    Q3 x;
    for (int k = 0; k < 3; ++k)
      x.c[k] = (a * exact[p].c[k] + b * exact[q].c[k] + c * exact[s].c[k]) / mpq_class(a + b + c);
    PointRecord r = Record(x, mode);
    r.kind = gbx::kDerived;
    const uint32_t refs[6] = {p, q, s, a, b, c};
    for (int i = 0; i < 6; ++i) r.refs[i] = refs[i];
    return Add(r, x);
  }

  // A coordinate in [-16, 16] on a grid of 2^-40 (or a coarse lattice).
  double Coordinate(bool lattice) {
    if (lattice) return rng_.uniform_int(-63, 63) * 0.25;
    return std::ldexp(static_cast<double>(static_cast<int64_t>(rng_.next() >> 19) - (int64_t{1} << 44)), -40);
  }
  uint32_t RandomExplicit(bool lattice) { return Explicit(Coordinate(lattice), Coordinate(lattice), Coordinate(lattice)); }

  const PointRecord& operator[](uint32_t i) const { return store.points[i]; }
  // Line-plane and three-plane points name coordinate entries, not points.
  uint32_t Entry(uint32_t explicit_point) const {
    EXPECT_EQ(store.points[explicit_point].kind, gbx::kExplicit);
    return store.points[explicit_point].refs[0];
  }

  // Every orientation of these points on the store against the oracle.
  void ExpectOrient2(uint32_t p, uint32_t q, uint32_t r, const char* what) {
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        if (a == b) continue;
        ASSERT_EQ(store.orient2d(store.points[p], store.points[q], store.points[r], a, b),
                  Orient2(exact[p], exact[q], exact[r], a, b))
            << what << " axes " << a << b << " points " << p << " " << q << " " << r;
      }
  }
  void ExpectOrient3(uint32_t a, uint32_t b, uint32_t c, uint32_t d, const char* what) {
    ASSERT_EQ(store.orient3d(store.points[a], store.points[b], store.points[c], store.points[d]),
              Orient3(exact[a], exact[b], exact[c], exact[d]))
        << what << " points " << a << " " << b << " " << c << " " << d;
  }

  PointStore store;
  std::vector<Q3> exact;

 private:
  PointRecord Record(const Q3& x, Approx mode) {
    PointRecord r{};
    if (mode == kNone) {
      r.err = std::numeric_limits<double>::infinity();
      return r;
    }
    double v[3], worst = 0;
    for (int k = 0; k < 3; ++k) {
      v[k] = x.c[k].get_d();  // rounds toward zero: off by less than one ulp
      worst = std::max(worst, std::fabs(v[k]));
    }
    r.err = worst * 0x1p-51 + 1e-300;
    if (mode == kLoose) {
      const double off = 1e-6 * (1 + worst);
      for (int k = 0; k < 3; ++k) v[k] += (rng_.uniform_double() * 2 - 1) * off;
      r.err = 2 * off + r.err;
    }
    r.x = v[0];
    r.y = v[1];
    r.z = v[2];
    return r;
  }

  uint32_t Add(const PointRecord& r, const Q3& x) {
    exact.push_back(x);
    return gbx::PointStore_add_implicit(store, r);
  }

  brim::test::Rng rng_;
};

}  // namespace gbx_test
#endif
