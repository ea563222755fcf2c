// Forcing one boundary segment into the cap triangulation: split at points
// on it, collect the crossed edges, flip them out, mark the edge, and flip
// the new edges back towards Delaunay.
#include <cstdio>

#include "cut/cap_cdt/cap_cdt.h"
#include "cut/cap_cdt/cap_cdt_internal.h"
#include "cut/fracture_records/fracture_records.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
// Forces a segment a-b into the triangulation by flips alone, adding no points. An edge that
// already exists is just marked; otherwise the code turns about a to find the triangle facing b,
// walks to b listing the crossed edges, and flips those until none is left. A vertex met exactly
// on the segment splits it into two recursive calls. The crossed and new-edge lists live in the
// shared record, so one record serves one call at a time.
constexpr int32_t kMaxDepth = 64;
constexpr int kMaxRotations = 4096;
constexpr uint64_t kMaxCrossed = 100000;
constexpr uint64_t kMaxQueueReads = 200000;
constexpr int kMaxRestorePasses = 32;

inline int next3(int k) { return k == 2 ? 0 : k + 1; }
inline int prev3(int k) { return k == 0 ? 2 : k - 1; }

int fail(const char* reason) {
  if (FractureDebug_enabled()) std::fprintf(stderr, "cdt: constraint failed: %s\n", reason);
  return 0;
}

// Sets the flag in both triangles that share the edge, since later checks read it from whichever
// side the edge is found on. A hull edge has one side only.
void mark(CapCdt* c, int32_t t, int32_t k) {
  c->constrained[3 * t + k] = 1;
  const int32_t nb = c->neighbors[3 * t + k];
  if (nb < 0) return;
  const int j = CapCdt_neighbor_position(c, nb, t);
  if (j >= 0) c->constrained[3 * nb + j] = 1;
}

// Only the sign matters: with f on the line through a and b, it tells ahead of a from behind. For
// a=(0,0), b=(4,0), f=(2,0) gives 8 and f=(-1,0) gives -4.
double dot_towards(const CapCdt* c, int32_t a, int32_t f, int32_t b) {
  return (c->xs[f] - c->xs[a]) * (c->xs[b] - c->xs[a]) + (c->ys[f] - c->ys[a]) * (c->ys[b] - c->ys[a]);
}

int push_pair(CapCdtPair** list, uint64_t* count, uint64_t* capacity, int32_t a, int32_t b) {
  if (!Heap_reserve_doubling(list, capacity, *count + 1)) return 0;
  (*list)[(*count)++] = {a, b};
  return 1;
}

// The inner calls reset the crossed and new-edge lists, so a caller must return this result at
// once and not go on with its own.
int split_at(CapCdt* c, int32_t a, int32_t m, int32_t b, int32_t depth) {
  return CapCdt_insert_constraint(c, a, m, depth + 1) && CapCdt_insert_constraint(c, m, b, depth + 1);
}

}  // namespace

int CapCdt_insert_constraint(CapCdt* c, int32_t a, int32_t b, int32_t depth) {
  if (a == b) return 1;
  if (depth > kMaxDepth) return 0;
  int32_t k;
  int32_t t = CapCdt_find_edge(c, a, b, &k);
  if (t >= 0) {
    mark(c, t, k);
    return 1;
  }
  c->crossed_count = 0;
  c->new_edge_count = 0;

  // Wedge of a's star that b lies in.
  const int32_t t0 = c->point_triangle[a];
  if (t0 < 0) return fail("no triangle at a");
  t = t0;
  int32_t f = -1, g = -1;
  for (int rotations = 0;; ++rotations) {
    const int i = CapCdt_position(c, t, a);
    if (i < 0) return fail("vtri does not contain a");
    f = c->vertices[3 * t + next3(i)];
    g = c->vertices[3 * t + prev3(i)];
    const double of = CapCdt_orient(c, a, f, b), og = CapCdt_orient(c, a, g, b);
    if (of == 0 && dot_towards(c, a, f, b) > 0) return split_at(c, a, f, b, depth);
    if (og == 0 && dot_towards(c, a, g, b) > 0) return split_at(c, a, g, b, depth);
    // b lies left of a-f and right of a-g, so a-b leaves through edge f-g. With a=(0,0), f=(1,0),
    // g=(0,1), b=(2,2) the values are 2 and -2.
    if (of > 0 && og < 0) break;
    if (rotations + 1 > kMaxRotations) return fail("wedge rotation guard");
    // Crosses edge a-f, turning clockwise about a; reaching the hull or the first triangle again
    // ends the search.
    const int32_t nb = c->neighbors[3 * t + prev3(i)];
    if (nb < 0 || nb == t0) return fail("wedge not found");
    t = nb;
  }

  // Walk from a to b through the edges the segment crosses.
  int32_t r = f, l = g;
  if (!push_pair(&c->crossed, &c->crossed_count, &c->crossed_capacity, r, l)) return 0;
  for (;;) {
    const int pr = CapCdt_position(c, t, r), pl = CapCdt_position(c, t, l);
    if (pr < 0 || pl < 0) return fail("walk lost crossed edge");
    // Positions sum to 3, so this is the corner opposite r-l: positions 0 and 2 give 1.
    const int e = 3 - pr - pl;
    const int32_t u = c->neighbors[3 * t + e];
    if (u < 0) return fail("walk hit hull");
    const int j = CapCdt_neighbor_position(c, u, t);
    if (j < 0) return fail("walk adjacency");
    const int32_t h = c->vertices[3 * u + j];
    if (h == b) break;
    const double o = CapCdt_orient(c, a, b, h);
    if (o == 0) return split_at(c, a, h, b, depth);
    if (o > 0) {
      l = h;
    } else {
      r = h;
    }
    if (!push_pair(&c->crossed, &c->crossed_count, &c->crossed_capacity, r, l)) return 0;
    t = u;
    if (c->crossed_count > kMaxCrossed) return fail("walk guard");
  }

  // Checked before this call flips anything: a constrained edge must not be flipped away to make
  // room for another.
  for (uint64_t i = 0; i < c->crossed_count; ++i) {
    const int32_t s = CapCdt_find_edge(c, c->crossed[i].a, c->crossed[i].b, &k);
    if (s < 0 || c->constrained[3 * s + k]) return fail("intersecting constraints");
  }

  // Flip the crossed edges out; a non-convex one waits at the queue's end.
  for (uint64_t read = 0; read < c->crossed_count; ++read) {
    if (read + 1 > kMaxQueueReads) return fail("flip guard");
    // Copied out because the pushes below may move the list, which grows while it is read.
    const int32_t cc = c->crossed[read].a, d = c->crossed[read].b;
    const int32_t s = CapCdt_find_edge(c, cc, d, &k);
    if (s < 0) return fail("crossed edge vanished");
    const int32_t u = c->neighbors[3 * s + k];
    if (u < 0) return fail("crossed edge on hull");
    const int32_t jv = c->vertices[3 * s + k];
    const int jp = CapCdt_neighbor_position(c, u, s);
    if (jp < 0) return fail("crossed edge vanished");
    const int32_t m = c->vertices[3 * u + jp];
    if (CapCdt_segments_cross(c, jv, m, cc, d)) {
      CapCdt_flip(c, s, k);
      // A diagonal that touches a or b cannot properly cross a-b, so it counts as done; a-b itself
      // ends up among the new edges this way.
      const bool still = jv != a && jv != b && m != a && m != b && CapCdt_segments_cross(c, a, b, jv, m);
      if (still) {
        if (!push_pair(&c->crossed, &c->crossed_count, &c->crossed_capacity, jv, m)) return 0;
      } else if (!push_pair(&c->new_edges, &c->new_edge_count, &c->new_edges_capacity, jv, m)) {
        return 0;
      }
    } else if (!push_pair(&c->crossed, &c->crossed_count, &c->crossed_capacity, cc, d)) {
      return 0;
    }
  }

  t = CapCdt_find_edge(c, a, b, &k);
  if (t < 0) return fail("constraint edge missing after flips");
  // Must come before the restore passes, which skip constrained edges and could otherwise flip a-b
  // out again.
  mark(c, t, k);

  bool flipped = true;
  for (int pass = 0; pass < kMaxRestorePasses && flipped; ++pass) {
    flipped = false;
    for (uint64_t i = 0; i < c->new_edge_count; ++i) {
      const int32_t cc = c->new_edges[i].a, d = c->new_edges[i].b;
      const int32_t s = CapCdt_find_edge(c, cc, d, &k);
      if (s < 0 || c->constrained[3 * s + k]) continue;
      const int32_t u = c->neighbors[3 * s + k];
      if (u < 0) continue;
      const int jp = CapCdt_neighbor_position(c, u, s);
      if (jp < 0) continue;
      const int32_t w = c->vertices[3 * u + jp];
      const int32_t* v = c->vertices + 3 * s;
      // Taken before the flip rewrites the triangle; the new diagonal then replaces the old edge
      // in the list, so the next pass tests an edge that exists.
      const int32_t vk = v[k];
      if (CapCdt_incircle(c, v[0], v[1], v[2], w) > 0 && CapCdt_segments_cross(c, vk, w, cc, d)) {
        CapCdt_flip(c, s, k);
        c->new_edges[i] = {vk, w};
        flipped = true;
      }
    }
  }
  // Running out of passes still counts as success: a-b is in place, though some new edges may not
  // be Delaunay.
  return 1;
}

}  // namespace brim
