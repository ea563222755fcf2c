// Route path shaping: simplification, axis steps, normals carried round
// the corners, the offset conduit with filleted corners, and the id mix.
#include <cmath>
#include <cstring>

#include "cables/route/cable_route.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

struct P3 {
  float x, y, z;
};
P3 add(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 mul(P3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float len(P3 a) { return std::sqrt(dot(a, a)); }
// Unit a, or `fallback` for a zero (or non-finite) length.
P3 unit_or(P3 a, P3 fallback) {
  const float l = len(a);
  return l > 0.0f && std::isfinite(l) ? mul(a, 1.0f / l) : fallback;
}
P3 at(const float* v, uint32_t i) { return {v[3 * i], v[3 * i + 1], v[3 * i + 2]}; }
void put(float* v, uint32_t i, P3 p) {
  v[3 * i] = p.x;
  v[3 * i + 1] = p.y;
  v[3 * i + 2] = p.z;
}
// Rodrigues turn of v about unit k by angle t.
P3 rotate(P3 v, P3 k, float t) {
  const float c = std::cos(t), s = std::sin(t);
  return add(add(mul(v, c), mul(cross(k, v), s)), mul(k, dot(k, v) * (1.0f - c)));
}
// unit(d x h), h the X axis unless d is mostly along X.
P3 across(P3 d) {
  const P3 h = std::fabs(d.x) < 0.7f ? P3{1, 0, 0} : P3{0, 1, 0};
  return unit_or(cross(d, h), P3{0, 1, 0});
}
// The 64-bit mix without its last xor-shift; the caller folds that in.
uint64_t m(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x;
}

float seg_distance(P3 p, P3 a, P3 b) {
  const P3 ab = sub(b, a);
  const float l2 = dot(ab, ab);
  float t = l2 > 0.0f ? dot(sub(p, a), ab) / l2 : 0.0f;
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  if (!(t == t)) t = 0.0f;
  return len(sub(p, add(a, mul(ab, t))));
}

}  // namespace

uint64_t CableRoute_seed_mix(uint64_t seed, uint64_t key, uint64_t index) {
  const uint64_t g = kHashK2;
  uint64_t h = m(key + g);
  h = (h ^ (h >> 31) ^ 0x5EED1Dull ^ seed) + g;
  h = m(h);
  h = (h ^ (h >> 31)) - index * 0x2917014799A6026Dull + g;
  h = m(h);
  return ((h >> 2) ^ (h >> 33)) | 1u;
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
    out[0] = 0;
    if (capacity < 2) return 1;
    out[1] = n - 1;
    return 2;
  }
  keep[0] = keep[n - 1] = 1;
  uint64_t top = 0;
  stack[top++] = 0;
  stack[top++] = n - 1;
  while (top) {
    const uint32_t b = stack[--top];
    const uint32_t a = stack[--top];
    if (b <= a + 1) continue;
    const P3 pa{x[a], y[a], z[a]}, pb{x[b], y[b], z[b]};
    float best = -1.0f;
    uint32_t arg = a;
    for (uint32_t i = a + 1; i < b; ++i) {
      const float d = seg_distance(P3{x[i], y[i], z[i]}, pa, pb);
      if (d > best) {
        best = d;
        arg = i;
      }
    }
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

void CableRoute_path_append(CableRoutePath* path, const float point[3]) {
  if (!path || !path->points || path->count >= kCableRoutePathMax) return;
  const P3 p{point[0], point[1], point[2]};
  const uint32_t n = path->count;
  if (n >= 1) {
    const P3 last = at(path->points, n - 1);
    if (len(sub(p, last)) <= 1e-5f) return;
    if (n >= 2) {
      const P3 s1 = sub(last, at(path->points, n - 2));
      const P3 s2 = sub(p, last);
      const float l1 = len(s1), l2 = len(s2);
      if (l1 > 0.0f && l2 > 0.0f && dot(s1, s2) > 0.99999f * l1 * l2) {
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

int CableRoute_shape_path(const CableSources* sources, uint64_t cable, const RouteSectionSettings* settings,
                          const float up_in[3], CableRoutePath* path) {
  if (!path) return 0;
  path->count = 0;
  if (!path->points) path->points = static_cast<float*>(Heap_alloc(sizeof(float) * 3 * kCableRoutePathMax));
  if (!path->normals) path->normals = static_cast<float*>(Heap_alloc(sizeof(float) * 3 * kCableRoutePathMax));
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
  const P3 up{up_in[0], up_in[1], up_in[2]};
  const P3 d0 = unit_or(sub(at(path->points, 1), at(path->points, 0)), P3{1, 0, 0});
  const P3 un = cross(up, d0);
  P3 normal = dot(un, un) > 1e-20f ? unit_or(un, across(d0)) : across(d0);
  for (uint32_t i = 2; i < n; ++i) {
    const P3 di = unit_or(sub(at(path->points, i), at(path->points, i - 1)), d0);
    const P3 c = cross(d0, di);
    if (dot(c, c) > 1e-6f) {
      normal = unit_or(cross(unit_or(c, P3{0, 1, 0}), d0), normal);
      break;
    }
    if (dot(d0, di) < 0.999f) break;
  }
  // side is in degrees.
  normal = rotate(normal, d0, settings->side * 0.017453292f);
  normal = sub(normal, mul(d0, dot(normal, d0)));
  normal = dot(normal, normal) > 1e-8f ? unit_or(normal, across(d0)) : across(d0);
  put(path->normals, 0, normal);
  for (uint32_t j = 2; j < n; ++j) {
    const P3 a = unit_or(sub(at(path->points, j - 1), at(path->points, j - 2)), d0);
    const P3 b = unit_or(sub(at(path->points, j), at(path->points, j - 1)), a);
    const P3 ab = cross(a, b);
    const float s = len(ab);
    P3 nn = at(path->normals, j - 2);
    if (s > 1e-6f) nn = rotate(nn, mul(ab, 1.0f / s), std::atan2(s, dot(a, b)));
    nn = sub(nn, mul(b, dot(nn, b)));
    nn = dot(nn, nn) > 1e-8f ? unit_or(nn, across(b)) : across(b);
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
  P3 last{0, 0, 0};
  auto emit = [&](P3 p) {
    if (write) {
      x[out] = p.x;
      y[out] = p.y;
      z[out] = p.z;
    }
    last = p;
    ++out;
  };
  auto offset = [&](P3 t, P3 nrm) { return add(mul(nrm, a), mul(cross(t, nrm), b)); };
  {
    const P3 t = unit_or(sub(at(path->points, 1), at(path->points, 0)), P3{1, 0, 0});
    emit(add(at(path->points, 0), offset(t, at(path->normals, 0))));
  }
  for (uint32_t j = 1; j + 1 < n; ++j) {
    const P3 p = at(path->points, j);
    const P3 d1 = unit_or(sub(p, at(path->points, j - 1)), P3{1, 0, 0});
    const P3 next = sub(at(path->points, j + 1), p);
    const P3 d2 = unit_or(next, d1);
    const P3 nrm = at(path->normals, j - 1);
    const P3 o = offset(d1, nrm);
    const P3 kx = cross(d1, d2);
    const float ks = len(kx);
    const float theta = std::atan2(ks, dot(d1, d2));
    if (ks < 1e-5f || theta < 0.008726646f) {
      emit(add(p, o));
      continue;
    }
    const P3 k = mul(kx, 1.0f / ks);
    const P3 q1 = cross(k, d1), q2 = cross(k, d2);
    const P3 c = add(add(p, mul(add(q1, q2), dot(q1, o) / (1.0f + dot(d1, d2)))), mul(k, dot(k, o)));
    const float half = std::tan(0.5f * theta);
    float tl = std::fabs(dot(q1, cross(d1, nrm))) * std::fabs(b) + std::fabs(dot(q1, nrm)) * w - dot(q1, o) + bend;
    tl = (tl > bend ? tl : bend) * half;
    const float lim1 = 0.48f * len(sub(c, last)), lim2 = 0.48f * len(next);
    if (tl > lim1) tl = lim1;
    if (tl > lim2) tl = lim2;
    const float r = half > 1e-6f ? tl / half : 0.0f;
    const P3 s = sub(c, mul(d1, tl));
    const P3 centre = add(s, mul(q1, r));
    // At most 40 segments; clamped before the conversion.
    float steps = theta / 0.15707964f + 1.0f;
    steps = steps < 2.0f ? 2.0f : (steps > 40.0f ? 40.0f : steps);
    const uint32_t segs = static_cast<uint32_t>(steps);
    for (uint32_t i = 0; i <= segs; ++i)
      emit(add(centre, rotate(sub(s, centre), k, theta * static_cast<float>(i) / static_cast<float>(segs))));
  }
  {
    const P3 t = unit_or(sub(at(path->points, n - 1), at(path->points, n - 2)), P3{1, 0, 0});
    emit(add(at(path->points, n - 1), offset(t, at(path->normals, n - 2))));
  }
  return out;
}

void CableRoute_side_vector(const float pref[3], const float axis[3], const float second[3], float out[3]) {
  const P3 ax{axis[0], axis[1], axis[2]};
  P3 v = sub(P3{pref[0], pref[1], pref[2]}, mul(ax, dot(ax, P3{pref[0], pref[1], pref[2]})));
  if (dot(v, v) < 1e-8f) {
    const P3 s{second[0], second[1], second[2]};
    v = sub(s, mul(ax, dot(ax, s)));
  }
  if (dot(v, v) < 1e-8f) v = std::fabs(ax.x) < 0.9f ? cross(ax, P3{1, 0, 0}) : cross(ax, P3{0, 1, 0});
  const float l2 = dot(v, v);
  if (l2 > 1e-20f) {
    const float l = std::sqrt(l2);
    out[0] = v.x / l;
    out[1] = v.y / l;
    out[2] = v.z / l;
  } else {
    out[0] = 0.0f;
    out[1] = 1.0f;
    out[2] = 0.0f;
  }
}

}  // namespace brim
