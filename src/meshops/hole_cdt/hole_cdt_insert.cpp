// Point insertion of the hole triangulation: locating a point by walking
// from the last triangle made, and the Bowyer-Watson cavity re-fan.
#include "meshops/hole_cdt/hole_cdt_internal.h"

namespace brim {

namespace {

// How far an orientation may dip below zero and still count as inside.
constexpr double kInsideSlack = -1e-18;

bool Contains(const HoleCdt* s, const HoleCdtTriangle& t, int32_t p) {
  return HoleCdt_orient_v(s, t.v[1], t.v[2], p) >= kInsideSlack &&
         HoleCdt_orient_v(s, t.v[2], t.v[0], p) >= kInsideSlack &&
         HoleCdt_orient_v(s, t.v[0], t.v[1], p) >= kInsideSlack;
}

// Fresh stamps for the visit and cavity marks; on wrap-around the marks
// are cleared once so an old stamp can never match.
uint32_t Next_stamp(HoleCdt* s) {
  if (++s->stamp == 0) {
    for (uint64_t i = 0; i < s->visit_mark.capacity; ++i) s->visit_mark[i] = 0;
    for (uint64_t i = 0; i < s->cavity_mark.capacity; ++i) s->cavity_mark[i] = 0;
    s->stamp = 1;
  }
  return s->stamp;
}

}  // namespace

int32_t HoleCdt_add_triangle(HoleCdt* s, int32_t a, int32_t b, int32_t c, int32_t n0, int32_t n1, int32_t n2) {
  int32_t id;
  if (s->free_head >= 0) {
    id = s->free_head;
    s->free_head = s->tri[id].neighbor[0];
  } else {
    if (s->tri_count >= INT32_MAX) return -1;
    if (!s->tri.reserve(s->tri_count + 1)) return -1;
    // The marks stay a little ahead of the records.
    if (!s->visit_mark.reserve(s->tri_count + 9) || !s->cavity_mark.reserve(s->tri_count + 9)) return -1;
    id = static_cast<int32_t>(s->tri_count++);
  }
  HoleCdtTriangle& t = s->tri[id];
  t.v[0] = a;
  t.v[1] = b;
  t.v[2] = c;
  t.neighbor[0] = n0;
  t.neighbor[1] = n1;
  t.neighbor[2] = n2;
  t.alive = 1;
  t.constrained[0] = t.constrained[1] = t.constrained[2] = 0;
  s->visit_mark[id] = 0;
  s->cavity_mark[id] = 0;
  s->vertex_triangle[a] = id;
  s->vertex_triangle[b] = id;
  s->vertex_triangle[c] = id;
  return id;
}

int32_t HoleCdt_locate(HoleCdt* s, int32_t p) {
  int32_t t = s->hint;
  for (uint64_t steps = 0; steps < s->tri_count; ++steps) {
    if (t < 0 || !s->tri[t].alive) break;
    const HoleCdtTriangle& r = s->tri[t];
    int32_t across = -2;
    for (int32_t i = 0; i < 3; ++i) {
      if (HoleCdt_orient_v(s, r.v[HoleCdt_next(i)], r.v[HoleCdt_prev(i)], p) < kInsideSlack) {
        across = r.neighbor[i];
        break;
      }
    }
    if (across == -2) return t;
    t = across;
  }
  // The walk lost its way (rounding can make it circle): take the first
  // live triangle that holds the point.
  for (uint64_t i = 0; i < s->tri_count; ++i)
    if (s->tri[i].alive && Contains(s, s->tri[i], p)) return static_cast<int32_t>(i);
  return -1;
}

int HoleCdt_insert(HoleCdt* s, int32_t p) {
  const int32_t start = HoleCdt_locate(s, p);
  if (start < 0) return 0;
  const uint32_t stamp = Next_stamp(s);
  const double px = s->x[p], py = s->y[p];

  // Cavity: every triangle reachable from the containing one whose
  // circumcircle holds p.
  uint64_t cavity_count = 0, stack_count = 0;
  if (!s->cavity.reserve(1) || !s->stack.reserve(1)) return 0;
  s->visit_mark[start] = stamp;
  s->cavity_mark[start] = stamp;
  s->cavity[cavity_count++] = start;
  s->stack[stack_count++] = start;
  while (stack_count > 0) {
    const int32_t t = s->stack[--stack_count];
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t u = s->tri[t].neighbor[i];
      if (u < 0 || !s->tri[u].alive || s->visit_mark[u] == stamp) continue;
      s->visit_mark[u] = stamp;
      const HoleCdtTriangle& r = s->tri[u];
      if (HoleCdt_incircle(s->x[r.v[0]], s->y[r.v[0]], s->x[r.v[1]], s->y[r.v[1]], s->x[r.v[2]], s->y[r.v[2]], px,
                           py) > 0.0) {
        if (!s->cavity.reserve(cavity_count + 1) || !s->stack.reserve(stack_count + 1)) return 0;
        s->cavity_mark[u] = stamp;
        s->cavity[cavity_count++] = u;
        s->stack[stack_count++] = u;
      }
    }
  }

  // Its boundary, in cavity order and slot order.
  uint64_t edge_count = 0;
  for (uint64_t k = 0; k < cavity_count; ++k) {
    const int32_t t = s->cavity[k];
    const HoleCdtTriangle& r = s->tri[t];
    for (int32_t i = 0; i < 3; ++i) {
      const int32_t u = r.neighbor[i];
      if (u >= 0 && s->cavity_mark[u] == stamp) continue;
      if (!s->boundary.reserve(edge_count + 1, 32)) return 0;
      HoleCdtCavityEdge& e = s->boundary[edge_count++];
      e.a = r.v[HoleCdt_next(i)];
      e.b = r.v[HoleCdt_prev(i)];
      e.outside = u;
      e.outside_slot = u >= 0 ? HoleCdt_back_slot(s, u, t) : -1;
      e.constrained = r.constrained[i];
    }
  }
  if (!s->new_tri.reserve(edge_count, 32)) return 0;
  for (uint64_t k = 0; k < cavity_count; ++k) {
    const int32_t t = s->cavity[k];
    s->tri[t].alive = 0;
    s->tri[t].neighbor[0] = s->free_head;
    s->free_head = t;
  }

  // Re-fan the cavity around p.
  for (uint64_t k = 0; k < edge_count; ++k) {
    const HoleCdtCavityEdge& e = s->boundary[k];
    const int32_t t = HoleCdt_add_triangle(s, p, e.a, e.b, e.outside, -1, -1);
    if (t < 0) return 0;
    s->tri[t].constrained[0] = e.constrained;
    if (e.outside >= 0 && e.outside_slot >= 0) s->tri[e.outside].neighbor[e.outside_slot] = t;
    s->new_tri[k] = t;
    s->edge_from[e.a] = static_cast<int32_t>(k);
  }
  for (uint64_t k = 0; k < edge_count; ++k) {
    const int32_t m = s->edge_from[s->boundary[k].b];
    if (m < 0 || static_cast<uint64_t>(m) >= edge_count) return 0;
    const int32_t t = s->new_tri[k], u = s->new_tri[m];
    s->tri[t].neighbor[1] = u;
    s->tri[u].neighbor[2] = t;
  }
  for (uint64_t k = 0; k < edge_count; ++k) s->edge_from[s->boundary[k].a] = -1;
  s->hint = s->new_tri[edge_count - 1];
  return 1;
}

}  // namespace brim
