// Curve tangles and an independent separation checker for the detangle
// tests: every segment pair in double precision, swept along x.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "geometry/curves/curves.h"
#include "runtime/hash/hash.h"

namespace brim::test {

inline float TangleUniform(uint64_t* s, float lo, float hi) {
  return lo + (hi - lo) * static_cast<float>(SplitMix64_next(s) >> 40) * (1.0f / 16777216.0f);
}

// `count` random walks of `points` points and steps of length `step` that
// turn a little at every point (so a curve seldom crosses itself), starting
// anywhere in a cube of side `side`; every `closed_every`-th curve is closed
// (0: none). Radii, when asked, vary from point to point.
inline void BuildTangle(Curves* c, uint64_t seed, int count, int points, float side, float step, int closed_every,
                        bool radii) {
  Curves_free(c);
  Curves_init(c);
  uint64_t s = seed;
  VectorArray p;
  VectorArray_init(&p);
  for (int k = 0; k < count; ++k) {
    VectorArray_clear(&p);
    Vec3 at{TangleUniform(&s, 0, side), TangleUniform(&s, 0, side), TangleUniform(&s, 0, side)};
    Vec3 dir = Vec3_normalize(Vec3{TangleUniform(&s, -1, 1), TangleUniform(&s, -1, 1), TangleUniform(&s, -1, 1)});
    const bool closed = closed_every > 0 && k % closed_every == 0;
    for (int i = 0; i < points; ++i) {
      if (closed) {
        // A ring in a random plane through `dir`.
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(points);
        const Vec3 u = Vec3_normalize(Vec3_cross(dir, Vec3{0.3f, 1.0f, 0.1f}));
        const Vec3 v = Vec3_cross(dir, u);
        const float r = step * static_cast<float>(points) / 6.2831853f;
        VectorArray_push(&p, Vec3_add(at, Vec3_add(Vec3_scale(u, r * std::cos(a)), Vec3_scale(v, r * std::sin(a)))));
        continue;
      }
      VectorArray_push(&p, at);
      dir = Vec3_normalize(Vec3_add(
          dir, Vec3{TangleUniform(&s, -0.5f, 0.5f), TangleUniform(&s, -0.5f, 0.5f), TangleUniform(&s, -0.5f, 0.5f)}));
      at = Vec3_add(at, Vec3_scale(dir, step));
    }
    Curves_add_curve(c, &p, closed ? 1 : 0);
  }
  VectorArray_free(&p);
  if (radii) {
    for (uint64_t i = 0; i < c->radius.count; ++i) c->radius.data[i] = TangleUniform(&s, 0.03f, 0.08f);
  }
}

struct CheckedPair {
  double worst = 1e300;  // smallest distance minus the required one
  uint64_t pairs = 0;    // pairs within reach that were measured
};

// Closest distance of two segments in double precision, and the parameters.
inline double SegmentDistance(const double p0[3], const double p1[3], const double q0[3], const double q1[3],
                              double* sp, double* tp) {
  double d1[3], d2[3], r[3];
  for (int k = 0; k < 3; ++k) {
    d1[k] = p1[k] - p0[k];
    d2[k] = q1[k] - q0[k];
    r[k] = p0[k] - q0[k];
  }
  auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, r), c = dot(d1, r), b = dot(d1, d2);
  double s = 0, t = 0;
  auto clamp = [](double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); };
  if (a <= 1e-30 && e <= 1e-30) {
    s = t = 0;
  } else if (a <= 1e-30) {
    t = clamp(f / e);
  } else if (e <= 1e-30) {
    s = clamp(-c / a);
  } else {
    const double den = a * e - b * b;
    s = den > 1e-30 ? clamp((b * f - c * e) / den) : 0.0;
    t = (b * s + f) / e;
    if (t < 0) {
      t = 0;
      s = clamp(-c / a);
    } else if (t > 1) {
      t = 1;
      s = clamp((b - c) / a);
    }
  }
  double d = 0;
  for (int k = 0; k < 3; ++k) {
    const double v = (p0[k] + s * d1[k]) - (q0[k] + t * d2[k]);
    d += v * v;
  }
  *sp = s;
  *tp = t;
  return std::sqrt(d);
}

// The smallest margin over every segment pair of the set, skipping pairs of
// one curve two or fewer segments apart (around the closing segment too).
// separation > 0 requires that distance; otherwise the sum of the radii
// interpolated at the closest points.
inline CheckedPair CheckSeparation(const Curves* c, double separation) {
  struct Seg {
    double a[3], b[3], ra, rb, lo, hi;
    int64_t curve, local, count;
    bool closed;
  };
  std::vector<Seg> segs;
  const uint64_t curves = Curves_curve_count(c);
  auto radius = [&](uint64_t p) { return p < c->radius.count ? static_cast<double>(c->radius.data[p]) : 0.0; };
  double reach = separation;
  for (uint64_t k = 0; k < curves; ++k) {
    uint64_t f, e;
    Curves_point_range(c, k, &f, &e);
    const uint64_t n = e - f;
    const bool closed = Curves_is_closed(c, k) != 0;
    const int64_t count = n < 2 ? 0 : (closed ? n : n - 1);
    for (int64_t j = 0; j < count; ++j) {
      const uint64_t p = f + j, q = f + (j + 1) % n;
      Seg s;
      s.a[0] = c->positions.x.data[p];
      s.a[1] = c->positions.y.data[p];
      s.a[2] = c->positions.z.data[p];
      s.b[0] = c->positions.x.data[q];
      s.b[1] = c->positions.y.data[q];
      s.b[2] = c->positions.z.data[q];
      s.ra = radius(p);
      s.rb = radius(q);
      s.lo = std::min(s.a[0], s.b[0]);
      s.hi = std::max(s.a[0], s.b[0]);
      s.curve = static_cast<int64_t>(k);
      s.local = j;
      s.count = count;
      s.closed = closed;
      segs.push_back(s);
      if (separation <= 0) reach = std::max(reach, 2 * std::max(s.ra, s.rb));
    }
  }
  std::sort(segs.begin(), segs.end(), [](const Seg& x, const Seg& y) { return x.lo < y.lo; });
  CheckedPair out;
  for (size_t i = 0; i < segs.size(); ++i) {
    for (size_t j = i + 1; j < segs.size() && segs[j].lo <= segs[i].hi + reach; ++j) {
      const Seg& A = segs[i];
      const Seg& B = segs[j];
      if (A.curve == B.curve) {
        int64_t g = std::llabs(A.local - B.local);
        if (A.closed) g = std::min(g, A.count - g);
        if (g <= 2) continue;
      }
      double s, t;
      const double d = SegmentDistance(A.a, A.b, B.a, B.b, &s, &t);
      const double need = separation > 0
                              ? separation
                              : std::max(A.ra + (A.rb - A.ra) * s, 0.0) + std::max(B.ra + (B.rb - B.ra) * t, 0.0);
      if (d > need + reach) continue;
      ++out.pairs;
      out.worst = std::min(out.worst, d - need);
    }
  }
  return out;
}

// Bit patterns of every position, for exact comparisons.
inline std::vector<uint32_t> PositionBits(const Curves* c) {
  std::vector<uint32_t> bits(3 * c->positions.count);
  if (!bits.empty()) {
    std::memcpy(bits.data(), c->positions.x.data, 4 * c->positions.count);
    std::memcpy(bits.data() + c->positions.count, c->positions.y.data, 4 * c->positions.count);
    std::memcpy(bits.data() + 2 * c->positions.count, c->positions.z.data, 4 * c->positions.count);
  }
  return bits;
}

}  // namespace brim::test
