// Hairs at arc-length positions along all curves laid end to end.
#include <algorithm>
#include <cmath>

#include "curves/arc_length/arc_length.h"
#include "curves/edit/curve_edit.h"
#include "curves/frames/curve_frames.h"
#include "curves/scatter/curve_scatter.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Turns fractions of the source's total arc length into straight hairs of equal point count. A
// serial pass first collects the fractions, and for existing points also the owning curve, so the
// output can be sized once before any hair is written. A parallel pass then samples the source at
// each fraction, builds a perpendicular frame from the tangent and the up vector, and writes the
// hair into its own block of points. Random values are keyed by seed and index instead of drawn
// from shared state, so the order of tasks cannot change them.
constexpr float kNoLength = 1e-20f;
// Compared with squared lengths, so it stands for a length of 1e-5.
constexpr float kUp2 = 1e-10f;
constexpr float kNoJitter = 1e-12f;
constexpr uint64_t kHairGrain = 2048;
constexpr uint64_t kJitterKey = 1315423911ull;
constexpr float kTwoPi = 6.2831855f;

// The fraction in [0, 1) of one SplitMix64 step from key.
float UnitFrom(uint64_t key) {
  // The shift leaves 23 bits, which a float holds exactly, and the factor is 2^-23; the largest
  // result is therefore just below 1.
  return float(SplitMix64_at(key, 1) >> 41) * (1.0f / 8388608.0f);
}

Vec3 Unit(Vec3 v, Vec3 degenerate) { return CurveFrames_unit_floors(v, degenerate); }

}  // namespace

void Curves_scatter(const Curves* source, const CurvesScatterOptions* options, Curves* out) {
  if (!out) return;
  Curves_clear(out);
  if (!source || !options || Curves_curve_count(source) == 0 || Curves_point_count(source) == 0) return;
  CurvesScatterOptions o = *options;
  o.segments = std::max(o.segments, 1);
  o.step = std::max(o.step, 1);
  const float up2 = Vec3_length_sq(o.up);
  const Vec3 up = up2 < kUp2 ? Vec3{0, 1, 0} : Vec3_scale(o.up, 1.0f / std::sqrt(up2));
  ArcLengthCache cache{};
  ArcLengthCache_build(&cache, source);
  FloatArray at;
  PodArray_init(AsPod(&at));
  // Placement 0 keeps the curve of each position: the last point of a curve
  // lies at the start length of the next, which the search along all
  // curves would pick instead.
  IntArray owner;
  PodArray_init(AsPod(&owner));
  // Every return from here on goes through this, so the arrays and the cache are released on each
  // path.
  auto done = [&] {
    PodArray_free(AsPod(&at));
    PodArray_free(AsPod(&owner));
    ArcLengthCache_release(&cache);
  };
  const float L = cache.total_length;
  // L is a divisor below; the negated test also stops on NaN.
  if (!(L > kNoLength)) return done();
  float ts = o.t_start, te = o.t_end;
  if (o.clamp) ts = std::clamp(ts, 0.0f, 1.0f), te = std::clamp(te, 0.0f, 1.0f);
  // A reversed range is accepted: 0.8 to 0.2 covers the same stretch as 0.2 to 0.8.
  const float lo = std::min(ts, te), hi = std::max(ts, te);
  const uint64_t seed = static_cast<uint32_t>(o.seed);
  bool ok = true;
  if (o.placement == 0) {
    for (uint64_t c = 0; c < cache.curve_count && ok; ++c) {
      const ArcLengthCurve& cc = cache.curves[c];
      // The step restarts on each curve, so step 3 on seven points visits 0, 3 and 6.
      for (uint64_t k = 0; k < cc.point_count && ok; k += uint64_t(o.step)) {
        const float along = k < cc.lengths_count ? cache.lengths[cc.lengths_start + k] : 0.0f;
        // A point 2 along a curve that starts at 6, of a total of 10, gets 0.8.
        float f = (cache.curve_starts[c] + along) / L;
        if (o.clamp) f = std::clamp(f, 0.0f, 1.0f);
        if (lo <= f && f <= hi) ok = FloatArray_push(&at, f) && IntArray_push(&owner, static_cast<int32_t>(c));
      }
    }
  } else {
    const uint64_t n = static_cast<uint64_t>(std::max(o.count, 1));
    for (uint64_t i = 0; i < n && ok; ++i) {
      float f;
      // Both ends are included: three positions from 0.2 to 0.8 give 0.2, 0.5 and 0.8. A single
      // position takes the middle, which also avoids dividing by zero.
      if (o.placement == 1)
        f = n == 1 ? (lo + hi) / 2 : lo + float(i) / float(n - 1) * (hi - lo);
      else
        f = lo + UnitFrom(seed + i * kHashK2) * (hi - lo);  // the plain stream from the seed
      ok = FloatArray_push(&at, f);
    }
  }
  const uint64_t P = at.count, m = uint64_t(o.segments) + 1;
  // Counted in 64 bits: past the int32 offsets the result is empty.
  if (!ok || P == 0 || P > kCurvesMaxPoints / m) return done();
  const uint64_t total = P * m;
  if (!VectorArray_resize(&out->positions, total) || !PodArray_resize(AsPod(&out->radius), total) ||
      !VectorArray_resize(&out->normals, total) || !VectorArray_resize(&out->colors, total) ||
      !PodArray_resize(AsPod(&out->offsets), P + 1) || !IntArray_resize_zero(&out->closed, P)) {
    Curves_clear(out);
    return done();
  }
  for (uint64_t i = 0; i <= P; ++i) out->offsets.data[i] = static_cast<int32_t>(i * m);
  const float length = std::max(0.0f, o.length);
  Parallel_for(0, P, kHairGrain, [&](uint32_t, uint64_t a0, uint64_t a1) {
    for (uint64_t a = a0; a < a1; ++a) {
      // Applies even with the clamp option off, so fractions outside the range gather at the ends
      // of the curve set.
      const float f = std::clamp(at.data[a], 0.0f, 1.0f);
      CurvePointSample s;
      Vec3 along;
      // owner is filled only for placement 0, in step with at; otherwise it is empty and the
      // global lookup runs.
      if (a < owner.count) {
        const uint64_t c = static_cast<uint64_t>(owner.data[a]);
        // Undoes the fraction: 0.8 of 10 minus a start of 6 is 2 again. The clamp keeps rounding
        // from leaving the owning curve.
        const float local = std::clamp(f * L - cache.curve_starts[c], 0.0f, cache.curves[c].length);
        Curves_sample_curve(source, &cache, c, local, &s);
        uint64_t i0 = 0, i1 = 0;
        float t = 0;
        along = ArcLengthCache_locate(&cache, c, local, &i0, &i1, &t)
                    ? Vec3_sub(VectorArray_get(&source->positions, i1), VectorArray_get(&source->positions, i0))
                    : Vec3{0, 0, 1};
      } else {
        Curves_sample_global(source, &cache, f, 1, &s);
        along = Curves_tangent_global(source, &cache, f, 1);
      }
      const Vec3 S{s.position[0], s.position[1], s.position[2]};
      const Vec3 T = Unit(along, Vec3{0, 0, 1});
      // Removes the part of up along the tangent. For T (0.6, 0.8, 0) and up (0, 1, 0) this leaves
      // (-0.48, 0.36, 0), which normalises to (-0.8, 0.6, 0).
      Vec3 q = Vec3_sub(up, Vec3_scale(T, Vec3_dot(T, up)));
      // When up runs along the tangent nothing usable is left, so a world axis stands in; the 0.9
      // test picks one that cannot be nearly parallel to T.
      if (Vec3_length_sq(q) < kUp2) {
        const Vec3 axis = std::fabs(T.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
        q = Vec3_sub(axis, Vec3_scale(T, Vec3_dot(T, axis)));
      }
      const Vec3 N = Unit(q, Vec3{0, 1, 0});
      const Vec3 B = Unit(Vec3_cross(T, N), Vec3{1, 0, 0});
      Vec3 d = N;
      if (o.direction == 1) {
        d = B;
      } else if (o.direction == 2) {
        const float th = kTwoPi * UnitFrom(seed ^ (a * kHashK2));
        // N and B are perpendicular unit vectors, so the mix has unit length at every angle and R
        // stays the hair's true length.
        d = Vec3_add(Vec3_scale(N, std::cos(th)), Vec3_scale(B, std::sin(th)));
      }
      float R = length;
      // The draw maps to [-1, 1): length 1, jitter 0.25 and a draw of 0.75 give 1.125. A negative
      // result becomes a hair of no length.
      if (std::fabs(o.length_jitter) > kNoJitter)
        R = std::max(0.0f, R + (2 * UnitFrom(seed ^ (a * kJitterKey)) - 1) * o.length_jitter);
      const Vec3 tip = Vec3_add(S, Vec3_scale(d, R));
      for (uint64_t k = 0; k < m; ++k) {
        const float t = m == 1 ? 0.0f : float(k) / float(m - 1);
        const uint64_t q0 = a * m + k;
        VectorArray_set(&out->positions, q0, Vec3_add(Vec3_scale(Vec3_sub(tip, S), t), S));
        out->radius.data[q0] = s.radius;
        VectorArray_set(&out->normals, q0, Vec3{0, 0, 0});
        VectorArray_set(&out->colors, q0, Vec3{s.color[0], s.color[1], s.color[2]});
      }
    }
  });
  // The tasks read at, owner and cache by reference, so these are released only after the loop.
  done();
}

}  // namespace brim
