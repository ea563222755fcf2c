// Caps of rims whose loops nest: a loop inside another loop of the same
// plane is a hole of that loop's cap, so the two are triangulated together.
#include <algorithm>
#include <cmath>

#include "cut/cap_cdt/cap_cdt.h"
#include "cut/caps/cut_caps.h"
#include "cut/earclip/cut_earclip.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

struct Box2 {
  double u0, v0, u1, v1;
};

double U_of(const VectorArray* g, int drop, int32_t p) { return drop == 0 ? g->y.data[p] : g->x.data[p]; }
double V_of(const VectorArray* g, int drop, int32_t p) { return drop == 2 ? g->y.data[p] : g->z.data[p]; }

// Even-odd test of (u, v) against loop [s, e).
bool Inside(const VectorArray* g, int drop, const int32_t* pts, uint64_t s, uint64_t e, double u, double v) {
  bool in = false;
  for (uint64_t i = s, j = e - 1; i < e; j = i++) {
    const double ui = U_of(g, drop, pts[i]), vi = V_of(g, drop, pts[i]);
    const double uj = U_of(g, drop, pts[j]), vj = V_of(g, drop, pts[j]);
    if ((vi > v) != (vj > v) && u < (uj - ui) * (v - vi) / (vj - vi) + ui) in = !in;
  }
  return in;
}

// Loop a lies inside loop b: judged at a's first point that is not also a
// point of b, so loops touching at a point do not count as nested.
bool LoopInside(const VectorArray* g, int drop, const int32_t* pts, const uint64_t* starts, uint64_t a, uint64_t b) {
  for (uint64_t i = starts[a]; i < starts[a + 1]; ++i) {
    bool shared = false;
    for (uint64_t j = starts[b]; j < starts[b + 1] && !shared; ++j) shared = pts[j] == pts[i];
    if (!shared) return Inside(g, drop, pts, starts[b], starts[b + 1], U_of(g, drop, pts[i]), V_of(g, drop, pts[i]));
  }
  return false;
}

// Every rim segment is a side of exactly one triangle. Points packed too
// close for the triangulation can give the right triangle count with other
// sides.
bool CoversEverySegment(const int32_t* tris, uint64_t tri_count, const uint32_t* segments, uint64_t n) {
  HeapScope scope;
  uint64_t* sides = scope.alloc_array<uint64_t>(3 * tri_count + 1);
  if (!sides) return false;
  const auto key = [](uint32_t a, uint32_t b) {
    return a < b ? (uint64_t{a} << 32 | b) : (uint64_t{b} << 32 | a);
  };
  for (uint64_t t = 0; t < tri_count; ++t) {
    for (int i = 0; i < 3; ++i) {
      sides[3 * t + i] = key(static_cast<uint32_t>(tris[3 * t + i]), static_cast<uint32_t>(tris[3 * t + (i + 1) % 3]));
    }
  }
  std::sort(sides, sides + 3 * tri_count);
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t k = key(segments[2 * i], segments[2 * i + 1]);
    const uint64_t* lo = std::lower_bound(sides, sides + 3 * tri_count, k);
    if (lo == sides + 3 * tri_count || *lo != k || (lo + 1 < sides + 3 * tri_count && lo[1] == k)) return false;
  }
  return true;
}

double RingArea(const double* xs, const double* ys, const uint32_t* ring, uint64_t k) {
  double a = 0;
  for (uint64_t i = 0; i < k; ++i) {
    const uint32_t p = ring[i], q = ring[(i + 1) % k];
    a += xs[p] * ys[q] - xs[q] * ys[p];
  }
  return a;
}

// The ring position a hole's rightmost point m is bridged to: the nearer end
// of the first ring edge a ray along +u from m meets, or a ring point inside
// the triangle of m, that crossing and that end, the one nearest the ray's
// direction; the nearest ring point when the ray meets nothing.
uint64_t BridgeTarget(const double* xs, const double* ys, const uint32_t* ring, uint64_t k, uint32_t m) {
  const double mx = xs[m], my = ys[m];
  double best = INFINITY;
  uint64_t hit = k;
  for (uint64_t i = 0; i < k; ++i) {
    const uint32_t a = ring[i], b = ring[(i + 1) % k];
    const double ya = ys[a] - my, yb = ys[b] - my;
    if ((ya > 0 && yb > 0) || (ya < 0 && yb < 0)) continue;
    double x;
    uint64_t end;
    if (ya == yb) {
      if (xs[a] < mx && xs[b] < mx) continue;
      end = xs[a] >= mx && (xs[b] < mx || xs[a] <= xs[b]) ? i : (i + 1) % k;
      x = xs[ring[end]];
    } else {
      x = xs[a] + (xs[b] - xs[a]) * (ya / (ya - yb));
      end = xs[a] >= xs[b] ? i : (i + 1) % k;
    }
    if (x >= mx && x < best) best = x, hit = end;
  }
  if (hit == k) {
    double nearest = INFINITY;
    for (uint64_t i = 0; i < k; ++i) {
      const double dx = xs[ring[i]] - mx, dy = ys[ring[i]] - my, d = dx * dx + dy * dy;
      if (d < nearest) nearest = d, hit = i;
    }
    return hit;
  }
  const uint32_t p = ring[hit];
  if (xs[p] == best && ys[p] == my) return hit;
  // Points of the ring inside (m, crossing, p) would hide p from m.
  const double ix = best, iy = my, px = xs[p], py = ys[p];
  const auto side = [](double ax, double ay, double bx, double by, double cx, double cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
  };
  const double turn = side(mx, my, ix, iy, px, py);
  double tightest = INFINITY;
  uint64_t chosen = hit;
  for (uint64_t i = 0; i < k; ++i) {
    const uint32_t q = ring[i];
    if (q == p || xs[q] < mx) continue;
    const double qx = xs[q], qy = ys[q];
    const double s0 = side(mx, my, ix, iy, qx, qy), s1 = side(ix, iy, px, py, qx, qy), s2 = side(px, py, mx, my, qx, qy);
    const bool inside = turn > 0 ? (s0 > 0 && s1 > 0 && s2 > 0) : (s0 < 0 && s1 < 0 && s2 < 0);
    if (!inside) continue;
    const double angle = std::fabs(std::atan2(qy - my, qx - mx));
    if (angle < tightest) tightest = angle, chosen = i;
  }
  return chosen;
}

// Caps a region whose triangulation could not keep every rim edge: the
// holes are bridged into the outer loop (outer counter-clockwise in (u, v),
// holes clockwise, taken by falling rightmost u) and the one ring left is
// ear-clipped. Every rim edge then bounds exactly one cap triangle and every
// bridge or diagonal two, so the cap closes the rim also where the loops are
// degenerate. Triangles go to emit(a, b, c) in positions of xs / ys, wound
// counter-clockwise in (u, v) like the ring.
template <class Emit>
int CapRegion_bridged(const double* xs, const double* ys, uint64_t n, const uint64_t* member_starts,
                      uint64_t member_count, const int32_t* ids, Emit&& emit) {
  HeapScope scope;
  const uint64_t total = n + 2 * (member_count - 1);
  uint32_t* ring = scope.alloc_array<uint32_t>(total);
  uint32_t* scratch = scope.alloc_array<uint32_t>(total);
  uint32_t* hole_order = scope.alloc_array<uint32_t>(member_count);
  uint32_t* rightmost = scope.alloc_array<uint32_t>(member_count);
  float* u = scope.alloc_array<float>(total);
  float* v = scope.alloc_array<float>(total);
  if (!ring || !scratch || !hole_order || !rightmost || !u || !v) return 0;
  // The loops in place in ring, turned as wanted; each hole's rightmost point.
  for (uint64_t k = 0; k < member_count; ++k) {
    const uint64_t s = member_starts[k], e = member_starts[k + 1];
    for (uint64_t i = s; i < e; ++i) ring[i] = static_cast<uint32_t>(i);
    const double a = RingArea(xs, ys, ring + s, e - s);
    if (k == 0 ? a < 0 : a > 0) std::reverse(ring + s, ring + e);
    uint64_t r = s;
    for (uint64_t i = s + 1; i < e; ++i) {
      if (xs[ring[i]] > xs[ring[r]] || (xs[ring[i]] == xs[ring[r]] && ys[ring[i]] < ys[ring[r]])) r = i;
    }
    rightmost[k] = static_cast<uint32_t>(r);
    hole_order[k] = static_cast<uint32_t>(k);
  }
  std::stable_sort(hole_order + 1, hole_order + member_count, [&](uint32_t a, uint32_t b) {
    return xs[ring[rightmost[a]]] > xs[ring[rightmost[b]]];
  });
  // Holes occupy ring[member_starts[1] ..); the joined ring is built in scratch.
  uint64_t k_ring = member_starts[1];
  std::copy(ring, ring + k_ring, scratch);
  for (uint64_t h = 1; h < member_count; ++h) {
    const uint32_t hole = hole_order[h];
    const uint64_t s = member_starts[hole], e = member_starts[hole + 1], len = e - s;
    const uint64_t at = BridgeTarget(xs, ys, scratch, k_ring, ring[rightmost[hole]]);
    // scratch[0 .. at], the hole from its rightmost point round to it again,
    // scratch[at] again, then the rest.
    std::copy_backward(scratch + at + 1, scratch + k_ring, scratch + k_ring + len + 2);
    uint64_t w = at + 1;
    for (uint64_t i = 0; i <= len; ++i) scratch[w++] = ring[s + (rightmost[hole] - s + i) % len];
    scratch[w++] = scratch[at];
    k_ring += len + 2;
  }
  for (uint64_t i = 0; i < k_ring; ++i) u[i] = float(xs[scratch[i]]), v[i] = float(ys[scratch[i]]);
  TriangleList tris;
  TriangleList_init(&tris);
  int ok = EarClip2D_triangulate(u, v, k_ring, &tris);
  for (uint64_t t = 0; ok && t < tris.count; ++t) {
    int32_t* tri = tris.items + 3 * t;
    Cut_cap_wind_with_loop(tri);
    const uint32_t a = scratch[tri[0]], b = scratch[tri[1]], c = scratch[tri[2]];
    // A triangle across a bridge's two copies names one point twice and
    // stands for no surface.
    if (ids[a] == ids[b] || ids[b] == ids[c] || ids[a] == ids[c]) continue;
    ok = emit(int32_t(a), int32_t(b), int32_t(c));
  }
  TriangleList_free(&tris);
  return ok;
}

}  // namespace

int Cut_cap_drop_axis(Vec3 m) {
  const float ax = std::fabs(m.x), ay = std::fabs(m.y), az = std::fabs(m.z);
  return (ax > ay && ax > az) ? 0 : (ay > az ? 1 : 2);
}

void Cut_cap_wind_with_loop(int32_t* t) {
  while (t[0] > t[1] || t[0] > t[2]) {
    const int32_t x = t[0];
    t[0] = t[1], t[1] = t[2], t[2] = x;
  }
  if (t[1] > t[2]) std::swap(t[1], t[2]);
}

int Cut_cap_loop_winding(const Geometry* g, const int32_t* loop, uint64_t count, Vec3 m) {
  double ax = 0, ay = 0, az = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const Vec3 p = VectorArray_get(&g->positions, loop[i]);
    const Vec3 q = VectorArray_get(&g->positions, loop[(i + 1) % count]);
    ax += (double(p.y) - q.y) * (double(p.z) + q.z);
    ay += (double(p.z) - q.z) * (double(p.x) + q.x);
    az += (double(p.x) - q.x) * (double(p.y) + q.y);
  }
  const double d = ax * m.x + ay * m.y + az * m.z;
  return d > 0 ? 1 : (d < 0 ? -1 : 0);
}

int Cut_cap_nest_loops(const VectorArray* g, const int32_t* pts, const uint64_t* starts, uint64_t count, Vec3 m,
                       int32_t* parent) {
  for (uint64_t i = 0; i < count; ++i) parent[i] = -1;
  if (count < 2) return 1;
  const int drop = Cut_cap_drop_axis(m);
  HeapScope scope;
  Box2* box = scope.alloc_array<Box2>(count);
  uint32_t* depth = scope.calloc_array<uint32_t>(count);
  if (!box || !depth) return 0;
  for (uint64_t l = 0; l < count; ++l) {
    Box2 b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (uint64_t i = starts[l]; i < starts[l + 1]; ++i) {
      const double u = U_of(g, drop, pts[i]), v = V_of(g, drop, pts[i]);
      b.u0 = std::fmin(b.u0, u), b.v0 = std::fmin(b.v0, v);
      b.u1 = std::fmax(b.u1, u), b.v1 = std::fmax(b.v1, v);
    }
    box[l] = b;
  }
  auto may_hold = [&](uint64_t outer, uint64_t inner) {
    return outer != inner && box[outer].u0 <= box[inner].u0 && box[outer].v0 <= box[inner].v0 &&
           box[outer].u1 >= box[inner].u1 && box[outer].v1 >= box[inner].v1 &&
           starts[outer + 1] - starts[outer] >= 3;
  };
  for (uint64_t a = 0; a < count; ++a) {
    for (uint64_t b = 0; b < count; ++b) {
      if (may_hold(b, a) && LoopInside(g, drop, pts, starts, a, b)) ++depth[a];
    }
  }
  // A loop at odd depth is a hole of the container one level up; loops at
  // even depth bound caps of their own.
  for (uint64_t a = 0; a < count; ++a) {
    if ((depth[a] & 1) == 0) continue;
    for (uint64_t b = 0; b < count; ++b) {
      if (depth[b] + 1 == depth[a] && may_hold(b, a) && LoopInside(g, drop, pts, starts, a, b)) {
        parent[a] = static_cast<int32_t>(b);
        break;
      }
    }
  }
  return 1;
}

int Cut_cap_region(Geometry* g, const int32_t* pts, const uint64_t* starts, const uint32_t* members,
                   uint64_t member_count, Vec3 m, const float* normal) {
  uint64_t n = 0;
  for (uint64_t k = 0; k < member_count; ++k) n += starts[members[k] + 1] - starts[members[k]];
  if (n < 3 || n > static_cast<uint64_t>(INT32_MAX) / 4) return 0;
  const int drop = Cut_cap_drop_axis(m);
  HeapScope scope;
  int32_t* ids = scope.alloc_array<int32_t>(n);
  double* xs = scope.alloc_array<double>(n);
  double* ys = scope.alloc_array<double>(n);
  uint32_t* segments = scope.alloc_array<uint32_t>(2 * n);
  uint64_t* hole_starts = scope.alloc_array<uint64_t>(member_count);
  if (!ids || !xs || !ys || !segments || !hole_starts) return 0;
  uint64_t at = 0;
  for (uint64_t k = 0; k < member_count; ++k) {
    const uint64_t s = starts[members[k]], e = starts[members[k] + 1];
    if (k > 0) hole_starts[k - 1] = at;
    for (uint64_t i = s; i < e; ++i, ++at) {
      ids[at] = pts[i];
      xs[at] = U_of(&g->positions, drop, pts[i]);
      ys[at] = V_of(&g->positions, drop, pts[i]);
      segments[2 * at] = static_cast<uint32_t>(at);
      segments[2 * at + 1] = static_cast<uint32_t>(i + 1 < e ? at + 1 : at - (e - s - 1));
    }
  }
  // Counter-clockwise in (u, v) faces along +x, -y or +z for the dropped
  // axis x, y or z.
  const float along = drop == 0 ? m.x : (drop == 1 ? -m.y : m.z);
  const bool flip = along < 0;
  auto emit = [&](int32_t a, int32_t b, int32_t c) {
    return Cut_add_cap_triangle(g, ids[a], flip ? ids[c] : ids[b], flip ? ids[b] : ids[c], normal) >= 0;
  };

  // The constrained Delaunay triangulation keeps every rim point and makes
  // no zero-area triangles; it counts as whole only when it has the
  // triangle count of a disc with holes (every point used, no point merged).
  const uint64_t expected = n + 2 * (member_count - 1) - 2;
  CapCdt cdt;
  CapCdt_init(&cdt);
  int32_t* tris = nullptr;
  uint64_t tri_count = 0, tri_capacity = 0;
  int ok = CapCdt_run(&cdt, xs, ys, n, segments, n, &tris, &tri_count, &tri_capacity) && tri_count == expected &&
           CoversEverySegment(tris, tri_count, segments, n);
  CapCdt_free(&cdt);
  if (ok) {
    for (uint64_t t = 0; ok && t < tri_count; ++t) ok = emit(tris[3 * t], tris[3 * t + 1], tris[3 * t + 2]);
    Heap_free(tris);
    return ok;
  }
  Heap_free(tris);
  uint64_t* member_starts = scope.alloc_array<uint64_t>(member_count + 1);
  if (!member_starts) return 0;
  member_starts[0] = 0;
  for (uint64_t k = 1; k < member_count; ++k) member_starts[k] = hole_starts[k - 1];
  member_starts[member_count] = n;
  return CapRegion_bridged(xs, ys, n, member_starts, member_count, ids, emit);
}

}  // namespace brim
