// Applying a fit to points and normals: a checking pass before any write,
// so a failure leaves every point where it was.
#include <atomic>
#include <cmath>

#include "meshops/match_size/match_size.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Arrays of up to 65535 points run on the calling thread as one range; from 65536 on they are
// split for the pool.
constexpr uint64_t kInlineUpTo = 65535;
constexpr uint64_t kGrain = 32768;

// The body gets (worker, first, end) in both cases, so callers write one lambda for small and
// large arrays.
template <class Body>
void Loop(uint64_t n, Body&& body) {
  if (n <= kInlineUpTo) {
    body(uint32_t{0}, uint64_t{0}, n);
    return;
  }
  Parallel_for(0, n, kGrain, std::forward<Body>(body));
}

// The product of two floats is exact in double (24 + 24 bits fit in 53), so only the sum and the
// final narrowing round. With c = 3, s = 2, t = 1 the result is 7. The checking pass and the
// writing pass both call this, so what was checked is exactly what gets written.
inline float Moved(float c, float s, float t) {
  return static_cast<float>(static_cast<double>(c) * static_cast<double>(s) + static_cast<double>(t));
}

}  // namespace

int MatchSize_points_valid(const VectorArray* p) {
  if (!p) return 0;
  const uint64_t n = p->count;
  const FloatArray* c[3] = {&p->x, &p->y, &p->z};
  for (const FloatArray* a : c) {
    if (a->count != n) return 0;
    // An empty array passes with null storage; otherwise the capacity must cover the count as
    // well.
    if (n > 0 && (!a->data || a->capacity < n)) return 0;
  }
  return 1;
}

int MatchSize_apply(VectorArray* points, const float* scale, const float* translate) {
  if (!MatchSize_points_valid(points) || !scale || !translate) return 0;
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(scale[i]) || !std::isfinite(translate[i])) return 0;
  const uint64_t n = points->count;
  float* c[3] = {points->x.data, points->y.data, points->z.data};
  // Workers only ever raise the flag, so plain relaxed stores suffice.
  std::atomic<uint32_t> failed{0};
  Loop(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // Only saves time: once one range has failed, ranges that start later need not look at their
    // points.
    if (failed.load(std::memory_order_relaxed)) return;
    for (uint64_t i = lo; i < hi; ++i)
      for (int k = 0; k < 3; ++k)
        if (!std::isfinite(c[k][i]) || !std::isfinite(Moved(c[k][i], scale[k], translate[k]))) {
          failed.store(1, std::memory_order_relaxed);
          return;
        }
  });
  if (failed.load()) return 0;
  // Each component depends on its own old value alone, so an axis can be finished before the next
  // one starts.
  Loop(n, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (int k = 0; k < 3; ++k)
      for (uint64_t i = lo; i < hi; ++i) c[k][i] = Moved(c[k][i], scale[k], translate[k]);
  });
  return 1;
}

int MatchSize_transform_normals(VectorArray* normals, const float* scale) {
  if (!MatchSize_points_valid(normals) || !scale) return 0;
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(scale[i])) return 0;
  // Returns without touching lengths, so normals that were not unit stay so. A uniform negative
  // scale goes on: its cofactors are all positive, so directions hold and only the lengths are
  // normalised.
  if (scale[0] == scale[1] && scale[1] == scale[2] && scale[0] > 0.0f) return 1;
  // The cofactor of diag(s): each component scaled by the other two.
  const float f[3] = {scale[1] * scale[2], scale[0] * scale[2], scale[0] * scale[1]};
  float* x = normals->x.data;
  float* y = normals->y.data;
  float* z = normals->z.data;
  // Scale (2, 1, 1) gives f = (1, 2, 2), so (0.6, 0.8, 0) becomes (0.6, 1.6, 0) and then about
  // (0.351, 0.936, 0).
  Loop(normals->count, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) {
      const float mx = x[i] * f[0], my = y[i] * f[1], mz = z[i] * f[2];
      const float q = mx * mx + my * my + mz * mz;
      // Written as a negated test so that NaN is skipped too. Flattening z, scale (1, 1, 0), gives
      // f = (0, 0, 1): a normal along x vanishes and keeps its value.
      if (!(std::isfinite(q) && q > 1e-30f)) continue;
      const float inv = 1.0f / std::sqrt(q);
      x[i] = mx * inv;
      y[i] = my * inv;
      z[i] = mz * inv;
    }
  });
  return 1;
}

}  // namespace brim
