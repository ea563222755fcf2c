// Zones, the pull of route polylines into them, and the batch pass over new
// cables (magnets, cutters, zones).
#include <cmath>
#include <cstring>

#include "cables/colliders/cable_colliders.h"
#include "cables/colliders/cable_colliders_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {

using namespace collider_detail;

namespace {

// Longest route handled without the heap: 160 points need 960 floats and 160 hull indices, 4480
// bytes in all.
constexpr uint32_t kZoneStackPoints = 160;

Vec3 V(const float* p) { return Vec3{p[0], p[1], p[2]}; }
void put(float* out, Vec3 v) { out[0] = v.x, out[1] = v.y, out[2] = v.z; }

// A collider counts only once its bvh is set, the same test the loops below make before they query
// one, so a scene whose zones all lack a bvh is treated as one without zones.
bool has_kind_with_mesh(const CableScene* scene, uint32_t kind) {
  const CableCollider* c = list(scene);
  if (!c) return false;
  for (uint32_t i = 0; i < scene->collider_count; ++i)
    if (c[i].kind == kind && c[i].bvh) return true;
  return false;
}

Vec3 zone_pull(const CableScene* scene, Vec3 p, float x) {
  float out[3];
  const float pa[3] = {p.x, p.y, p.z};
  CableBuilder_zone_pull(scene, pa, x, out);
  return V(out);
}

bool in_zone(const CableScene* scene, const float* px, const float* py, const float* pz, uint32_t i, float x) {
  const float p[3] = {px[i], py[i], pz[i]};
  return CableBuilder_point_in_zone(scene, p, x, nullptr) != 0;
}

}  // namespace

// ------------------------------------------------------------ zones

int32_t CableBuilder_point_in_zone(const CableScene* scene, const float point[3], float slack, float out[3]) {
  // The zero vector goes with every return of 1. Only a point outside all tested zones gets the
  // vector to the nearest closest point found.
  if (out) zero(out);
  const CableCollider* list_ = list(scene);
  // Without colliders nothing restricts the point, so it counts as inside.
  if (!list_) return 1;
  const Vec3 p = V(point), up = V(scene->up);
  bool tested = false;
  float best = INFINITY;
  Vec3 to_nearest{0, 0, 0};
  for (uint32_t i = 0; i < scene->collider_count; ++i) {
    const CableCollider& c = list_[i];
    if (c.kind != kCableColliderZone || !c.bvh) continue;
    float cp[3], n[3], D;
    // A negative distance asks for an unlimited search. A zone whose search finds nothing lets the
    // point pass instead of rejecting it.
    if (!CableCollider_closest_point(&c, point, -1.0f, cp, n, &D)) return 1;
    tested = true;
    const Vec3 m = Vec3_sub(p, V(cp));
    // The margin eats into the slack. With slack 0.05 and margin 0.02, points up to 0.03 outside a
    // solid zone still pass; once the margin exceeds the slack, xs is negative and only the inside
    // test can accept.
    const float xs = slack - margin(c);
    if (c.solid) {
      if (Vec3_dot(V(n), m) <= 0.0f || D <= xs) return 1;
    } else {
      // An open zone has no inside, so it accepts a cone along the up axis around the closest
      // point, above and below alike. At a height difference of 2 the sideways offset may reach
      // 1.001 plus xs.
      const float l = Vec3_dot(m, up);
      const float o = Vec3_length(Vec3_sub(m, Vec3_scale(up, l)));
      if (o <= 0.5f * std::fabs(l) + xs + 0.001f) return 1;
    }
    const float m2 = Vec3_length_sq(m);
    if (m2 < best) {
      best = m2;
      to_nearest = Vec3_scale(m, -1.0f);
    }
  }
  if (!tested) return 1;
  if (out) put(out, to_nearest);
  return 0;
}

// Finds the shortest move that takes the point into some zone. Being deep enough in one solid
// zone, or straight above or below the closest point of an open one, ends the search with a zero
// move, whatever the other zones would ask for.
void CableBuilder_zone_pull(const CableScene* scene, const float point[3], float x, float out[3]) {
  zero(out);
  const CableCollider* list_ = list(scene);
  if (!list_) return;
  const Vec3 p = V(point), up = V(scene->up);
  float best = INFINITY;
  Vec3 best_move{0, 0, 0};
  for (uint32_t i = 0; i < scene->collider_count; ++i) {
    const CableCollider& c = list_[i];
    if (c.kind != kCableColliderZone || !c.bvh) continue;
    float cp[3], nn[3], D;
    if (!CableCollider_closest_point(&c, point, -1.0f, cp, nn, &D)) continue;
    const Vec3 m = Vec3_sub(p, V(cp)), n = V(nn);
    const float mc = margin(c);
    float length;
    Vec3 dir;
    if (c.solid) {
      // Here the margin is a depth to reach, unlike in the inside test. With margin 0.1 and x
      // 0.02, a point 0.05 inside moves 0.07 further in, and one 0.05 outside moves 0.17 back
      // through the surface.
      const float s = Vec3_dot(n, m), u = mc + x;
      if (s <= 0.0f) {
        if (D >= u) return;  // deep enough already
        length = u - D;
        // Inside, m points from the surface inwards, so following it goes deeper. On the surface m
        // has no usable direction and the reversed normal stands in.
        dir = D <= 1e-6f ? Vec3_scale(n, -1.0f) : Vec3_scale(m, 1.0f / D);
      } else {
        length = D + u;
        dir = D <= 1e-6f ? Vec3_scale(n, -1.0f) : Vec3_scale(m, -1.0f / D);
      }
    } else {
      // An open zone pulls only across the up axis, so the height of the point is kept. The move
      // overshoots the closest point by the margin: 0.3 away with margin 0.1 gives 0.4.
      const Vec3 h = Vec3_sub(m, Vec3_scale(up, Vec3_dot(m, up)));
      const float hl = Vec3_length(h);
      if (hl < 0.001f) return;
      length = mc + hl;
      dir = Vec3_scale(h, -1.0f / hl);
    }
    if (length < best) {
      best = length;
      best_move = Vec3_scale(dir, length);
    }
  }
  put(out, best_move);
}

// Replaces v by its smallest concave cover over s, which must not decrease; hull needs room for
// count indices. With s = 0, 1, 2, 3, 4 and v = 0, 0, 1, 0, 0 the hull keeps indices 0, 2 and 4,
// and v becomes 0, 0.5, 1, 0.5, 0.
void CableBuilder_upper_envelope(const float* s, float* v, uint32_t count, int32_t closed, uint32_t* hull) {
  if (count == 0 || !s || !v || !hull) return;
  const uint32_t N = count;
  v[0] = 0.0f;
  if (closed) {
    float top = v[0];
    for (uint32_t i = 1; i < N; ++i) top = v[i] > top ? v[i] : top;
    // With the last value raised to the maximum, the cover stays level from the peak to the end:
    // 0, 2, 1, 0 at even spacing becomes 0, 2, 2, 2.
    v[N - 1] = top;
  } else {
    v[N - 1] = 0.0f;
  }
  uint32_t h = 0;
  for (uint32_t i = 0; i < N; ++i) {
    while (h >= 2) {
      const uint32_t a = hull[h - 2], b = hull[h - 1];
      // Drops b when it lies on or below the line from a to i. Equality drops it too, so collinear
      // points don't stay on the hull.
      if ((s[b] - s[a]) * (v[i] - v[a]) - (v[b] - v[a]) * (s[i] - s[a]) >= 0.0f)
        --h;
      else
        break;
    }
    hull[h++] = i;
  }
  // Happens only for a single sample; value_at needs two hull points to form a segment.
  if (h < 2) {
    for (uint32_t i = 0; i < N; ++i) v[i] = 0.0f;
    return;
  }
  // The hull's value at s_i on segment seg (hull[seg] .. hull[seg + 1]).
  auto value_at = [&](float si, uint32_t seg) {
    const float a_s = s[hull[seg]], a_v = v[hull[seg]], b_s = s[hull[seg + 1]], b_v = v[hull[seg + 1]];
    const float len = b_s - a_s;
    // Coincident route points repeat an arc length. Taking the larger end avoids dividing by
    // almost zero.
    if (!(len > 1e-9f)) return a_v > b_v ? a_v : b_v;
    float t = (si - a_s) / len;
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    return a_v + (b_v - a_v) * t;
  };
  // Points off the hull first, reading the hull's values untouched; then
  // the hull's own points from the last, each reading only hull points at
  // or before it.
  uint32_t seg = 0, next = 0;
  for (uint32_t i = 0; i < N; ++i) {
    if (next < h && hull[next] == i) {
      ++next;
      continue;
    }
    while (seg + 2 < h && s[hull[seg + 1]] < s[i]) ++seg;
    v[i] = value_at(s[i], seg);
  }
  const float first = value_at(s[hull[0]], 0);  // reads hull[1], so before it changes
  seg = h - 2;
  for (uint32_t k = h - 1; k > 0; --k) {
    const uint32_t i = hull[k];
    while (seg > 0 && s[hull[seg]] >= s[i]) --seg;
    v[i] = value_at(s[i], seg);
  }
  v[hull[0]] = first;
}

// Sums the squared pulls of the sampled interior points after each is blended towards the chord
// point at its own share of the arc length. Blend 1 tests the route as it stands, 0 the straight
// chord. The route itself isn't changed, and arc must hold running lengths with the total last.
float CableBuilder_zone_pull_cost(const CableScene* scene, float x, const float* px, const float* py,
                                  const float* pz, const float* arc, uint32_t count, uint32_t stride, float blend) {
  if (count < 3 || stride == 0) return 0.0f;
  const Vec3 first{px[0], py[0], pz[0]}, last{px[count - 1], py[count - 1], pz[count - 1]};
  const Vec3 chord = Vec3_sub(last, first);
  const float L = arc[count - 1];
  float cost = 0.0f;
  // The 64-bit index can't wrap when a large stride is added near the 32-bit limit.
  for (uint64_t i = 1; i + 1 < count; i += stride) {
    const Vec3 g = L <= 1e-9f ? first : Vec3_add(first, Vec3_scale(chord, arc[i] / L));
    const Vec3 p{px[i], py[i], pz[i]};
    const Vec3 sample = Vec3_add(g, Vec3_scale(Vec3_sub(p, g), blend));
    cost += Vec3_length_sq(zone_pull(scene, sample, x));
  }
  return cost;
}

int32_t CableBuilder_pull_into_zones(const CableScene* scene, float x, float* px, float* py, float* pz,
                                     uint32_t count, int32_t closed) {
  if (count <= 2 || !scene || !px || !py || !pz || !has_kind_with_mesh(scene, kCableColliderZone)) return 0;
  // The first point, and the last of an open route, are not moved below, so a route whose fixed
  // ends lie outside the zones is left alone.
  if (!in_zone(scene, px, py, pz, 0, x)) return 0;
  if (!closed && !in_zone(scene, px, py, pz, count - 1, x)) return 0;
  const uint32_t N = count;
  float stack_f[6 * kZoneStackPoints];
  uint32_t stack_u[kZoneStackPoints];
  float* f = stack_f;
  uint32_t* idx = stack_u;
  HeapScope heap;
  if (N > kZoneStackPoints) {
    f = heap.alloc_array<float>(uint64_t(N) * 6);
    idx = heap.alloc_array<uint32_t>(N);
    if (!f || !idx) return 0;
  }
  float* arc = f;
  // One block holds six runs of N floats: arc, the three pull axes, pos and neg. Widening N before
  // multiplying keeps the offsets in 64 bits.
  float* pull[3] = {f + N, f + 2 * uint64_t(N), f + 3 * uint64_t(N)};
  float* pos = f + 4 * uint64_t(N);
  float* neg = f + 5 * uint64_t(N);
  auto arcs = [&]() {
    arc[0] = 0.0f;
    for (uint32_t i = 1; i < N; ++i)
      arc[i] = arc[i - 1] + Vec3_distance(Vec3{px[i], py[i], pz[i]}, Vec3{px[i - 1], py[i - 1], pz[i - 1]});
  };
  arcs();
  bool changed = false;
  if (!closed && arc[N - 1] > 4.0f * x) {
    // Keeps the trial cost about constant for long routes: 100 points give a stride of 4 and 25
    // samples.
    const uint32_t stride = N < 49 ? 1 : N / 24;
    const float P = CableBuilder_zone_pull_cost(scene, x, px, py, pz, arc, N, stride, 1.0f);
    if (P > 1e-4f * x * x) {
      static const float kBlends[6] = {0.85f, 0.7f, 0.55f, 0.4f, 0.25f, 0.1f};
      float best = P, kept = 1.0f;
      // Goes from the gentlest straightening to the strongest and stops once 2 percent of the
      // starting cost is left, so the shape changes no more than needed. If 0.85 leaves 40 percent
      // and 0.7 leaves 1.5 percent, 0.7 is kept and the rest go untried.
      for (float b : kBlends) {
        const float cost = CableBuilder_zone_pull_cost(scene, x, px, py, pz, arc, N, stride, b);
        if (cost < best) best = cost, kept = b;
        if (cost <= 0.02f * P) break;
      }
      if (kept < 1.0f) {
        const Vec3 first{px[0], py[0], pz[0]}, last{px[N - 1], py[N - 1], pz[N - 1]};
        const Vec3 chord = Vec3_sub(last, first);
        const float L = arc[N - 1];
        for (uint32_t i = 1; i + 1 < N; ++i) {
          const Vec3 g = Vec3_add(first, Vec3_scale(chord, arc[i] / L));
          const Vec3 p{px[i], py[i], pz[i]};
          const Vec3 q = Vec3_add(g, Vec3_scale(Vec3_sub(p, g), kept));
          px[i] = q.x, py[i] = q.y, pz[i] = q.z;
        }
        // Straightening shortened the spans, and the envelopes below interpolate over these
        // lengths.
        arcs();
        changed = true;
      }
    }
  }
  // A closed route keeps only point 0 fixed; an open one keeps both ends.
  const uint32_t last_interior = closed ? N - 1 : N - 2;
  for (int round = 0; round < 3; ++round) {
    float largest = 0.0f;
    for (uint32_t i = 0; i < N; ++i) {
      Vec3 d{0, 0, 0};
      // Every pull is taken before any point moves, so the result doesn't depend on the order of
      // the points. Fixed points get zero.
      if (i >= 1 && i <= last_interior) d = zone_pull(scene, Vec3{px[i], py[i], pz[i]}, x);
      pull[0][i] = d.x, pull[1][i] = d.y, pull[2][i] = d.z;
      const float d2 = Vec3_length_sq(d);
      largest = d2 > largest ? d2 : largest;
    }
    // Compares squares: the rounds end once the largest pull is at most 0.01 x.
    if (largest <= 1e-4f * x * x) break;
    float* axis[3] = {px, py, pz};
    for (int k = 0; k < 3; ++k) {
      for (uint32_t i = 0; i < N; ++i) {
        const float c = pull[k][i];
        // The envelope handles heights above zero only, so pulls in opposite directions along an
        // axis are spread separately and then subtracted. Spreading turns the pull of a single
        // point into a ramp along the route instead of a kink.
        pos[i] = c > 0.0f ? c : 0.0f;
        neg[i] = c < 0.0f ? -c : 0.0f;
      }
      CableBuilder_upper_envelope(arc, pos, N, closed, idx);
      CableBuilder_upper_envelope(arc, neg, N, closed, idx);
      for (uint32_t i = 1; i <= last_interior; ++i) axis[k][i] += pos[i] - neg[i];
    }
    changed = true;
  }
  return changed ? 1 : 0;
}

// ------------------------------------------------------------ batch resolve

namespace {

// A given mask replaces the batch's own pin values entirely. Both are indexed by the point's place
// in the whole batch.
bool pinned(const CableBatchResolve& r, uint64_t k) {
  return r.pin_mask ? r.pin_mask[k] != 0 : r.batch->pin[k] >= 0.5f;
}

}  // namespace

// Handles cables lo to hi, writing only their own points and used_points entries, so separate
// ranges can run at once. The order matters: the cut is tested on positions already pushed off the
// magnets, and the zone search looks only at points before the cut.
void CableBuilder_batch_resolve_range(void* context, uint32_t, uint64_t lo, uint64_t hi) {
  const CableBatchResolve& r = *static_cast<const CableBatchResolve*>(context);
  const CableScene* scene = r.scene;
  CableBatch* b = r.batch;
  const CableCollider* list_ = list(scene);
  const Vec3 up = V(scene->up);
  for (uint64_t cable = lo; cable < hi; ++cable) {
    const uint64_t o = b->point_offsets[cable];
    const uint32_t n = b->point_offsets[cable + 1] - b->point_offsets[cable];
    // 1. Off the magnets.
    if (r.push) {
      for (uint32_t i = 0; i < n; ++i) {
        const uint64_t k = o + i;
        const float rad = b->radius[k];
        Vec3 q{b->x[k], b->y[k], b->z[k]};
        for (uint32_t j = 0; j < scene->collider_count; ++j) {
          const CableCollider& c = list_[j];
          if (c.kind != kCableColliderMagnet || !c.bvh) continue;
          const float qa[3] = {q.x, q.y, q.z};
          if (!in_box(c, qa, 2.0f * rad)) continue;
          // A point within a solid's box may be deeper than two radii, where a limited search
          // would find no surface.
          const float search = c.solid && in_box(c, qa, 0.0f) ? -1.0f : 2.0f * rad;
          float cp[3], nn[3], D;
          if (!CableCollider_closest_point(&c, qa, search, cp, nn, &D)) continue;
          const Vec3 m = Vec3_sub(q, V(cp));
          const bool behind = Vec3_dot(V(nn), m) < 0.0f;
          // Points deeper than the cap stay where they are: with radius 0.01 a point inside a
          // solid is pushed out only from less than 0.07 deep.
          if (!((c.solid && behind) || D < rad) || !(D < 3.0f * rad + 0.04f)) continue;
          const Vec3 dir = !behind && D > 1e-7f ? Vec3_scale(m, 1.0f / D) : V(nn);
          // The extra 2 percent lands the point just past the D < rad test.
          const Vec3 q2 = Vec3_add(V(cp), Vec3_scale(dir, 1.02f * rad));
          // A push that would sink the cable into the ground is dropped, and the point keeps its
          // place for this magnet.
          if (scene->ground_on && Vec3_dot(q2, up) < scene->ground_height + 0.9f * rad) continue;
          q = q2;
        }
        b->x[k] = q.x, b->y[k] = q.y, b->z[k] = q.z;
      }
    }
    // 2. The first point within a cutter.
    uint32_t g = n;
    if (r.cut) {
      for (uint32_t i = 0; i < n && g == n; ++i) {
        const uint64_t k = o + i;
        const float qa[3] = {b->x[k], b->y[k], b->z[k]};
        for (uint32_t j = 0; j < scene->collider_count; ++j) {
          const CableCollider& c = list_[j];
          if (c.kind != kCableColliderCutter || !c.bvh) continue;
          const float t = margin(c) + b->radius[k];
          if (!in_box(c, qa, t)) continue;
          float cp[3], nn[3], D;
          bool within;
          if (c.solid) {
            // Any depth inside a solid cutter counts, hence the unlimited search; an open one cuts
            // only within t of its surface.
            within = CableCollider_closest_point(&c, qa, -1.0f, cp, nn, &D) &&
                     (Vec3_dot(V(nn), Vec3_sub(V(qa), V(cp))) <= 0.0f || t > D);
          } else {
            within = CableCollider_closest_point(&c, qa, t, cp, nn, &D) && t > D;
          }
          if (within) {
            g = i;
            break;
          }
        }
      }
    }
    uint32_t result = g;
    // 3. The longest stretch inside the zones, bounded by pinned points.
    if (r.keep) {
      uint32_t best_start = 0, best_length = 0;
      uint32_t j = 0;
      // The pass at e0 == g tests no point; it closes a stretch that runs up to the cut or the
      // cable's end.
      for (uint32_t e0 = 0; e0 <= g; ++e0) {
        bool out = e0 == g;
        if (!out) {
          const uint64_t k = o + e0;
          const float qa[3] = {b->x[k], b->y[k], b->z[k]};
          out = CableBuilder_point_in_zone(scene, qa, 2.0f * b->radius[k], nullptr) == 0;
        }
        if (!out) continue;
        uint32_t e = e0;
        // A stretch that starts past the cable's first point must begin at a pinned point, and one
        // that stops before g must end at one. If points 3 and 7 are outside, 4 to 6 survive whole
        // only with 4 and 6 pinned.
        if (j > 0) {
          uint32_t f = j;
          while (f < e && !pinned(r, o + f)) ++f;
          j = f;
        }
        if (e < g)
          while (j < e && !pinned(r, o + e - 1)) --e;
        // At least two points must remain, and of equal stretches the first wins.
        if (e > j + 1 && e - j > best_length) best_start = j, best_length = e - j;
        j = e0 + 1;
      }
      if (best_length > 0 && best_start > 0) {
        const size_t bytes = size_t(best_length) * sizeof(float);
        float* arrays[5] = {b->x, b->y, b->z, b->radius, b->pin};
        // Source and target may overlap, so memmove is needed. It slides the stretch to the
        // cable's first slot, since used_points is only a count from there.
        for (float* a : arrays) std::memmove(a + o, a + o + best_start, bytes);
      }
      result = best_length;
    }
    b->used_points[cable] = result;
  }
}

// Returns 1 when there is nothing to do, leaving used_points as it was, which may be null. Only a
// failed allocation gives 0, and then no point has moved.
int32_t CableBuilder_batch_resolve_colliders(const CableScene* scene, CableBatch* batch, const uint8_t* pin_mask) {
  if (!scene || !list(scene) || !batch || batch->cable_count == 0) return 1;
  CableBatchResolve r{scene, batch, pin_mask, has_kind_with_mesh(scene, kCableColliderZone) ? 1 : 0,
                      has_kind_with_mesh(scene, kCableColliderCutter) ? 1 : 0,
                      has_kind_with_mesh(scene, kCableColliderMagnet) ? 1 : 0};
  if (!r.keep && !r.cut && !r.push) return 1;
  if (!batch->used_points) {
    // The entries need no initial value, because the pass writes one for every cable.
    batch->used_points = static_cast<uint32_t*>(Heap_alloc(batch->cable_count * sizeof(uint32_t)));
    if (!batch->used_points) return 0;
  }
  Parallel_for(0, batch->cable_count, 4, CableBuilder_batch_resolve_range, &r);
  return 1;
}

}  // namespace brim
