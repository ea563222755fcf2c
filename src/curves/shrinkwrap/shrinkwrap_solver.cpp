// The shrinkwrap solver and its target-constraints pass: every point of a
// closed curve, and every segment as a capsule, is kept its radius plus the
// clearance in front of the target's triangles.
#include <cmath>
#include <cstring>

#include "curves/shrinkwrap/shrinkwrap_internal.h"
#include "curves/zone_profiler/zone_profiler.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Weights from here up count as pinned. The constraints do not scale a push by the weight, so a
// point with weight 0.99 still gets the full push and one with 1 gets none.
constexpr float kPinWeight = 0.9999f;
// A curve whose last pass moved a point farther than this many epsilons
// gets a final pass.
constexpr float kSettledMoves = 4.0f;

// Exact comparison on purpose: NaN differs from itself, so a cache entry filled with NaN misses
// and forces a first query.
inline bool Same(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Releases the solver's own arrays. The tree, the curves and the caller's weights are borrowed and
// stay untouched.
void FreeSolver(ShrinkwrapSolver* s) {
  VectorArray_free(&s->contact_normals);
  VectorArray_free(&s->last_positions);
  VectorArray_free(&s->segment_starts);
  VectorArray_free(&s->segment_ends);
  PodArray_free(AsPod(&s->hints));
  PodArray_free(AsPod(&s->duplicate_closing));
  PodArray_free(AsPod(&s->largest_moves));
  PodArray_free(AsPod(&s->distances));
  PodArray_free(AsPod(&s->signed_distances));
  PodArray_free(AsPod(&s->own_weights));
  Shrinkwrap_feature_normals_free(&s->sides);
}

}  // namespace

// Points past the end of the radius array have radius 0, and negative radii are raised to 0.
float Shrinkwrap_radius(const Curves* curves, uint64_t i) {
  return i < curves->radius.count ? std::fmax(curves->radius.data[i], 0.0f) : 0.0f;
}

// Returns 0 and leaves *weight untouched when the point has no weight. A single value applies to
// every point; a longer array that ends early leaves the points past its end without one.
int32_t Shrinkwrap_weight(const ShrinkwrapSolver* s, uint64_t i, float* weight) {
  const FloatArray* w = s->weights;
  if (!w || w->count == 0) return 0;
  if (w->count == 1) {
    *weight = w->data[0];
    return 1;
  }
  if (i >= w->count) return 0;
  *weight = w->data[i];
  return 1;
}

// w is set only when the lookup succeeds, so the lookup has to stay on the left of the &&. A point
// without a weight is not pinned.
int32_t Shrinkwrap_pinned(const ShrinkwrapSolver* s, uint64_t i) {
  float w;
  return Shrinkwrap_weight(s, i, &w) && w >= kPinWeight ? 1 : 0;
}

// Runs over curves first .. end - 1 and writes only entries that belong to them, which lets curves
// run in parallel. Points are pushed out first, then the segments between them. Positions change
// in place, so later segments see earlier pushes. The largest push of each curve goes to
// largest_moves, by which callers judge whether it has settled.
void Shrinkwrap_constrain_curves(void* user, uint32_t, uint64_t first, uint64_t end) {
  auto* S = static_cast<ShrinkwrapSolver*>(user);
  Curves* C = S->curves;
  VectorArray* P = &C->positions;
  for (uint64_t c = first; c < end; ++c) {
    uint64_t s, e;
    if (!Curves_point_range(C, c, &s, &e)) {
      S->largest_moves.data[c] = 0.0f;
      continue;
    }
    const uint64_t full_end = e;
    // A repeated closing point is left out of the ring, so that the modulo below joins the last
    // distinct point to the first. It is copied back from the first point at the end.
    e -= static_cast<uint64_t>(S->duplicate_closing.data[c]);
    const bool closed = Curves_is_closed(C, c) != 0;
    if (!closed || e < s + 3) {
      S->largest_moves.data[c] = 0.0f;
      continue;
    }
    const uint64_t n_seg = e - s;
    float m = 0.0f;
    const float eps = S->epsilon;
    {
      ZoneGuard zone("Shrinkwrap Curve Points");
      for (uint64_t i = s; i < e; ++i) {
        const Vec3 p = VectorArray_get(P, i);
        const Vec3 last = VectorArray_get(&S->last_positions, i);
        // An unmoved point keeps the normal, hint and distances of its last query.
        if (Same(p, last)) continue;
        const float r = Shrinkwrap_radius(C, i);
        if (S->tension_skip) {
          // The distance to the surface changes by no more than the point has moved. With signed
          // distance 1.0, radius 0.1 and clearance 0.1 the slack is about 0.8, so a move of 0.5
          // needs no query. The q > 0 test must stay, because squaring loses the sign. A skip
          // leaves last_positions alone, so small moves add up until they use the slack.
          const float q = S->signed_distances.data[i] - r - S->clearance - 4.0f * eps;
          if (q > 0.0f && q * q > Vec3_length_sq(Vec3_sub(p, last))) continue;
        }
        // Stores the position that is queried, not the pushed one, so a pushed point is queried
        // again on the next pass.
        VectorArray_set(&S->last_positions, i, p);
        int32_t hint = S->hints.data[i];
        // Neighbouring points tend to lie near the same triangle. The i > s test keeps the lookup
        // inside this curve, away from entries another worker may be writing.
        if (hint == -1 && i > s) hint = S->hints.data[i - 1];
        const float q[3] = {p.x, p.y, p.z};
        const ClosestHit hit = Bvh_closest_point_hint(S->tree, q, INFINITY, static_cast<uint32_t>(hint));
        if (!hit.found) continue;
        S->hints.data[i] = hit.primitive;
        const float D = std::sqrt(hit.distance2);
        S->distances.data[i] = D;
        Vec3 n{hit.direction[0], hit.direction[1], hit.direction[2]};
        // A zero direction stays zero instead of being divided by its length. The sign test below
        // then counts the point as outside.
        n = Vec3_length_sq(n) == 0.0f ? Vec3{0.0f, 0.0f, 0.0f} : Vec3_normalized(n);
        // Past a corner or an edge the faces meeting there decide the side,
        // not the one face the search happened to return.
        if (Vec3_length_sq(n) > 0.0f) {
          const Vec3 m = Shrinkwrap_side_normal(S->tree, &S->sides, static_cast<uint32_t>(hit.primitive), q);
          if (Vec3_length_sq(m) > 0.0f) n = m;
        }
        VectorArray_set(&S->contact_normals, i, n);
        const Vec3 d = Vec3_sub(p, Vec3{hit.point[0], hit.point[1], hit.point[2]});
        // The sign of the offset along the normal tells the side: negative means behind the
        // surface.
        const float sigma = Vec3_dot(n, d);
        S->signed_distances.data[i] = sigma >= 0.0f ? D : -D;
        // Outside, the true distance counts; behind the surface, the depth along the normal.
        // Leaving out eps, with radius 0.1 and clearance 0.05, a point 0.12 outside needs a push
        // of 0.03, and one 0.2 behind needs 0.35.
        const float h = sigma >= 0.0f ? D : sigma;
        const float depth = r + S->clearance + eps - h;
        // Outside, the push leads away from the closest point. Behind the surface that direction
        // would lead deeper, and within eps it is too short to normalise, so the normal is used.
        const Vec3 push = sigma >= 0.0f && D > eps ? Vec3_scale(d, 1.0f / D) : n;
        // Comes after the contact data is stored, because the tension stage and the segment skip
        // also read it for points that get no push.
        if (depth <= 0.0f || Shrinkwrap_pinned(S, i)) continue;
        VectorArray_set(P, i, Vec3_add(p, Vec3_scale(push, depth)));
        m = std::fmax(m, depth);
        // Brings the unsigned distance up to the pushed position. signed_distances keeps the value
        // measured at last_positions, since the skip tests use those two as a pair.
        S->distances.data[i] += depth;
      }
    }
    if (!S->points_only) {
      ZoneGuard zone("Shrinkwrap Curve Edges");
      // The second sweep runs backwards, so that segments handled early also react to pushes made
      // later in the first one.
      for (int sweep = 0; sweep < 2; ++sweep) {
        for (uint64_t step = 0; step < n_seg; ++step) {
          const uint64_t k = sweep == 0 ? step : n_seg - 1 - step;
          const uint64_t a = s + k, b = s + (k + 1) % (e - s);
          const Vec3 pa = VectorArray_get(P, a), pb = VectorArray_get(P, b);
          if (Same(pa, VectorArray_get(&S->segment_starts, a)) && Same(pb, VectorArray_get(&S->segment_ends, a))) continue;
          // Stored before the push, so a segment that gets moved is tested again in the next
          // sweep.
          VectorArray_set(&S->segment_starts, a, pa);
          VectorArray_set(&S->segment_ends, a, pb);
          const float R = std::fmax(Shrinkwrap_radius(C, a), Shrinkwrap_radius(C, b)) + S->clearance;
          const float t = R + eps;
          if (S->tension_skip) {
            // Lower bounds for the signed distances at both ends now: the measured value less the
            // way moved since.
            const float qa = S->signed_distances.data[a] - Vec3_distance(pa, VectorArray_get(&S->last_positions, a));
            const float qb = S->signed_distances.data[b] - Vec3_distance(pb, VectorArray_get(&S->last_positions, b));
            // A point on the segment is at least qa less its way from a, and qb less its way from
            // b, off the surface. With t = 1, qa = qb = 3 and length 3, the sum 6 exceeds 5, and
            // even the middle keeps 1.5.
            if (qa > t && qb > t && qa + qb > Vec3_distance(pa, pb) + 2.0f * t) continue;
          }
          ShrinkwrapSegmentQuery query{};
          query.tree = S->tree;
          query.start[0] = pa.x, query.start[1] = pa.y, query.start[2] = pa.z;
          query.end[0] = pb.x, query.end[1] = pb.y, query.end[2] = pb.z;
          query.sides = &S->sides;
          query.radius = R;
          query.epsilon = eps;
          Shrinkwrap_segment_contacts(&query);
          // Written as a negation so that a NaN depth is skipped too.
          if (!(query.depth > 0.0f)) continue;
          const bool pin_a = Shrinkwrap_pinned(S, a) != 0, pin_b = Shrinkwrap_pinned(S, b) != 0;
          const float u = query.param;
          // The contact lies at parameter u from a to b, and a pinned end gets no share of the
          // push.
          const float wa = pin_a ? 0.0f : 1.0f - u;
          const float wb = pin_b ? 0.0f : u;
          const float ww = wa * wa + wb * wb;
          // Both ends are pinned, or the contact sits on the pinned one: no free end could move
          // it, and the division would blow up.
          if (ww <= 1e-12f) continue;
          float da, db;
          if (S->tension_push && !pin_a && !pin_b) {
            // Moves the segment as a whole, so the contact moves by the full depth and the segment
            // keeps its length.
            da = db = query.depth;
          } else {
            // Shares the push so that the contact itself moves by the full depth. For u = 0.25 and
            // depth 1, da is 1.2 and db 0.4, and 0.75 * 1.2 + 0.25 * 0.4 = 1.
            da = wa * query.depth / ww;
            db = wb * query.depth / ww;
          }
          const Vec3 push{query.push[0], query.push[1], query.push[2]};
          VectorArray_set(P, a, Vec3_add(pa, Vec3_scale(push, da)));
          VectorArray_set(P, b, Vec3_add(VectorArray_get(P, b), Vec3_scale(push, db)));
          m = std::fmax(m, std::fmax(da, db));
        }
      }
    }
    S->largest_moves.data[c] = m;
    if (S->duplicate_closing.data[c]) {
      VectorArray_set(P, full_end - 1, VectorArray_get(P, s));
      VectorArray_set(&S->contact_normals, full_end - 1, VectorArray_get(&S->contact_normals, s));
      S->distances.data[full_end - 1] = S->distances.data[s];
    }
  }
}

// Also stores the curves in the solver, from where the callback and the tension stage read them,
// so one call has to come before that stage. Each curve reports in its own slot, and the maximum
// is taken once the loop is done.
float Shrinkwrap_target_constraints(ShrinkwrapSolver* S, Curves* curves) {
  ZoneGuard zone("Shrinkwrap Target Constraints");
  S->curves = curves;
  const uint64_t nc = Curves_curve_count(curves);
  Parallel_for_each(0, nc, Shrinkwrap_constrain_curves, S);
  float m = 0.0f;
  for (uint64_t c = 0; c < nc; ++c) m = std::fmax(m, S->largest_moves.data[c]);
  return m;
}

// Sets up the caches, runs a constraints pass, tightens on request, and repeats the pass for
// curves that have not settled. On an allocation failure the positions stay as they were.
void Curves_shrinkwrap_solve(const Bvh* tree, const CurvesShrinkwrapOptions* options, Curves* curves,
                             int32_t allow_tighten, int32_t) {
  if (!tree || !options || !curves || Bvh_is_empty(tree)) return;
  ShrinkwrapSolver S;
  // The arrays must start out zeroed, because the fills below stop at the first failure and
  // FreeSolver still goes over all of them. It also clears the tension flags.
  std::memset(&S, 0, sizeof S);
  S.tree = tree;
  S.clearance = std::fmax(options->offset, 0.0f);
  const Bounds box = Bvh_bounds(tree);
  const Vec3 extent = Vec3_sub(box.max, box.min);
  const float h = extent.x >= 0.0f && extent.y >= 0.0f && extent.z >= 0.0f ? 0.5f * Vec3_length(extent) : 0.0f;
  // Scales with the box diagonal: a diagonal of 20 gives 2e-6. The floor covers tiny or empty
  // boxes.
  S.epsilon = std::fmax(2.0f * h * 1e-7f, 1e-8f);
  S.weights = options->weights;
  const uint64_t np = Curves_point_count(curves), nc = Curves_curve_count(curves);
  const float nan = std::nanf("");
  const bool ok = VectorArray_fill(&S.contact_normals, np, Vec3{0.0f, 1.0f, 0.0f}) &&
                  VectorArray_fill(&S.last_positions, np, Vec3{nan, nan, nan}) &&
                  VectorArray_fill(&S.segment_starts, np, Vec3{nan, nan, nan}) &&
                  VectorArray_fill(&S.segment_ends, np, Vec3{nan, nan, nan}) &&
                  IntArray_resize_fill(&S.hints, np, -1) && IntArray_resize_fill(&S.duplicate_closing, nc, 0) &&
                  FloatArray_resize_fill(&S.largest_moves, nc, 0.0f) &&
                  FloatArray_resize_fill(&S.distances, np, INFINITY) &&
                  FloatArray_resize_fill(&S.signed_distances, np, 0.0f) &&
                  Shrinkwrap_feature_normals_build(tree, &S.sides);
  // A lambda, so that its early returns still reach the clean-up below.
  [&] {
    if (!ok) return;
    const VectorArray* P = &curves->positions;
    for (uint64_t c = 0; c < nc; ++c) {
      uint64_t s, e;
      if (!Curves_point_range(curves, c, &s, &e) || !Curves_is_closed(curves, c) || e - s <= 2) continue;
      // The last point counts as a repeat of the first when they are no more than one epsilon
      // apart.
      if (Vec3_length_sq(Vec3_sub(VectorArray_get(P, e - 1), VectorArray_get(P, s))) > S.epsilon * S.epsilon) continue;
      S.duplicate_closing.data[c] = 1;
      float wf, wl;
      // Both copies of the seam point must carry the same weight, or one could be pinned and the
      // other not. The larger wins: 0 and 1 become 1 and 1.
      if (!Shrinkwrap_weight(&S, e - 1, &wl) || !Shrinkwrap_weight(&S, s, &wf) || wf == wl) continue;
      // The caller's weights are not written to; the first seam that needs a change makes a
      // private copy. The loop still reads through S.weights, so the switch has to follow it.
      if (S.weights != &S.own_weights) {
        if (!PodArray_resize(AsPod(&S.own_weights), np)) return;
        for (uint64_t i = 0; i < np; ++i) Shrinkwrap_weight(&S, i, &S.own_weights.data[i]);
        S.weights = &S.own_weights;
      }
      S.own_weights.data[s] = S.own_weights.data[e - 1] = std::fmax(wf, wl);
    }
    Shrinkwrap_target_constraints(&S, curves);
    if (allow_tighten && options->mode == kShrinkwrapPlanarWrap && options->tighten > 0.0f) {
      // On just for the tension stage, so the passes before and after it test without the
      // distance-based skips.
      S.tension_push = S.tension_skip = 1;
      Shrinkwrap_tension_stage(&S);
      S.tension_push = S.tension_skip = 0;
    }
    bool again = false;
    for (uint64_t c = 0; c < nc; ++c) again = again || S.largest_moves.data[c] > kSettledMoves * S.epsilon;
    if (again) {
      const float nan2 = std::nanf("");
      // Forgets the queried positions, so the final pass measures every ring point afresh instead
      // of trusting cached contacts.
      for (uint64_t i = 0; i < np; ++i) VectorArray_set(&S.last_positions, i, Vec3{nan2, nan2, nan2});
      Shrinkwrap_target_constraints(&S, curves);
    }
  }();
  FreeSolver(&S);
  Curves_free_caches(curves);
}

// Does nothing unless the mode is the planar wrap and tighten is above 0; the negated test also
// turns away NaN. A usable tree from the caller is preferred over the target's own index.
void Curves_shrinkwrap_target(Geometry* target, const CurvesShrinkwrapOptions* options, Curves* curves,
                              int32_t allow_tighten, const Bvh* tree, int32_t bend_aware) {
  if (!target || !options || !curves || Curves_point_count(curves) == 0) return;
  if (options->mode != kShrinkwrapPlanarWrap || !(options->tighten > 0.0f)) return;
  if (!tree || Bvh_is_empty(tree)) tree = Shrinkwrap_target_index(target);
  if (!tree || Bvh_is_empty(tree)) return;
  Curves_shrinkwrap_solve(tree, options, curves, allow_tighten, bend_aware);
}

}  // namespace brim
