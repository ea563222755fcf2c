// Locating and sampling by arc length, along one curve or along all curves
// end to end, and the arc length of the closest location to a point.
#include <cmath>
#include <limits>

#include "curves/arc_length/arc_length.h"

namespace brim {

namespace {

// Turns an arc length into a place on a curve set and reads the channels there. GlobalLocation
// splits a distance along all curves into a curve and a local length, ArcLengthCache_locate finds
// the two points around it and a fraction, and Curves_sample_curve blends the channels with them.
// Functions that take the set as mutable fetch its cache themselves, which may write the set;
// those given a cache only read. The cache supplies the point indices, so it must belong to the
// same points. Curves_param_of_point runs the other way, from a position to a length.
constexpr Vec3 kTangentFallback{0.0f, 0.0f, 1.0f};

// Callers pass the first point's value as fallback for the second, so a channel that ends between
// the two holds its last value instead of fading to the default.
float ChannelAt(const FloatArray* a, uint64_t i, float fallback) { return i < a->count ? a->data[i] : fallback; }

// Lerped vector channel: only when i0 lies in the channel; i1 beyond it
// keeps i0's value.
void BlendVec(const VectorArray* a, uint64_t i0, uint64_t i1, float t, float out[3]) {
  const uint64_t n = VectorArray_length(a);
  // Leaves out untouched, so the default that Curves_sample_curve wrote beforehand stands.
  if (i0 >= n) return;
  Vec3 v = VectorArray_get(a, i0);
  if (i1 < n) {
    const Vec3 w = VectorArray_get(a, i1);
    const float u = 1.0f - t;
    v = Vec3{u * v.x + t * w.x, u * v.y + t * w.y, u * v.z + t * w.z};
  }
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Curve k and the arc length inside it for x along all curves; false when
// there is no length.
bool GlobalLocation(const ArcLengthCache* cache, float x, int normalized, uint64_t* k, float* s) {
  const float total = cache->total_length;
  // The negated comparison also refuses a NaN total.
  if (!(total > kCurvesLengthEpsilon) || cache->curve_count == 0) return false;
  if (normalized) x = total * std::fmin(std::fmax(x, 0.0f), 1.0f);
  // std::fmax returns its other operand when one is NaN, so a NaN x counts as 0.
  const float clamped = std::fmin(std::fmax(x, 0.0f), total);
  // The start of lo never exceeds clamped, and equal starts move lo right past empty curves.
  // Lengths 2, 0, 3 give starts 0, 2, 2, 5: x = 2 lands on curve 2 with s = 0, and x = 5 on curve
  // 2 with s = 3.
  uint64_t lo = 0, hi = cache->curve_count;
  while (lo + 1 < hi) {
    const uint64_t mid = (lo + hi) / 2;
    if (clamped >= cache->curve_starts[mid])
      lo = mid;
    else
      hi = mid;
  }
  *k = lo;
  *s = clamped - cache->curve_starts[lo];
  return true;
}

}  // namespace

CurvePointSample CurvePointSample_default() { return CurvePointSample{{0, 0, 0}, 1.0f, 0.0f, {0, 0, 0}, {1, 1, 1}}; }

int ArcLengthCache_locate(const ArcLengthCache* cache, uint64_t i, float s, uint64_t* i0, uint64_t* i1, float* t) {
  if (!cache || i >= cache->curve_count) return 0;
  const ArcLengthCurve& cv = cache->curves[i];
  if (cv.point_count == 0 || cv.lengths_count == 0) return 0;
  const uint64_t first = cv.first_point;
  const float length = std::fmax(cv.length, 0.0f);
  // Returning here keeps a zero length out of the std::fmod below.
  if (length <= kCurvesLengthEpsilon) {
    *i0 = *i1 = first;
    *t = 0.0f;
    return 1;
  }
  float sp;
  // std::fmod keeps the sign of s, hence the added length: on a closed curve of length 4, s = 5
  // becomes 1 and s = -1 becomes 3.
  if (cv.closed) {
    sp = std::fmod(s, length);
    if (sp < 0.0f) sp += length;
  } else {
    sp = std::fmin(std::fmax(s, 0.0f), length);
  }
  const float* v = cache->lengths + cv.lengths_start;
  // Ends with hi = lo + 1, so v[lo + 1] stays inside the curve's lengths. With lengths 0, 1, 3 and
  // sp = 2, lo becomes 1 and the fraction is (2 - 1) / 2 = 0.5.
  uint64_t lo = 0, hi = cv.lengths_count - 1;
  while (lo + 1 < hi) {
    const uint64_t mid = (lo + hi) / 2;
    if (sp >= v[mid])
      lo = mid;
    else
      hi = mid;
  }
  const float span = v[lo + 1] - v[lo];
  const float frac = span <= kCurvesLengthEpsilon ? 0.0f : std::fmin(std::fmax((sp - v[lo]) / span, 0.0f), 1.0f);
  const uint64_t e = cv.point_count;
  // The last span of a closed curve joins its last point to its first: with 4 points, lo = 3 gives
  // local points 3 and 0.
  if (cv.closed) {
    *i0 = first + (lo % e);
    *i1 = first + ((lo % e) + 1) % e;
  } else {
    *i0 = first + lo;
    *i1 = *i0 + 1;
  }
  *t = frac;
  return 1;
}

int Curves_sample_curve(const Curves* c, const ArcLengthCache* cache, uint64_t i, float s, CurvePointSample* out) {
  if (out) *out = CurvePointSample_default();
  if (!c || !cache || !out || !c->positions.x.data || i >= cache->curve_count) return 0;
  uint64_t i0, i1;
  float t;
  if (!ArcLengthCache_locate(cache, i, s, &i0, &i1, &t)) {
    // A one-point curve has no lengths, so locating fails although there is a point to read; it
    // answers for every s.
    if (cache->curves[i].point_count != 1) return 0;
    i0 = i1 = cache->curves[i].first_point;
    t = 0.0f;
  }
  const float u = 1.0f - t;
  const Vec3 a = VectorArray_get(&c->positions, i0);
  const Vec3 b = VectorArray_get(&c->positions, i1);
  out->position[0] = u * a.x + t * b.x;
  out->position[1] = u * a.y + t * b.y;
  out->position[2] = u * a.z + t * b.z;
  const float r0 = ChannelAt(&c->radius, i0, 1.0f);
  out->radius = r0 * u + ChannelAt(&c->radius, i1, r0) * t;
  const float w0 = ChannelAt(&c->roll, i0, 0.0f);
  out->roll = w0 * u + ChannelAt(&c->roll, i1, w0) * t;
  BlendVec(&c->normals, i0, i1, t, out->normal);
  BlendVec(&c->colors, i0, i1, t, out->color);
  return 1;
}

int Curves_sample_global(const Curves* c, const ArcLengthCache* cache, float x, int normalized, CurvePointSample* out) {
  if (out) *out = CurvePointSample_default();
  if (!c || !cache || !out) return 0;
  uint64_t k;
  float s;
  if (!GlobalLocation(cache, x, normalized, &k, &s)) return 0;
  return Curves_sample_curve(c, cache, k, s, out);
}

void Curves_sample_at(Curves* c, uint64_t i, float s, CurvePointSample* out) {
  if (!out) return;
  *out = CurvePointSample_default();
  const ArcLengthCache* cache = Curves_arc_length_cache(c);
  if (cache) Curves_sample_curve(c, cache, i, s, out);
}

Vec3 Curves_point_at(Curves* c, float x, int normalized) {
  if (Curves_point_count(c) == 0 || Curves_curve_count(c) == 0) return Vec3{0, 0, 0};
  const ArcLengthCache* cache = Curves_arc_length_cache(c);
  if (!cache) return Vec3{0, 0, 0};
  if (!(cache->total_length > kCurvesLengthEpsilon)) return VectorArray_get(&c->positions, 0);
  CurvePointSample s;
  if (!Curves_sample_global(c, cache, x, normalized, &s)) return Vec3{0, 0, 0};
  return Vec3{s.position[0], s.position[1], s.position[2]};
}

Vec3 Curves_tangent_global(const Curves* c, const ArcLengthCache* cache, float x, int normalized) {
  if (!c || !cache || !c->positions.x.data) return kTangentFallback;
  uint64_t k, i0, i1;
  float s, t;
  if (!GlobalLocation(cache, x, normalized, &k, &s)) return kTangentFallback;
  if (!ArcLengthCache_locate(cache, k, s, &i0, &i1, &t)) return kTangentFallback;
  const Vec3 d = Vec3_sub(VectorArray_get(&c->positions, i1), VectorArray_get(&c->positions, i0));
  const float len = Vec3_length(d);
  // Coincident points have no direction, and the test guards the division; a NaN length falls back
  // as well.
  if (!(len >= kCurvesLengthEpsilon)) return kTangentFallback;
  return Vec3_scale(d, 1.0f / len);
}

Vec3 Curves_tangent_at(Curves* c, float x, int normalized) {
  if (Curves_point_count(c) == 0 || Curves_curve_count(c) == 0) return kTangentFallback;
  const ArcLengthCache* cache = Curves_arc_length_cache(c);
  if (!cache) return kTangentFallback;
  return Curves_tangent_global(c, cache, x, normalized);
}

float Curves_total_length(Curves* c) {
  const ArcLengthCache* cache = Curves_arc_length_cache(c);
  return cache ? cache->total_length : 0.0f;
}

float Curves_param_of_point(Curves* c, Vec3 p, int normalized) {
  if (Curves_point_count(c) == 0 || Curves_curve_count(c) == 0) return 0.0f;
  const ArcLengthCache* cache = Curves_arc_length_cache(c);
  if (!cache || !(cache->total_length > kCurvesLengthEpsilon)) return 0.0f;
  const VectorArray* pos = &c->positions;
  float best = std::numeric_limits<float>::infinity();
  float result = 0.0f;
  for (uint64_t k = 0; k < cache->curve_count; ++k) {
    const ArcLengthCurve& cv = cache->curves[k];
    const uint64_t e = cv.point_count;
    if (e <= 1 || cv.lengths_count == 0) continue;
    // A closed curve has one more segment, back to its first point, which the modulo on j + 1
    // reaches.
    const uint64_t segments = cv.closed ? e : e - 1;
    const float* v = cache->lengths + cv.lengths_start;
    for (uint64_t j = 0; j < segments; ++j) {
      const Vec3 a = VectorArray_get(pos, cv.first_point + j);
      const Vec3 ab = Vec3_sub(VectorArray_get(pos, cv.first_point + (j + 1) % e), a);
      const float l = Vec3_dot(ab, ab);
      if (l <= kCurvesLengthEpsilon) continue;
      // Projects p onto the segment and clamps to its ends. For a at the origin, ab = (4, 0, 0)
      // and p = (1, 3, 0), u = 4 / 16 = 0.25, the squared distance is 9, and the result is the
      // segment's start plus 0.25 * 4 = 1.
      const float u = std::fmin(std::fmax(Vec3_dot(Vec3_sub(p, a), ab) / l, 0.0f), 1.0f);
      const float d = Vec3_length_sq(Vec3_sub(p, Vec3_add(a, Vec3_scale(ab, u))));
      if (d < best) {
        best = d;
        result = cache->curve_starts[k] + v[j] + u * std::sqrt(l);
      }
    }
  }
  // Still infinite when no segment gave a finite distance, for instance because each was too
  // short.
  if (std::isinf(best)) return 0.0f;
  if (normalized) return std::fmin(std::fmax(result / cache->total_length, 0.0f), 1.0f);
  return result;
}

}  // namespace brim
