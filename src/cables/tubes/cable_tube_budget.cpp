// The face budget: the detail factor is searched on a log scale between an
// over- and an under-budget sample, re-counting rings each pass, until the
// faces land just under the budget; then the rings are written.
#include <algorithm>
#include <cmath>

#include "cables/tubes/cable_tubes.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr uint64_t kPassPointsParallel = 4096;  // points below which a pass stays on this thread
// Passes count from 0, so the search tries at most seven detail values before it must settle.
constexpr uint32_t kFinalPass = 6;
constexpr float kDetailFloor = 0.2f;
// With a budget of 300000, counts from 276000 to 300000 are accepted and new guesses aim at
// 288000, so a guess can miss a little either way and still land.
constexpr double kNearBudget = 0.92;
constexpr double kAimBudget = 0.96;
constexpr float kTinySegment = 1e-12f;
constexpr float kTinyTangent = 1e-10f;
constexpr float kDefaultRadius = 0.01f;

// A pass over the cables on the pool, longest first, once the points are
// worth it; a few long cables then still run side by side.
template <class Body>
void over_cables(const std::vector<CableTube>& tubes, std::vector<uint64_t>* costs, Body body) {
  // The weights are filled on the first call and reused by later passes, since the list of cables
  // keeps its length.
  if (costs->size() != tubes.size()) {
    costs->resize(tubes.size());
    for (size_t i = 0; i < tubes.size(); ++i) (*costs)[i] = tubes[i].point_count;
  }
  ParallelItemOptions items{costs->data(), nullptr, 1, kPassPointsParallel, 0};
  using B = decltype(body);
  // The body travels as a void pointer; a lambda without captures can become a plain function
  // pointer, and it casts the body back to its real type.
  Parallel_for_each_weighted(
      tubes.size(), &items, [](void* ctx, uint32_t w, uint64_t lo, uint64_t hi) { (*static_cast<B*>(ctx))(w, lo, hi); },
      &body);
}

struct V3 {
  float x, y, z;
};

// A length below the limit, or a NaN one, fails the comparison and gives the fallback, so there is
// no division by zero.
V3 unit_or(V3 v, V3 fallback) {
  float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l >= kTinyTangent ? V3{v.x / l, v.y / l, v.z / l} : fallback;
}

// Writes tube t's rings, repeating the count's decisions exactly.
void place_rings(const Curves* c, const CableTubePlan* plan, const CableTubeSegments* s, const CableTube* t,
                 CableTubeRings* out) {
  const uint32_t n = t->point_count, first = t->first_point, capacity = t->ring_capacity;
  // A closed cable has one more segment, from its last point back to its first.
  const uint32_t segments = t->closed ? n : n - 1;
  const float* px = c->positions.x.data;
  const float* py = c->positions.y.data;
  const float* pz = c->positions.z.data;
  const bool colour = plan->has_colour != 0;
  auto radius_at = [&](uint32_t k) {
    return plan->radius_scale * (plan->has_radius ? c->radius.data[k] : kDefaultRadius);
  };
  float arc_start = 0;  // arc length at the start of the current segment
  uint32_t rings = 0;
  // Writes the next ring into the cable's own range, which starts at first_ring; callers check the
  // capacity beforehand.
  auto put = [&](float x, float y, float z, float r, float a, float cr, float cg, float cb) {
    const uint32_t e = t->first_ring + rings++;
    out->x[e] = x, out->y[e] = y, out->z[e] = z, out->radius[e] = r, out->arc[e] = a;
    if (colour) out->r[e] = cr, out->g[e] = cg, out->b[e] = cb;
  };
  // The modulo brings j == n of a closed cable back to its first point, while the arc passed in
  // stays the full length, so the texture does not jump back to 0 there.
  auto put_point = [&](uint32_t j, float arc) {  // j is the cable-local point index
    const uint32_t k = first + j % n;
    const float cr = colour ? c->colors.x.data[k] : 0, cg = colour ? c->colors.y.data[k] : 0,
                cb = colour ? c->colors.z.data[k] : 0;
    put(px[k], py[k], pz[k], radius_at(k), arc, cr, cg, cb);
  };
  float step, tol;
  CableWrap_tube_angle_limits(plan, t, &step, &tol);
  // The first point gets its ring without a test, and the sums below are measured from it.
  put_point(0, 0.0f);
  bool had_ring = true;
  float turn_sum = 0, length_sum = 0, last_radius = radius_at(first);
  for (uint32_t j = 1; j <= segments; ++j) {
    // Segment j runs from local point j - 1 to j, and its measurements are stored under the index
    // of its start point.
    const uint32_t a = first + j - 1, b = first + j % n;
    const float r0 = radius_at(a), r1 = radius_at(b);
    const float length = s->length[a];
    const uint32_t pieces = CableWrap_tube_segment_splits(t, int(t->ribbed), length, s->start_angle[a],
                                                          s->end_turn[a], r0, r1, step, tol, plan->min_span);
    if (pieces > 1) {
      // If the previous point was passed over, its ring is put back before the segment is
      // subdivided, so the bend starts from the real point. The test leaves two slots free after
      // the write.
      if (!had_ring && rings + 2 < capacity) {
        put_point(j - 1, arc_start);
        turn_sum = length_sum = 0;
        last_radius = r0;
      }
      const V3 dir{s->dx[a], s->dy[a], s->dz[a]};
      const bool first_open = !t->closed && j == 1;
      const bool last_open = !t->closed && j == segments;
      // On the first segment this is the closing segment of the loop. An open cable computes the
      // index too, but first_open keeps it from being used.
      const uint32_t prev_seg = j >= 2 ? a - 1 : first + n - 1;
      const uint32_t next_seg = first + j % n;
      V3 t0 = dir;
      // The tangent at a shared point is the normalised sum of both segment directions. Where they
      // cancel, as in a hairpin, the segment's own direction is used.
      if (!first_open)
        t0 = unit_or(V3{s->dx[prev_seg] + dir.x, s->dy[prev_seg] + dir.y, s->dz[prev_seg] + dir.z}, dir);
      const bool has_next = (t->closed || j < segments) && s->length[next_seg] > kTinySegment;
      V3 t1 = has_next ? unit_or(V3{dir.x + s->dx[next_seg], dir.y + s->dy[next_seg], dir.z + s->dz[next_seg]}, dir)
                       : dir;
      // Tangent lengths are held to three times the neighbouring segment, so a long segment beside
      // a very short one does not swing out. With length 1 and a neighbour of 0.1, the tangent is
      // 0.3 long.
      const float v = first_open ? length : std::min(length, 3.0f * s->length[prev_seg]);
      const float e = last_open ? length : std::min(length, 3.0f * s->length[next_seg]);
      for (uint32_t l = 1; l < pieces; ++l) {
        if (!(rings + 2 < capacity)) continue;
        const float w = float(l) / float(pieces);
        float cx, cy, cz;
        // Finely divided ribbed segments follow the straight line between their points; the others
        // follow a cubic Hermite curve through both ends.
        if (t->ribbed && pieces > 6) {
          cx = px[a] + w * (px[b] - px[a]);
          cy = py[a] + w * (py[b] - py[a]);
          cz = pz[a] + w * (pz[b] - pz[a]);
        } else {
          const float w2 = w * w, w3 = w2 * w;
          // Hermite weights: at w = 0.5 they are 0.5, 0.125, 0.5 and -0.125, so the middle ring is
          // the midpoint plus an eighth of the difference of the scaled tangents.
          const float h00 = 2 * w3 - 3 * w2 + 1, h10 = w3 - 2 * w2 + w, h01 = 3 * w2 - 2 * w3, h11 = w3 - w2;
          cx = h00 * px[a] + h10 * v * t0.x + h01 * px[b] + h11 * e * t1.x;
          cy = h00 * py[a] + h10 * v * t0.y + h01 * py[b] + h11 * e * t1.y;
          cz = h00 * pz[a] + h10 * v * t0.z + h01 * pz[b] + h11 * e * t1.z;
        }
        float cr = 0, cg = 0, cb = 0;
        if (colour) {
          cr = c->colors.x.data[a] + w * (c->colors.x.data[b] - c->colors.x.data[a]);
          cg = c->colors.y.data[a] + w * (c->colors.y.data[b] - c->colors.y.data[a]);
          cb = c->colors.z.data[a] + w * (c->colors.z.data[b] - c->colors.z.data[a]);
        }
        // Radius, arc and colour are linear in w even when the position is curved, so arc length
        // follows the straight segments and agrees with arc_start at both ends.
        put(cx, cy, cz, r0 + w * (r1 - r0), arc_start + w * length, cr, cg, cb);
      }
    }
    // Turn and length add up over passed-over points, so several small bends can together earn a
    // ring.
    turn_sum += s->end_turn[a];
    length_sum += length;
    const float next_length = j < segments ? s->length[first + j] : 0.0f;
    // Unlike the inner rings, a point's ring may take the last free slot.
    if (CableWrap_tube_keep_ring(t, int(t->ribbed), j == segments, pieces, turn_sum, length_sum, s->end_turn[a],
                                 next_length, step, tol, r1, last_radius, plan->min_span) &&
        rings + 1 <= capacity) {
      put_point(j, arc_start + length);
      had_ring = true;
      turn_sum = length_sum = 0;
      last_radius = r1;
    } else {
      had_ring = false;
    }
    // Arc length advances whether or not the point kept its ring, so later rings stay at their
    // true distance.
    arc_start += length;
  }
}

// Turns the current ring counts into output sizes and adds up the faces; it must follow a count
// made with the same detail.
uint64_t size_all(CableTubePlan* plan) {
  uint64_t faces = 0;
  for (CableTube& t : plan->tubes) {
    CableWrap_tube_size(plan, &t);
    faces += t.out_faces;
  }
  return faces;
}

}  // namespace

// Returns 0 on a null argument, too many rings or an exception. The plan's detail and the tubes'
// ranges are updated in place, so they may already have changed when it fails.
int CableWrap_tube_place(const Curves* c, CableTubePlan* plan, CableTubeRings* rings, CableTubeTotals* totals) {
  if (!c || !plan || !rings || !totals) return 0;
  *totals = CableTubeTotals{};
  try {
    std::vector<CableTube>& tubes = plan->tubes;
    CableTubeSegments seg;
    std::vector<uint64_t> costs;
    const uint64_t points = c->positions.count;
    // The segment arrays have one entry per curve point and are shared by the cables, which use
    // separate index ranges.
    for (auto* a : {&seg.length, &seg.dx, &seg.dy, &seg.dz, &seg.start_angle, &seg.end_turn}) a->assign(points, 0);
    const double budget = plan->budget;
    float detail = 1.0f;
    // A face count of 0 marks a side that has no sample yet. The slope is the assumed power of
    // detail that faces grow with.
    double over_s = 1, over_f = 0, under_s = 1, under_f = 0, slope = 2;
    float counted_with = -1;
    bool converged = false;
    // The plan's detail and its inverse must change together with the local value, because the
    // counting code receives only the plan.
    auto set_detail = [&](float d) {
      detail = d;
      plan->detail = d;
      plan->inverse_detail = 1.0f / d;
    };
    set_detail(1.0f);
    for (uint32_t pass = 0;; ++pass) {
      // Segments are measured once, as they do not depend on detail; later passes only recount.
      if (pass == 0) {
        over_cables(tubes, &costs, [&](uint32_t, uint64_t lo, uint64_t hi) {
          for (uint64_t i = lo; i < hi; ++i) {
            CableWrap_tube_measure(c, &tubes[i], &seg);
            CableWrap_tube_count_rings(c, plan, &seg, &tubes[i]);
          }
        });
        counted_with = detail;
      } else if (!converged || counted_with != detail) {
        over_cables(tubes, &costs, [&](uint32_t, uint64_t lo, uint64_t hi) {
          for (uint64_t i = lo; i < hi; ++i) CableWrap_tube_count_rings(c, plan, &seg, &tubes[i]);
        });
        counted_with = detail;
      }
      const double faces = double(size_all(plan));
      if (converged) break;
      totals->passes = pass + 1;
      if (faces <= budget) {
        // The first pass runs at detail 1, so a scene that fits there is accepted however small it
        // is, and detail is not raised above 1.
        if (pass == 0 || faces >= kNearBudget * budget) {
          converged = true;
          continue;
        }
        under_s = detail;
        under_f = faces;
      } else {
        // Two over-budget samples give the measured exponent. Falling from 1200000 faces at detail
        // 1 to 400000 at 0.49 gives about 1.54.
        if (faces < over_f && detail < over_s)
          slope = std::clamp(std::log(faces / over_f) / std::log(detail / over_s), 0.25, 2.0);
        over_s = detail;
        over_f = faces;
      }
      double next;
      const bool final_pass = pass >= kFinalPass;
      if (final_pass) {
        // The last trial keeps a detail that fits, or else returns to the latest one that did, or
        // to the floor if none has.
        next = faces <= budget ? detail : (under_f > 0 ? under_s : kDetailFloor);
      } else if (under_f > 0) {
        // Interpolates between the logs of both samples. An under sample exists only after an over
        // one, so the divisor is positive. With 200000 and 400000 faces and a budget of 300000,
        // tau is about 0.53; the clamp makes the bracket shrink even on a poor estimate.
        const double tau = std::clamp((std::log(kAimBudget * budget) - std::log(under_f)) /
                                          (std::log(over_f) - std::log(under_f)),
                                      0.2, 0.8);
        next = std::exp(std::log(under_s) + tau * (std::log(over_s) - std::log(under_s)));
      } else {
        // With no under sample yet, the power law is solved for the aim: 1200000 faces at detail
        // 1, budget 300000 and slope 2 give the square root of 0.24, about 0.49.
        next = detail * std::clamp(std::pow(kAimBudget * budget / faces, 1.0 / slope), 0.3, 0.97);
      }
      const float chosen = std::max(float(next), kDetailFloor);
      // An unchanged detail, as when the floor is chosen again, would give the same count, so the
      // search ends there whatever that count is.
      if (chosen == detail || final_pass) converged = true;
      set_detail(chosen);
    }
    // Layout: each cable's ring range, then the rings themselves.
    uint64_t total = 0;
    for (CableTube& t : tubes) {
      // Three spare slots keep the rings + 2 < capacity tests in place_rings from refusing a
      // counted ring: with 10 counted, capacity 13 lets inner rings through up to the eleventh.
      t.ring_capacity = std::min(t.ring_capacity, t.ring_count + 3);
      t.first_ring = uint32_t(std::min<uint64_t>(total, UINT32_MAX));
      total += t.ring_capacity;
      if (total > kCableTubeRingsMax) return 0;
    }
    // Sized by capacity, so unused spare slots stay zero; readers must go by each cable's
    // ring_count.
    for (auto* a : {&rings->x, &rings->y, &rings->z, &rings->radius, &rings->arc}) a->assign(total, 0);
    if (plan->has_colour)
      for (auto* a : {&rings->r, &rings->g, &rings->b}) a->assign(total, 0);
    // The ranges do not overlap, so cables can write to the shared arrays side by side.
    over_cables(tubes, &costs, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t i = lo; i < hi; ++i) place_rings(c, plan, &seg, &tubes[i], rings);
    });
    // Running sums give each cable its start in the output; the ring total counts rings in use,
    // not reserved slots.
    uint64_t p = 0, f = 0, k = 0, r = 0;
    for (CableTube& t : tubes) {
      t.first_out_point = uint32_t(p);
      t.first_out_face = uint32_t(f);
      t.first_out_corner = uint32_t(k);
      p += t.out_points;
      f += t.out_faces;
      k += t.out_corners;
      r += t.ring_count;
    }
    totals->rings = r;
    totals->points = p;
    totals->faces = f;
    totals->corners = k;
    return 1;
  } catch (...) {  // out of memory
    return 0;
  }
}

}  // namespace brim
