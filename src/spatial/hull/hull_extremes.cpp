// The first pass over the input: bounding box, tolerances and the extreme
// points along 26 lattice directions, then the starting tetrahedron.
#include <cmath>

#include "runtime/parallel/parallel.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

namespace {
// The directions with components -1, 0 or 1, less the zero vector: 3 * 3 * 3 - 1 = 26. Run sizes
// its candidate arrays with a literal 26, so both must change together.
constexpr int kDirections = 26;

struct ExtremeChunk {
  float lo[3];
  float hi[3];
  int bad;  // a non-finite coordinate
  uint32_t best[kDirections];
  double best_value[kDirections];
};

// Bounds, the non-finite check and the extreme point per direction of the
// points [lo, hi); the first point wins ties.
ExtremeChunk ScanChunk(const HullBuilder* b, const double (*dir)[3], uint64_t lo, uint64_t hi) {
  // The range must not be empty, because the bounds start from the point at lo.
  ExtremeChunk r;
  float mn[3] = {b->px[lo], b->py[lo], b->pz[lo]};
  float mx[3] = {mn[0], mn[1], mn[2]};
  bool bad = false;
  for (uint64_t i = lo; i < hi; ++i) {
    const float v[3] = {b->px[i], b->py[i], b->pz[i]};
    for (int a = 0; a < 3; ++a) {
      // A finite value minus itself is 0, while infinity or NaN gives NaN, which compares unequal
      // to 0. This depends on IEEE arithmetic, so value-changing floating-point options would
      // defeat it.
      bad |= (v[a] - v[a]) != 0.0f;  // NaN and infinities
      mn[a] = v[a] < mn[a] ? v[a] : mn[a];
      mx[a] = v[a] > mx[a] ? v[a] : mx[a];
    }
  }
  for (int a = 0; a < 3; ++a) {
    r.lo[a] = mn[a];
    r.hi[a] = mx[a];
  }
  r.bad = bad;
  for (int d = 0; d < kDirections; ++d) {
    const double dx = dir[d][0], dy = dir[d][1], dz = dir[d][2];
    uint32_t best = kHullNone;
    double best_v = -HUGE_VAL;
    for (uint64_t i = lo; i < hi; ++i) {
      const double p =
          dx * static_cast<double>(b->px[i]) + dy * static_cast<double>(b->py[i]) + dz * static_cast<double>(b->pz[i]);
      // The strict comparison keeps the lowest index among equal projections, and MergeChunks does
      // the same between chunks.
      if (p > best_v) {
        best_v = p;
        best = static_cast<uint32_t>(i);
      }
    }
    r.best[d] = best;
    r.best_value[d] = best_v;
  }
  return r;
}

// Merges a later chunk into the running result: an earlier extreme keeps
// its place on equal values.
ExtremeChunk MergeChunks(ExtremeChunk all, const ExtremeChunk& r) {
  all.bad |= r.bad;
  for (int a = 0; a < 3; ++a) {
    all.lo[a] = r.lo[a] < all.lo[a] ? r.lo[a] : all.lo[a];
    all.hi[a] = r.hi[a] > all.hi[a] ? r.hi[a] : all.hi[a];
  }
  for (int k = 0; k < kDirections; ++k) {
    // An index of kHullNone means that side found no extreme, so its value must not compete.
    if (r.best[k] != kHullNone && (all.best[k] == kHullNone || r.best_value[k] > all.best_value[k])) {
      all.best[k] = r.best[k];
      all.best_value[k] = r.best_value[k];
    }
  }
  return all;
}

inline double Dist2(const HullBuilder* b, uint32_t i, uint32_t j) {
  const double dx = static_cast<double>(b->px[i]) - static_cast<double>(b->px[j]);
  const double dy = static_cast<double>(b->py[i]) - static_cast<double>(b->py[j]);
  const double dz = static_cast<double>(b->pz[i]) - static_cast<double>(b->pz[j]);
  return dx * dx + dy * dy + dz * dz;
}

inline void Sub(const HullBuilder* b, uint32_t i, uint32_t j, double out[3]) {
  out[0] = static_cast<double>(b->px[i]) - static_cast<double>(b->px[j]);
  out[1] = static_cast<double>(b->py[i]) - static_cast<double>(b->py[j]);
  out[2] = static_cast<double>(b->pz[i]) - static_cast<double>(b->pz[j]);
}

// Squared distance of p from the line through a with direction u.
inline double LineDist2(const HullBuilder* b, uint32_t a, const double u[3], double u2, uint32_t p) {
  double w[3];
  Sub(b, p, a, w);
  const double c[3] = {w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0]};
  return (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / u2;
}

// Signed, positive on the side n points to. It is a true distance only when n has unit length.
inline double PlaneDist(const HullBuilder* b, uint32_t a, const double n[3], uint32_t p) {
  double w[3];
  Sub(b, p, a, w);
  return n[0] * w[0] + n[1] * w[1] + n[2] * w[2];
}
}  // namespace

// Sets the centre and both tolerances, so it must run before anything that measures distances. The
// candidates array needs room for 26 entries. Returns 0 for non-finite input or a box with no
// extent.
int Hull_scan_extremes(HullBuilder* b, uint32_t* candidates, uint32_t* candidate_count) {
  double dir[kDirections][3];
  int d = 0;
  for (int i = -1; i <= 1; ++i) {
    for (int j = -1; j <= 1; ++j) {
      for (int k = -1; k <= 1; ++k) {
        if (i == 0 && j == 0 && k == 0) continue;
        const double len = std::sqrt(static_cast<double>(i * i + j * j + k * k));
        dir[d][0] = i / len;
        dir[d][1] = j / len;
        dir[d][2] = k / len;
        ++d;
      }
    }
  }
  // Small inputs are one chunk, scanned on the calling thread.
  ExtremeChunk none;
  // Neutral start value for the reduction: any finite bound replaces these infinities, and any
  // found extreme replaces kHullNone.
  for (int a = 0; a < 3; ++a) {
    none.lo[a] = HUGE_VALF;
    none.hi[a] = -HUGE_VALF;
  }
  none.bad = 0;
  for (int k = 0; k < kDirections; ++k) {
    none.best[k] = kHullNone;
    none.best_value[k] = -HUGE_VAL;
  }
  // The chunk size depends only on the point count: 16384 points make four chunks of 4096.
  // MergeChunks needs the chunks in index order for its tie rule.
  const ExtremeChunk all = Parallel_reduce_ordered(
      0, b->n, b->n < 16384 ? b->n : 4096, none, [&](uint64_t lo, uint64_t hi) { return ScanChunk(b, dir, lo, hi); },
      MergeChunks);
  if (all.bad) return 0;
  double extent = 0;
  for (int a = 0; a < 3; ++a) {
    if (!std::isfinite(all.lo[a]) || !std::isfinite(all.hi[a])) return 0;
    // Adding in double keeps the sum of two large floats from overflowing.
    b->centre[a] = (static_cast<double>(all.lo[a]) + static_cast<double>(all.hi[a])) * 0.5;
    const double e = static_cast<double>(all.hi[a]) - static_cast<double>(all.lo[a]);
    extent = e > extent ? e : extent;
  }
  // Both tolerances scale with the longest side of the box. For an extent of 10 they are 1e-5 and
  // 1e-10.
  b->eps_outside = 1e-6 * extent;
  b->eps_visible = 1e-11 * extent;
  // Rejects input whose points all coincide. The negated test would catch NaN as well.
  if (!(b->eps_outside > 0)) return 0;

  uint32_t count = 0;
  for (int k = 0; k < kDirections; ++k) {
    const uint32_t c = all.best[k];
    if (c == kHullNone) continue;
    bool seen = false;
    // One point is often extreme in several directions. For the eight corners of a cube, 26
    // directions yield at most 8 candidates.
    for (uint32_t m = 0; m < count; ++m) seen |= candidates[m] == c;
    if (!seen) candidates[count++] = c;
  }
  *candidate_count = count;
  return 1;
}

// Builds up from a pair to a line to a plane, and each step must clear the tolerance before the
// next divides by its result. Returns 0 when the points are all but coincident, collinear or
// coplanar.
int Hull_choose_tetrahedron(HullBuilder* b, const uint32_t* cand, uint32_t count) {
  const double eps = b->eps_outside;
  const double eps2 = eps * eps;
  // The farthest pair.
  uint32_t a = kHullNone, c1 = kHullNone;
  double best = -1;
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t j = i + 1; j < count; ++j) {
      const double d2 = Dist2(b, cand[i], cand[j]);
      if (d2 > best) {
        best = d2;
        a = cand[i];
        c1 = cand[j];
      }
    }
  }
  // Squared distances are compared with the squared tolerance. Passing this also makes u2 positive
  // for LineDist2.
  if (a == kHullNone || !(best > eps2)) return 0;
  // The point farthest from their line.
  double u[3];
  Sub(b, c1, a, u);
  const double u2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
  uint32_t c2 = kHullNone;
  best = -1;
  for (uint32_t i = 0; i < count; ++i) {
    const double d2 = LineDist2(b, a, u, u2, cand[i]);
    if (d2 > best) {
      best = d2;
      c2 = cand[i];
    }
  }
  if (!(best > eps2)) {
    // The candidates can lie almost on one line although other points do not, so the whole input
    // is searched before giving up. The best value so far is kept, so only a farther point
    // replaces c2.
    for (uint32_t i = 0; i < b->n; ++i) {
      const double d2 = LineDist2(b, a, u, u2, i);
      if (d2 > best) {
        best = d2;
        c2 = i;
      }
    }
    if (!(best > eps2)) return 0;
  }
  // The point farthest from their plane.
  double v[3];
  Sub(b, c2, a, v);
  double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(len > 0)) return 0;
  // Unit length turns PlaneDist into a real distance, which is why the tests below use eps and not
  // eps2.
  n[0] /= len;
  n[1] /= len;
  n[2] /= len;
  uint32_t c3 = kHullNone;
  best = -1;
  for (uint32_t i = 0; i < count; ++i) {
    // Either side of the plane will do here; the sign is dealt with after the choice.
    const double d = std::fabs(PlaneDist(b, a, n, cand[i]));
    if (d > best) {
      best = d;
      c3 = cand[i];
    }
  }
  if (!(best > eps)) {
    for (uint32_t i = 0; i < b->n; ++i) {
      const double d = std::fabs(PlaneDist(b, a, n, i));
      if (d > best) {
        best = d;
        c3 = i;
      }
    }
    if (!(best > eps)) return 0;
  }
  uint32_t tb = c1, tc = c2;
  // Swapping two corners flips the base so that c3 lies behind it. With a = (0, 0, 0), c1 = (2, 0,
  // 0), c2 = (1, 1, 0) and c3 = (1, 0, 1), n is (0, 0, 1) and the distance is 1, so the base
  // becomes a, c2, c1 with its normal along -z, away from c3.
  if (PlaneDist(b, a, n, c3) > 0) {
    tb = c2;
    tc = c1;
  }
  b->tetra[0] = a;
  b->tetra[1] = tb;
  b->tetra[2] = tc;
  b->tetra[3] = c3;
  return 1;
}

}  // namespace brim
