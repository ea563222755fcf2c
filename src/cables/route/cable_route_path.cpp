// Route path shaping: simplification, axis steps, normals carried round
// the corners, the offset conduit with filleted corners, and the id mix.
#include <cmath>
#include <cstring>

#include "cables/route/cable_route.h"
#include "meshops/deform/deform.h"
#include "runtime/math/math.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Unit a, or `fallback` for a zero (or non-finite) length.
Vec3 unit_or(Vec3 a, Vec3 fallback) {
  const float l = Vec3_length(a);
  return l > 0.0f && std::isfinite(l) ? Vec3_scale(a, 1.0f / l) : fallback;
}
Vec3 at(const float* v, uint32_t i) { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }
void put(float* v, uint32_t i, Vec3 p) {
  v[3 * i] = p.x;
  v[3 * i + 1] = p.y;
  v[3 * i + 2] = p.z;
}
// Rodrigues turn of v about unit k by angle t.
Vec3 rotate(Vec3 v, Vec3 k, float t) { return Vec3_rotate_axis_angle(v, k, std::cos(t), std::sin(t)); }
// unit(d x h), h the X axis unless d is mostly along X.
Vec3 across(Vec3 d) {
  // For a unit d the cross product is at least about 0.7 long on either branch, so the helper axis
  // is never close to parallel and the fallback serves only degenerate input.
  const Vec3 h = std::fabs(d.x) < 0.7f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  return unit_or(Vec3_cross(d, h), Vec3{0, 1, 0});
}
// Distance to the segment itself, not to its infinite line, so a stretch that doubles back past a
// chord's end still counts as far away. When a and b coincide, as on a closed loop, it is the
// distance to a.
float seg_distance(Vec3 p, Vec3 a, Vec3 b) {
  const Vec3 ab = Vec3_sub(b, a);
  const float l2 = Vec3_dot(ab, ab);
  float t = l2 > 0.0f ? Vec3_dot(Vec3_sub(p, a), ab) / l2 : 0.0f;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  // A NaN passes both clamps because its comparisons are false; it is turned into 0 here.
  if (!(t == t)) t = 0.0f;
  return Vec3_length(Vec3_sub(p, Vec3_add(a, Vec3_scale(ab, t))));
}

}  // namespace

// The key is mixed first, then the seed, then the index, so the order of the arguments matters.
// The result is nonzero and below 2^62.
uint64_t CableRoute_seed_mix(uint64_t seed, uint64_t key, uint64_t index) {
  // Three mixing rounds; the last one's top 62 bits, made odd. Subtracting
  // index x 0x2917014799A6026D is adding index x kCableDrawIndexK.
  uint64_t h = SplitMix64_mix(key + kHashK2);
  h = SplitMix64_mix((h ^ 0x5EED1Dull ^ seed) + kHashK2);
  h = h - index * 0x2917014799A6026Dull + kHashK2;
  return (SplitMix64_mix(h) >> 2) | 1u;
}

uint32_t CableRoute_simplify(const float* x, const float* y, const float* z, uint32_t n, float tolerance,
                             uint32_t* out, uint32_t capacity) {
  if (!out || capacity == 0) return 0;
  if (n <= 2) {
    uint32_t k = 0;
    for (uint32_t i = 0; i < n && k < capacity; ++i) out[k++] = i;
    return k;
  }
  uint8_t* keep = static_cast<uint8_t*>(Heap_calloc(n, 1));
  uint32_t* stack = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (2 * static_cast<size_t>(n) + 4)));
  if (!keep || !stack) {
    Heap_free(keep);
    Heap_free(stack);
    // Without scratch memory the line degrades to its two ends instead of failing.
    out[0] = 0;
    if (capacity < 2) return 1;
    out[1] = n - 1;
    return 2;
  }
  keep[0] = keep[n - 1] = 1;
  uint64_t top = 0;
  stack[top++] = 0;
  stack[top++] = n - 1;
  // Each popped pair is an interval whose ends are kept. The order of the halves does not matter,
  // since the marks are read back in index order below.
  while (top) {
    const uint32_t b = stack[--top];
    const uint32_t a = stack[--top];
    if (b <= a + 1) continue;
    const Vec3 pa{x[a], y[a], z[a]}, pb{x[b], y[b], z[b]};
    float best = -1.0f;
    uint32_t arg = a;
    for (uint32_t i = a + 1; i < b; ++i) {
      const float d = seg_distance(Vec3{x[i], y[i], z[i]}, pa, pb);
      if (d > best) {
        best = d;
        arg = i;
      }
    }
    // The comparison is strict: a point exactly at the tolerance is dropped, so tolerance 0 still
    // removes points lying on the chord.
    if (best > tolerance) {
      keep[arg] = 1;
      // Every kept point adds one interval, so at most n + 1 are pending.
      stack[top++] = a;
      stack[top++] = arg;
      stack[top++] = arg;
      stack[top++] = b;
    }
  }
  uint32_t k = 0;
  for (uint32_t i = 0; i < n && k < capacity; ++i)
    if (keep[i]) out[k++] = i;
  Heap_free(keep);
  Heap_free(stack);
  return k;
}

// A full path ignores further points, even those that would only extend its last run.
void CableRoute_path_append(CableRoutePath* path, const float point[3]) {
  if (!path || !path->points || path->count >= kCableRoutePathMax) return;
  const Vec3 p{point[0], point[1], point[2]};
  const uint32_t n = path->count;
  if (n >= 1) {
    const Vec3 last = at(path->points, n - 1);
    if (Vec3_length(Vec3_sub(p, last)) <= 1e-5f) return;
    if (n >= 2) {
      const Vec3 s1 = Vec3_sub(last, at(path->points, n - 2));
      const Vec3 s2 = Vec3_sub(p, last);
      const float l1 = Vec3_length(s1), l2 = Vec3_length(s2);
      // The cosine limit is about a quarter of a degree. The last corner moves instead of a new
      // one being added: (0,0,0), (1,0,0), (2,0,0) end as two corners. A reversal has a negative
      // dot product and stays a corner.
      if (l1 > 0.0f && l2 > 0.0f && Vec3_dot(s1, s2) > 0.99999f * l1 * l2) {
        put(path->points, n - 1, p);
        return;
      }
    }
  }
  put(path->points, n, p);
  path->count = n + 1;
}

void CableRoute_path_free(CableRoutePath* path) {
  if (!path) return;
  Heap_free(path->points);
  Heap_free(path->normals);
  path->points = path->normals = nullptr;
  path->count = 0;
}

// The path's pointers must be null or heap buffers from an earlier call, which are reused. The
// normals are built only after all corners are known, because the first one looks ahead to the
// first turn.
int CableRoute_shape_path(const CableSources* sources, uint64_t cable, const RouteSectionSettings* settings,
                          const float up_in[3], CableRoutePath* path) {
  if (!path) return 0;
  path->count = 0;
  if (!path->points) path->points = static_cast<float*>(Heap_alloc(sizeof(float) * 3 * kCableRoutePathMax));
  if (!path->normals) path->normals = static_cast<float*>(Heap_alloc(sizeof(float) * 3 * kCableRoutePathMax));
  // A missing source or an index out of range yields success with an empty path, so callers have
  // to look at the count as well.
  if (!sources || !settings || cable >= sources->cable_count) return 1;
  const CableSource& src = sources->cables[cable];
  uint32_t* keep = static_cast<uint32_t*>(Heap_alloc(sizeof(uint32_t) * (src.count ? src.count : 1)));
  if (!path->points || !path->normals || !keep) {
    Heap_free(keep);
    CableRoute_path_free(path);
    return 0;
  }
  const float* x = sources->x + src.first;
  const float* y = sources->y + src.first;
  const float* z = sources->z + src.first;
  // The tolerance scales with the cable: at length 10 it is 0.2 when snapping and 0.015 otherwise.
  const float tol = (settings->snap ? 0.02f : 0.0015f) * src.length;
  const uint32_t kept = CableRoute_simplify(x, y, z, src.count, tol, keep, src.count);
  if (!settings->snap) {
    for (uint32_t i = 0; i < kept; ++i) {
      const float p[3] = {x[keep[i]], y[keep[i]], z[keep[i]]};
      CableRoute_path_append(path, p);
    }
  } else if (kept) {
    const float mg = settings->snap_grid > 1e-5f ? settings->snap_grid : 0.0f;
    float cur[3] = {x[keep[0]], y[keep[0]], z[keep[0]]};
    CableRoute_path_append(path, cur);
    for (uint32_t i = 1; i < kept; ++i) {
      const float target[3] = {x[keep[i]], y[keep[i]], z[keep[i]]};
      float d[3];
      for (int k = 0; k < 3; ++k) {
        d[k] = target[k] - cur[k];
        // Rounds to the nearest grid multiple: 0.8 on a 0.5 grid becomes 1.0. The difference is
        // rounded, not the position, so the grid is anchored at the cable's first point. What
        // rounding leaves over is carried on, since the next difference starts from cur.
        if (mg > 0.0f) d[k] = std::floor(d[k] / mg + 0.5f) * mg;
      }
      int order[3] = {0, 1, 2};
      for (int pos = 0; pos < 2; ++pos)
        for (int later = pos + 1; later < 3; ++later)
          if (std::fabs(d[order[later]]) > std::fabs(d[order[pos]])) {
            const int t = order[pos];
            order[pos] = order[later];
            order[later] = t;
          }
      const float big = std::fabs(d[order[0]]);
      // Minor axes below about 15 percent of the largest step are skipped. For d = (2, 0.2, -0.5)
      // the limit is 0.3001, so x moves by 2, then z by -0.5, and y waits for a later target.
      const float small = 0.15f * big + 1e-4f;
      for (int pos = 0; pos < 3; ++pos) {
        const int axis = order[pos];
        const bool move = pos == 0 ? !(big < small) : std::fabs(d[axis]) >= small;
        if (!move) continue;
        cur[axis] += d[axis];
        CableRoute_path_append(path, cur);
      }
    }
  }
  Heap_free(keep);
  const uint32_t n = path->count;
  if (n < 2) return 1;
  const Vec3 up{up_in[0], up_in[1], up_in[2]};
  const Vec3 d0 = unit_or(Vec3_sub(at(path->points, 1), at(path->points, 0)), Vec3{1, 0, 0});
  const Vec3 un = Vec3_cross(up, d0);
  // Starts out perpendicular to both up and the first segment; a path running along up has no such
  // cross product and takes any perpendicular.
  Vec3 normal = Vec3_dot(un, un) > 1e-20f ? unit_or(un, across(d0)) : across(d0);
  for (uint32_t i = 2; i < n; ++i) {
    const Vec3 di = unit_or(Vec3_sub(at(path->points, i), at(path->points, i - 1)), d0);
    const Vec3 c = Vec3_cross(d0, di);
    if (Vec3_dot(c, c) > 1e-6f) {
      // This is the part of di perpendicular to d0, so the normal points to the inside of the
      // first turn: heading X and then Y gives Y.
      normal = unit_or(Vec3_cross(unit_or(c, Vec3{0, 1, 0}), d0), normal);
      break;
    }
    // Reached with a tiny cross product, so a low cosine means the path reverses; that defines no
    // turn plane and the earlier normal stays.
    if (Vec3_dot(d0, di) < 0.999f) break;
  }
  // side is in degrees.
  normal = rotate(normal, d0, settings->side * 0.017453292f);
  normal = Vec3_sub(normal, Vec3_scale(d0, Vec3_dot(normal, d0)));
  normal = Vec3_dot(normal, normal) > 1e-8f ? unit_or(normal, across(d0)) : across(d0);
  put(path->normals, 0, normal);
  // Normal j - 1 belongs to the segment leaving corner j - 1. It is the previous one turned by
  // just the rotation taking a to b, which adds no twist: heading X then Y, normal Y becomes -X.
  for (uint32_t j = 2; j < n; ++j) {
    const Vec3 a = unit_or(Vec3_sub(at(path->points, j - 1), at(path->points, j - 2)), d0);
    const Vec3 b = unit_or(Vec3_sub(at(path->points, j), at(path->points, j - 1)), a);
    const Vec3 ab = Vec3_cross(a, b);
    const float s = Vec3_length(ab);
    Vec3 nn = at(path->normals, j - 2);
    if (s > 1e-6f) nn = rotate(nn, Vec3_scale(ab, 1.0f / s), std::atan2(s, Vec3_dot(a, b)));
    nn = Vec3_sub(nn, Vec3_scale(b, Vec3_dot(nn, b)));
    nn = Vec3_dot(nn, nn) > 1e-8f ? unit_or(nn, across(b)) : across(b);
    put(path->normals, j - 1, nn);
  }
  put(path->normals, n - 1, at(path->normals, n - 2));
  return 1;
}

uint32_t CableRoute_offset_fillet(const CableRoutePath* path, float a, float b, float w, float bend, float* x,
                                  float* y, float* z) {
  if (!path || !path->points || !path->normals || path->count < 2) return 0;
  const uint32_t n = path->count;
  const bool write = x && y && z;
  uint32_t out = 0;
  Vec3 last{0, 0, 0};
  auto emit = [&](Vec3 p) {
    if (write) {
      x[out] = p.x;
      y[out] = p.y;
      z[out] = p.z;
    }
    last = p;
    ++out;
  };
  auto offset = [&](Vec3 t, Vec3 nrm) { return Vec3_add(Vec3_scale(nrm, a), Vec3_scale(Vec3_cross(t, nrm), b)); };
  {
    const Vec3 t = unit_or(Vec3_sub(at(path->points, 1), at(path->points, 0)), Vec3{1, 0, 0});
    emit(Vec3_add(at(path->points, 0), offset(t, at(path->normals, 0))));
  }
  for (uint32_t j = 1; j + 1 < n; ++j) {
    const Vec3 p = at(path->points, j);
    const Vec3 d1 = unit_or(Vec3_sub(p, at(path->points, j - 1)), Vec3{1, 0, 0});
    const Vec3 next = Vec3_sub(at(path->points, j + 1), p);
    const Vec3 d2 = unit_or(next, d1);
    const Vec3 nrm = at(path->normals, j - 1);
    const Vec3 o = offset(d1, nrm);
    const Vec3 kx = Vec3_cross(d1, d2);
    const float ks = Vec3_length(kx);
    const float theta = std::atan2(ks, Vec3_dot(d1, d2));
    // Under half a degree there is nothing to round. The ks test also catches a full reversal,
    // where the divisor 1 + d1.d2 and the half-angle tangent below would break down.
    if (ks < 1e-5f || theta < 0.008726646f) {
      emit(Vec3_add(p, o));
      continue;
    }
    const Vec3 k = Vec3_scale(kx, 1.0f / ks);
    const Vec3 q1 = Vec3_cross(k, d1), q2 = Vec3_cross(k, d2);
    // The mitre point where the two offset lines meet. With heading X then Y and an offset of 1
    // toward the inside, it is p + (-1, 1, 0).
    const Vec3 c = Vec3_add(Vec3_add(p, Vec3_scale(Vec3_add(q1, q2), Vec3_dot(q1, o) / (1.0f + Vec3_dot(d1, d2)))), Vec3_scale(k, Vec3_dot(k, o)));
    const float half = std::tan(0.5f * theta);
    // Still a radius here; the next line turns it into a tangent length. With the normal pointing
    // inside, w 0.2 and bend 0.3, it is 0.4 for a = 0.1 and 0.6 for a = -0.1, so both arcs share
    // one centre.
    float tl = std::fabs(Vec3_dot(q1, Vec3_cross(d1, nrm))) * std::fabs(b) + std::fabs(Vec3_dot(q1, nrm)) * w - Vec3_dot(q1, o) + bend;
    tl = (tl > bend ? tl : bend) * half;
    // Each arc leaves room on its segments for the neighbouring ones. The radius shrinks along
    // with the tangent length, which keeps the arc tangent to both lines.
    const float lim1 = 0.48f * Vec3_length(Vec3_sub(c, last)), lim2 = 0.48f * Vec3_length(next);
    if (tl > lim1) tl = lim1;
    if (tl > lim2) tl = lim2;
    const float r = half > 1e-6f ? tl / half : 0.0f;
    const Vec3 s = Vec3_sub(c, Vec3_scale(d1, tl));
    const Vec3 centre = Vec3_add(s, Vec3_scale(q1, r));
    // At most 40 segments; clamped before the conversion.
    float steps = theta / 0.15707964f + 1.0f;
    steps = steps < 2.0f ? 2.0f : (steps > 40.0f ? 40.0f : steps);
    // About one segment per 9 degrees: a 30 degree turn gives 4.33, hence 4 segments and 5 points,
    // both arc ends included.
    const uint32_t segs = static_cast<uint32_t>(steps);
    for (uint32_t i = 0; i <= segs; ++i)
      emit(Vec3_add(centre, rotate(Vec3_sub(s, centre), k, theta * static_cast<float>(i) / static_cast<float>(segs))));
  }
  {
    const Vec3 t = unit_or(Vec3_sub(at(path->points, n - 1), at(path->points, n - 2)), Vec3{1, 0, 0});
    emit(Vec3_add(at(path->points, n - 1), offset(t, at(path->normals, n - 2))));
  }
  return out;
}

// The axis has to be of unit length, or the projections leave part of it in the result.
void CableRoute_side_vector(const float pref[3], const float axis[3], const float second[3], float out[3]) {
  const Vec3 ax{axis[0], axis[1], axis[2]};
  Vec3 v = Vec3_sub(Vec3{pref[0], pref[1], pref[2]}, Vec3_scale(ax, Vec3_dot(ax, Vec3{pref[0], pref[1], pref[2]})));
  if (Vec3_dot(v, v) < 1e-8f) {
    const Vec3 s{second[0], second[1], second[2]};
    v = Vec3_sub(s, Vec3_scale(ax, Vec3_dot(ax, s)));
  }
  if (Vec3_dot(v, v) < 1e-8f) v = std::fabs(ax.x) < 0.9f ? Vec3_cross(ax, Vec3{1, 0, 0}) : Vec3_cross(ax, Vec3{0, 1, 0});
  const float l2 = Vec3_dot(v, v);
  if (l2 > 1e-20f) {
    const float l = std::sqrt(l2);
    out[0] = v.x / l;
    out[1] = v.y / l;
    out[2] = v.z / l;
  } else {
    // Reached when no usable direction is left, for example with all three inputs zero or with
    // NaN; the caller still gets a unit vector.
    out[0] = 0.0f;
    out[1] = 1.0f;
    out[2] = 0.0f;
  }
}

}  // namespace brim
