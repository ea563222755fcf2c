// Where the rings of a tube go: at ends, bends, radius changes and ribs,
// with extra rings inside segments that bend strongly; and what the rings
// cost in points, faces and corners.
#include <algorithm>
#include <cmath>

#include "cables/tubes/cable_tubes.h"

namespace brim {

namespace {

// Measures the segments of a cable, decides from them how many rings its tube gets, and sizes the
// mesh. CableWrap_tube_measure must run first: it fills lengths, directions and turn angles,
// indexed by curve point, which CableWrap_tube_count_rings reads. The counter walks the segments
// once, asking one helper how finely to split each and another whether its end point earns a ring.
// CableWrap_tube_size works from that ring count, so it comes after the counter.
constexpr float kTinySegment = 1e-12f;
constexpr float kDefaultRadius = 0.01f;
constexpr uint32_t kPiecesMax = 64;
constexpr uint32_t kBendPiecesMax = 6;
constexpr float kRadiusChange = 0.02f;
constexpr float kPi = 3.14159265358979f;

float turn_between(const CableTubeSegments* s, uint32_t a, uint32_t b) {
  const float d = s->dx[a] * s->dx[b] + s->dy[a] * s->dy[b] + s->dz[a] * s->dz[b];
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN.
  return std::acos(std::clamp(d, -1.0f, 1.0f));
}

float point_radius(const Curves* c, const CableTubePlan* plan, uint32_t k) {
  return plan->radius_scale * (plan->has_radius ? c->radius.data[k] : kDefaultRadius);
}

}  // namespace

void CableWrap_tube_measure(const Curves* c, CableTube* t, CableTubeSegments* s) {
  const uint32_t n = t->point_count, first = t->first_point;
  const uint32_t segments = t->closed ? n : n - 1;
  const float* px = c->positions.x.data;
  const float* py = c->positions.y.data;
  const float* pz = c->positions.z.data;
  // Direction before the first segment: the closing one of a closed cable.
  float prev[3] = {0, 0, 0};
  if (t->closed) {
    const uint32_t a = first + n - 1, b = first;
    float d[3] = {px[b] - px[a], py[b] - py[a], pz[b] - pz[a]};
    float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (l > kTinySegment) {
      prev[0] = d[0] / l, prev[1] = d[1] / l, prev[2] = d[2] / l;
    } else {
      prev[0] = 1;
    }
  }
  const float closing[3] = {prev[0], prev[1], prev[2]};
  double total = 0;
  for (uint32_t k = 0; k < segments; ++k) {
    const uint32_t a = first + k, b = first + (k + 1) % n;
    float d[3] = {px[b] - px[a], py[b] - py[a], pz[b] - pz[a]};
    float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    s->length[a] = l;
    // A segment too short to have a direction takes over the one before it instead of dividing by
    // a length near zero.
    if (l > kTinySegment) {
      prev[0] = d[0] / l, prev[1] = d[1] / l, prev[2] = d[2] / l;
    }
    s->dx[a] = prev[0];
    s->dy[a] = prev[1];
    s->dz[a] = prev[2];
    total += l;
  }
  t->length = float(total);
  for (uint32_t k = 0; k < segments; ++k) {
    const uint32_t a = first + k;
    const bool has_next = t->closed || k + 1 < segments;
    const uint32_t next = first + (k + 1) % n;
    s->end_turn[a] = (has_next && s->length[next] > kTinySegment) ? turn_between(s, a, next) : 0.0f;
    if (k == 0) {
      if (t->closed) {
        const float dd = closing[0] * s->dx[a] + closing[1] * s->dy[a] + closing[2] * s->dz[a];
        s->start_angle[a] = std::acos(std::clamp(dd, -1.0f, 1.0f));
      } else {
        s->start_angle[a] = 0;
      }
    } else {
      s->start_angle[a] = s->length[a] > kTinySegment ? s->end_turn[a - 1] : turn_between(s, a - 1, a);
    }
  }
}

// Treats the segment as an arc turning by theta, the mean of its end angles. Such an arc strays
// about theta * length / 8 from its chord, and k pieces cut that by k squared, hence the root of
// m. With angles 0.4 and 0.6, length 1, rho 0.01 and angle_step 0.25, m is 6.25 and e is 2, so x
// is 2.5 and three pieces result.
uint32_t CableWrap_tube_segment_splits(const CableTube* t, int ribbed, float length, float start_angle,
                                       float end_turn, float start_radius, float end_radius, float angle_step,
                                       float tolerance, float min_span) {
  if (t->rigid) return 1;
  const float rho = std::min(std::max(start_radius, end_radius), min_span) * tolerance;
  const float theta = (start_angle + end_turn) * 0.5f;
  const float m = rho > 0 ? theta * length / (8.0f * rho) : 0.0f;
  const float e = theta / angle_step;
  uint32_t pieces = 1;
  if (!(e <= 1 && m <= 1)) {
    const float x = std::max(rho > 0 ? std::sqrt(m) : 0.0f, e);
    // x can still be 1 here, when the root of an m just above 1 rounds down.
    pieces = x <= 1 ? 1 : (x >= 5 ? kBendPiecesMax : uint32_t(x) + 1);
  }
  if (ribbed && t->rib_step > 0) {
    const float steps = length / t->rib_step;
    const uint32_t rib = steps >= float(kPiecesMax) ? kPiecesMax : uint32_t(steps) + 1;
    pieces = std::max(pieces, std::min(rib, kPiecesMax));
  }
  return pieces;
}

// The sums run since the last ring, and turn_sum already contains turn. The first bend test bounds
// the sag of the skipped stretch, the second the distance of this point from a chord to the next
// one: with turn_sum and turn 0.1 and both lengths 1 that is 0.05, so a rho below 0.025 keeps the
// ring.
bool CableWrap_tube_keep_ring(const CableTube* t, int ribbed, int is_last, uint32_t pieces, float turn_sum,
                              float length_sum, float turn, float next_length, float angle_step, float tolerance,
                              float radius_here, float radius_at_last_ring, float min_span) {
  if (is_last || t->rigid || ribbed || pieces > 1 || turn_sum >= angle_step) return true;
  const float rho = std::min(radius_here, min_span) * tolerance;
  if (turn_sum * length_sum > 8.0f * rho) return true;
  const float total = length_sum + next_length;
  if (total > kTinySegment && ((turn_sum + turn) * 0.5f) * (length_sum * next_length / total) > 2.0f * rho)
    return true;
  // Measured against the last ring, not the previous point, so that a slow taper adds up until it
  // earns a ring.
  return std::fabs(radius_here - radius_at_last_ring) > kRadiusChange * radius_at_last_ring;
}

void CableWrap_tube_angle_limits(const CableTubePlan* plan, const CableTube* t, float* angle_step, float* tolerance) {
  const float a0 = t->ring_angle;
  const float q = plan->inverse_detail;
  const float a = q > 1 ? std::clamp(std::pow(q, t->budget_weight) * a0, 2.0f, 60.0f) : a0;
  // The tolerance grows with the square of b but only linearly with the coarsening a / b:
  // ring_angle 20 gives 0.15, and inverse_detail 4 with weight 0.5 makes a 40, leaves b at 20 and
  // gives 0.3.
  const float b = std::min(a, a0);
  *angle_step = a * kPi / 180.0f;
  *tolerance = 0.15f * (b / 20.0f) * (b / 20.0f) * (a / b);
}

void CableWrap_tube_count_rings(const Curves* c, const CableTubePlan* plan, const CableTubeSegments* s,
                                CableTube* t) {
  const uint32_t n = t->point_count, first = t->first_point, capacity = t->ring_capacity;
  const uint32_t segments = t->closed ? n : n - 1;
  float step, tol;
  CableWrap_tube_angle_limits(plan, t, &step, &tol);
  // The ring of the first point. A closed cable asks for another at that same point when j reaches
  // n.
  uint32_t rings = 1;
  bool had_ring = true;
  float turn_sum = 0, length_sum = 0;
  float last_radius = point_radius(c, plan, first);
  for (uint32_t j = 1; j <= segments; ++j) {
    const uint32_t a = first + j - 1, b = first + j % n;
    const float r0 = point_radius(c, plan, a), r1 = point_radius(c, plan, b);
    const uint32_t pieces = CableWrap_tube_segment_splits(t, int(t->ribbed), s->length[a], s->start_angle[a],
                                                          s->end_turn[a], r0, r1, step, tol, plan->min_span);
    if (pieces > 1) {
      // A split segment needs a ring at its start if the step before skipped it. The test leaves
      // at least one slot after an inserted ring for the one at the segment's end.
      if (!had_ring && rings + 2 < capacity) {
        ++rings;
        turn_sum = length_sum = 0;
        last_radius = r0;
      }
      for (uint32_t l = 1; l < pieces; ++l)
        if (rings + 2 < capacity) ++rings;
    }
    turn_sum += s->end_turn[a];
    length_sum += s->length[a];
    const float next_length = j < segments ? s->length[first + j] : 0.0f;
    if (CableWrap_tube_keep_ring(t, int(t->ribbed), j == segments, pieces, turn_sum, length_sum, s->end_turn[a],
                                 next_length, step, tol, r1, last_radius, plan->min_span) &&
        rings + 1 <= capacity) {
      ++rings;
      had_ring = true;
      turn_sum = length_sum = 0;
      last_radius = r1;
    } else {
      had_ring = false;
    }
  }
  t->ring_count = rings;
}

void CableWrap_tube_size(const CableTubePlan* plan, CableTube* t) {
  const float detail = plan->detail < 1 ? std::pow(plan->detail, t->budget_weight) : 1.0f;
  const uint32_t lo = plan->sides_low, hi = std::max(plan->sides_low, plan->sides_high);
  uint32_t n = uint32_t(std::clamp(std::trunc(float(t->desired_sides) * detail + 0.5f), float(lo), float(hi)));
  // These minimums come after the clamp and can exceed hi; the rigid flat case comes last and
  // overrides them.
  if (t->ribbed && t->style == 2 && n < 10) n = 10;
  if (t->flat < 0.7f && n < 8) n = 8;
  if (t->rigid && t->flat < 0.15f) n = 4;
  t->sides = n;
  const uint32_t caps = t->caps ? 2 : 0, r = t->ring_count;
  // Fewer than two rings span no wall, and r - 1 would wrap for r = 0.
  if (r < 2) {
    t->out_points = t->out_faces = t->out_corners = 0;
    return;
  }
  const bool flat_caps = t->caps == 1;
  // With n 8, three rings and two flat caps this gives 27 + 20 points, 16 + 16 faces and 64 + 48
  // corners.
  t->out_points = r * (n + 1) + caps * (flat_caps ? n + 2 : 2 * n + 3);
  t->out_faces = (r - 1) * n + caps * (flat_caps ? n : 3 * n);
  t->out_corners = 4 * (r - 1) * n + caps * (flat_caps ? 3 * n : 11 * n);
}

}  // namespace brim
