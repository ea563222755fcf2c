// Incremental Delaunay triangulation of a cap: predicates, point location,
// insertion, flips, legalisation and the final inside selection.
#include <cstdio>
#include <cstring>
#include <utility>

#include "cut/cap_cdt/cap_cdt.h"
#include "cut/cap_cdt/cap_cdt_internal.h"
#include "cut/fracture_records/fracture_records.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// Distances of the enclosing vertices from the middle of the input, in multiples of its larger
// extent. For points filling the unit square (extent 1, middle (0.5, 0.5)) CapCdt_run puts them at
// (-39.5, -29.5), (40.5, -29.5) and (0.5, 40.5), well outside the input.
constexpr double kEnclosingSpan = 40.0;
constexpr double kEnclosingDrop = 30.0;
// Both slacks are added to limits that scale with the triangle count, so a triangulation of one or
// two triangles still gets a workable number of steps.
constexpr uint64_t kWalkSlack = 64;
constexpr uint64_t kLegalizeSlack = 64;
// Bounds each direction of the turn around a point in CapCdt_find_edge, so inconsistent neighbour
// links cannot keep it circling.
constexpr int kFindEdgeSteps = 4096;

// Edge k of a triangle lies opposite vertex k and runs from vertex next3(k) to vertex prev3(k).
// Neighbours and constraint flags are stored under the same k, which the index arithmetic below
// relies on.
inline int next3(int k) { return k == 2 ? 0 : k + 1; }
inline int prev3(int k) { return k == 0 ? 2 : k - 1; }
}  // namespace

void CapCdt_init(CapCdt* c) { std::memset(c, 0, sizeof *c); }

// Zeroing the record afterwards drops the capacities along with the pointers, so it can be filled
// again without the reserves believing they still have room.
void CapCdt_free(CapCdt* c) {
  void* arrays[] = {c->xs,    c->ys,      c->vertices, c->neighbors, c->constrained, c->live, c->point_triangle,
                    c->remap, c->stack,   c->crossed,  c->new_edges, c->labels,      c->queue};
  for (void* p : arrays) Heap_free(p);
  CapCdt_init(c);
}

// Twice the signed area, positive for a counter-clockwise turn: (0,0), (1,0), (0,1) gives 1.
// Sorting the indices first and restoring the sign from the parity of the swaps makes the rounding
// independent of argument order, so an edge tested from its two triangles gives exactly opposite
// results and a point cannot end up outside both.
double CapCdt_orient(const CapCdt* c, int32_t a, int32_t b, int32_t d) {
  int32_t p = a, q = b, r = d;
  bool odd = false;
  if (p > q) std::swap(p, q), odd = !odd;
  if (q > r) std::swap(q, r), odd = !odd;
  if (p > q) std::swap(p, q), odd = !odd;
  const double* x = c->xs;
  const double* y = c->ys;
  const double v = (x[q] - x[p]) * (y[r] - y[p]) - (x[r] - x[p]) * (y[q] - y[p]);
  return odd ? -v : v;
}

// Positive when d lies inside the circle through a, b, e, provided those three are
// counter-clockwise. With (0,0), (1,0), (0,1), the point (0.5, 0.5) gives 0.5 and (1,1), on the
// circle, gives 0. As in CapCdt_orient, index order fixes the rounding.
double CapCdt_incircle(const CapCdt* c, int32_t a, int32_t b, int32_t e, int32_t d) {
  int32_t i[4] = {a, b, e, d};
  bool odd = false;
  // A bubble sort of four indices; each exchange swaps two rows of the determinant and so flips
  // its sign.
  for (int pass = 0; pass < 3; ++pass)
    for (int k = 0; k < 3 - pass; ++k)
      if (i[k] > i[k + 1]) std::swap(i[k], i[k + 1]), odd = !odd;
  const double* x = c->xs;
  const double* y = c->ys;
  const int32_t p = i[0], q = i[1], r = i[2], s = i[3];
  const double ax = x[q] - x[s], ay = y[q] - y[s];
  const double bx = x[r] - x[s], by = y[r] - y[s];
  const double dx = x[p] - x[s], dy = y[p] - y[s];
  const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, d2 = dx * dx + dy * dy;
  const double v = dx * (ay * b2 - by * a2) - dy * (ax * b2 - bx * a2) + d2 * (by * ax - bx * ay);
  return odd ? -v : v;
}

// Only a proper crossing counts: each segment must have the other's ends strictly on opposite
// sides. Shared ends, touching and collinear overlap all give 0.
int CapCdt_segments_cross(const CapCdt* c, int32_t a, int32_t b, int32_t p, int32_t q) {
  const double o1 = CapCdt_orient(c, a, b, p), o2 = CapCdt_orient(c, a, b, q);
  if (!((o1 > 0 && o2 < 0) || (o1 < 0 && o2 > 0))) return 0;
  const double o3 = CapCdt_orient(c, p, q, a), o4 = CapCdt_orient(c, p, q, b);
  return (o3 > 0 && o4 < 0) || (o3 < 0 && o4 > 0);
}

// Every array is reserved before anything is written, so a refused reserve leaves the triangle
// count as it was. Growing can change the array pointers, so callers copy what they need out of a
// triangle first and take no pointer across this call. The new triangle starts without neighbours
// or constraints; the caller links it.
int CapCdt_add_triangle(CapCdt* c, int32_t a, int32_t b, int32_t d, int32_t* out_index) {
  const uint64_t t = c->triangle_count;
  if (!Heap_reserve_doubling(&c->live, &c->live_capacity, t + 1) ||
      !Heap_reserve_doubling(&c->vertices, &c->vertices_capacity, 3 * t + 3) ||
      !Heap_reserve_doubling(&c->neighbors, &c->neighbors_capacity, 3 * t + 3) ||
      !Heap_reserve_doubling(&c->constrained, &c->constrained_capacity, 3 * t + 3))
    return 0;
  c->live[t] = 1;
  for (int k = 0; k < 3; ++k) {
    c->neighbors[3 * t + k] = -1;
    c->constrained[3 * t + k] = 0;
  }
  c->triangle_count = t + 1;
  CapCdt_set_vertices(c, static_cast<int32_t>(t), a, b, d);
  if (out_index) *out_index = static_cast<int32_t>(t);
  return 1;
}

// Repairs the back link of an outer triangle after the edge it shares changed owner. A negative t
// is the boundary and needs nothing.
void CapCdt_replace_neighbor(CapCdt* c, int32_t t, int32_t old_neighbor, int32_t new_neighbor) {
  if (t < 0) return;
  for (int k = 0; k < 3; ++k)
    if (c->neighbors[3 * t + k] == old_neighbor) {
      c->neighbors[3 * t + k] = new_neighbor;
      return;
    }
}

// Finds edge a-b by turning around a from the triangle recorded for it, returning a triangle that
// holds the edge and the edge's position there. It depends on point_triangle[a] naming a triangle
// that contains a, which is why each rewrite of vertices refreshes that entry.
int32_t CapCdt_find_edge(const CapCdt* c, int32_t a, int32_t b, int32_t* out_position) {
  const int32_t start = c->point_triangle[a];
  if (start < 0) return -1;
  // Around a across edge i + 2 first; from the boundary back the other way.
  for (int dir = 0; dir < 2; ++dir) {
    int32_t t = start;
    for (int step = 0; step < kFindEdgeSteps; ++step) {
      const int i = CapCdt_position(c, t, a);
      if (i < 0) return -1;
      const int32_t* v = c->vertices + 3 * t;
      if (v[next3(i)] == b) {
        *out_position = prev3(i);
        return t;
      }
      if (v[prev3(i)] == b) {
        *out_position = next3(i);
        return t;
      }
      const int32_t nb = c->neighbors[3 * t + (dir == 0 ? prev3(i) : next3(i))];
      if (nb < 0) break;
      // Back at the start the whole fan has been seen, so the other direction would add nothing.
      // Only a fan cut open by the boundary gets the second pass.
      if (nb == start) return -1;
      t = nb;
      if (step + 1 == kFindEdgeSteps) return -1;
    }
  }
  return -1;
}

// Walks towards p, crossing an edge that has p on its outer side, until no such step remains.
// out_edge is -1 when p is strictly inside, else the position of an edge p lies on. At a vertex
// two edges test zero and the last one tested is reported, so CapCdt_insert_point compares
// coordinates before using it.
int32_t CapCdt_locate(CapCdt* c, int32_t p, int32_t* out_edge) {
  const uint64_t T = c->triangle_count;
  int32_t t = -1;
  if (c->last_triangle >= 0 && static_cast<uint64_t>(c->last_triangle) < T && c->live[c->last_triangle])
    t = c->last_triangle;
  else
    for (uint64_t i = T; i-- > 0;)
      if (c->live[i]) {
        t = static_cast<int32_t>(i);
        break;
      }
  if (t >= 0) {
    // With one triangle this allows 66 steps. A walk that uses them up falls through to the scan
    // below.
    const uint64_t limit = 2 * T + kWalkSlack;
    for (uint64_t s = 0; s < limit; ++s) {
      const int32_t* v = c->vertices + 3 * t;
      int32_t zero = -1;
      int32_t next = -1;
      for (int j = 1; j <= 3; ++j) {
        // The first edge tested rotates with the step number (1, 2, 0, then 2, 0, 1), so the walk
        // does not favour the same edge each time.
        const int k = static_cast<int>((s + j) % 3);
        const double o = CapCdt_orient(c, v[next3(k)], v[prev3(k)], p);
        if (o < 0) {
          const int32_t nb = c->neighbors[3 * t + k];
          if (nb >= 0) {
            next = nb;
            break;
          }
        } else if (o == 0) {
          zero = k;
        }
      }
      if (next < 0) {
        *out_edge = zero;
        return t;
      }
      t = next;
    }
  }
  // The slow fallback tests every live triangle directly and needs no neighbour links.
  for (uint64_t i = 0; i < T; ++i) {
    if (!c->live[i]) continue;
    const int32_t* v = c->vertices + 3 * i;
    int32_t zero = -1;
    bool inside = true;
    for (int k = 0; k < 3 && inside; ++k) {
      const double o = CapCdt_orient(c, v[next3(k)], v[prev3(k)], p);
      if (o < 0)
        inside = false;
      else if (o == 0)
        zero = k;
    }
    if (inside) {
      *out_edge = zero;
      return static_cast<int32_t>(i);
    }
  }
  *out_edge = -1;
  return -1;
}

// Swaps the diagonal b-cc shared by t and u for a-d, reusing both slots: t becomes (a, b, d) and u
// becomes (a, d, cc). Both keep a at position 0. Whether the four points form a convex
// quadrilateral, and whether the edge is constrained, is for the caller to check first.
int CapCdt_flip(CapCdt* c, int32_t t, int32_t k) {
  const int32_t u = c->neighbors[3 * t + k];
  if (u < 0) return 0;
  const int32_t a = c->vertices[3 * t + k];
  const int32_t b = c->vertices[3 * t + next3(k)];
  const int32_t cc = c->vertices[3 * t + prev3(k)];
  const int j = CapCdt_neighbor_position(c, u, t);
  if (j < 0) return 0;
  const int32_t d = c->vertices[3 * u + j];
  // Outer links and flags must be read before the slots are overwritten, because each new triangle
  // takes one outer edge from t and one from u.
  const int32_t t_ca = c->neighbors[3 * t + next3(k)], t_ab = c->neighbors[3 * t + prev3(k)];
  const uint8_t f_ca = c->constrained[3 * t + next3(k)], f_ab = c->constrained[3 * t + prev3(k)];
  const int32_t u_bd = c->neighbors[3 * u + next3(j)], u_dc = c->neighbors[3 * u + prev3(j)];
  const uint8_t f_bd = c->constrained[3 * u + next3(j)], f_dc = c->constrained[3 * u + prev3(j)];

  int32_t* tv = c->vertices + 3 * t;
  int32_t* uv = c->vertices + 3 * u;
  tv[0] = a, tv[1] = b, tv[2] = d;
  uv[0] = a, uv[1] = d, uv[2] = cc;
  int32_t* tn = c->neighbors + 3 * t;
  int32_t* un = c->neighbors + 3 * u;
  tn[0] = u_bd, tn[1] = u, tn[2] = t_ab;
  un[0] = u_dc, un[1] = t_ca, un[2] = t;
  uint8_t* tf = c->constrained + 3 * t;
  uint8_t* uf = c->constrained + 3 * u;
  tf[0] = f_bd, tf[1] = 0, tf[2] = f_ab;
  uf[0] = f_dc, uf[1] = f_ca, uf[2] = 0;
  // b now belongs only to t and cc only to u, so their old entries could name a triangle that no
  // longer holds them. a and d are in both, and either would do.
  c->point_triangle[b] = t;
  c->point_triangle[a] = u;
  c->point_triangle[cc] = u;
  c->point_triangle[d] = u;
  // Only the edges b-d and cc-a changed owner; the triangles across the other two outer edges
  // still point at the right slot.
  CapCdt_replace_neighbor(c, u_bd, u, t);
  CapCdt_replace_neighbor(c, t_ca, t, u);
  return 1;
}

// Restores the Delaunay property around the new point p. The caller has put count triangles
// containing p at the bottom of the stack. For each, the edge opposite p is flipped when the point
// beyond it falls inside the circumcircle; constrained and boundary edges stay.
int CapCdt_legalize(CapCdt* c, int32_t p, uint64_t count) {
  c->stack_count = count;
  // With 10 triangles this allows 104 pops. Reaching the limit ends the flipping early but still
  // returns 1, as each flip leaves a complete triangulation.
  const uint64_t limit = 4 * c->triangle_count + kLegalizeSlack;
  uint64_t pops = 0;
  while (c->stack_count > 0) {
    if (++pops > limit) break;
    const int32_t t = c->stack[--c->stack_count];
    const int k = CapCdt_position(c, t, p);
    if (k < 0) continue;
    const int32_t u = c->neighbors[3 * t + k];
    if (u < 0 || c->constrained[3 * t + k]) continue;
    const int j = CapCdt_neighbor_position(c, u, t);
    if (j < 0) continue;
    const int32_t w = c->vertices[3 * u + j];
    const int32_t* v = c->vertices + 3 * t;
    // The strict test leaves cocircular points alone, so equal choices are not flipped back and
    // forth. The two orientation tests require both triangles made by the flip to be
    // counter-clockwise.
    if (CapCdt_incircle(c, v[0], v[1], v[2], w) > 0 && CapCdt_orient(c, p, v[next3(k)], w) > 0 &&
        CapCdt_orient(c, p, w, v[prev3(k)]) > 0) {
      CapCdt_flip(c, t, k);
      if (!Heap_reserve_doubling(&c->stack, &c->stack_capacity, c->stack_count + 2)) return 0;
      // Both triangles now contain p and each has a new edge opposite it, so both are checked
      // again.
      c->stack[c->stack_count++] = t;
      c->stack[c->stack_count++] = u;
    }
  }
  c->stack_count = 0;
  return 1;
}

// Splits the triangle or edge that holds p, relinks the surroundings and legalises. All splits
// keep the counter-clockwise order and reuse the old slots.
int CapCdt_insert_point(CapCdt* c, int32_t p) {
  int32_t edge = -1;
  const int32_t t = CapCdt_locate(c, p, &edge);
  if (t < 0) {
    if (FractureDebug_enabled()) {
      size_t inverted = 0;
      for (uint64_t i = 0; i < c->triangle_count; ++i) {
        const int32_t* v = c->vertices + 3 * i;
        if (CapCdt_orient(c, v[0], v[1], v[2]) <= 0) ++inverted;
      }
      std::fprintf(stderr, "cdt: locate failed for point %d (%.9g %.9g), triangles=%zu inverted=%zu\n", p, c->xs[p],
                   c->ys[p], static_cast<size_t>(c->triangle_count), inverted);
    }
    return 0;
  }
  // A duplicate adds no triangle: remap sends p to the vertex already there, and point_triangle[p]
  // stays -1.
  for (int k = 0; k < 3; ++k) {
    const int32_t q = c->vertices[3 * t + k];
    if (c->xs[q] == c->xs[p] && c->ys[q] == c->ys[p]) {
      c->remap[p] = q;
      return 1;
    }
  }
  // Four is the most triangles a split can seed, in the case of an inner edge.
  if (!Heap_reserve_doubling(&c->stack, &c->stack_capacity, 4)) return 0;
  // Strictly inside: one triangle becomes three, each with p at position 0 and one old edge
  // opposite it. The old edges keep their constraint flags and the spokes start unconstrained.
  if (edge < 0) {
    const int32_t v0 = c->vertices[3 * t], v1 = c->vertices[3 * t + 1], v2 = c->vertices[3 * t + 2];
    const int32_t n0 = c->neighbors[3 * t], n1 = c->neighbors[3 * t + 1], n2 = c->neighbors[3 * t + 2];
    const uint8_t f0 = c->constrained[3 * t], f1 = c->constrained[3 * t + 1], f2 = c->constrained[3 * t + 2];
    int32_t second, third;
    if (!CapCdt_add_triangle(c, p, v2, v0, &second) || !CapCdt_add_triangle(c, p, v0, v1, &third)) return 0;
    CapCdt_set_vertices(c, t, p, v1, v2);
    CapCdt_set_edges(c, t, n0, f0, second, 0, third, 0);
    CapCdt_set_edges(c, second, n1, f1, third, 0, t, 0);
    CapCdt_set_edges(c, third, n2, f2, t, 0, second, 0);
    CapCdt_replace_neighbor(c, n1, t, second);
    CapCdt_replace_neighbor(c, n2, t, third);
    c->stack[0] = t, c->stack[1] = second, c->stack[2] = third;
    c->last_triangle = t;
    return CapCdt_legalize(c, p, 3);
  }
  // p lies on edge b-d, opposite a. Both halves inherit the flag fk, so a constraint survives
  // being split.
  const int k = edge;
  const int32_t a = c->vertices[3 * t + k], b = c->vertices[3 * t + next3(k)], d = c->vertices[3 * t + prev3(k)];
  const int32_t u = c->neighbors[3 * t + k];
  const uint8_t fk = c->constrained[3 * t + k];
  const int32_t n_ca = c->neighbors[3 * t + next3(k)], n_ab = c->neighbors[3 * t + prev3(k)];
  const uint8_t f_ca = c->constrained[3 * t + next3(k)], f_ab = c->constrained[3 * t + prev3(k)];
  // A boundary edge has a triangle on one side only, so one becomes two.
  if (u < 0) {
    int32_t tn;
    if (!CapCdt_add_triangle(c, a, p, d, &tn)) return 0;
    CapCdt_set_vertices(c, t, a, b, p);
    CapCdt_set_edges(c, t, -1, fk, tn, 0, n_ab, f_ab);
    CapCdt_set_edges(c, tn, -1, fk, n_ca, f_ca, t, 0);
    CapCdt_replace_neighbor(c, n_ca, t, tn);
    c->stack[0] = t, c->stack[1] = tn;
    c->last_triangle = t;
    return CapCdt_legalize(c, p, 2);
  }
  // An inner edge splits the triangles on both sides, two into four, with w the vertex opposite
  // the edge in u.
  const int j = CapCdt_neighbor_position(c, u, t);
  if (j < 0) return 0;
  const int32_t w = c->vertices[3 * u + j];
  const int32_t u_bw = c->neighbors[3 * u + next3(j)], u_wc = c->neighbors[3 * u + prev3(j)];
  const uint8_t f_bw = c->constrained[3 * u + next3(j)], f_wc = c->constrained[3 * u + prev3(j)];
  int32_t tn, un;
  if (!CapCdt_add_triangle(c, a, p, d, &tn) || !CapCdt_add_triangle(c, w, p, b, &un)) return 0;
  CapCdt_set_vertices(c, t, a, b, p);
  CapCdt_set_vertices(c, u, w, d, p);
  CapCdt_set_edges(c, t, un, fk, tn, 0, n_ab, f_ab);
  CapCdt_set_edges(c, tn, u, fk, n_ca, f_ca, t, 0);
  CapCdt_set_edges(c, u, tn, fk, un, 0, u_wc, f_wc);
  CapCdt_set_edges(c, un, t, fk, u_bw, f_bw, u, 0);
  CapCdt_replace_neighbor(c, n_ca, t, tn);
  CapCdt_replace_neighbor(c, u_bw, u, un);
  c->stack[0] = u, c->stack[1] = un, c->stack[2] = t, c->stack[3] = tn;
  c->last_triangle = t;
  return CapCdt_legalize(c, p, 4);
}

namespace {

// Gives each triangle its depth: the fewest constraint edges a walk must
// cross to get there from the outer triangles (those on the enclosing
// vertices).
int label_regions(CapCdt* c) {
  // The queue holds at most T entries because a triangle is labelled as it is enqueued. The stack,
  // idle between insertions, serves as the list of triangles beyond the current layer's
  // constraints.
  const uint64_t T = c->triangle_count;
  if (!Heap_reserve_doubling(&c->labels, &c->labels_capacity, T) ||
      !Heap_reserve_doubling(&c->queue, &c->queue_capacity, T) ||
      !Heap_reserve_doubling(&c->stack, &c->stack_capacity, 3 * T))
    return 0;
  uint64_t tail = 0;
  for (uint64_t i = 0; i < T; ++i) {
    c->labels[i] = -1;
    const int32_t* v = c->vertices + 3 * i;
    if (v[0] >= c->first_enclosing || v[1] >= c->first_enclosing || v[2] >= c->first_enclosing) {
      c->labels[i] = 0;
      c->queue[tail++] = static_cast<int32_t>(i);
    }
  }
  // Breadth-first by layers: a label is flooded as far as constraints allow before the next one
  // starts. Outside a square is 0, inside it 1, and within a square hole in it 2.
  int32_t label = 0;
  uint64_t head = 0, candidates = 0;
  for (;;) {
    while (head < tail) {
      const int32_t t = c->queue[head++];
      for (int k = 0; k < 3; ++k) {
        const int32_t nb = c->neighbors[3 * t + k];
        if (nb < 0 || c->labels[nb] != -1) continue;
        if (c->constrained[3 * t + k]) {
          c->stack[candidates++] = nb;  // once per edge of a layer: at most 3T
        } else {
          c->labels[nb] = label;
          c->queue[tail++] = nb;
        }
      }
    }
    if (candidates == 0) break;
    ++label;
    for (uint64_t i = 0; i < candidates; ++i) {
      const int32_t t = c->stack[i];
      // A candidate may have been listed twice, or reached by a way round the constraint after it
      // was listed.
      if (c->labels[t] != -1) continue;
      c->labels[t] = label;
      c->queue[tail++] = t;
    }
    candidates = 0;
  }
  return 1;
}

}  // namespace

// Triangulates the points inside an enclosing triangle, forces the segments in as constraints and
// returns the triangles at odd depth as triples of input indices. Where inputs coincide, the
// triples name the first one inserted.
int CapCdt_run(CapCdt* c, const double* xs, const double* ys, uint64_t n, const uint32_t* segments,
               uint64_t segment_count, int32_t** out, uint64_t* out_count, uint64_t* out_capacity) {
  *out_count = 0;
  if (n < 3) return 0;
  const uint64_t total = n + 3;
  // xs and ys share one capacity, which grows only once both have it: a
  // refused ys must not leave the next call believing it has room.
  uint64_t xs_capacity = c->point_capacity, ys_capacity = c->point_capacity;
  if (!Heap_reserve_doubling(&c->xs, &xs_capacity, total) || !Heap_reserve_doubling(&c->ys, &ys_capacity, xs_capacity))
    return 0;
  c->point_capacity = xs_capacity;
  if (!Heap_reserve_doubling(&c->point_triangle, &c->point_triangle_capacity, total) ||
      !Heap_reserve_doubling(&c->remap, &c->remap_capacity, total))
    return 0;
  double lo_x = xs[0], hi_x = xs[0], lo_y = ys[0], hi_y = ys[0];
  for (uint64_t i = 0; i < n; ++i) {
    c->xs[i] = xs[i];
    c->ys[i] = ys[i];
    c->remap[i] = static_cast<int32_t>(i);
    c->point_triangle[i] = -1;
    lo_x = xs[i] < lo_x ? xs[i] : lo_x;
    hi_x = xs[i] > hi_x ? xs[i] : hi_x;
    lo_y = ys[i] < lo_y ? ys[i] : lo_y;
    hi_y = ys[i] > hi_y ? ys[i] : hi_y;
  }
  const double cx = 0.5 * (lo_x + hi_x), cy = 0.5 * (lo_y + hi_y);
  double s = hi_x - lo_x > hi_y - lo_y ? hi_x - lo_x : hi_y - lo_y;
  // Coinciding points have no extent, and a zero scale would collapse the enclosing triangle.
  if (!(s > 0)) s = 1;
  const double ex[3] = {cx - kEnclosingSpan * s, cx + kEnclosingSpan * s, cx};
  const double ey[3] = {cy - kEnclosingDrop * s, cy - kEnclosingDrop * s, cy + kEnclosingSpan * s};
  for (int k = 0; k < 3; ++k) {
    c->xs[n + k] = ex[k];
    c->ys[n + k] = ey[k];
    c->remap[n + k] = static_cast<int32_t>(n + k);
    c->point_triangle[n + k] = -1;
  }
  c->point_count = total;
  c->triangle_count = 0;
  // The enclosing vertices follow the n inputs, so an index of n or more identifies them.
  c->first_enclosing = static_cast<int32_t>(n);
  int32_t first;
  const int32_t e = static_cast<int32_t>(n);
  if (!CapCdt_add_triangle(c, e, e + 1, e + 2, &first)) return 0;
  c->last_triangle = first;
  for (uint64_t i = 0; i < n; ++i)
    if (!CapCdt_insert_point(c, static_cast<int32_t>(i))) {
      if (FractureDebug_enabled()) std::fprintf(stderr, "cdt: insert %zu failed\n", static_cast<size_t>(i));
      return 0;
    }
  for (uint64_t i = 0; i < segment_count; ++i) {
    const uint32_t s0 = segments[2 * i], s1 = segments[2 * i + 1];
    if (s0 >= n || s1 >= n) return 0;
    // One lookup is enough, as remap names a vertex of the triangulation. Segments whose ends
    // coincide have no edge to force and are skipped.
    const int32_t u = c->remap[s0], v = c->remap[s1];
    if (u == v) continue;
    if (!CapCdt_insert_constraint(c, u, v, 0)) {
      if (FractureDebug_enabled())
        std::fprintf(stderr, "cdt: constraint %zu (%d -> %d) failed (remapped from %u %u)\n", static_cast<size_t>(i),
                     u, v, s0, s1);
      return 0;
    }
  }
  if (!label_regions(c)) return 0;
  for (uint64_t t = 0; t < c->triangle_count; ++t) {
    const int32_t* v = c->vertices + 3 * t;
    const int32_t label = c->labels[t];
    // Odd depth is inside, so nested outlines alternate between filled and empty whatever
    // direction their segments run.
    if (!c->live[t] || label < 0 || (label & 1) == 0) continue;
    if (v[0] >= e || v[1] >= e || v[2] >= e) continue;
    if (!Heap_reserve_doubling(out, out_capacity, 3 * *out_count + 3)) return 0;
    int32_t* o = *out + 3 * *out_count;
    o[0] = v[0], o[1] = v[1], o[2] = v[2];
    ++*out_count;
  }
  return *out_count > 0;
}

}  // namespace brim
