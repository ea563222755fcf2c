// Restoring the rim edges after insertion: edge search around a vertex,
// the edge flip, and the two ways of removing the edges a missing rim edge
// crosses (a walk along the edge, and the full rescan kept as reference).
#include "meshops/hole_cdt/hole_cdt_internal.h"

namespace brim {

namespace {

int Sign(double v) { return v > 0.0 ? 1 : (v < 0.0 ? -1 : 0); }

int Slot_of(const HoleCdtTriangle& t, int32_t vertex) {
  return t.v[0] == vertex ? 0 : t.v[1] == vertex ? 1 : t.v[2] == vertex ? 2 : -1;
}

int Edge_crosses(const HoleCdt* s, int32_t a, int32_t b, int32_t c, int32_t d) {
  const double pa[2] = {s->x[a], s->y[a]}, pb[2] = {s->x[b], s->y[b]};
  const double pc[2] = {s->x[c], s->y[c]}, pd[2] = {s->x[d], s->y[d]};
  return HoleCdt_segments_cross(pa, pb, pc, pd);
}

void Mark_constrained(HoleCdt* s, int32_t t, int32_t slot) {
  s->tri[t].constrained[slot] = 1;
  const int32_t u = s->tri[t].neighbor[slot];
  if (u < 0) return;
  const int32_t k = HoleCdt_back_slot(s, u, t);
  if (k >= 0) s->tri[u].constrained[k] = 1;
}

uint64_t Flip_limit(const HoleCdt* s) { return s->tri_count * 8 + 8; }

// The reference recovery: after every flip, scan all records again for the
// first flippable edge that crosses a-b.
int Constrain_by_scan(HoleCdt* s, int32_t a, int32_t b) {
  uint64_t flips = 0;
  for (;;) {
    int32_t t, slot;
    if (HoleCdt_find_edge(s, a, b, &t, &slot)) {
      Mark_constrained(s, t, slot);
      return 1;
    }
    bool flipped = false;
    for (uint64_t i = 0; i < s->tri_count && !flipped; ++i) {
      if (!s->tri[i].alive) continue;
      for (int32_t k = 0; k < 3 && !flipped; ++k) {
        const HoleCdtTriangle& r = s->tri[i];
        if (r.constrained[k]) continue;
        if (!Edge_crosses(s, a, b, r.v[HoleCdt_next(k)], r.v[HoleCdt_prev(k)])) continue;
        flipped = HoleCdt_flip(s, static_cast<int32_t>(i), k) != 0;
      }
    }
    if (!flipped || ++flips > Flip_limit(s)) return 0;
  }
}

// The edges a-b crosses, walking from a towards b, pushed as vertex pairs
// onto the queue. 0 when the walk meets something it cannot decide (a
// vertex on the segment, a constrained edge, a broken link): the caller
// then falls back to the scan.
int Collect_crossings(HoleCdt* s, int32_t a, int32_t b, uint64_t* count) {
  *count = 0;
  // The triangle around a whose far edge the segment leaves through.
  const int32_t first = s->vertex_triangle[a];
  if (first < 0 || !s->tri[first].alive) return 0;
  int32_t t = first, left = -1, right = -1;
  for (uint64_t steps = 0;; ++steps) {
    if (steps > s->tri_count || t < 0 || !s->tri[t].alive) return 0;
    const HoleCdtTriangle& r = s->tri[t];
    const int j = Slot_of(r, a);
    if (j < 0) return 0;
    const int32_t c = r.v[HoleCdt_next(j)], d = r.v[HoleCdt_prev(j)];
    const int oc = Sign(HoleCdt_orient_v(s, a, b, c)), od = Sign(HoleCdt_orient_v(s, a, b, d));
    if (oc == 0 || od == 0) {
      // A vertex on the line through a-b: fine when it lies behind a.
      const int32_t on = oc == 0 ? c : d;
      const double dot = (s->x[on] - s->x[a]) * (s->x[b] - s->x[a]) + (s->y[on] - s->y[a]) * (s->y[b] - s->y[a]);
      if (dot > 0.0) return 0;
    } else if (oc < 0 && od > 0) {
      // c right of a->b and d left: the segment leaves through c-d.
      right = c;
      left = d;
      t = r.neighbor[j];
      break;
    }
    t = r.neighbor[HoleCdt_prev(j)];  // across a -> c, turning round a
    if (t == first) return 0;
  }
  for (uint64_t steps = 0;; ++steps) {
    if (steps > s->tri_count || t < 0 || !s->tri[t].alive) return 0;
    const HoleCdtTriangle& r = s->tri[t];
    if (!s->queue.reserve(2 * (*count + 1))) return 0;
    s->queue[2 * *count] = left;
    s->queue[2 * *count + 1] = right;
    ++*count;
    // The vertex of t across the edge left-right.
    int32_t k = -1;
    for (int32_t i = 0; i < 3; ++i)
      if (r.v[i] != left && r.v[i] != right) k = i;
    if (k < 0 || r.constrained[k] != 0) return 0;
    const int32_t e = r.v[k];
    if (e == b) return 1;
    const int oe = Sign(HoleCdt_orient_v(s, a, b, e));
    if (oe == 0) return 0;
    // Step across the edge that still straddles the segment.
    const int32_t keep = oe > 0 ? right : left;
    const int32_t ks = Slot_of(r, keep);
    if (ks < 0) return 0;
    // The edge e-keep lies opposite the third vertex (the one replaced).
    const int32_t replaced = oe > 0 ? left : right;
    const int32_t rs = Slot_of(r, replaced);
    if (rs < 0 || r.constrained[rs] != 0) return 0;
    if (oe > 0)
      left = e;
    else
      right = e;
    t = r.neighbor[rs];
  }
}

// Flips the collected crossing edges away, queue style: an edge whose
// quadrilateral is not convex, or whose new diagonal still crosses a-b,
// goes back to the end of the queue.
int Constrain_by_walk(HoleCdt* s, int32_t a, int32_t b) {
  uint64_t count = 0;
  if (!Collect_crossings(s, a, b, &count)) return 0;
  uint64_t head = 0, tail = count;  // queue entries [head, tail), wrapping at capacity
  const uint64_t ring = s->queue.capacity / 2;
  uint64_t flips = 0, stalled = 0;
  while (head != tail) {
    const int32_t p = s->queue[2 * (head % ring)], q = s->queue[2 * (head % ring) + 1];
    ++head;
    int32_t t, slot;
    if (!HoleCdt_find_edge(s, p, q, &t, &slot)) return 0;
    if (!HoleCdt_flip(s, t, slot)) {
      // Not convex yet: try again once its neighbours have moved.
      if (++stalled > (tail - head) + 1) return 0;
      s->queue[2 * (tail % ring)] = p;
      s->queue[2 * (tail % ring) + 1] = q;
      ++tail;
      continue;
    }
    stalled = 0;
    if (++flips > Flip_limit(s)) return 0;
    // After the flip t holds (apex, d, e): the new diagonal runs apex-e.
    const int32_t n0 = s->tri[t].v[0], n1 = s->tri[t].v[2];
    if (n0 != a && n0 != b && n1 != a && n1 != b && Edge_crosses(s, a, b, n0, n1)) {
      s->queue[2 * (tail % ring)] = n0;
      s->queue[2 * (tail % ring) + 1] = n1;
      ++tail;
    }
  }
  int32_t t, slot;
  if (!HoleCdt_find_edge(s, a, b, &t, &slot)) return 0;
  Mark_constrained(s, t, slot);
  return 1;
}

}  // namespace

int HoleCdt_segments_cross(const double* a, const double* b, const double* c, const double* d) {
  const double o1 = HoleCdt_orient(a[0], a[1], b[0], b[1], c[0], c[1]);
  const double o2 = HoleCdt_orient(a[0], a[1], b[0], b[1], d[0], d[1]);
  if (o1 == 0.0 || o2 == 0.0 || (o1 > 0.0) == (o2 > 0.0)) return 0;
  const double o3 = HoleCdt_orient(c[0], c[1], d[0], d[1], a[0], a[1]);
  const double o4 = HoleCdt_orient(c[0], c[1], d[0], d[1], b[0], b[1]);
  if (o3 == 0.0 || o4 == 0.0 || (o3 > 0.0) == (o4 > 0.0)) return 0;
  return 1;
}

int HoleCdt_find_edge(HoleCdt* s, int32_t a, int32_t b, int32_t* out_tri, int32_t* out_slot) {
  const int32_t first = s->vertex_triangle[a];
  int32_t t = first;
  bool broken = first < 0;
  for (uint64_t steps = 0; !broken; ++steps) {
    if (steps > s->tri_count || t < 0 || !s->tri[t].alive) {
      broken = true;
      break;
    }
    const HoleCdtTriangle& r = s->tri[t];
    const int j = Slot_of(r, a);
    if (j < 0) {
      broken = true;
      break;
    }
    if (r.v[HoleCdt_next(j)] == b) {
      *out_tri = t;
      *out_slot = HoleCdt_prev(j);
      return 1;
    }
    if (r.v[HoleCdt_prev(j)] == b) {
      *out_tri = t;
      *out_slot = HoleCdt_next(j);
      return 1;
    }
    t = r.neighbor[HoleCdt_prev(j)];  // across a -> successor
    if (t == first) return 0;
  }
  for (uint64_t i = 0; i < s->tri_count; ++i) {
    const HoleCdtTriangle& r = s->tri[i];
    if (!r.alive) continue;
    const int j = Slot_of(r, a);
    if (j < 0) continue;
    if (r.v[HoleCdt_next(j)] == b || r.v[HoleCdt_prev(j)] == b) {
      *out_tri = static_cast<int32_t>(i);
      *out_slot = r.v[HoleCdt_next(j)] == b ? HoleCdt_prev(j) : HoleCdt_next(j);
      return 1;
    }
  }
  return 0;
}

int HoleCdt_flip(HoleCdt* s, int32_t t, int32_t i) {
  HoleCdtTriangle& rt = s->tri[t];
  const int32_t u = rt.neighbor[i];
  if (u < 0 || rt.constrained[i]) return 0;
  HoleCdtTriangle& ru = s->tri[u];
  const int32_t k = HoleCdt_back_slot(s, u, t);
  if (k < 0 || ru.constrained[k]) return 0;
  const int32_t p = rt.v[i], d = rt.v[HoleCdt_next(i)], q = rt.v[HoleCdt_prev(i)];
  const int32_t e = ru.v[k];
  if (!(HoleCdt_orient_v(s, p, d, e) > 0.0) || !(HoleCdt_orient_v(s, p, e, q) > 0.0)) return 0;

  // u runs (e, q, d) from slot k.
  const int32_t tn_d = rt.neighbor[HoleCdt_next(i)], tn_q = rt.neighbor[HoleCdt_prev(i)];
  const uint8_t tc_d = rt.constrained[HoleCdt_next(i)], tc_q = rt.constrained[HoleCdt_prev(i)];
  const int32_t un_q = ru.neighbor[HoleCdt_next(k)], un_d = ru.neighbor[HoleCdt_prev(k)];
  const uint8_t uc_q = ru.constrained[HoleCdt_next(k)], uc_d = ru.constrained[HoleCdt_prev(k)];

  rt.v[0] = p, rt.v[1] = d, rt.v[2] = e;
  rt.neighbor[0] = un_q, rt.neighbor[1] = u, rt.neighbor[2] = tn_q;
  rt.constrained[0] = uc_q, rt.constrained[1] = 0, rt.constrained[2] = tc_q;
  ru.v[0] = p, ru.v[1] = e, ru.v[2] = q;
  ru.neighbor[0] = un_d, ru.neighbor[1] = tn_d, ru.neighbor[2] = t;
  ru.constrained[0] = uc_d, ru.constrained[1] = tc_d, ru.constrained[2] = 0;

  if (un_q >= 0) {
    const int32_t m = HoleCdt_back_slot(s, un_q, u);
    if (m >= 0) s->tri[un_q].neighbor[m] = t;
  }
  if (tn_d >= 0) {
    const int32_t m = HoleCdt_back_slot(s, tn_d, t);
    if (m >= 0) s->tri[tn_d].neighbor[m] = u;
  }
  s->vertex_triangle[p] = t;
  s->vertex_triangle[d] = t;
  s->vertex_triangle[e] = u;
  s->vertex_triangle[q] = u;
  return 1;
}

int HoleCdt_constrain_edge(HoleCdt* s, int32_t a, int32_t b, HoleCdtRecovery recovery) {
  int32_t t, slot;
  if (HoleCdt_find_edge(s, a, b, &t, &slot)) {
    Mark_constrained(s, t, slot);
    return 1;
  }
  if (recovery == HoleCdtRecovery::kWalk && Constrain_by_walk(s, a, b)) return 1;
  return Constrain_by_scan(s, a, b);
}

}  // namespace brim
