// The smallest non-negative root of the volume cubic, by bracketing between
// the turning points and bisection.
#include <utility>
#include <cmath>

#include "fitting/elastic_contact/elastic_contact.h"

namespace brim {
namespace {

constexpr double kFlat = 1e-30;
constexpr int kBisections = 64;

double Eval(const double a[4], double t) { return ((a[3] * t + a[2]) * t + a[1]) * t + a[0]; }

}  // namespace

int32_t Cubic_smallest_root(const double a[4], double bound, double tolerance, double* root) {
  if (!a || !root) return 0;
  if (std::fabs(a[0]) <= tolerance) {
    *root = 0;
    return 1;
  }
  // Room for zero, at most two turning points and the bound.
  double breaks[4];
  int count = 0;
  breaks[count++] = 0;
  const double qa = 3 * a[3], qb = 2 * a[2], qc = a[1];
  auto add = [&](double t) {
    if (t > 0 && t < bound) breaks[count++] = t;
  };
  if (std::fabs(qa) > kFlat) {
    const double disc = qb * qb - 4 * qa * qc;
    if (disc >= 0) {
      const double s = std::sqrt(disc);
      add((-qb - s) / (2 * qa));
      add((-qb + s) / (2 * qa));
    }
  } else if (std::fabs(qb) > kFlat) {
    add(-qc / qb);
  }
  // With a negative qa the first root added is the larger one; the intervals must ascend so that
  // the first hit is the smallest root.
  if (count == 3 && breaks[2] < breaks[1]) std::swap(breaks[1], breaks[2]);
  breaks[count++] = bound;
  for (int k = 0; k + 1 < count; ++k) {
    double lo = breaks[k], hi = breaks[k + 1];
    double flo = Eval(a, lo), fhi = Eval(a, hi);
    if (std::fabs(flo) <= tolerance) {
      *root = lo;
      return 1;
    }
    // Also catches a curve that touches zero without crossing: 1 - 2t + t^2 with bound 2 turns at
    // t = 1, where its value is 0, so there is no sign change to bisect.
    if (std::fabs(fhi) <= tolerance) {
      *root = hi;
      return 1;
    }
    // Between neighbouring breaks the cubic is monotonic, so equal signs at the ends rule out a
    // root and differing signs enclose exactly one.
    if ((flo < 0) != (fhi < 0)) {
      for (int i = 0; i < kBisections; ++i) {
        const double mid = 0.5 * (lo + hi);
        const double fm = Eval(a, mid);
        if ((flo < 0) != (fm < 0)) {
          hi = mid;
        } else {
          lo = mid;
          flo = fm;
        }
      }
      *root = 0.5 * (lo + hi);
      return 1;
    }
  }
  return 0;
}

}  // namespace brim
