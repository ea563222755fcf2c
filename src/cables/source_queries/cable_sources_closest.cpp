// The hinted closest point on one source: a window of seven segments around
// the hint, slid six segments toward the answer while the best lies on its
// edge.
#include <cfloat>

#include "cables/source_queries/cable_source_queries.h"

namespace brim {
namespace {

// Projects a query point onto the straight segments of one source and returns the distance along
// it. Bisection on the stored arc lengths turns the hint into a segment, and a window around that
// segment is scanned and moved while the best segment lies on its edge. The best survives each
// move, so a later window can replace it only with a closer point. A nearer stretch of the source
// beyond the walk is not found.
constexpr int kMaxWalks = 64;
constexpr int64_t kBack = 3, kAhead = 4, kSlide = 6;

}  // namespace

float CableBuilder_sources_closest(const CableSources* src, uint64_t source, const float q[3], float hint,
                                   float out_point[3], float* out_radius) {
  const CableSource& c = src->cables[source];
  const int64_t n = c.count;
  const float* X = src->x + c.first;
  const float* Y = src->y + c.first;
  const float* Z = src->z + c.first;
  const float* R = src->radius + c.first;
  const float* S = src->s + c.first;
  if (n < 2) {
    out_point[0] = X[0], out_point[1] = Y[0], out_point[2] = Z[0];
    *out_radius = R[0];
    return S[0];
  }
  const int64_t segments = n - 1;
  int64_t l = 0;
  if (segments >= 2) {
    int64_t lo = 0, hi = n - 2;  // last l in [0, n-2] with S[l] <= hint
    // Also true for a NaN hint, which then starts at the first segment.
    if (!(S[0] <= hint)) {
      l = 0;
    } else {
      while (lo < hi) {
        const int64_t mid = (lo + hi + 1) / 2;
        if (S[mid] <= hint)
          lo = mid;
        else
          hi = mid - 1;
      }
      l = lo;
    }
  }
  int64_t j = l - kBack > 0 ? l - kBack : 0;
  int64_t e = l + kAhead < segments ? l + kAhead : segments;
  int64_t best = 0;
  float best_d2 = FLT_MAX, best_t = 0.0f;
  for (int walk = 0; walk < kMaxWalks; ++walk) {
    for (int64_t i = j; i < e; ++i) {
      const float dx = X[i + 1] - X[i], dy = Y[i + 1] - Y[i], dz = Z[i + 1] - Z[i];
      const float dd = dx * dx + dy * dy + dz * dz;
      float t = 0.0f;
      // A segment of almost no length keeps t at 0, which avoids dividing by zero.
      if (dd > 1e-20f) {
        const float proj = ((q[0] - X[i]) * dx + (q[1] - Y[i]) * dy + (q[2] - Z[i]) * dz) / dd;
        t = proj < 0.0f ? 0.0f : (proj < 1.0f ? proj : 1.0f);
      }
      const float px = X[i] + t * dx - q[0], py = Y[i] + t * dy - q[1], pz = Z[i] + t * dz - q[2];
      const float d2 = px * px + py * py + pz * pz;
      if (d2 < best_d2) best_d2 = d2, best = i, best_t = t;
    }
    if (best == j && j > 0) {
      // The edge segment is scanned again, so neighbouring windows share one: from segments 7 to
      // 13, a best at 7 leads to 1 to 7, and a best at 13 to 13 to 19.
      e = j + 1;
      j = j - kSlide > 0 ? j - kSlide : 0;
    } else if (best == e - 1 && e < segments) {
      j = e - 1;
      e = e + kSlide < segments ? e + kSlide : segments;
    } else {
      break;
    }
  }
  const int64_t b = best;
  const float t = best_t;
  out_point[0] = X[b] + t * (X[b + 1] - X[b]);
  out_point[1] = Y[b] + t * (Y[b + 1] - Y[b]);
  out_point[2] = Z[b] + t * (Z[b + 1] - Z[b]);
  *out_radius = R[b] + t * (R[b + 1] - R[b]);
  return S[b] + t * (S[b + 1] - S[b]);
}

}  // namespace brim
