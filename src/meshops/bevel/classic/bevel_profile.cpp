// The unit profile: superellipse exponent, equal-chord sampling, and the
// user table that moves the samples along the bevel.
#include <cmath>

#include "meshops/bevel/bevel.h"

namespace brim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfSqrt2 = 0.7071067811865476;
// Doubles as a marker: BevelProfile_sample compares against it exactly to choose the outward
// corner, so the value has to reach it unrounded.
constexpr float kExponentSquare = 10000.0f;
constexpr float kExponentSnap = 1e-4f;
constexpr double kChordTolerance = 1e-7;
constexpr double kChordStepTolerance = 1e-13;
constexpr int kChordPasses = 10;
constexpr int kChordStepIterations = 10;

// The curve y = f(x) in the frame where it is a function of x.
struct Curve {
  double e;
  bool mirrored;  // e below 1: the curve reflected through (0.5, 0.5)
  double at(double x) const {
    if (!mirrored) return std::pow(1.0 - std::pow(x, e), 1.0 / e);
    return 1.0 - std::pow(1.0 - std::pow(1.0 - x, e), 1.0 / e);
  }
};

// x such that (x, f(x)) lies at chord t from (x0, f(x0)): regula falsi with
// the Illinois rule from two starts.
double chord_step(const Curve& f, double x0, double t) {
  const double y0 = f.at(x0);
  auto residual = [&](double x) { return std::hypot(x - x0, f.at(x) - y0) - t; };
  double a = std::fmin(1.0, x0 + t), b = std::fmin(1.0, x0 + kHalfSqrt2 * t);
  double ra = residual(a), rb = residual(b);
  if (std::fabs(ra) < kChordStepTolerance) return a;
  if (std::fabs(rb) < kChordStepTolerance) return b;
  double x = rb != ra ? b - rb * (b - a) / (rb - ra) : b;
  int last = 0;  // which end was replaced last: -1 a, 1 b
  for (int it = 0; it < kChordStepIterations; ++it) {
    const double r = residual(x);
    if (std::fabs(r) < kChordStepTolerance) return x;
    if ((r < 0) == (ra < 0)) {
      a = x;
      ra = r;
      // The same end moved twice running, so the stale end's residual is halved; otherwise one end
      // could stay put and convergence would crawl.
      if (last == -1) rb *= 0.5;
      last = -1;
    } else {
      b = x;
      rb = r;
      if (last == 1) ra *= 0.5;
      last = 1;
    }
    if (rb == ra) break;
    x = b - rb * (b - a) / (rb - ra);
  }
  return x;
}

// Fills n + 1 points from both ends at once, walking the legs of a square corner. Even n puts a
// sample on the corner. Odd n cuts across it: for n = 5, d = 1/2.7071 = 0.369, the last leg sample
// sits at 0.739, and the diagonal chord is 0.261·√2 = 0.369, equal to the others.
void sample_corner(int32_t n, bool convex, double* x, double* y) {
  const int32_t m = n / 2;
  const double d = n % 2 == 0 ? 1.0 / m : 1.0 / (m + kHalfSqrt2);
  for (int32_t k = 0; k <= m; ++k) {
    const double v = k * d;
    if (convex) {
      x[k] = v, y[k] = 1.0;
      x[n - k] = 1.0, y[n - k] = v;
    } else {
      x[k] = 0.0, y[k] = 1.0 - v;
      x[n - k] = 1.0 - v, y[n - k] = 0.0;
    }
  }
}

void sample_superellipse(int32_t n, double e, double* x, double* y) {
  const Curve f{e, e < 1.0};
  // b is where the curve crosses the diagonal x = y. Only the half up to b is solved, since the
  // slope there is no steeper than -1.
  const double b = f.mirrored ? 1.0 - std::pow(0.5, 1.0 / e) : std::pow(0.5, 1.0 / e);
  const int32_t h = (n + 1) / 2;
  for (int32_t i = 0; i < h; ++i) {
    x[i] = 2.0 * i * b / n;
    y[i] = f.at(x[i]);
  }
  y[0] = 1.0;
  const bool odd = n % 2 != 0;
  for (int pass = 0; pass < kChordPasses; ++pass) {
    double sum = 0.0, longest = -HUGE_VAL, shortest = HUGE_VAL;
    for (int32_t i = 1; i < h; ++i) {
      const double c = std::hypot(x[i] - x[i - 1], y[i] - y[i - 1]);
      sum += c;
      longest = std::fmax(longest, c);
      shortest = std::fmin(shortest, c);
    }
    const double xl = x[h - 1], yl = y[h - 1];
    // Mean chord over the half curve. With odd n the middle chord straddles the diagonal, so half
    // its length and half a chord are counted; with even n the last chord ends at (b, b).
    const double t = odd ? (sum + (yl - xl) * kHalfSqrt2) / ((h - 1) + 0.5) : (sum + std::hypot(xl - b, yl - b)) / h;
    if (h < 2 || (longest - t <= kChordTolerance && shortest - t >= -kChordTolerance)) break;
    for (int32_t j = 1; j < h; ++j) {
      // Each sample is placed from its already moved predecessor, so this loop must run in
      // ascending order.
      x[j] = chord_step(f, x[j - 1], t);
      y[j] = f.at(x[j]);
    }
  }
  int32_t from = h;
  if (!odd) {
    x[n / 2] = b, y[n / 2] = b;
    from = n / 2 + 1;
  }
  // The curve is symmetric about x = y, so the second half is the first with coordinates swapped
  // and order reversed.
  for (int32_t i = from; i <= n; ++i) {
    x[i] = y[n - i];
    y[i] = x[n - i];
  }
  if (f.mirrored) {
    for (int32_t i = 0; i <= n; ++i) {
      const double px = x[i], py = y[i];
      // Undoes the reflection and swaps the axes as well, which keeps the samples running from (0,
      // 1) to (1, 0) instead of reversing them.
      x[i] = 1.0 - py;
      y[i] = 1.0 - px;
    }
  }
}

}  // namespace

float BevelProfile_exponent(float p) {
  if (!std::isfinite(p)) p = 0.5f;
  if (p < 0.0f) return 0.0f;
  if (p > 1.0f) p = 1.0f;
  if (p <= kExponentSnap) return 0.0f;
  if (p >= 0.95f) return kExponentSquare;
  // Solves 2·(√p)^e = 1, so the curve crosses the diagonal at √p. For p = 0.5 this gives 2, a
  // circle; for p = 0.25 it gives 1, a straight line. The snaps below make those results exact for
  // the equality tests in BevelProfile_sample.
  const float a = -std::log(2.0f) / std::log(std::sqrt(p));
  if (!std::isfinite(a) || a <= kExponentSnap) return 0.0f;
  if (std::fabs(a - 2.0f) < kExponentSnap) return 2.0f;
  if (std::fabs(a - 1.0f) < kExponentSnap) return 1.0f;
  return a;
}

// Both arrays need room for n + 1 values, and for two when n is below 1.
void BevelProfile_sample(int32_t n, float e, double* x, double* y) {
  if (n < 1) n = 1;
  if (e == 1.0f) {
    for (int32_t i = 0; i <= n; ++i) {
      x[i] = static_cast<double>(i) / n;
      y[i] = 1.0 - static_cast<double>(i) / n;
    }
  } else if (e == 2.0f) {
    for (int32_t i = 0; i <= n; ++i) {
      const double a = i * kPi / (2.0 * n);
      x[i] = std::sin(a);
      y[i] = std::cos(a);
    }
  } else if (e == 0.0f || e == kExponentSquare) {
    sample_corner(n, e == kExponentSquare, x, y);
  } else {
    sample_superellipse(n, e, x, y);
  }
}

// Piecewise linear lookup that expects table x in ascending order. An unusable table returns s
// unchanged and unclamped; outside the table's x range the nearest end value holds.
float BevelProfile_evaluate(const Vector2Array* table, float s) {
  if (!table || table->count == 0 || table->x.count < table->count || table->y.count < table->count) return s;
  const float* tx = table->x.data;
  const float* ty = table->y.data;
  s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
  if (s <= tx[0]) return ty[0];
  for (uint64_t i = 1; i < table->count; ++i) {
    if (tx[i] < s) continue;
    const float span = tx[i] - tx[i - 1];
    const float w = span > 1e-8f ? (s - tx[i - 1]) / span : 0.0f;
    return ty[i - 1] + (ty[i] - ty[i - 1]) * w;
  }
  return ty[table->count - 1];
}

}  // namespace brim
