// Per-point frames by parallel transport, and the frame at one location.
#include "curves/frames/curve_frames.h"

#include <cmath>

#include "curves/arc_length/arc_length.h"

namespace brim {

namespace {

// Squared lengths below which a tangent difference or a normal counts as
// zero (the transport's own thresholds, apart from the 1e-20 of lengths).
constexpr float kTangentEpsilon = 1e-10f;
constexpr float kNormalEpsilon = 1e-12f;
constexpr Vec3 kZero{0.0f, 0.0f, 0.0f};

// Gives the zero vector for input too short to have a direction, so callers can test the result's
// length.
Vec3 Unit12(Vec3 v) { return CurveFrames_unit_or(v, kNormalEpsilon, kZero); }
// Removes the part of v along t; t must have unit length for the rest to be perpendicular to it.
Vec3 Reject(Vec3 v, Vec3 t) { return Vec3_sub(v, Vec3_scale(t, Vec3_dot(v, t))); }
void Store(float out[3], Vec3 v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

}  // namespace

Vec3 CurveFrames_unit_floors(Vec3 v, Vec3 degenerate) {
  const float l2 = Vec3_length_sq(v);
  // The smaller floor has to be tested first. A length of 1e-11 returns the degenerate vector,
  // while 1e-8 lies between the floors and returns zero.
  if (l2 <= 1e-20f) return degenerate;
  if (l2 < 1e-12f) return Vec3{0, 0, 0};
  return Vec3_scale(v, 1.0f / std::sqrt(l2));
}

Vec3 CurveFrames_unit_or(Vec3 v, float min_length_sq, Vec3 fallback) {
  const float l2 = Vec3_length_sq(v);
  // Written as a negated greater-than so that a NaN length also takes the fallback.
  if (!(l2 > min_length_sq)) return fallback;
  return Vec3_scale(v, 1.0f / std::sqrt(l2));
}

void CurveFrames_init(CurveFrames* f) {
  if (!f) return;
  VectorArray_init(&f->tangents);
  VectorArray_init(&f->binormals);
  VectorArray_init(&f->normals);
}

void CurveFrames_free(CurveFrames* f) {
  if (!f) return;
  VectorArray_free(&f->tangents);
  VectorArray_free(&f->binormals);
  VectorArray_free(&f->normals);
}

void Curves_curve_frames(const Curves* c, uint64_t i, Vec3 up, int use_up, CurveFrames* f) {
  if (!c || !f) return;
  uint64_t first, end;
  if (!Curves_point_range(c, i, &first, &end) || end - first < 2) return;
  if (!f->tangents.x.data && !f->binormals.x.data && !f->normals.x.data) CurveFrames_init(f);
  const uint64_t n = end - first;
  if (!VectorArray_resize(&f->tangents, n) || !VectorArray_resize(&f->normals, n) ||
      !VectorArray_resize(&f->binormals, n))
    return;
  const bool closed = Curves_is_closed(c, i) && n > 2;
  auto P = [&](uint64_t j) { return VectorArray_get(&c->positions, first + j); };

  Vec3 prev_tangent{0, 0, 1};
  for (uint64_t j = 0; j < n; ++j) {
    // Inner points use the chord between both neighbours. At an open end the missing neighbour is
    // the point itself, leaving the single end segment: of four points, point 0 uses P1 - P0 when
    // open and P1 - P3 when closed.
    const uint64_t prev = j > 0 ? j - 1 : (closed ? n - 1 : 0);
    const uint64_t next = j + 1 < n ? j + 1 : (closed ? 0 : n - 1);
    Vec3 d = Vec3_sub(P(next), P(prev));
    // The chord vanishes where a curve doubles back, as at B in A, B, A. The segment ahead is
    // tried then, next the one behind, and at last the previous point's tangent is kept, so
    // repeated points do not produce a zero tangent.
    if (Vec3_length_sq(d) <= kTangentEpsilon && j + 1 < n) d = Vec3_sub(P(j + 1), P(j));
    if (Vec3_length_sq(d) <= kTangentEpsilon && j > 0) d = Vec3_sub(P(j), P(j - 1));
    const Vec3 t = Vec3_length_sq(d) > kTangentEpsilon ? Unit12(d) : (j == 0 ? Vec3{0, 0, 1} : prev_tangent);
    VectorArray_set(&f->tangents, j, t);
    prev_tangent = t;
  }

  const Vec3 t0 = VectorArray_get(&f->tangents, 0);
  Vec3 u = Unit12(up);
  // Without a usable up vector, world Y serves unless the first tangent runs nearly along it.
  if (!use_up || Vec3_length_sq(u) < kTangentEpsilon) u = std::fabs(t0.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  Vec3 nrm = Reject(u, t0);
  // Up was parallel to the tangent and left nothing perpendicular. For tangent and up both along
  // X, the helper axis is Z and the first normal becomes (0, 0, 1).
  if (Vec3_length_sq(nrm) < kTangentEpsilon) {
    const Vec3 a = std::fabs(t0.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    nrm = Reject(a, t0);
  }
  nrm = Unit12(nrm);
  VectorArray_set(&f->normals, 0, nrm);
  const Vec3 b0 = Vec3_cross(t0, nrm);
  VectorArray_set(&f->binormals, 0, CurveFrames_unit_or(b0, kCurvesLengthEpsilon, b0));

  // Each normal is built from the one before it, so this loop must run in order and a change to
  // the first normal carries through the whole curve.
  for (uint64_t j = 1; j < n; ++j) {
    const Vec3 tp = Unit12(VectorArray_get(&f->tangents, j - 1));
    const Vec3 tc = Unit12(VectorArray_get(&f->tangents, j));
    const Vec3 np = Unit12(VectorArray_get(&f->normals, j - 1));
    const Vec3 a = Vec3_cross(tp, tc);
    Vec3 nn;
    // The cross product of unit tangents has the sine of their angle as its length and the turning
    // axis as its direction. Parallel or opposite tangents leave no axis, so the normal is carried
    // over unturned.
    if (Vec3_length_sq(a) > kNormalEpsilon) {
      const float s = Vec3_length(a);
      const float k = std::fmin(std::fmax(Vec3_dot(tp, tc), -1.0f), 1.0f);
      const Vec3 w = Vec3_scale(a, 1.0f / s);
      // Axis-angle rotation of the previous normal. Turning the tangent from (1, 0, 0) to (0, 1,
      // 0) takes normal (0, 1, 0) to (-1, 0, 0), and the binormal stays (0, 0, 1).
      nn = Vec3_add(Vec3_add(Vec3_scale(np, k), Vec3_scale(Vec3_cross(w, np), s)),
                    Vec3_scale(w, Vec3_dot(w, np) * (1.0f - k)));
      // Takes out the rounding error along the new tangent, which would otherwise build up from
      // point to point.
      nn = Reject(nn, tc);
    } else {
      nn = Reject(np, tc);
    }
    nn = CurveFrames_unit_or(nn, kNormalEpsilon, nn);
    VectorArray_set(&f->normals, j, nn);
    const Vec3 b = Vec3_cross(tc, nn);
    VectorArray_set(&f->binormals, j,
                    CurveFrames_unit_or(b, kCurvesLengthEpsilon, VectorArray_get(&f->binormals, j - 1)));
  }
}

int Curves_compute_frames(const Curves* c, Vec3 up, CurveFrames* f) {
  if (!c || !f) return 0;
  // f is initialised, not released, so pass one that owns no arrays. After success the caller
  // frees it with CurveFrames_free.
  CurveFrames_init(f);
  const uint64_t n = Curves_point_count(c);
  if (n == 0) return 1;
  if (!VectorArray_zeros(&f->tangents, n) || !VectorArray_zeros(&f->normals, n) ||
      !VectorArray_zeros(&f->binormals, n)) {
    CurveFrames_free(f);
    return 0;
  }
  CurveFrames one;
  CurveFrames_init(&one);
  const uint64_t k = Curves_curve_count(c);
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t first, end;
    if (!Curves_point_range(c, i, &first, &end) || end - first < 2) continue;
    Curves_curve_frames(c, i, up, 1, &one);
    // Frames that did not come out at the curve's full length are not copied; those points keep
    // their zeros.
    if (VectorArray_length(&one.tangents) != end - first) continue;
    for (uint64_t j = 0; j < end - first; ++j) {
      VectorArray_set(&f->tangents, first + j, VectorArray_get(&one.tangents, j));
      VectorArray_set(&f->normals, first + j, VectorArray_get(&one.normals, j));
      VectorArray_set(&f->binormals, first + j, VectorArray_get(&one.binormals, j));
    }
  }
  CurveFrames_free(&one);
  return 1;
}

int Curves_has_frames(const Curves* c) {
  if (!c) return 0;
  const uint64_t n = Curves_point_count(c);
  // Only lengths are compared; the stored values are not checked against the positions.
  return n && VectorArray_length(&c->frame_tangents) == n && VectorArray_length(&c->frame_normals) == n &&
                 VectorArray_length(&c->frame_binormals) == n
             ? 1
             : 0;
}

// Stored frames are copied, so in both cases f is the caller's to free, independent of the set.
int Curves_get_frames(const Curves* c, Vec3 up, CurveFrames* f) {
  if (!c || !f) return 0;
  if (!Curves_has_frames(c)) return Curves_compute_frames(c, up, f);
  CurveFrames_init(f);
  if (!VectorArray_copy(&c->frame_tangents, &f->tangents) || !VectorArray_copy(&c->frame_binormals, &f->binormals) ||
      !VectorArray_copy(&c->frame_normals, &f->normals)) {
    CurveFrames_free(f);
    return 0;
  }
  return 1;
}

Vec3 Curves_curve_tangent(Curves* c, uint64_t i, float x) {
  const Vec3 fallback{0, 0, 1};
  if (!c || !c->positions.x.data || i >= Curves_curve_count(c)) return fallback;
  const ArcLengthCache* cache = Curves_arc_length_cache(c);
  if (!cache || i >= cache->curve_count) return fallback;
  // The fraction is of arc length, not of point count, so uneven spacing does not shift the
  // location. A NaN x becomes 0, since fmax returns the other operand.
  const float s = std::fmin(std::fmax(x, 0.0f), 1.0f) * cache->curves[i].length;
  uint64_t i0, i1;
  float t;
  if (!ArcLengthCache_locate(cache, i, s, &i0, &i1, &t)) return fallback;
  const Vec3 d = Vec3_sub(VectorArray_get(&c->positions, i1), VectorArray_get(&c->positions, i0));
  const float len = Vec3_length(d);
  if (!(len >= kCurvesLengthEpsilon)) return fallback;
  return Vec3_scale(d, 1.0f / len);
}

CurveFrame Curves_frame_at(Curves* c, uint64_t i, float x, Vec3 up, int use_up) {
  CurveFrame out{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
  if (!c || i >= Curves_curve_count(c) || Curves_point_count(c) == 0) return out;
  const Vec3 T = Curves_curve_tangent(c, i, x);
  uint64_t i0 = 0, i1 = 0;
  float t = 0.0f;
  const ArcLengthCache* cache = Curves_arc_length_cache(c);
  if (!cache || i >= cache->curve_count ||
      !ArcLengthCache_locate(cache, i, std::fmin(std::fmax(x, 0.0f), 1.0f) * cache->curves[i].length, &i0, &i1, &t)) {
    i0 = i1 = 0;
    t = 0.0f;
  }
  CurveFrames frames;
  CurveFrames_init(&frames);
  // Transports the normal along the whole curve for a single location, so the cost of each call
  // grows with the curve's point count.
  Curves_curve_frames(c, i, up, use_up, &frames);
  uint64_t first = 0;
  Curves_point_range(c, i, &first, nullptr);
  const uint64_t count = VectorArray_length(&frames.normals);
  const uint64_t last = count ? count - 1 : 0;
  // The located indices count points of the whole set, while the frames start at 0 for this curve.
  // With first = 10, point 12 reads entry 2. The clamps keep both reads inside the frames.
  uint64_t l = i0 < first ? 0 : i0 - first;
  uint64_t m = i1 < first ? l : i1 - first;
  if (l > last) l = last;
  if (m > last) m = last;

  Vec3 N{0, 1, 0};
  if (count) {
    const Vec3 nl = VectorArray_get(&frames.normals, l);
    const Vec3 nm = VectorArray_get(&frames.normals, m);
    N = Vec3_add(nl, Vec3_scale(Vec3_sub(nm, nl), t));
    N = CurveFrames_unit_or(N, kCurvesLengthEpsilon, N);
  }
  // The blended normal belongs to the point tangents, not to the direction of this segment, so its
  // part along T is removed.
  N = Reject(N, T);
  // Nothing perpendicular is left when the two normals cancel or the blend runs along T. The up
  // vector is tried next, then a world axis well away from T.
  if (Vec3_length_sq(N) <= kCurvesLengthEpsilon) {
    N = Reject(up, T);
    if (Vec3_length_sq(N) <= kCurvesLengthEpsilon) {
      const Vec3 a = std::fabs(T.y) < 0.95f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
      N = Reject(a, T);
    }
    N = Unit12(N);
  } else {
    N = Vec3_scale(N, 1.0f / Vec3_length(N));
  }
  const Vec3 fallback_b = count ? VectorArray_get(&frames.binormals, l) : Vec3{1, 0, 0};
  const Vec3 B = CurveFrames_unit_or(Vec3_cross(T, N), kCurvesLengthEpsilon, fallback_b);
  // Rebuilding the normal from B and T makes all three mutually perpendicular even after rounding.
  const Vec3 N2 = Vec3_cross(B, T);
  if (Vec3_length_sq(N2) > kCurvesLengthEpsilon) N = Vec3_scale(N2, 1.0f / Vec3_length(N2));
  CurveFrames_free(&frames);
  Store(out.tangent, T);
  Store(out.normal, N);
  Store(out.binormal, B);
  return out;
}

void Mat3_axis_angle(float m[9], float axis[3], float angle) {
  const Vec3 a = Vec3_normalize(Vec3{axis[0], axis[1], axis[2]});
  axis[0] = a.x;
  axis[1] = a.y;
  axis[2] = a.z;
  const float s = std::sin(angle), k = std::cos(angle), o = 1.0f - k;
  const float x = a.x, y = a.y, z = a.z;
  // All nine terms are formed before m is written. For axis Z and 90 degrees the first column is
  // (0, 1, 0), so X turns into Y.
  const float v[9] = {x * x * o + k,     x * y * o + z * s, x * z * o - y * s, x * y * o - z * s, y * y * o + k,
                      y * z * o + x * s, x * z * o + y * s, y * z * o - x * s, z * z * o + k};
  for (int j = 0; j < 9; ++j) m[j] = v[j];
}

}  // namespace brim
