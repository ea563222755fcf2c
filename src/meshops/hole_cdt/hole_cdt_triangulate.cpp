// The hole triangulation's driver: super triangle, insertion order,
// insertion, rim recovery, legalisation, removal of the outside, emission
// and the final check.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "meshops/hole_cdt/hole_cdt_internal.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// The coordinates are copied in beside the code so that the sort compares records without reaching
// back into the state; index is the vertex number later handed to HoleCdt_insert.
struct InsertRecord {
  int32_t index;
  uint32_t code;
  double x, y;
};

// qx's bits in the even positions, qy's in the odd ones.
uint32_t Morton2(uint32_t qx, uint32_t qy) {
  // Each step halves the size of the bit groups and opens gaps between them, until one zero
  // separates neighbouring bits. For qx = 3, qy = 1: spread(3) = 5, spread(1) shifted left = 2, so
  // the code is 7.
  auto spread = [](uint32_t v) {
    v &= 0xFFFFu;
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
  };
  return spread(qx) | (spread(qy) << 1);
}

// Maps a coordinate to 0..65535, the 16 bits Morton2 keeps. Both axes are divided by the same
// extent, so the grid cells are square. With lo = 0 and extent = 2, v = 1 gives floor(32767.5) =
// 32767. The extent must not be zero.
uint32_t Quantise(double v, double lo, double extent) {
  const double q = std::floor((v - lo) / extent * 65535.0);
  return q <= 0.0 ? 0u : (q >= 65535.0 ? 65535u : static_cast<uint32_t>(q));
}

bool Has_super(const HoleCdtTriangle& t, int32_t first_super) {
  return t.v[0] >= first_super || t.v[1] >= first_super || t.v[2] >= first_super;
}

// Marks outside everything reachable from a super vertex without crossing
// a rim edge, then drops it with the flat triangles and turns the rest
// counter-clockwise.
int Remove_outside(HoleCdt* s) {
  const int32_t first_super = static_cast<int32_t>(s->vertex_count);
  HoleCdtBuffer<uint8_t> outside;
  HoleCdtBuffer<int32_t> queue;
  // A record is flagged before it is queued and so enters at most once, which is why tri_count
  // entries are enough and the pushes need no check.
  if (!outside.reserve(s->tri_count + 1) || !queue.reserve(s->tri_count + 1)) return 0;
  uint64_t tail = 0;
  for (uint64_t i = 0; i < s->tri_count; ++i) {
    outside[i] = s->tri[i].alive && Has_super(s->tri[i], first_super);
    if (outside[i]) queue[tail++] = static_cast<int32_t>(i);
  }
  for (uint64_t head = 0; head < tail; ++head) {
    const HoleCdtTriangle& t = s->tri[queue[head]];
    for (int32_t k = 0; k < 3; ++k) {
      const int32_t u = t.neighbor[k];
      // Constrained edges stop the flood, so every rim edge has to be marked before this runs; a
      // single unmarked one would let it leak into the interior.
      if (u < 0 || t.constrained[k] || !s->tri[u].alive || outside[u]) continue;
      outside[u] = 1;
      queue[tail++] = u;
    }
  }
  for (uint64_t i = 0; i < s->tri_count; ++i) {
    HoleCdtTriangle& t = s->tri[i];
    if (!t.alive) continue;
    const double o = HoleCdt_orient_v(s, t.v[0], t.v[1], t.v[2]);
    if (outside[i] || Has_super(t, first_super) || std::fabs(o) < 1e-18) {
      t.alive = 0;
    } else if (o < 0.0) {
      // Swapping vertices leaves neighbor and constrained in their old slots, so the adjacency
      // can't be used after this. The caller reads only v and alive from here on.
      std::swap(t.v[1], t.v[2]);
    }
  }
  return 1;
}

}  // namespace

double HoleCdt_incircle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
  const double adx = ax - px, ady = ay - py;
  const double bdx = bx - px, bdy = by - py;
  const double cdx = cx - px, cdy = cy - py;
  const double ad = adx * adx + ady * ady;
  const double bd = bdx * bdx + bdy * bdy;
  const double cd = cdx * cdx + cdy * cdy;
  return ad * (bdx * cdy - cdx * bdy) + bd * (cdx * ady - adx * cdy) + cd * (adx * bdy - bdx * ady);
}

void HoleCdt_legalize(HoleCdt* s, uint64_t max_passes) {
  constexpr double kEpsilon = 2.220446049250313e-16;
  for (uint64_t pass = 0; pass < max_passes; ++pass) {
    uint64_t flips = 0;
    for (uint64_t ti = 0; ti < s->tri_count; ++ti) {
      const int32_t t = static_cast<int32_t>(ti);
      for (int32_t i = 0; i < 3; ++i) {
        // A flip rewrites records t and u in place and adds none, so r stays valid and the
        // remaining slots are tested against the new triangle.
        const HoleCdtTriangle& r = s->tri[t];
        if (!r.alive || r.constrained[i]) continue;
        const int32_t u = r.neighbor[i];
        if (u < t) continue;  // each shared edge once, from its lower record (-1 included)
        const int32_t k = HoleCdt_back_slot(s, u, t);
        if (k < 0 || s->tri[u].constrained[k]) continue;
        const int32_t q = s->tri[u].v[k];
        const int32_t a = r.v[i], b = r.v[HoleCdt_next(i)], c = r.v[HoleCdt_prev(i)];
        const double qx = s->x[q], qy = s->y[q];
        const double d = HoleCdt_incircle(s->x[a], s->y[a], s->x[b], s->y[b], s->x[c], s->y[c], qx, qy);
        double s2 = 0.0;
        for (const int32_t v : {a, b, c}) s2 += (s->x[v] - qx) * (s->x[v] - qx) + (s->y[v] - qy) * (s->y[v] - qy);
        // The determinant grows with the fourth power of length, as does s2 * s2, so the threshold
        // is independent of scale. Without a margin, four nearly cocircular points could flip back
        // and forth on rounding noise.
        if (d > 64.0 * kEpsilon * s2 * s2 && HoleCdt_flip(s, t, i)) ++flips;
      }
    }
    if (flips == 0) return;
  }
}

int HoleCdt_triangulate(const double* rim_u, const double* rim_v, uint64_t rim_count, double rim_area,
                        const double* site_u, const double* site_v, uint64_t site_count, IntArray* triangles) {
  return HoleCdt_triangulate_with(rim_u, rim_v, rim_count, rim_area, site_u, site_v, site_count,
                                  HoleCdtRecovery::kWalk, triangles);
}

int HoleCdt_triangulate_with(const double* rim_u, const double* rim_v, uint64_t rim_count, double rim_area,
                             const double* site_u, const double* site_v, uint64_t site_count,
                             HoleCdtRecovery recovery, IntArray* triangles) {
  if (!triangles) return 0;
  // Cleared before any other check, so that each early return below leaves the output empty.
  PodArray_clear(AsPod(triangles));
  const uint64_t R = rim_count, S = site_count;
  if (R < 3 || !rim_u || !rim_v || (S > 0 && (!site_u || !site_v))) return 0;
  // Keeps vertex numbers and triangle records, about two per vertex, within int32_t.
  if (R + S + 3 > static_cast<uint64_t>(INT32_MAX) / 4) return 0;
  const double t0 = Clock_now_ms();

  HoleCdt state;
  HoleCdt* s = &state;
  const uint64_t n = R + S;
  s->rim_count = R;
  s->vertex_count = n;
  if (!s->x.reserve(n + 3) || !s->y.reserve(n + 3) || !s->next_in_rim.reserve(R) ||
      !s->vertex_triangle.reserve(n + 3) || !s->edge_from.reserve(n + 3))
    return 0;
  for (uint64_t i = 0; i < R; ++i) s->x[i] = rim_u[i], s->y[i] = rim_v[i];
  for (uint64_t i = 0; i < S; ++i) s->x[R + i] = site_u[i], s->y[R + i] = site_v[i];
  for (uint64_t i = 0; i < R; ++i) s->next_in_rim[i] = static_cast<int32_t>(i + 1 < R ? i + 1 : 0);
  // HoleCdt_insert relies on -1 in edge_from to notice a cavity boundary that does not close, and
  // resets the entries it used.
  for (uint64_t i = 0; i < n + 3; ++i) s->vertex_triangle[i] = -1, s->edge_from[i] = -1;

  // Super triangle.
  double lo_x = s->x[0], hi_x = s->x[0], lo_y = s->y[0], hi_y = s->y[0];
  for (uint64_t i = 1; i < n; ++i) {
    lo_x = std::min(lo_x, s->x[i]), hi_x = std::max(hi_x, s->x[i]);
    lo_y = std::min(lo_y, s->y[i]), hi_y = std::max(hi_y, s->y[i]);
  }
  if (!std::isfinite(lo_x) || !std::isfinite(hi_x) || !std::isfinite(lo_y) || !std::isfinite(hi_y)) return 0;
  double extent = std::max(hi_x - lo_x, hi_y - lo_y);
  // Coincident points would otherwise collapse the super triangle and make Quantise divide by
  // zero.
  if (extent < 1e-30) extent = 1.0;
  const double h = 20.0 * extent, cx = 0.5 * (lo_x + hi_x), cy = 0.5 * (lo_y + hi_y);
  // The corners run counter-clockwise, as the orientation tests expect. For extent 2 centred on
  // (1, 1), h is 40 and they are (-39, -39), (41, -39) and (1, 41).
  s->x[n] = cx - h, s->y[n] = cy - h;
  s->x[n + 1] = cx + h, s->y[n + 1] = cy - h;
  s->x[n + 2] = cx, s->y[n + 2] = cy + h;
  const int32_t sn = static_cast<int32_t>(n);
  if (HoleCdt_add_triangle(s, sn, sn + 1, sn + 2, -1, -1, -1) < 0) return 0;
  s->hint = 0;

  // Insertion order: Morton order with sites, plain (x, y) order without.
  HoleCdtBuffer<InsertRecord> order;
  if (!order.reserve(n)) return 0;
  for (uint64_t i = 0; i < n; ++i) {
    order[i].index = static_cast<int32_t>(i);
    order[i].x = s->x[i];
    order[i].y = s->y[i];
    // Neighbours in Morton order tend to be close in the plane, which keeps the walk in
    // HoleCdt_locate short, since it starts from the last triangle made.
    order[i].code = S > 0 ? Morton2(Quantise(s->x[i], lo_x, extent), Quantise(s->y[i], lo_y, extent)) : 0u;
  }
  // The index as last key makes the order total, so even points with equal coordinates are
  // inserted in a fixed order.
  std::sort(order.data, order.data + n, [](const InsertRecord& a, const InsertRecord& b) {
    if (a.code != b.code) return a.code < b.code;
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.index < b.index;
  });
  for (uint64_t i = 0; i < n; ++i)
    if (!HoleCdt_insert(s, order[i].index)) return 0;
  const double t1 = Clock_now_ms();

  // Must follow all insertions: HoleCdt_insert grows its cavity without looking at constrained
  // flags and could swallow a restored edge. Edges marked earlier in this loop survive the later
  // ones because HoleCdt_flip refuses them.
  for (uint64_t i = 0; i < R; ++i)
    if (!HoleCdt_constrain_edge(s, static_cast<int32_t>(i), s->next_in_rim[i], recovery)) return 0;
  const double t2 = Clock_now_ms();

  // Recovery flips ignore the Delaunay property, so it is repaired here, while the adjacency is
  // still intact.
  HoleCdt_legalize(s, (n + 2) * 32);
  const double t3 = Clock_now_ms();

  if (!Remove_outside(s)) return 0;
  HoleCdtBuffer<uint8_t> covered;
  if (!covered.reserve(R)) return 0;
  for (uint64_t i = 0; i < R; ++i) covered[i] = 0;
  uint64_t live = 0;
  for (uint64_t i = 0; i < s->tri_count; ++i) live += s->tri[i].alive;
  // A polygon of R points splits into R - 2 triangles and each interior point adds two: R = 4, S =
  // 1 gives 4.
  if (live != R + 2 * S - 2) return 0;
  if (!PodArray_reserve(AsPod(triangles), 3 * live)) return 0;
  double area = 0.0;
  const int32_t r32 = static_cast<int32_t>(R);
  for (uint64_t i = 0; i < s->tri_count; ++i) {
    const HoleCdtTriangle& t = s->tri[i];
    if (!t.alive) continue;
    for (int32_t k = 0; k < 3; ++k) {
      triangles->data[triangles->count++] = t.v[k];
      const int32_t a = t.v[k], b = t.v[HoleCdt_next(k)];
      if (a < r32 && b < r32) {
        if (s->next_in_rim[a] == b) covered[a] = 1;
        if (s->next_in_rim[b] == a) covered[b] = 1;
      }
    }
    area += 0.5 * HoleCdt_orient_v(s, t.v[0], t.v[1], t.v[2]);
  }
  // Catches overlaps or gaps that leave the count right. For rim_area = 4 the tolerance is 4e-4;
  // for 0.001 the floor of 1e-6 applies.
  bool ok = std::fabs(area - rim_area) <= std::max(1e-6, 1e-4 * std::fabs(rim_area));
  for (uint64_t i = 0; i < R && ok; ++i) ok = covered[i] != 0;
  if (!ok) {
    PodArray_clear(AsPod(triangles));
    return 0;
  }
  const double t4 = Clock_now_ms();
  // tri_alloc reports records ever allocated, dead ones included, not the triangles emitted.
  if (Os_env_is_set("BRIM_HOLE_PROFILE"))
    std::fprintf(stderr, "CDT rim=%zu sites=%zu tri_alloc=%d insert=%.2f constrain=%.2f legalize=%.2f emit=%.2f\n",
                 static_cast<size_t>(R), static_cast<size_t>(S), static_cast<int>(s->tri_count), t1 - t0, t2 - t1,
                 t3 - t2, t4 - t3);
  return 1;
}

}  // namespace brim
