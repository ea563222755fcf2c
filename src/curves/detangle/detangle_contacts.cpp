// The contact stage: for every query segment, the nearby slots from the grid
// (or the box hierarchy in callback mode), the same-curve neighbour rules,
// closest points eight candidates at a time, and one correction per end.
// Each query writes only its own segment's entries and reads only the slot
// copies, so the queries may run in any order on any worker.
#include <immintrin.h>

#include <cmath>

#include "curves/detangle/detangle_internal.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// Finds, for each queried segment, the segments that come too close and sums the pushes that part
// them. The contact pass walks grid rows or the hierarchy, the collector filters slots by box and
// curve rules, and survivors fill a batch that the narrow phase turns into pushes whenever it
// holds eight. The pass must flush the last partial batch itself before it scales, limits and
// stores the sums. A query stores only its own half of a push; the other half is left to the
// candidate's own query.
constexpr float kPi = 3.14159274f;

// One Newton step on the hardware estimates brings them to about 23 bits.
inline __m256 Reciprocal(__m256 d) {
  const __m256 x = _mm256_rcp_ps(d);
  return _mm256_mul_ps(x, _mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(d, x)));
}
// Zero would give NaN here too; both callers raise the input to a small positive floor first.
inline __m256 ReciprocalSqrt(__m256 v) {
  const __m256 y = _mm256_rsqrt_ps(v);
  const __m256 yyv = _mm256_mul_ps(_mm256_mul_ps(y, y), v);
  return _mm256_mul_ps(y, _mm256_sub_ps(_mm256_set1_ps(1.5f), _mm256_mul_ps(_mm256_set1_ps(0.5f), yyv)));
}
// The order of the operands matters: max returns its second operand when the first is NaN, so a
// NaN lane comes out as 0.
inline __m256 Clamp01(__m256 v) { return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f)); }
// The blend takes its second operand where the mask's sign bit is set, hence the swapped order of
// yes and no.
inline __m256 Select(__m256 mask, __m256 yes, __m256 no) { return _mm256_blendv_ps(no, yes, mask); }
inline __m256 Gt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
inline __m256 Dot(const __m256 a[3], const __m256 b[3]) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a[0], b[0]), _mm256_mul_ps(a[1], b[1])), _mm256_mul_ps(a[2], b[2]));
}

// Carries one query's state through the hierarchy's void pointer. It owns nothing: its pointers
// refer to locals of the contact pass, so it is valid only during that query.
struct HitContext {
  const DetangleContactJob* job;
  const DetangleSlot* query;
  uint32_t query_slot;
  const float* box;
  DetangleCandidateBatch* batch;
  DetangleContactAccumulator* acc;
};

// A field shorter than the point count is allowed: points past its end read as a zero direction.
void Reference(const VectorArray* field, uint32_t p, float out[3]) {
  if (p >= field->count) {
    out[0] = out[1] = out[2] = 0.0f;
    return;
  }
  out[0] = field->x.data[p];
  out[1] = field->y.data[p];
  out[2] = field->z.data[p];
}

// The curve's total rest length.
float CurveLength(const DetangleSegments* s, uint32_t curve) {
  // Needs a curve with at least one segment, or the index would fall before the curve's range;
  // SameCurveKeeps has already turned away counts of 1 or less.
  const DetangleSegment& last = s->segments[s->curve_first_segment[curve + 1] - 1];
  return last.arc_start + last.length;
}

// The scalar rules a same-curve candidate must pass; false drops it.
bool SameCurveKeeps(const DetangleContactJob* job, const DetangleSlot& q, const DetangleSlot& k) {
  const DetangleSegments* s = job->segments;
  const uint32_t first = s->curve_first_segment[q.curve];
  const int64_t count = static_cast<int64_t>(s->curve_first_segment[q.curve + 1]) - first;
  if (count <= 1) return false;
  int64_t g = static_cast<int64_t>(q.local) - static_cast<int64_t>(k.local);
  if (g < 0) g = -g;
  const bool closed = s->closed[q.curve] != 0;
  // On a closed curve the shorter way round counts: with 10 segments, locals 0 and 9 are 9 apart
  // in number but 1 apart across the seam, so the next test drops them.
  if (closed && count - g < g) g = count - g;
  if (g <= 2) return false;
  const DetangleSegment& h = s->segments[first + q.local];
  const DetangleSegment& j = s->segments[first + k.local];
  if (s->callback_mode) {
    float l = std::fabs((h.arc_start + h.length * 0.5f) - (j.arc_start + j.length * 0.5f));
    if (closed) {
      const float t = CurveLength(s, q.curve);
      if (t - l < l) l = t - l;
    }
    float r = h.r0 > h.r1 ? h.r0 : h.r1;
    r = r > j.r0 ? r : j.r0;
    r = r > j.r1 ? r : j.r1;
    // l less half of each length is the arc between the facing ends. It must exceed half the
    // circumference of a circle of the largest radius, so a tight bend is not taken for a contact.
    // With r 1 and lengths 1, a midpoint distance of 4 leaves 3, below 3.14, and is dropped; 5
    // leaves 4 and is kept.
    if (r * kPi >= l - (h.length + j.length) * 0.5f) return false;
  }
  if (job->reference_directions) {
    const DetangleSegment& a = s->segments[q.segment];
    const DetangleSegment& b = s->segments[k.segment];
    // Of the two differences, the one with the later segment first is the arc between the facing
    // ends; the other is negative. Segments 5..6 and 2..3 give 2 and -4, so the gap is 2.
    float gap = a.arc_start - b.arc_start - b.length;
    const float other = b.arc_start - a.arc_start - a.length;
    if (other > gap) gap = other;
    if (gap < 0.0f) gap = 0.0f;
    if (closed) {
      const float ea = a.arc_start + a.length, eb = b.arc_start + b.length;
      // The way across the seam is what lies after the later end plus what lies before the earlier
      // start. On a length of 10, segments 0..1 and 8..9 have a direct gap of 7 but a wrap of 1.
      const float wrap =
          CurveLength(s, q.curve) - (ea > eb ? ea : eb) + (a.arc_start < b.arc_start ? a.arc_start : b.arc_start);
      if (wrap < gap) gap = wrap;
    }
    const float e =
        job->separation > 0.0f ? job->separation : (b.r0 > b.r1 ? b.r0 : b.r1) + (a.r0 > a.r1 ? a.r0 : a.r1);
    // Even on a straight curve, segments with a smaller arc gap than the separation lie too close,
    // so pushing them would work against the curve's own length. The 5 percent margin also drops
    // pairs just beyond it.
    if (1.05f * e >= gap) return false;
  }
  return true;
}

void Append(const DetangleContactJob* job, const DetangleSlot* query, const DetangleSlot& k, uint32_t slot,
            DetangleCandidateBatch* batch, DetangleContactAccumulator* acc) {
  const uint32_t l = batch->count;
  // The row order is a contract with the narrow phase, which reads rows 0-2 and 3-5 as the end
  // points, 6-7 as the radii and 8-9 as the weights.
  const float values[10] = {k.p0[0], k.p0[1], k.p0[2], k.p1[0], k.p1[1], k.p1[2], k.r0, k.r1, k.w0, k.w1};
  for (int r = 0; r < 10; ++r) batch->row[r][l] = values[r];
  batch->slot[l] = slot;
  if (++batch->count == 8) {
    Detangle_narrow_phase(job, query, batch, acc);
    batch->count = 0;
  }
}

// Feeds one hit to the collector as a range of a single slot, so hits from the hierarchy pass the
// same box and curve tests as grid slots.
int32_t HitSlot(uint32_t slot, void* user) {
  HitContext* h = static_cast<HitContext*>(user);
  Detangle_collect_candidates(h->job, h->query, h->query_slot, h->box, slot, slot + 1, h->batch, h->acc);
  return 1;
}

void LimitTo(float d[3], float limit) {
  // Doubles keep the squares of large finite floats from overflowing, so a non-finite sum means a
  // bad component, and the whole correction becomes zero. A limit of 0 leaves the vector alone.
  // Example: (3, 4, 0) with limit 1 has l2 25, is scaled by 0.2 and becomes (0.6, 0.8, 0).
  const double l2 =
      static_cast<double>(d[0]) * d[0] + static_cast<double>(d[1]) * d[1] + static_cast<double>(d[2]) * d[2];
  if (!std::isfinite(l2)) {
    d[0] = d[1] = d[2] = 0.0f;
    return;
  }
  if (limit > 0.0f && l2 > static_cast<double>(limit) * limit) {
    const float f = static_cast<float>(limit / std::sqrt(l2));
    d[0] *= f;
    d[1] *= f;
    d[2] *= f;
  }
}

}  // namespace

int32_t Detangle_bvh_hit(uint32_t slot, void* context) { return HitSlot(slot, context); }

// Picks a unit push direction when the closest points nearly coincide: the cross product of the
// segments, else the line between their midpoints, else a perpendicular to either one. Swapping
// query and candidate negates the first two, so the two queries push opposite ways.
void Detangle_fallback_normal(const float qp0[3], const float qp1[3], const float kp0[3], const float kp1[3],
                              const float qmid[3], const float kmid[3], uint32_t query_segment,
                              uint32_t candidate_segment, float out[3]) {
  const Vec3 dq{qp1[0] - qp0[0], qp1[1] - qp0[1], qp1[2] - qp0[2]};
  const Vec3 dk{kp1[0] - kp0[0], kp1[1] - kp0[1], kp1[2] - kp0[2]};
  Vec3 v = Vec3_cross(dq, dk);
  if (Vec3_length_sq(v) <= 1e-12f) v = Vec3{qmid[0] - kmid[0], qmid[1] - kmid[1], qmid[2] - kmid[2]};
  bool perpendicular = false;
  if (Vec3_length_sq(v) <= 1e-12f) {
    perpendicular = true;
    Vec3 d = dq;
    if (Vec3_length_sq(d) <= 1e-12f) d = dk;
    if (Vec3_length_sq(d) <= 1e-12f) d = Vec3{0.0f, 0.0f, 1.0f};
    const float inv = 1.0f / std::sqrt(Vec3_length_sq(d));
    d = Vec3{d.x * inv, d.y * inv, d.z * inv};
    // This is perpendicular to d but vanishes when d lies along y; for d = (0, 1, 0) the next line
    // gives (0, 0, -1) instead.
    v = Vec3{-d.z, 0.0f, d.x};
    if (Vec3_length_sq(v) <= 1e-12f) v = Vec3{0.0f, d.z, -d.y};
    if (Vec3_length_sq(v) <= 1e-12f) v = Vec3{1.0f, 0.0f, 0.0f};
  }
  const float inv = 1.0f / std::sqrt(Vec3_length_sq(v));
  // Two segments with the same direction get the same perpendicular from both queries, so the
  // segment numbers decide which of them takes the negative side.
  float sign = perpendicular && candidate_segment < query_segment ? -1.0f : 1.0f;
  out[0] = v.x * inv * sign;
  out[1] = v.y * inv * sign;
  out[2] = v.z * inv * sign;
}

// Works on eight lanes at once: closest points, overlap and normal, then the push, shared between
// the query's ends by where the contact lies. Scalar loops handle the rare degenerate normals and
// the reference field, and masks keep idle lanes out of the sums.
void Detangle_narrow_phase(const DetangleContactJob* job, const DetangleSlot* q, const DetangleCandidateBatch* batch,
                           DetangleContactAccumulator* acc) {
  const uint32_t count = batch->count;
  if (count == 0) return;
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), tiny = _mm256_set1_ps(1e-12f);
  const __m256 lane_ids = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  // Lanes at or past count hold leftovers from earlier candidates or nothing set at all, so they
  // must never become active.
  const __m256 used = _mm256_cmp_ps(lane_ids, _mm256_set1_ps(static_cast<float>(count)), _CMP_LT_OQ);

  const float d1s[3] = {q->p1[0] - q->p0[0], q->p1[1] - q->p0[1], q->p1[2] - q->p0[2]};
  __m256 qp0[3], d1[3], kp0[3], d2[3], r[3];
  for (int k = 0; k < 3; ++k) {
    qp0[k] = _mm256_set1_ps(q->p0[k]);
    d1[k] = _mm256_set1_ps(d1s[k]);
    kp0[k] = _mm256_load_ps(batch->row[k]);
    d2[k] = _mm256_sub_ps(_mm256_load_ps(batch->row[3 + k]), kp0[k]);
    r[k] = _mm256_sub_ps(qp0[k], kp0[k]);
  }
  const __m256 a = Dot(d1, d1), b = Dot(d1, d2), g = Dot(d1, r), e = Dot(d2, d2), f = Dot(d2, r);
  // This is zero for parallel segments and for one of no length; s then starts at 0 and the later
  // steps settle the pair.
  const __m256 denom = _mm256_sub_ps(_mm256_mul_ps(a, e), _mm256_mul_ps(b, b));
  const __m256 abs_denom = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), denom);
  __m256 s =
      Select(Gt(abs_denom, tiny),
             Clamp01(_mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(b, f), _mm256_mul_ps(g, e)), Reciprocal(denom))), zero);
  const __m256 t =
      Select(Gt(e, tiny), Clamp01(_mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(b, s), f), Reciprocal(e))), zero);
  // s is solved again because clamping t can move the nearest point. For a query (0,0,0)-(4,0,0)
  // and a candidate (1,1,0)-(2,2,0), s starts at 0 and t clamps from -1 to 0; this step then gives
  // s = 0.25, the point (1,0,0) right below the candidate's start.
  s = Select(Gt(a, tiny), Clamp01(_mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(t, b), g), Reciprocal(a))), zero);
  __m256 dvec[3];
  for (int k = 0; k < 3; ++k) {
    const __m256 p = _mm256_add_ps(qp0[k], _mm256_mul_ps(s, d1[k]));
    const __m256 rr = _mm256_add_ps(kp0[k], _mm256_mul_ps(t, d2[k]));
    dvec[k] = _mm256_sub_ps(p, rr);
  }
  const __m256 dist2 = Dot(dvec, dvec);

  const __m256 kr0 = _mm256_load_ps(batch->row[6]), kr1 = _mm256_load_ps(batch->row[7]);
  __m256 rho;
  if (job->separation > 0.0f) {
    rho = _mm256_set1_ps(job->separation);
  } else {
    // Radii are interpolated at the closest points and floored at zero, so a negative radius
    // cannot shrink the other side's.
    const __m256 qr =
        _mm256_max_ps(_mm256_add_ps(_mm256_set1_ps(q->r0), _mm256_mul_ps(_mm256_set1_ps(q->r1 - q->r0), s)), zero);
    const __m256 kr = _mm256_max_ps(_mm256_add_ps(kr0, _mm256_mul_ps(_mm256_sub_ps(kr1, kr0), t)), zero);
    rho = _mm256_add_ps(qr, kr);
  }
  const __m256 active = _mm256_and_ps(
      _mm256_and_ps(Gt(rho, _mm256_set1_ps(1e-7f)), _mm256_cmp_ps(dist2, _mm256_mul_ps(rho, rho), _CMP_LT_OQ)), used);
  if (_mm256_movemask_ps(active) == 0) return;

  // Pushes aim 2 percent beyond rho, so a parted pair ends clear of the contact test rather than
  // on its edge. With rho 1 and distance 0.9 the penetration is 0.12.
  const __m256 tau = _mm256_mul_ps(_mm256_set1_ps(1.02f), rho);
  const __m256 clamped = _mm256_max_ps(dist2, _mm256_set1_ps(1e-20f));
  const __m256 inv_dist = ReciprocalSqrt(clamped);
  const __m256 dist = _mm256_mul_ps(clamped, inv_dist);
  __m256 pen = _mm256_sub_ps(tau, dist);
  __m256 n[3];
  for (int k = 0; k < 3; ++k) n[k] = _mm256_mul_ps(dvec[k], inv_dist);

  // Within 5 percent of rho the difference vector is too short to give a dependable direction, so
  // these lanes get a normal from the segments' geometry instead.
  const __m256 near = _mm256_and_ps(
      active, _mm256_cmp_ps(dist2, _mm256_max_ps(tiny, _mm256_mul_ps(_mm256_set1_ps(0.0025f), _mm256_mul_ps(rho, rho))),
                            _CMP_LE_OQ));
  uint32_t fallback = 0;
  if (_mm256_movemask_ps(near)) {
    __m256 c[3] = {_mm256_sub_ps(_mm256_mul_ps(d1[1], d2[2]), _mm256_mul_ps(d1[2], d2[1])),
                   _mm256_sub_ps(_mm256_mul_ps(d1[2], d2[0]), _mm256_mul_ps(d1[0], d2[2])),
                   _mm256_sub_ps(_mm256_mul_ps(d1[0], d2[1]), _mm256_mul_ps(d1[1], d2[0]))};
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 cross_ok = Gt(Dot(c, c), tiny);
    __m256 v[3];
    for (int k = 0; k < 3; ++k) {
      const __m256 mid = _mm256_sub_ps(_mm256_add_ps(qp0[k], _mm256_mul_ps(d1[k], half)),
                                       _mm256_add_ps(kp0[k], _mm256_mul_ps(d2[k], half)));
      v[k] = Select(cross_ok, c[k], mid);
    }
    const __m256 v2 = Dot(v, v);
    const __m256 ok = Gt(v2, tiny);
    const __m256 inv_v = ReciprocalSqrt(_mm256_max_ps(v2, tiny));
    const __m256 take = _mm256_and_ps(near, ok);
    for (int k = 0; k < 3; ++k) n[k] = Select(take, _mm256_mul_ps(v[k], inv_v), n[k]);
    // Lanes where both the cross product and the midpoint difference vanish are left to the scalar
    // routine below.
    fallback = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_andnot_ps(ok, near)));
  }

  const __m256 qw0 = _mm256_set1_ps(q->w0), qw1 = _mm256_set1_ps(q->w1);
  const __m256 kw0 = _mm256_load_ps(batch->row[8]), kw1 = _mm256_load_ps(batch->row[9]);
  const __m256 ms = _mm256_sub_ps(one, s), mt = _mm256_sub_ps(one, t);
  // The mobility of the contact point: each end's weight times the square of its share. With s 0.5
  // and both weights 1 it is 0.5. Dividing the penetration by the sum of both sides gives the push
  // that closes it when both sides move.
  const __m256 wq = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(ms, ms), qw0), _mm256_mul_ps(_mm256_mul_ps(s, s), qw1));
  const __m256 wc = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(mt, mt), kw0), _mm256_mul_ps(_mm256_mul_ps(t, t), kw1));
  const __m256 w = _mm256_add_ps(wq, wc);

  alignas(32) float nl[3][8], pl[8], sl[8], tl[8], dl[3][8], d2l[8], taul[8], wql[8], wcl[8];
  for (int k = 0; k < 3; ++k) {
    _mm256_store_ps(nl[k], n[k]);
    _mm256_store_ps(dl[k], dvec[k]);
  }
  _mm256_store_ps(pl, pen);
  _mm256_store_ps(sl, s);
  _mm256_store_ps(tl, t);
  _mm256_store_ps(d2l, dist2);
  _mm256_store_ps(taul, tau);
  _mm256_store_ps(wql, wq);
  _mm256_store_ps(wcl, wc);
  const uint32_t active_bits = static_cast<uint32_t>(_mm256_movemask_ps(active));
  // Clearing the lowest set bit on each turn visits just the marked lanes; their normals are
  // replaced in the stored copy, which is loaded back further down.
  for (uint32_t bits = fallback; bits; bits &= bits - 1) {
    const uint32_t l = static_cast<uint32_t>(__builtin_ctz(bits));
    const float kp0s[3] = {batch->row[0][l], batch->row[1][l], batch->row[2][l]};
    const float kp1s[3] = {batch->row[3][l], batch->row[4][l], batch->row[5][l]};
    const float qmid[3] = {q->p0[0] + d1s[0] * 0.5f, q->p0[1] + d1s[1] * 0.5f, q->p0[2] + d1s[2] * 0.5f};
    const float kmid[3] = {kp0s[0] + (kp1s[0] - kp0s[0]) * 0.5f, kp0s[1] + (kp1s[1] - kp0s[1]) * 0.5f,
                           kp0s[2] + (kp1s[2] - kp0s[2]) * 0.5f};
    float out[3];
    Detangle_fallback_normal(q->p0, q->p1, kp0s, kp1s, qmid, kmid, q->segment, job->grid->slots[batch->slot[l]].segment,
                             out);
    for (int k = 0; k < 3; ++k) nl[k][l] = out[k];
  }

  // Pushes along the reference field: the pair is separated along ±u, and
  // only the side that moves along +u is pushed when there is a bias.
  alignas(32) float ul[3][8] = {};
  const VectorArray* field = job->reference_directions;
  if (field) {
    const DetangleSegment& qs = job->segments->segments[q->segment];
    float a0[3], a1[3];
    Reference(field, qs.p0, a0);
    Reference(field, qs.p1, a1);
    for (uint32_t l = 0; l < count; ++l) {
      const uint32_t kseg = job->grid->slots[batch->slot[l]].segment;
      const DetangleSegment& ks = job->segments->segments[kseg];
      float b0[3], b1[3], uq[3], uk[3], u[3];
      Reference(field, ks.p0, b0);
      Reference(field, ks.p1, b1);
      for (int k = 0; k < 3; ++k) {
        uq[k] = a0[k] + sl[l] * (a1[k] - a0[k]);
        uk[k] = b0[k] + tl[l] * (b1[k] - b0[k]);
        u[k] = uq[k] + uk[k];
      }
      if (u[0] * u[0] + u[1] * u[1] + u[2] * u[2] <= 1e-8f) {
        // Opposed references cancel in the sum, so the direction of the higher-numbered segment is
        // used. Both queries of the pair make the same choice and so share one axis.
        const float* pick = q->segment > kseg ? uq : uk;
        u[0] = pick[0];
        u[1] = pick[1];
        u[2] = pick[2];
      }
      const float u2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
      const float inv = u2 > 1e-20f ? 1.0f / std::sqrt(u2) : 0.0f;
      for (int k = 0; k < 3; ++k) u[k] = u2 > 1e-20f ? u[k] * inv : 0.0f;
      // The higher-numbered segment goes along +u and the lower along -u, so the two queries agree
      // on opposite sides. When only one of them can move, that one takes +u.
      float sigma = q->segment > kseg ? 1.0f : -1.0f;
      if (wql[l] > 1e-12f && !(wcl[l] > 1e-12f)) sigma = 1.0f;
      if (wcl[l] > 1e-12f && !(wql[l] > 1e-12f)) sigma = -1.0f;
      const float ud = u[0] * dl[0][l] + u[1] * dl[1][l] + u[2] * dl[2][l];
      const float lateral = d2l[l] - ud * ud > 0.0f ? d2l[l] - ud * ud : 0.0f;
      // h is how far apart along u the points must be for their full distance to reach tau. With
      // tau 1 and lateral 0.36, h is 0.8; at ud 0.3 the penetration is 0.5 for sigma 1, but 1.1
      // for sigma -1, which has to cross to the other side.
      const float h2 = taul[l] * taul[l] - lateral;
      const float h = h2 > 0.0f ? std::sqrt(h2) : 0.0f;
      for (int k = 0; k < 3; ++k) {
        ul[k][l] = u[k];
        nl[k][l] = sigma * u[k];
      }
      pl[l] = h - sigma * ud;
    }
    pen = _mm256_load_ps(pl);
  }
  for (int k = 0; k < 3; ++k) n[k] = _mm256_load_ps(nl[k]);

  const float stiff = job->stiffness;
  // A pair whose contact points can hardly move, such as two pinned segments, is left out, as is
  // one with nothing left to close.
  const __m256 valid = _mm256_and_ps(_mm256_and_ps(active, Gt(w, _mm256_set1_ps(1e-8f))), Gt(pen, zero));
  // The small term added to w softens the push at low stiffness and vanishes at stiffness 1.
  __m256 lambda = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(stiff), pen),
                                Reciprocal(_mm256_add_ps(w, _mm256_set1_ps(0.001f * (1.0f - stiff)))));
  const __m256 share0 = _mm256_mul_ps(qw0, ms), share1 = _mm256_mul_ps(qw1, s);
  // Keeps either end from moving more than the penetration before bias. With only the first end
  // free (weight 1) and s 0.9, w is 0.01 and share0 0.1: at stiffness 1, lambda would be 100 times
  // the penetration and the end would move 10 times it; the cap makes that 1.
  const __m256 cap =
      _mm256_mul_ps(pen, Reciprocal(_mm256_max_ps(_mm256_max_ps(share0, share1), _mm256_set1_ps(1e-6f))));
  lambda = _mm256_min_ps(lambda, cap);
  __m256 beta = one;
  if (job->bias != 0.0f) {
    if (!field) {
      const __m256 dir[3] = {_mm256_set1_ps(job->direction[0]), _mm256_set1_ps(job->direction[1]),
                             _mm256_set1_ps(job->direction[2])};
      // With bias 0.5 a push along the direction is scaled by 1.5 and one against it by 0.5. As
      // the two sides' normals oppose, one gains what the other loses.
      beta = _mm256_max_ps(zero, _mm256_add_ps(one, _mm256_mul_ps(_mm256_set1_ps(job->bias), Dot(n, dir))));
    } else {
      const __m256 u[3] = {_mm256_load_ps(ul[0]), _mm256_load_ps(ul[1]), _mm256_load_ps(ul[2])};
      // The side moving along +u takes over the other's part: with wq and wc both 0.5 the ratio is
      // 2, and the other side gets 0. Here bias acts only as a switch; its size does not enter.
      const __m256 ratio = _mm256_mul_ps(w, Reciprocal(_mm256_max_ps(wq, tiny)));
      beta = Select(Gt(Dot(n, u), zero), ratio, zero);
    }
  }
  const __m256 lb = _mm256_mul_ps(lambda, beta);
  const __m256 f0 = _mm256_mul_ps(lb, share0), f1 = _mm256_mul_ps(lb, share1);
  alignas(32) float f0l[8], f1l[8];
  _mm256_store_ps(f0l, f0);
  _mm256_store_ps(f1l, f1);
  _mm256_store_ps(pl, pen);
  const uint32_t valid_bits = static_cast<uint32_t>(_mm256_movemask_ps(valid)) & active_bits;
  for (uint32_t bits = valid_bits; bits; bits &= bits - 1) {
    const uint32_t l = static_cast<uint32_t>(__builtin_ctz(bits));
    for (int k = 0; k < 3; ++k) {
      acc->delta0[k] += f0l[l] * nl[k][l];
      acc->delta1[k] += f1l[l] * nl[k][l];
    }
    ++acc->count;
    acc->penetration_sum += pl[l];
    if (pl[l] > acc->lane_max[l]) acc->lane_max[l] = pl[l];
  }
}

// Tests slots [start, end) in groups of eight and appends survivors in slot order. The last group
// loads whole vectors too, so the slot arrays must be readable for up to seven entries past the
// last slot.
void Detangle_collect_candidates(const DetangleContactJob* job, const DetangleSlot* query, uint32_t query_slot,
                                 const float box[6], uint32_t start, uint32_t end, DetangleCandidateBatch* batch,
                                 DetangleContactAccumulator* acc) {
  const DetangleGrid* g = job->grid;
  const __m256 qmin_x = _mm256_set1_ps(box[0]), qmin_y = _mm256_set1_ps(box[1]), qmin_z = _mm256_set1_ps(box[2]);
  const __m256 qmax_x = _mm256_set1_ps(box[3]), qmax_y = _mm256_set1_ps(box[4]), qmax_z = _mm256_set1_ps(box[5]);
  const __m256 qcurve = _mm256_set1_ps(static_cast<float>(query->curve));
  const __m256 qlocal = _mm256_set1_ps(static_cast<float>(query->local));
  const __m256 two = _mm256_set1_ps(2.0f), sign = _mm256_set1_ps(-0.0f);
  for (uint32_t base = start; base < end; base += 8) {
    __m256 hit = _mm256_and_ps(_mm256_cmp_ps(_mm256_loadu_ps(g->box_max_x + base), qmin_x, _CMP_GE_OQ),
                               _mm256_cmp_ps(_mm256_loadu_ps(g->box_min_x + base), qmax_x, _CMP_LE_OQ));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(_mm256_loadu_ps(g->box_max_y + base), qmin_y, _CMP_GE_OQ));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(_mm256_loadu_ps(g->box_min_y + base), qmax_y, _CMP_LE_OQ));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(_mm256_loadu_ps(g->box_max_z + base), qmin_z, _CMP_GE_OQ));
    hit = _mm256_and_ps(hit, _mm256_cmp_ps(_mm256_loadu_ps(g->box_min_z + base), qmax_z, _CMP_LE_OQ));
    const __m256 same = _mm256_cmp_ps(_mm256_loadu_ps(g->slot_curve + base), qcurve, _CMP_EQ_OQ);
    const __m256 gap = _mm256_andnot_ps(sign, _mm256_sub_ps(_mm256_loadu_ps(g->slot_local + base), qlocal));
    // This quick test drops neighbours by plain difference of position; pairs that meet across a
    // closed curve's seam are caught later by SameCurveKeeps.
    const __m256 neighbour = _mm256_and_ps(same, _mm256_cmp_ps(gap, two, _CMP_LE_OQ));
    uint32_t bits = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_andnot_ps(neighbour, hit)));
    const uint32_t left = end - base;
    // Masks off lanes past the range, which belong to other cells: with 3 slots left only the low
    // three bits stay.
    if (left < 8) bits &= (1u << left) - 1u;
    for (; bits; bits &= bits - 1) {
      const uint32_t slot = base + static_cast<uint32_t>(__builtin_ctz(bits));
      if (slot == query_slot) continue;
      const DetangleSlot& k = g->slots[slot];
      if (k.curve == query->curve && !SameCurveKeeps(job, *query, k)) continue;
      Append(job, query, k, slot, batch, acc);
    }
  }
}

// Runs queries [first, end); without a query list the numbers are the slots themselves. Results
// are stored by segment, so a slot must not be queried twice at the same time.
void Detangle_contact_pass(const DetangleContactJob* job, uint32_t worker, uint64_t first, uint64_t end) {
  const DetangleGrid* g = job->grid;
  float run_max = 0.0f;
  uint64_t run_contacts = 0;
  DetangleCandidateBatch batch;
  for (uint64_t qi = first; qi < end; ++qi) {
    const uint32_t slot = job->queries ? job->queries[qi] : static_cast<uint32_t>(qi);
    const DetangleSlot* q = &g->slots[slot];
    batch.count = 0;
    DetangleContactAccumulator acc{};
    const float box[6] = {g->box_min_x[slot], g->box_min_y[slot], g->box_min_z[slot],
                          g->box_max_x[slot], g->box_max_y[slot], g->box_max_z[slot]};
    if (job->bvh) {
      const float reach = job->separation > 0.0f ? job->separation : (q->r0 > q->r1 ? q->r0 : q->r1);
      HitContext h{job, q, slot, box, &batch, &acc};
      Bvh_ray_all_hits_tree(job->bvh, q->p0, q->p1, reach, &HitSlot, &h);
    } else {
      uint32_t outside = 0;
      const int32_t cx =
          DetangleGrid_cell_coordinate((q->p0[0] + q->p1[0]) * 0.5f, g->origin[0], g->inv_cell, 1, g->nx - 2, &outside);
      const int32_t cy =
          DetangleGrid_cell_coordinate((q->p0[1] + q->p1[1]) * 0.5f, g->origin[1], g->inv_cell, 1, g->ny - 2, &outside);
      const int32_t cz =
          DetangleGrid_cell_coordinate((q->p0[2] + q->p1[2]) * 0.5f, g->origin[2], g->inv_cell, 1, g->nz - 2, &outside);
      const int32_t reach = job->mode == 2 ? 2 : 1;
      // A row none of whose boxes reaches the query box in y or z holds no
      // candidate; skipping it leaves the others in the same order.
      const float* rows = job->mode == 2 && g->row_bounds_valid ? g->row_bounds : nullptr;
      for (int32_t z = cz - reach; z <= cz + reach; ++z) {
        if (z < 0 || z >= g->nz) continue;
        for (int32_t y = cy - reach; y <= cy + reach; ++y) {
          if (y < 0 || y >= g->ny) continue;
          if (rows) {
            // Four floats per row: least and greatest y, then least and greatest z.
            const float* b = rows + 4 * (static_cast<int64_t>(z) * g->ny + y);
            if (b[1] < box[1] || b[0] > box[4] || b[3] < box[2] || b[2] > box[5]) continue;
          }
          const int32_t row = (z * g->ny + y) * g->nx;
          const int32_t x0 = cx - reach < 0 ? 0 : cx - reach;
          const int32_t x1 = cx + reach > g->nx - 1 ? g->nx - 1 : cx + reach;
          // Cells of a row are consecutive in x, so one slot range covers them all. With cx 5 and
          // reach 1 it runs from cell_start[row + 4] to cell_start[row + 7], which is why
          // cell_start needs an entry past the last cell.
          Detangle_collect_candidates(job, q, slot, box, g->cell_start[row + x0], g->cell_start[row + x1 + 1], &batch,
                                      &acc);
        }
      }
    }
    if (batch.count) Detangle_narrow_phase(job, q, &batch, &acc);

    const uint32_t k = acc.count;
    // Damps the sum when many contacts push at once. For 4 contacts, relaxation 1 gives 1/4, a
    // plain average, and relaxation 0 gives 1/16; a single contact keeps its full push.
    const float scale =
        k ? ((static_cast<float>(k) - 1.0f) * job->relaxation + 1.0f) / (static_cast<float>(k) * static_cast<float>(k))
          : 0.0f;
    float d0[3], d1[3];
    for (int c = 0; c < 3; ++c) {
      d0[c] = acc.delta0[c] * scale;
      d1[c] = acc.delta1[c] * scale;
    }
    float pmax = 0.0f;
    for (float v : acc.lane_max) pmax = v > pmax ? v : pmax;
    // However many contacts or however strong the bias, an end moves no further than the deepest
    // penetration found.
    LimitTo(d0, pmax);
    LimitTo(d1, pmax);
    const uint32_t seg = q->segment;
    for (int c = 0; c < 3; ++c) {
      // Stored even without contacts, so zeros replace whatever the segment's entries held before.
      job->delta0[c][seg] = d0[c];
      job->delta1[c][seg] = d1[c];
    }
    job->touched[seg] = k > 0;
    if (job->penetration_sum) job->penetration_sum[seg] = acc.penetration_sum;
    if (pmax > run_max) run_max = pmax;
    run_contacts += k;
  }
  // Totals are merged once per call, by maximum and by sum, so a worker can run several ranges
  // without losing earlier results.
  DetangleWorkerSlot& w = (*job->workers)[worker < job->workers->count() ? worker : 0];
  if (run_max > w.max_penetration) w.max_penetration = run_max;
  w.contacts += run_contacts;
}

}  // namespace brim
