// The tension stage: closed curves pulled tight around the target like
// rubber bands. Points move towards their neighbours along the loop, rays
// stop them short of the surface, the target constraints push them back
// out, and a step that lengthens the loop by more than 5 % is undone.
#include <cmath>
#include <cstring>

#include "curves/shrinkwrap/shrinkwrap_internal.h"
#include "curves/zone_profiler/zone_profiler.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

constexpr int kIterations = 6;
constexpr int kSettlePasses = 8;
constexpr float kGrowthLimit = 1.05f;
// A single point with a weight above this turns off resampling for its whole curve.
constexpr float kFreeWeight = 1e-5f;


void CopyRange(const VectorArray* from, VectorArray* to, uint64_t s, uint64_t e) {
  for (uint64_t i = s; i < e; ++i) VectorArray_set(to, i, VectorArray_get(from, i));
}

// Cumulative lengths of the ring s .. s + n - 1 into L[0..n]; the total.
float RingLengths(const VectorArray* P, uint64_t s, uint64_t n, float* L) {
  // L needs n + 1 slots. A unit square gives 0, 1, 2, 3, 4, the last entry including the closing
  // edge.
  L[0] = 0.0f;
  for (uint64_t k = 0; k < n; ++k)
    L[k + 1] = L[k] + Vec3_distance(VectorArray_get(P, s + (k + 1) % n), VectorArray_get(P, s + k));
  return L[n];
}

float RingLength(const VectorArray* P, uint64_t s, uint64_t n) {
  float len = 0.0f;
  for (uint64_t k = 0; k < n; ++k) len += Vec3_distance(VectorArray_get(P, s + (k + 1) % n), VectorArray_get(P, s + k));
  return len;
}

}  // namespace

// The point at arc length t along the ring, wrapped at the seam; t may go down to -total. With
// total 4, t = -0.5 becomes 3.5, halfway between point 3 and point 0. L must have been measured on
// the positions now in P.
Vec3 Shrinkwrap_loop_sample(const VectorArray* P, uint64_t s, uint64_t n, const float* L, float total, float t) {
  // A ring without length has no arc to sample, and fmod by zero would give NaN.
  if (!(total > 1e-20f)) return VectorArray_get(P, s);
  const float d = std::fmod(total + t, total);
  uint64_t lo = 0, hi = n;
  // Keeps L[lo] <= d and narrows to the edge that holds d.
  while (lo + 1 < hi) {
    const uint64_t mid = (lo + hi) / 2;
    if (d >= L[mid])
      lo = mid;
    else
      hi = mid;
  }
  // The floor avoids a division by zero on an edge between coinciding points.
  const float span = std::fmax(L[lo + 1] - L[lo], 1e-20f);
  float h = (d - L[lo]) / span;
  h = h < 0.0f ? 0.0f : (h > 1.0f ? 1.0f : h);
  return Vec3_lerp(VectorArray_get(P, s + lo), VectorArray_get(P, s + (lo + 1) % n), h);
}

// Tightens one curve. Each step moves the points into new_positions, writes them back, runs the
// constraints and compares loop lengths. The scratch arrays are shared, but a curve uses only its
// own range of them.
void Shrinkwrap_tension_curve(void* user, uint32_t, uint64_t c, uint64_t) {
  auto* T = static_cast<ShrinkwrapTension*>(user);
  // points_only is switched per curve and per step, so the flags need a copy of their own;
  // contacts and largest moves still end up in the common arrays.
  ShrinkwrapSolver S = *T->solver;  // private flags, shared arrays
  Curves* C = S.curves;
  uint64_t s, e;
  if (!Curves_point_range(C, c, &s, &e) || !Curves_is_closed(C, c) || e - s < 3) return;
  const int32_t dup = S.duplicate_closing.data[c];
  const uint64_t n = e - s - static_cast<uint64_t>(dup);
  if (n < 3) return;
  VectorArray* P = &C->positions;
  const float eps = S.epsilon;
  // Resampling slides points along the loop, which would carry weighted points away from their
  // places.
  bool resample = true;
  for (uint64_t i = s; i < e && resample; ++i) {
    float w;
    if (Shrinkwrap_weight(&S, i, &w) && w > kFreeWeight) resample = false;
  }
  auto constrain = [&] { Shrinkwrap_constrain_curves(&S, 0, c, c + 1); };
  // Full passes with segments, until the largest push is down to four epsilons or the passes run
  // out.
  auto settle = [&] {
    S.points_only = 0;
    for (int pass = 0; pass < kSettlePasses; ++pass) {
      constrain();
      if (S.largest_moves.data[c] <= 4.0f * eps) break;
    }
  };
  settle();
  // A ring of n points needs n + 1 lengths, so each earlier curve shifts the start by one more.
  // Two curves of four points start at 0 and 5.
  float* L = T->arc_lengths.data + s + c;
  float u = 16.0f, v = 1.0f, best = INFINITY;
  int stall = 0;
  for (int j = 0; j < kIterations; ++j) {
    const float total = RingLengths(P, s, n, L);
    if (j == 0) {
      for (uint64_t k = 0; k < n; ++k) {
        const uint64_t i = s + k;
        // A point far from the target asks for longer steps. For a loop of length 100 that means
        // beyond radius, clearance and 3, and the step grows from 6.25 to about 16.7.
        if (S.distances.data[i] > S.clearance + Shrinkwrap_radius(C, i) + 0.03f * total) {
          u = 6.0f;
          break;
        }
      }
    }
    const float step = j < 3 ? total / u : total / (2.0f * u);
    // If this ends the first iteration, best is still infinite and nothing is restored after the
    // loop.
    if (step <= 8.0f * eps) break;
    if (j == 0) {
      best = total;
      CopyRange(P, &T->best_positions, s, e);
    }
    CopyRange(P, &T->backup_positions, s, e);
    float largest = 0.0f;
    {
      ZoneGuard zone("Shrinkwrap Tension Moves");
      // Early steps lean on the samples one step away along the loop, later ones on the direct
      // neighbours.
      const float g = j < 3 ? 0.7f : 0.3f;
      for (uint64_t k = 0; k < n; ++k) {
        const uint64_t i = s + k;
        const Vec3 p = VectorArray_get(P, i);
        const float a_i = Shrinkwrap_radius(C, i) + S.clearance + eps;
        const Vec3 ap = Shrinkwrap_loop_sample(P, s, n, L, total, L[k] + step);
        const Vec3 am = Shrinkwrap_loop_sample(P, s, n, L, total, L[k] - step);
        const Vec3 np = VectorArray_get(P, s + (k + 1) % n), nm = VectorArray_get(P, s + (k + n - 1) % n);
        const Vec3 target = Vec3_add(Vec3_scale(Vec3_scale(Vec3_add(ap, am), 0.5f), g),
                                     Vec3_scale(Vec3_scale(Vec3_add(np, nm), 0.5f), 1.0f - g));
        Vec3 M = Vec3_scale(Vec3_scale(Vec3_sub(target, p), 0.85f), v);
        if (S.distances.data[i] <= 8.0f * eps + a_i) {
          const Vec3 m = VectorArray_get(&S.contact_normals, i);
          const float into = Vec3_dot(M, m);
          // A point in contact loses the part of its move that leads into the surface and slides
          // along it instead.
          if (into < 0.0f) M = Vec3_sub(M, Vec3_scale(m, into));
        }
        // Limits a move to a fifth of the step, 1.25 for a step of 6.25.
        const float cap = 0.2f * step;
        const float len = Vec3_length(M);
        if (len > cap) M = Vec3_scale(M, cap / len);
        float w;
        // Weight 1 holds the point still, 0.5 halves its move.
        if (Shrinkwrap_weight(&S, i, &w)) M = Vec3_scale(M, 1.0f - (w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w)));
        float l = Vec3_length(M);
        // The ray is cast only if the move plus the point's reach could use up the distance known
        // to be left.
        if (l > 2.0f * eps &&
            l + a_i >= S.signed_distances.data[i] - Vec3_distance(p, VectorArray_get(&S.last_positions, i))) {
          const Vec3 dir = Vec3_scale(M, 1.0f / l);
          const float o[3] = {p.x, p.y, p.z}, d[3] = {dir.x, dir.y, dir.z};
          const RayHit hit = Bvh_cast_ray(S.tree, o, d, 1, 0, eps, l + a_i, 1, 0.0f, 0.0f);
          if (hit.hit) {
            const float cosine = hit.normal[0] * dir.x + hit.normal[1] * dir.y + hit.normal[2] * dir.z;
            if (cosine < 0.0f) {
              // Stops where the gap square to the surface is still a_i. A hit at distance 1 with
              // a_i = 0.1 and cosine -0.5 allows 0.8, since the remaining 0.2 * 0.5 is 0.1. The
              // 0.01 floor bounds the division at grazing hits.
              l = std::fmin(l, std::fmax(hit.distance - a_i / std::fmax(-cosine, 0.01f), 0.0f));
              M = Vec3_scale(Vec3_scale(M, 1.0f / Vec3_length(M)), l);
            }
          }
        }
        // Not written to P yet, because the samples for the following points still read the old
        // ring that L describes.
        VectorArray_set(&T->new_positions, i, Vec3_add(p, M));
        largest = std::fmax(largest, l);
      }
    }
    CopyRange(&T->new_positions, P, s, s + n);
    if (resample) {
      const float after = RingLengths(P, s, n, L);
      // The samples read the moved ring, so the new spacing goes through
      // new_positions before it is written back.
      for (uint64_t k = 0; k < n; ++k)
        VectorArray_set(&T->new_positions, s + k,
            Shrinkwrap_loop_sample(P, s, n, L, after, static_cast<float>(k) * after / static_cast<float>(n)));
      CopyRange(&T->new_positions, P, s, s + n);
    }
    if (dup) VectorArray_set(P, e - 1, VectorArray_get(P, s));
    // With long steps, iterations 0, 1, 3 and 4 constrain points alone, and 2 and 5 include the
    // segments. Loop lengths are judged only after full passes, as the others may leave segments
    // inside the target.
    S.points_only = u < 16.0f && j % 3 != 2 ? 1 : 0;
    constrain();
    const float len = RingLength(P, s, n);
    if (!S.points_only) {
      if (len > kGrowthLimit * best) {
        CopyRange(&T->backup_positions, P, s, e);
        // Refreshes the contacts for the restored positions before the next, weaker step. The
        // damping goes 0.5, 0.25, 0.125, 0.0625, and a fifth undo ends the loop.
        constrain();
        v *= 0.5f;
        if (v < 0.0625f) break;
        continue;
      }
      if (len < best) {
        best = len;
        CopyRange(P, &T->best_positions, s, e);
      }
    }
    // Counts steps in a row that shorten the loop by less than 0.002 %; a step that lengthens it
    // counts as well.
    stall = total * 2e-5f > total - len ? stall + 1 : 0;
    if (j >= 3 && stall >= 3) break;
    if (total * 1e-6f > std::fmax(largest, S.largest_moves.data[c])) break;
  }
  // Goes back to the shortest loop seen after a full pass, which may be the starting one. Settling
  // comes last, because it refreshes the contacts and largest_moves that the solver checks next.
  if (best < INFINITY) CopyRange(&T->best_positions, P, s, e);
  settle();
}

// Needs S->curves, which a constraints pass sets. If a scratch array cannot be allocated, the
// curves keep the result of that pass.
void Shrinkwrap_tension_stage(ShrinkwrapSolver* S) {
  const uint64_t np = Curves_point_count(S->curves), nc = Curves_curve_count(S->curves);
  ShrinkwrapTension T;
  std::memset(&T, 0, sizeof T);
  T.solver = S;
  if (VectorArray_fill(&T.new_positions, np, Vec3{0.0f, 0.0f, 0.0f}) && VectorArray_resize(&T.backup_positions, np) &&
      VectorArray_resize(&T.best_positions, np) && FloatArray_resize_fill(&T.arc_lengths, np + nc, 0.0f))
    Parallel_for_each(0, nc, Shrinkwrap_tension_curve, &T);
  VectorArray_free(&T.new_positions);
  VectorArray_free(&T.backup_positions);
  VectorArray_free(&T.best_positions);
  PodArray_free(AsPod(&T.arc_lengths));
}

}  // namespace brim
