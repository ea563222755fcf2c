// The region triangulation kernel: point location, insertion, Lawson flips
// and constraint insertion on flat half-edge lists.
#include "opacity/region_cdt/region_cdt.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace brim {

namespace {

// Relative to the summed magnitudes of the in-circle terms. Four points on or very near one circle
// leave the edge alone, so rounding cannot make legalizing flip it back and forth.
constexpr double kInCircleMargin = 1e-12;
constexpr uint32_t kLocateSalt = 0x9e3779b9u;
constexpr int64_t kFlipBudgetPerEdge = 64;

int32_t Next(int32_t k) { return k == 2 ? 0 : k + 1; }

// The same as tables, for indexing without branches where the slot is random
// from edge to edge: the legalizing loop and the walk.
constexpr size_t kNextSlot[3] = {1, 2, 0}, kPrevSlot[3] = {2, 0, 1};

int32_t Corner(const OpacityCutCdt* c, int32_t t, int32_t k) { return c->triangles[3 * size_t(t) + size_t(k)]; }

// Twice the signed area of a, b, p: positive when p is left of a -> b with y up, zero when it is
// on the line. For a (0,0), b (1,0), p (0,1) it is 1. Triangles keep their corners in the order
// that makes this positive.
[[gnu::always_inline]] inline double Orient(const OpacityCutCdt* c, int32_t a, int32_t b, int32_t p) {
  return (c->y[p] - c->y[a]) * (c->x[b] - c->x[a]) - (c->x[p] - c->x[a]) * (c->y[b] - c->y[a]);
}

int32_t Slot_of(const OpacityCutCdt* c, int32_t t, int32_t v) {
  for (int32_t k = 0; k < 3; ++k)
    if (Corner(c, t, k) == v) return k;
  return -1;
}

// Limits the sum while it is still 32 bits wide, so the narrowing to int8_t cannot wrap to the
// other sign.
int8_t Clamp_winding(int32_t w) {
  return int8_t(w > kOpacityCutCdtWindingLimit ? kOpacityCutCdtWindingLimit
                                              : (w < -kOpacityCutCdtWindingLimit ? -kOpacityCutCdtWindingLimit : w));
}

// Kind 1 replaces whatever was there; otherwise the first non-zero kind stays. Old 2 with new 1
// gives 1, old 1 with new 2 stays 1, and old 0 with new 2 gives 2.
uint8_t Kind_rule(uint8_t old, uint8_t kind) { return (kind == 1 || old == 0) ? kind : old; }

// Slot of the edge of slot k of t in t's neighbour, -1 when none.
int32_t Twin_slot(const OpacityCutCdt* c, int32_t t, int32_t k) {
  return c->neighbour_slots[3 * size_t(t) + size_t(k)];
}

// The lists' storage, read once: a store through the byte lists may alias
// any member, so code that goes through the struct reloads every pointer
// after each one.
struct Lists {
  // These pointers go stale as soon as a triangle or vertex is added, because the lists may move.
  // Take them after the additions.
  int32_t* corners;
  int32_t* neighbours;
  int8_t* slots;
  uint8_t* kind;
  int8_t* winding;
  int32_t* vertex_triangle;
};

Lists Lists_of(OpacityCutCdt* c) {
  return {c->triangles.data(), c->neighbours.data(), c->neighbour_slots.data(),
          c->kind.data(),      c->winding.data(),    c->vertex_triangle.data()};
}

// Sets all three slots of t, with each neighbour's slot of the shared edge,
// and makes t the vertex triangle of its corners.
[[gnu::always_inline]] inline void Set_triangle(const Lists& l, int32_t t, int32_t a, int32_t b, int32_t cc,
                                                const int32_t (&nb)[3], const int32_t (&ns)[3], const uint8_t (&kd)[3],
                                                const int8_t (&wd)[3]) {
  const size_t i = 3 * size_t(t);
  l.corners[i] = a, l.corners[i + 1] = b, l.corners[i + 2] = cc;
  for (size_t k = 0; k < 3; ++k) {
    l.neighbours[i + k] = nb[k];
    // A border edge gets slot -1 whatever ns holds, so callers may pass on the old slot without
    // looking at it.
    l.slots[i + k] = int8_t(nb[k] < 0 ? -1 : ns[k]);
    l.kind[i + k] = kd[k];
    l.winding[i + k] = wd[k];
  }
  // Turning around a vertex starts from this entry, so it has to name a triangle that still holds
  // the vertex. After a flip, a corner may have left the triangle it was recorded with.
  l.vertex_triangle[size_t(a)] = t, l.vertex_triangle[size_t(b)] = t, l.vertex_triangle[size_t(cc)] = t;
}

[[gnu::always_inline]] inline void Set_triangle(OpacityCutCdt* c, int32_t t, int32_t a, int32_t b, int32_t cc,
                                                const int32_t (&nb)[3], const int32_t (&ns)[3], const uint8_t (&kd)[3],
                                                const int8_t (&wd)[3]) {
  Set_triangle(Lists_of(c), t, a, b, cc, nb, ns, kd, wd);
}

// The outer triangle n, whose slot j faced the old triangle, now faces slot
// k of t.
void Point_back(const Lists& l, int32_t n, int32_t j, int32_t t, int32_t k) {
  // A border edge has no far side to correct. When n is a triangle, j must be its real slot for
  // the shared edge.
  if (n < 0) return;
  const size_t h = 3 * size_t(n) + size_t(j);
  l.neighbours[h] = t;
  l.slots[h] = int8_t(k);
}

void Point_back(OpacityCutCdt* c, int32_t n, int32_t j, int32_t t, int32_t k) { Point_back(Lists_of(c), n, j, t, k); }

// The quadrilateral around slot k of t is strictly convex, so the edge can
// be flipped.
bool Flippable(const OpacityCutCdt* c, int32_t t, int32_t k, int32_t* d_out) {
  const int32_t n = c->neighbours[3 * size_t(t) + size_t(k)];
  if (n < 0) return false;
  const int32_t j = Twin_slot(c, t, k);
  if (j < 0) return false;
  const int32_t a = Corner(c, t, k), b = Corner(c, t, Next(k)), cc = Corner(c, t, Next(Next(k)));
  // t is (a, b, cc) and n holds the shared edge reversed as (b, a, d), so d is the corner two
  // slots after j.
  const int32_t d = Corner(c, n, Next(Next(j)));
  *d_out = d;
  // Both triangles that the flip would make must have positive area. With a (0,0), b (2,0), cc
  // (1,1), d (1,-1) both values are 2 and the edge can go; a zero means three corners in line and
  // refuses it.
  return Orient(c, cc, d, b) > 0 && Orient(c, d, cc, a) > 0;
}

// Records where slot k of t (the edge a -> b, facing n) sits in n, and when
// n already faces t there, where it sits in t: the public setters may link
// two triangles in either order.
void Find_twin(OpacityCutCdt* c, int32_t t, int32_t k, int32_t n, int32_t a, int32_t b) {
  // Neighbours run along a shared edge in opposite directions, so n is searched for b -> a. If n
  // has no such edge yet, the slot stays -1 until n itself is set.
  const int32_t j = n < 0 ? -1 : OpacityCutCdt_edge_slot(c, n, b, a);
  c->neighbour_slots[3 * size_t(t) + size_t(k)] = int8_t(j);
  if (j >= 0 && c->neighbours[3 * size_t(n) + size_t(j)] == t) c->neighbour_slots[3 * size_t(n) + size_t(j)] = int8_t(k);
}

// Packs the half-edge into one number: triangle 5, slot 2 becomes 17, which legalizing unpacks as
// 17 / 3 = 5 and 17 - 15 = 2.
void Push_pending(OpacityCutCdt* c, int32_t t, int32_t k) { c->pending.push_back(3 * t + k); }

// Room for need entries, growing fourfold: the lists only ever grow while a
// region is built, and each move copies them element by element.
template <class T>
void Grow(HeapVector<T>* v, size_t need) {
  if (v->capacity() < need) v->reserve(std::max(need, 4 * v->capacity()));
}

}  // namespace

void OpacityCutCdt_clear(OpacityCutCdt* c) { *c = OpacityCutCdt{}; }

int32_t OpacityCutCdt_add_vertex(OpacityCutCdt* c, double x, double y) {
  // The coordinate lists and vertex_triangle stay equally long, so one index serves all three. The
  // vertex has no triangle (-1) until one is set with it as a corner.
  Grow(&c->x, c->x.size() + 1), Grow(&c->y, c->x.size() + 1), Grow(&c->vertex_triangle, c->x.size() + 1);
  c->x.push_back(x);
  c->y.push_back(y);
  c->vertex_triangle.push_back(-1);
  return int32_t(c->x.size() - 1);
}

// The new triangle is only a placeholder with corners of -1; the caller must fill it before
// anything walks through it. All five lists keep three entries per triangle.
int32_t OpacityCutCdt_add_triangle(OpacityCutCdt* c) {
  // Three appends each: a general resize costs several times more per
  // triangle.
  const size_t need = c->triangles.size() + 3;
  Grow(&c->triangles, need), Grow(&c->neighbours, need), Grow(&c->neighbour_slots, need);
  Grow(&c->kind, need), Grow(&c->winding, need);
  for (int k = 0; k < 3; ++k) {
    c->triangles.push_back(-1);
    c->neighbours.push_back(-1);
    c->neighbour_slots.push_back(-1);
    c->kind.push_back(0);
    c->winding.push_back(0);
  }
  return int32_t(c->triangles.size() / 3) - 1;
}

void OpacityCutCdt_set_triangle(OpacityCutCdt* c, int32_t t, int32_t a, int32_t b, int32_t cc, int32_t nb0,
                                int32_t nb1, int32_t nb2, uint8_t kd0, uint8_t kd1, uint8_t kd2, int8_t wd0,
                                int8_t wd1, int8_t wd2) {
  const size_t i = 3 * size_t(t);
  c->triangles[i] = a, c->triangles[i + 1] = b, c->triangles[i + 2] = cc;
  c->neighbours[i] = nb0, c->neighbours[i + 1] = nb1, c->neighbours[i + 2] = nb2;
  const int32_t corners[3] = {a, b, cc}, nb[3] = {nb0, nb1, nb2};
  // The neighbour numbers are already stored here, and each twin is looked up from the corners, so
  // the caller need not know the slots.
  for (int32_t k = 0; k < 3; ++k) Find_twin(c, t, k, nb[k], corners[k], corners[Next(k)]);
  c->kind[i] = kd0, c->kind[i + 1] = kd1, c->kind[i + 2] = kd2;
  c->winding[i] = wd0, c->winding[i + 1] = wd1, c->winding[i + 2] = wd2;
  c->vertex_triangle[size_t(a)] = t, c->vertex_triangle[size_t(b)] = t, c->vertex_triangle[size_t(cc)] = t;
}

void OpacityCutCdt_set_neighbour(OpacityCutCdt* c, int32_t t, int32_t a, int32_t b, int32_t n) {
  if (t < 0) return;
  // The direction counts: a -> b must be an edge of t in that order, and b -> a is not found. A
  // missing edge leaves the triangle unchanged.
  const int32_t k = OpacityCutCdt_edge_slot(c, t, a, b);
  if (k < 0) return;
  c->neighbours[3 * size_t(t) + size_t(k)] = n;
  Find_twin(c, t, k, n, a, b);
}

int32_t OpacityCutCdt_edge_slot(const OpacityCutCdt* c, int32_t t, int32_t a, int32_t b) {
  for (int32_t k = 0; k < 3; ++k)
    if (Corner(c, t, k) == a && Corner(c, t, Next(k)) == b) return k;
  return -1;
}

// Turns around a, starting from its recorded triangle, until a triangle has a -> b as an edge.
// Only that direction is found: on the border the edge may exist solely as b -> a, which is why
// callers often ask both ways.
OpacityCutCdtHalfEdge OpacityCutCdt_find_half_edge(const OpacityCutCdt* c, int32_t a, int32_t b) {
  if (a < 0 || size_t(a) >= c->vertex_triangle.size()) return {false, -1, -1};
  const int32_t start = c->vertex_triangle[size_t(a)];
  if (start < 0) return {false, -1, -1};
  // The first pass crosses the edge that enters a, the second the edge that leaves it. If the
  // border stops the first turn, the second reaches the triangles on the other side of the start.
  for (int pass = 0; pass < 2; ++pass) {
    int32_t t = start;
    for (int32_t step = 0; step < kOpacityCutCdtTurnSteps; ++step) {
      const int32_t k = Slot_of(c, t, a);
      if (k < 0) break;
      if (Corner(c, t, Next(k)) == b) return {true, t, k};
      t = c->neighbours[3 * size_t(t) + size_t(pass == 0 ? OpacityCutCdt_prev_slot(k) : k)];
      if (t < 0 || t == start) break;
    }
  }
  return {false, -1, -1};
}

// Turns t (a, b, c) and n (b, a, d) into t (c, a, d) and n (b, c, d), keeping both triangle
// numbers. The neighbour and its twin slot must exist, and the quadrilateral must be convex;
// neither is checked here. The old edge's kind and winding are dropped, so callers flip only edges
// of kind 0.
void OpacityCutCdt_flip(OpacityCutCdt* c, int32_t t, int32_t k) {
  const Lists l = Lists_of(c);
  const size_t ti = 3 * size_t(t);
  const int32_t n = l.neighbours[ti + size_t(k)];
  const int32_t j = l.slots[ti + size_t(k)];
  const int32_t kb = Next(k), kc = Next(kb), ja = Next(j), jd = Next(ja);
  const size_t ni = 3 * size_t(n);
  const int32_t a = l.corners[ti + size_t(k)], b = l.corners[ti + size_t(kb)], cc = l.corners[ti + size_t(kc)];
  const int32_t d = l.corners[ni + size_t(jd)];
  // Outer half-edges: b -> c and c -> a of t, a -> d and d -> b of n.
  const int32_t n_bc = l.neighbours[ti + size_t(kb)], n_ca = l.neighbours[ti + size_t(kc)];
  // All outer neighbours, kinds, windings and slots are read before the first write, because both
  // triangles are overwritten in place.
  const int32_t n_ad = l.neighbours[ni + size_t(ja)], n_db = l.neighbours[ni + size_t(jd)];
  const uint8_t k_bc = l.kind[ti + size_t(kb)], k_ca = l.kind[ti + size_t(kc)];
  const uint8_t k_ad = l.kind[ni + size_t(ja)], k_db = l.kind[ni + size_t(jd)];
  const int8_t w_bc = l.winding[ti + size_t(kb)], w_ca = l.winding[ti + size_t(kc)];
  const int8_t w_ad = l.winding[ni + size_t(ja)], w_db = l.winding[ni + size_t(jd)];
  const int32_t s_bc = l.slots[ti + size_t(kb)], s_ca = l.slots[ti + size_t(kc)];
  const int32_t s_ad = l.slots[ni + size_t(ja)], s_db = l.slots[ni + size_t(jd)];
  // The new edge is slot 2 of t (d -> c) and slot 1 of n (c -> d), hence the literal twin slots 1
  // and 2. It starts with no kind and no winding.
  Set_triangle(l, t, cc, a, d, {n_ca, n_ad, n}, {s_ca, s_ad, 1}, {k_ca, k_ad, 0}, {w_ca, w_ad, 0});
  Set_triangle(l, n, b, cc, d, {n_bc, t, n_db}, {s_bc, 2, s_db}, {k_bc, 0, k_db}, {w_bc, 0, w_db});
  // The four outer neighbours still name the old triangle and slot; without this a later walk or
  // flip would enter the wrong edge.
  Point_back(l, n_ca, s_ca, t, 0), Point_back(l, n_ad, s_ad, t, 1);
  Point_back(l, n_bc, s_bc, n, 0), Point_back(l, n_db, s_db, n, 2);
}

void OpacityCutCdt_legalize(OpacityCutCdt* c) {
  // Flips move no list, so the storage is read once.
  const Lists l = Lists_of(c);
  const double* X = c->x.data();
  const double* Y = c->y.data();
  const size_t half_edges = c->triangles.size();
  auto orient = [&](int32_t a, int32_t b, int32_t p) {
    return (Y[p] - Y[a]) * (X[b] - X[a]) - (X[p] - X[a]) * (Y[b] - Y[a]);
  };
  // A local stack: the flips cannot reach it, so its ends stay in
  // registers.
  HeapVector<int32_t> stack = std::move(c->pending);
  int64_t pops = 0;
  while (!stack.empty()) {
    // Caps the work if flipping does not settle. The rest of the queue is dropped: the triangles
    // remain connected, but some edges may stay unimproved.
    if (++pops > kOpacityCutCdtLegalizePops) {
      stack.clear();
      break;
    }
    const int32_t h = stack.back();
    stack.pop_back();
    // A queued number is a position, not an edge, so earlier flips may have put another edge
    // there. Everything is therefore read again at each pop; constrained edges and border edges
    // are never flipped.
    if (size_t(h) >= half_edges || l.kind[size_t(h)] != 0 || l.neighbours[size_t(h)] < 0) continue;
    const int32_t t = h / 3, k = h - 3 * t;
    const int32_t n = l.neighbours[size_t(h)];
    const int32_t j = l.slots[size_t(h)];
    if (j < 0) continue;
    const size_t ti = 3 * size_t(t);
    const int32_t d = l.corners[3 * size_t(n) + kPrevSlot[j]];
    const int32_t a = l.corners[ti + size_t(k)], b = l.corners[ti + kNextSlot[k]], cc = l.corners[ti + kPrevSlot[k]];
    // Moving d to the origin reduces the in-circle test to three products. Their sum is positive
    // when d is inside the circle through a, b, cc.
    const double dx = X[size_t(d)], dy = Y[size_t(d)];
    const double ax = X[size_t(a)] - dx, ay = Y[size_t(a)] - dy;
    const double bx = X[size_t(b)] - dx, by = Y[size_t(b)] - dy;
    const double cx = X[size_t(cc)] - dx, cy = Y[size_t(cc)] - dy;
    const double T1 = (bx * bx + by * by) * (cx * ay - cy * ax);
    const double T2 = (ax * ax + ay * ay) * (bx * cy - by * cx);
    const double T3 = (cx * cx + cy * cy) * (ax * by - ay * bx);
    // With a (0,0), b (4,0), cc (2,2), d (2,-1) the terms are 30, 30 and -36; the sum 24 beats the
    // margin and the edge flips. With d at (2,-2), on the circle, the sum is 0 and it stays. The
    // negated form also skips the edge when a term is NaN.
    if (!(T1 + T2 + T3 > (std::fabs(T1) + std::fabs(T2) + std::fabs(T3)) * kInCircleMargin)) continue;
    if (!(orient(cc, d, b) > 0 && orient(d, cc, a) > 0)) continue;
    OpacityCutCdt_flip(c, t, k);
    // The flip may have spoiled the four outer edges of the quadrilateral. They now sit in slots 0
    // and 1 of t and 0 and 2 of n; the new edge itself is not queued.
    stack.push_back(3 * t), stack.push_back(3 * t + 1), stack.push_back(3 * n), stack.push_back(3 * n + 2);
  }
  c->pending = std::move(stack);
}

// Walks from the last triangle found towards the point, crossing an edge that has the point on its
// outer side. The status is 0 inside, 1 on the edge of the slot, 2 on the corner of the slot;
// triangle -1 means that no triangle holds the point.
OpacityCutCdtLocation OpacityCutCdt_locate(OpacityCutCdt* c, double x, double y) {
  const int32_t count = OpacityCutCdt_triangle_count(c);
  if (count == 0) return {-1, 0, -1};
  auto orient_p = [&](int32_t t, int32_t k) {
    const int32_t a = Corner(c, t, k), b = Corner(c, t, Next(k));
    return (y - c->y[size_t(a)]) * (c->x[size_t(b)] - c->x[size_t(a)]) -
           (x - c->x[size_t(a)]) * (c->y[size_t(b)] - c->y[size_t(a)]);
  };
  auto classify = [&](int32_t t, const double* o) -> OpacityCutCdtLocation {
    c->last_triangle = t;
    int zeros = 0, zero_slot = -1;
    for (int32_t k = 0; k < 3; ++k)
      if (o[k] == 0) ++zeros, zero_slot = k;
    if (zeros == 0) return {t, 0, -1};
    if (zeros == 1) return {t, 1, zero_slot};
    // Two zeros mean the point is on two edges, so it is their shared corner. With values {0, 5,
    // 0}, edges 0 and 2 meet at corner 0, and slot 0 is returned.
    for (int32_t k = 0; k < 3; ++k)
      if (o[k] == 0 && o[OpacityCutCdt_prev_slot(k)] == 0) return {t, 2, k};
    return {t, 0, -1};
  };
  int32_t t = (c->last_triangle >= 0 && c->last_triangle < count) ? c->last_triangle : 0;
  // The walk varies which edge it tests first, so that it is less prone to circling. The seed
  // comes only from the point, so the same point from the same start takes the same path.
  uint32_t r = uint32_t(int64_t(7 * x + 13 * y)) ^ kLocateSalt;
  for (int32_t step = 0; step < kOpacityCutCdtWalkSteps && t >= 0; ++step) {
    r = r * 1664525u + 1013904223u;
    double o[3];
    for (int32_t k = 0; k < 3; ++k) o[k] = orient_p(t, k);
    const int32_t s0 = int32_t((r >> 16) % 3);
    // -2 means no edge has the point outside, so this triangle holds it. It has to differ from -1,
    // which is a neighbour across the border.
    int32_t next = -2;
    for (int32_t i = 0, k = s0; i < 3; ++i, k = int32_t(kNextSlot[k])) {
      if (o[k] < 0) {
        next = c->neighbours[3 * size_t(t) + size_t(k)];
        break;
      }
    }
    if (next == -2) return classify(t, o);
    t = next;
  }
  // The walk may leave over the border, or run out of steps, although some triangle holds the
  // point. This scan settles it, and its first match is taken.
  for (int32_t u = 0; u < count; ++u) {
    double o[3];
    for (int32_t k = 0; k < 3; ++k) o[k] = orient_p(u, k);
    if (o[0] >= 0 && o[1] >= 0 && o[2] >= 0) return classify(u, o);
  }
  return {-1, 0, -1};
}

int32_t OpacityCutCdt_insert_point(OpacityCutCdt* c, double x, double y) {
  const OpacityCutCdtLocation at = OpacityCutCdt_locate(c, x, y);
  if (at.triangle < 0) {
    ++c->anomaly_count;
    return -1;
  }
  // An exact hit on a vertex returns that vertex and adds nothing, so callers can get a number
  // that was already in use.
  if (at.status == 2) return Corner(c, at.triangle, at.slot);
  const int32_t p = OpacityCutCdt_add_vertex(c, x, y);
  if (at.status == 1) {
    OpacityCutCdt_split_edge(c, at.triangle, at.slot, p);
    OpacityCutCdt_legalize(c);
    return p;
  }
  const int32_t t = at.triangle;
  const size_t ti = 3 * size_t(t);
  // The old triangle is copied out first: adding triangles may move the lists, and t is then
  // overwritten.
  const int32_t K0 = c->triangles[ti], K1 = c->triangles[ti + 1], K2 = c->triangles[ti + 2];
  const int32_t n0 = c->neighbours[ti], n1 = c->neighbours[ti + 1], n2 = c->neighbours[ti + 2];
  const int32_t s0 = c->neighbour_slots[ti], s1 = c->neighbour_slots[ti + 1], s2 = c->neighbour_slots[ti + 2];
  const uint8_t k0 = c->kind[ti], k1 = c->kind[ti + 1], k2 = c->kind[ti + 2];
  const int8_t w0 = c->winding[ti], w1 = c->winding[ti + 1], w2 = c->winding[ti + 2];
  const int32_t t1 = OpacityCutCdt_add_triangle(c), t2 = OpacityCutCdt_add_triangle(c);
  const Lists l = Lists_of(c);
  // p becomes slot 2 of all three triangles, and slot 0 keeps an old outer edge with its kind and
  // winding. The edges to p start unconstrained.
  Set_triangle(l, t, K0, K1, p, {n0, t1, t2}, {s0, 2, 1}, {k0, 0, 0}, {w0, 0, 0});
  Set_triangle(l, t1, K1, K2, p, {n1, t2, t}, {s1, 2, 1}, {k1, 0, 0}, {w1, 0, 0});
  Set_triangle(l, t2, K2, K0, p, {n2, t, t1}, {s2, 2, 1}, {k2, 0, 0}, {w2, 0, 0});
  // The neighbour across slot 0 needs no update, since that edge remains slot 0 of t.
  Point_back(l, n1, s1, t1, 0), Point_back(l, n2, s2, t2, 0);
  Push_pending(c, t, 0), Push_pending(c, t1, 0), Push_pending(c, t2, 0);
  OpacityCutCdt_legalize(c);
  return p;
}

// Splits the edge at p, which must already be a vertex on it. Both halves inherit the kind and
// winding of their side, so a constraint survives the split. The outer edges are only queued; the
// caller has to legalize.
void OpacityCutCdt_split_edge(OpacityCutCdt* c, int32_t t, int32_t k, int32_t p) {
  const size_t ti = 3 * size_t(t);
  const int32_t kb = Next(k), kc = Next(kb);
  const int32_t a = c->triangles[ti + size_t(k)], b = c->triangles[ti + size_t(kb)], cc = c->triangles[ti + size_t(kc)];
  const int32_t n = c->neighbours[ti + size_t(k)];
  const uint8_t kab = c->kind[ti + size_t(k)], kbc = c->kind[ti + size_t(kb)], kca = c->kind[ti + size_t(kc)];
  const int8_t wab = c->winding[ti + size_t(k)], wbc = c->winding[ti + size_t(kb)], wca = c->winding[ti + size_t(kc)];
  const int32_t nbc = c->neighbours[ti + size_t(kb)], nca = c->neighbours[ti + size_t(kc)];
  const int32_t sbc = c->neighbour_slots[ti + size_t(kb)], sca = c->neighbour_slots[ti + size_t(kc)];
  // On the border there is one triangle to divide, giving (a, p, c) and (p, b, c). It works, but
  // is counted as an anomaly.
  if (n < 0) {
    const int32_t t2 = OpacityCutCdt_add_triangle(c);
    Set_triangle(c, t, a, p, cc, {-1, t2, nca}, {-1, 2, sca}, {kab, 0, kca}, {wab, 0, wca});
    Set_triangle(c, t2, p, b, cc, {-1, nbc, t}, {-1, sbc, 1}, {kab, kbc, 0}, {wab, wbc, 0});
    Point_back(c, nbc, sbc, t2, 1), Point_back(c, nca, sca, t, 2);
    ++c->anomaly_count;
    Push_pending(c, t, 2), Push_pending(c, t2, 1);
    return;
  }
  const int32_t j = c->neighbour_slots[ti + size_t(k)];
  const size_t ni = 3 * size_t(n);
  const int32_t ja = Next(j), jd = Next(ja);
  const int32_t d = c->triangles[ni + size_t(jd)];
  const uint8_t kba = c->kind[ni + size_t(j)], kad = c->kind[ni + size_t(ja)], kdb = c->kind[ni + size_t(jd)];
  const int8_t wba = c->winding[ni + size_t(j)], wad = c->winding[ni + size_t(ja)], wdb = c->winding[ni + size_t(jd)];
  const int32_t nad = c->neighbours[ni + size_t(ja)], ndb = c->neighbours[ni + size_t(jd)];
  const int32_t sad = c->neighbour_slots[ni + size_t(ja)], sdb = c->neighbour_slots[ni + size_t(jd)];
  const int32_t t2 = OpacityCutCdt_add_triangle(c), t3 = OpacityCutCdt_add_triangle(c);
  // The result is t (a, p, c), n (b, p, d), t2 (p, b, c) and t3 (p, a, d). Slot 0 of each is a
  // half of the split edge: t faces t3 there, and n faces t2.
  Set_triangle(c, t, a, p, cc, {t3, t2, nca}, {0, 2, sca}, {kab, 0, kca}, {wab, 0, wca});
  Set_triangle(c, n, b, p, d, {t2, t3, ndb}, {0, 2, sdb}, {kba, 0, kdb}, {wba, 0, wdb});
  Set_triangle(c, t2, p, b, cc, {n, nbc, t}, {0, sbc, 1}, {kab, kbc, 0}, {wab, wbc, 0});
  Set_triangle(c, t3, p, a, d, {t, nad, n}, {0, sad, 1}, {kba, kad, 0}, {wba, wad, 0});
  Point_back(c, nbc, sbc, t2, 1), Point_back(c, nad, sad, t3, 1);
  Point_back(c, nca, sca, t, 2), Point_back(c, ndb, sdb, n, 2);
  Push_pending(c, t, 2), Push_pending(c, t2, 1), Push_pending(c, n, 2), Push_pending(c, t3, 1);
}

// Winding is signed by direction: a -> b gains w and its twin loses w. Marking a -> b and then b
// -> a, both with w 1, brings both sides back to 0, while the kind remains. If the edge exists in
// neither direction, nothing happens.
void OpacityCutCdt_mark_constraint(OpacityCutCdt* c, int32_t a, int32_t b, int32_t w, uint8_t kind) {
  auto mark = [&](int32_t t, int32_t k, int32_t dw) {
    const size_t h = 3 * size_t(t) + size_t(k);
    c->kind[h] = Kind_rule(c->kind[h], kind);
    c->winding[h] = Clamp_winding(int32_t(c->winding[h]) + dw);
  };
  const OpacityCutCdtHalfEdge ab = OpacityCutCdt_find_half_edge(c, a, b);
  if (ab.found) {
    mark(ab.triangle, ab.slot, w);
    const int32_t j = Twin_slot(c, ab.triangle, ab.slot);
    if (j >= 0) mark(c->neighbours[3 * size_t(ab.triangle) + size_t(ab.slot)], j, -w);
    return;
  }
  const OpacityCutCdtHalfEdge ba = OpacityCutCdt_find_half_edge(c, b, a);
  if (ba.found) mark(ba.triangle, ba.slot, -w);
}

// Works through a stack of segments. One that is already an edge is marked; one that meets a
// vertex or another constraint is cut into pieces that go back on the stack; otherwise the crossed
// edges are flipped away. Failures raise anomaly_count and do not stop the remaining segments.
void OpacityCutCdt_insert_constraint(OpacityCutCdt* c, int32_t a, int32_t b, int32_t w, uint8_t kind) {
  c->constraint_stack.push_back({a, b, w, kind});
  int32_t taken = 0;
  auto exists = [&](int32_t u, int32_t v) {
    return OpacityCutCdt_find_half_edge(c, u, v).found || OpacityCutCdt_find_half_edge(c, v, u).found;
  };
  while (!c->constraint_stack.empty() && taken < kOpacityCutCdtConstraintItems) {
    ++taken;
    const OpacityCutCdtConstraint item = c->constraint_stack.back();
    c->constraint_stack.pop_back();
    const int32_t g = item.a, f = item.b;
    const int32_t vertices = int32_t(c->x.size());
    // Pieces of zero length, which rounding of a crossing can produce, and vertex numbers out of
    // range are dropped without being counted.
    if (g == f || g < 0 || f < 0 || g >= vertices || f >= vertices) continue;
    if (exists(g, f)) {
      OpacityCutCdt_mark_constraint(c, g, f, item.winding, item.kind);
      continue;
    }
    const double gx = c->x[size_t(g)], gy = c->y[size_t(g)], fx = c->x[size_t(f)], fy = c->y[size_t(f)];
    const double len2 = (fx - gx) * (fx - gx) + (fy - gy) * (fy - gy);
    // Meant for points already known to be on the line, where the projection decides. For g (0,0),
    // f (4,0), a vertex at (1,0) gives 4 out of 16 and is between; one at (-1,0) gives -4 and lies
    // behind g.
    auto between = [&](int32_t h) {
      const double dot = (c->x[size_t(h)] - gx) * (fx - gx) + (c->y[size_t(h)] - gy) * (fy - gy);
      return dot > 0 && dot < len2;
    };
    // Where the segment leaves g: a vertex on it, or the far edge of the
    // triangle around g whose corner angle holds its direction.
    int32_t start = -1, start_slot = -1;
    bool split = false;
    const int32_t first = c->vertex_triangle[size_t(g)];
    for (int pass = 0; pass < 2 && first >= 0 && start < 0 && !split; ++pass) {
      int32_t t = first;
      for (int32_t step = 0; step < kOpacityCutCdtTurnSteps - 1; ++step) {
        const int32_t u = Slot_of(c, t, g);
        if (u < 0) break;
        const int32_t h = Corner(c, t, Next(u)), e = Corner(c, t, OpacityCutCdt_prev_slot(u));
        const double oh = Orient(c, g, f, h), oe = Orient(c, g, f, e);
        if (oh == 0 && between(h)) {
          // The far piece is pushed first, so the piece starting at g is handled next.
          c->constraint_stack.push_back({h, f, item.winding, item.kind});
          c->constraint_stack.push_back({g, h, item.winding, item.kind});
          split = true;
          break;
        }
        if (oe == 0 && between(e)) {
          c->constraint_stack.push_back({e, f, item.winding, item.kind});
          c->constraint_stack.push_back({g, e, item.winding, item.kind});
          split = true;
          break;
        }
        // With h to the right and e to the left of g -> f, the segment leaves through h -> e, the
        // edge opposite g. The reverse signs would mean that the triangle lies behind g.
        if (oh < 0 && oe > 0) {
          start = t, start_slot = Next(u);
          break;
        }
        t = c->neighbours[3 * size_t(t) + size_t(pass == 0 ? OpacityCutCdt_prev_slot(u) : u)];
        if (t < 0 || t == first) break;
      }
    }
    if (split) continue;
    if (start < 0) {
      ++c->anomaly_count;
      continue;
    }
    // Walk the crossed edges up to f or to a vertex on the line.
    c->crossing.clear();
    c->new_edges.clear();
    int32_t t = start, s = start_slot, q = -1;
    bool ended = false;
    for (int32_t step = 0; step < kOpacityCutCdtCrossSteps; ++step) {
      const size_t h = 3 * size_t(t) + size_t(s);
      const int32_t P = Corner(c, t, s), Q = Corner(c, t, Next(s));
      const int32_t n = c->neighbours[h];
      if (n < 0) {
        ++c->anomaly_count;
        ended = true;
        break;
      }
      // A constrained edge must not be flipped away, so the two segments get a common vertex where
      // they cross.
      if (c->kind[h] != 0) {
        const double px = c->x[size_t(P)], py = c->y[size_t(P)], qx = c->x[size_t(Q)], qy = c->y[size_t(Q)];
        const double den = (fx - gx) * (qy - py) - (fy - gy) * (qx - px);
        if (den == 0) {
          ++c->anomaly_count;
          ended = true;
          break;
        }
        // Fraction of the way from g to f. For g (0,0), f (4,4), P (4,0), Q (0,4) it is 16 / 32 =
        // 0.5, so the crossing is (2,2).
        const double sp = ((px - gx) * (qy - py) - (py - gy) * (qx - px)) / den;
        // Rounded to whole coordinates, so the new vertex can lie slightly off both segments. If
        // it rounds onto P or Q, that vertex is used and the crossed edge keeps its marks.
        const double X = std::round(gx + sp * (fx - gx)), Y = std::round(gy + sp * (fy - gy));
        int32_t xv;
        if (X == px && Y == py) {
          xv = P;
        } else if (X == qx && Y == qy) {
          xv = Q;
        } else {
          const uint8_t saved_kind = c->kind[h];
          const int8_t saved_winding = c->winding[h];
          const int32_t j = Twin_slot(c, t, s);
          // Both sides are freed so that the insertion may flip or split this edge like any other.
          // The saved marks come back through the two halves pushed below, in the same P to Q
          // direction.
          c->kind[h] = 0, c->winding[h] = 0;
          if (j >= 0) c->kind[3 * size_t(n) + size_t(j)] = 0, c->winding[3 * size_t(n) + size_t(j)] = 0;
          xv = OpacityCutCdt_insert_point(c, X, Y);
          if (xv < 0) {
            ++c->anomaly_count;
            ended = true;
            break;
          }
          // The freed edge was never legalized, and X may have landed on a
          // vertex or in a triangle away from it: when it is still there it
          // is legalized now.
          const OpacityCutCdtHalfEdge freed = OpacityCutCdt_find_half_edge(c, P, Q);
          if (freed.found) {
            Push_pending(c, freed.triangle, freed.slot);
            OpacityCutCdt_legalize(c);
          }
          c->constraint_stack.push_back({P, xv, saved_winding, saved_kind});
          c->constraint_stack.push_back({xv, Q, saved_winding, saved_kind});
        }
        // These go on top of the halves of the old constraint, so the current segment is continued
        // first, starting from g.
        c->constraint_stack.push_back({xv, f, item.winding, item.kind});
        c->constraint_stack.push_back({g, xv, item.winding, item.kind});
        ended = true;
        break;
      }
      // Stored as vertex pairs, because the flips below change which triangle and slot an edge
      // sits in.
      c->crossing.push_back({P, Q});
      const int32_t j = Twin_slot(c, t, s);
      const int32_t far = Corner(c, n, Next(Next(j)));
      if (far == f) {
        q = f;
        break;
      }
      const double of = Orient(c, g, f, far);
      // A vertex exactly on the line ends this stretch; the rest, from q to f, is pushed as a new
      // segment later.
      if (of == 0) {
        q = far;
        break;
      }
      // n is (Q, P, far): with far on Q's side of the line the segment
      // leaves across P -> far, else across far -> Q.
      const double oq = Orient(c, g, f, Q);
      t = n;
      s = ((of > 0) == (oq > 0)) ? Next(j) : Next(Next(j));
    }
    if (ended) continue;
    if (q < 0) {
      ++c->anomaly_count;
      continue;
    }
    // Flip the crossed edges out of the way.
    const double qx = c->x[size_t(q)], qy = c->y[size_t(q)];
    auto orient_gq = [&](int32_t v) {
      return (c->y[size_t(v)] - gy) * (qx - gx) - (c->x[size_t(v)] - gx) * (qy - gy);
    };
    // Bounds the retries: 3 crossed edges allow (3 + 1) * 64 = 256 steps.
    const int64_t budget = (int64_t(c->crossing.size()) + 1) * kFlipBudgetPerEdge;
    int64_t steps = 0;
    for (size_t i = 0; i < c->crossing.size() && steps < budget; ++i, ++steps) {
      // A copy, not a reference: the list grows inside the loop and may move its storage.
      const auto [u, v] = c->crossing[i];
      OpacityCutCdtHalfEdge he = OpacityCutCdt_find_half_edge(c, u, v);
      if (!he.found) he = OpacityCutCdt_find_half_edge(c, v, u);
      if (!he.found || c->neighbours[3 * size_t(he.triangle) + size_t(he.slot)] < 0) continue;
      int32_t d;
      // Not convex yet. The edge goes to the end of the list, since flipping its neighbours can
      // make it flippable.
      if (!Flippable(c, he.triangle, he.slot, &d)) {
        c->crossing.push_back({u, v});
        continue;
      }
      const int32_t cc = Corner(c, he.triangle, Next(Next(he.slot)));
      OpacityCutCdt_flip(c, he.triangle, he.slot);
      // A new edge that touches g or q cannot cross the segment. Otherwise it still crosses when
      // its ends are strictly on opposite sides, and it is queued for another flip.
      const bool crosses = cc != g && cc != q && d != g && d != q &&
                           ((orient_gq(cc) > 0 && orient_gq(d) < 0) || (orient_gq(cc) < 0 && orient_gq(d) > 0));
      (crosses ? c->crossing : c->new_edges).push_back({cc, d});
    }
    if (exists(g, q)) {
      // Marked before legalizing, since a non-zero kind is what keeps the new edge from being
      // flipped away again.
      OpacityCutCdt_mark_constraint(c, g, q, item.winding, item.kind);
      for (const auto& [u, v] : c->new_edges) {
        // Looked up again by its ends, because later flips may have moved or removed it; an edge
        // that is gone needs no check.
        const OpacityCutCdtHalfEdge he = OpacityCutCdt_find_half_edge(c, u, v);
        if (he.found) Push_pending(c, he.triangle, he.slot);
      }
      OpacityCutCdt_legalize(c);
      if (q != f) c->constraint_stack.push_back({q, f, item.winding, item.kind});
    } else {
      // The flips did not produce the edge, so the segment, including any part beyond q, is given
      // up.
      ++c->anomaly_count;
    }
  }
}

// Appends to list without clearing it, beginning with the recorded triangle of p. An unknown
// vertex, or one without a triangle, adds nothing.
void OpacityCutCdt_triangles_around(const OpacityCutCdt* c, int32_t p, std::vector<int32_t>* list) {
  if (p < 0 || size_t(p) >= c->vertex_triangle.size()) return;
  const int32_t start = c->vertex_triangle[size_t(p)];
  if (start < 0) return;
  list->push_back(start);
  for (int pass = 0; pass < 2; ++pass) {
    int32_t t = start;
    for (int32_t step = 0; step < kOpacityCutCdtAroundSteps; ++step) {
      const int32_t k = Slot_of(c, t, p);
      if (k < 0) break;
      t = c->neighbours[3 * size_t(t) + size_t(pass == 0 ? OpacityCutCdt_prev_slot(k) : k)];
      if (t < 0) break;
      // Back at the start, the ring is closed and complete; returning here keeps the second pass
      // from listing the triangles twice. Only when the first turn stops early does the second go
      // the other way.
      if (t == start) return;
      list->push_back(t);
    }
  }
}

}  // namespace brim
