// The cluster triangulation: point location by a visibility walk, edge and
// triangle splits, and constraint insertion by walking the crossed edges and
// flipping them away.
#include <cmath>

#include "foundation/geometry/boolean/exact/gbx_cdt.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"

namespace gbx {

namespace {

// Keeps a triangulation of points projected on two axes and forces segments into it as edges.
// Triangle t owns slots 3t to 3t+2: slot k holds a corner, the neighbour across the edge from that
// corner to the next (-1 on the hull) and that edge's mark (0 when unconstrained). reset and
// init_triangle come first; points then enter through locate and a split, while insert_constraint
// walks from one end to the other, cuts at marked edges and flips unmarked ones away. Each vertex
// remembers one incident triangle from which rotate circles it, so every split or flip must keep
// that triangle valid.
constexpr const char* kCdtSource = "src/foundation/geometry/boolean/exact/constrained_triangulation";
constexpr int kSiteLocate = 109;
constexpr int kSitePending = 129;
constexpr int kSiteNoDirection = 146;
constexpr int kSiteWalkSteps = 162;
constexpr int kSiteCallback = 172;
constexpr int kSiteHull = 185;
constexpr int kSiteRestore = 204;
constexpr int kSiteNoEdge = 208;
constexpr uint64_t kPendingLimit = 1000000;
constexpr size_t kCompactAfter = 4096;

inline double coord(const PointRecord& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }
inline int next3(int k) { return k == 2 ? 0 : k + 1; }
inline int prev3(int k) { return k == 0 ? 2 : k - 1; }

}  // namespace

// Each point is its coordinates over the weight v[3], so the determinant carries the product of
// the three weights and their signs are multiplied back in. With p=(0,0)/1, q=(-1,0)/-1 and
// r=(0,1)/1 the determinant is -1, and q's negative weight turns it into +1, the counter-clockwise
// answer for (0,0), (1,0), (0,1).
int32_t orient2d_homogeneous(const ExactPoint& p, const ExactPoint& q, const ExactPoint& r, int u, int v) {
  const BigInt48* m[9] = {&p.v[u], &p.v[v], &p.v[3], &q.v[u], &q.v[v], &q.v[3], &r.v[u], &r.v[v], &r.v[3]};
  const BigInt48 det = bigint_det3<48>(m);
  return det.sign * p.v[3].sign * q.v[3].sign * r.v[3].sign;
}

void Cdt::anomaly(int site) {
  report_anomaly(kCdtSource, site);
  ++anomalies;
}

void Cdt::reset(const PointStore* point_store, int dropped_axis) {
  store = point_store;
  // The two kept axes follow the dropped one cyclically, so dropping 2 gives (0, 1) and dropping 1
  // gives (2, 0), not (0, 2). Taking them in the other order would reverse the sign of orient.
  axis_u = (dropped_axis + 1) % 3;
  axis_v = (dropped_axis + 2) % 3;
  vertices.clear();
  corners.clear();
  neighbors.clear();
  marks.clear();
  source_pool.clear();
  merges.clear();
  exact_slot.clear();
  exact_cache.clear();
  constraint_table.clear();
  // Entry 0 is the empty source list behind every unconstrained edge. Mark 0 relies on it, both as
  // the test for "unconstrained" and when mark_constrained reads the old entry.
  constraint_table.push_back({0, 0});
  anomalies = 0;
  hint = 0;
  // Restarting the generator here makes the walks of locate repeat for the same sequence of
  // insertions.
  rng_state = kSeed;
}

uint32_t Cdt::add_vertex(const PointRecord& point, uint64_t id) {
  // Incident -1 means no triangle uses the vertex yet; rotate then finds nothing around it. It
  // stays so for a point that insert_point merges away.
  vertices.push_back({point, id, -1});
  return static_cast<uint32_t>(vertices.size() - 1);
}

uint32_t Cdt::add_triangle(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t t = triangle_count();
  corners.insert(corners.end(), {a, b, c});
  neighbors.insert(neighbors.end(), {-1, -1, -1});
  marks.insert(marks.end(), {0u, 0u, 0u});
  // The three corners now point at the newest triangle, so a caller that rewrites triangles
  // afterwards must check that each vertex still belongs to the one it names.
  vertices[a].incident = vertices[b].incident = vertices[c].incident = static_cast<int32_t>(t);
  return t;
}

// The corners must run counter-clockwise in (axis_u, axis_v), since locate takes a negative orient
// as lying outside an edge.
uint32_t Cdt::init_triangle(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t t = add_triangle(a, b, c);
  hint = t;
  return t;
}

// Exact coordinates are computed at first need and kept. A slot number is returned rather than a
// reference because the next call may grow exact_cache and move its contents.
uint32_t Cdt::exact_point(uint32_t v) {
  if (exact_slot.size() < vertices.size()) exact_slot.resize(vertices.size(), -1);
  if (exact_slot[v] < 0) {
    exact_slot[v] = static_cast<int32_t>(exact_cache.size());
    exact_cache.emplace_back();
    store->exact_coordinates(vertices[v].point, exact_cache.back());
  }
  return static_cast<uint32_t>(exact_slot[v]);
}

// Sign of the turn a, b, c in the projection: 1 counter-clockwise, -1 clockwise, 0 collinear.
// Explicit points go straight to their own predicate; otherwise a floating-point determinant with
// an error bound is tried first and the exact one only when the sign is in doubt. For (0,0),
// (2,0), (0,3) the products are 6 and 0, so det is 6.
int32_t Cdt::orient(uint32_t a, uint32_t b, uint32_t c) {
  const PointRecord &A = vertices[a].point, &B = vertices[b].point, &C = vertices[c].point;
  const int u = axis_u, v = axis_v;
  if (A.kind == kExplicit && B.kind == kExplicit && C.kind == kExplicit)
    return orient2d_explicit(coord(A, u), coord(A, v), coord(B, u), coord(B, v), coord(C, u), coord(C, v));
  auto bound = [](double d, double ep, double eq) { return std::fabs(d) * kApproxEps + ep + eq + kApproxTiny; };
  const double d1 = coord(B, u) - coord(A, u), d2 = coord(C, v) - coord(A, v);
  const double d3 = coord(B, v) - coord(A, v), d4 = coord(C, u) - coord(A, u);
  const double e1 = bound(d1, B.err, A.err), e2 = bound(d2, C.err, A.err);
  const double e3 = bound(d3, B.err, A.err), e4 = bound(d4, C.err, A.err);
  const double p1 = d1 * d2, p2 = d3 * d4;
  // Error of a product of two inexact differences: the rounding of the product, each factor's
  // error times the other factor, and the product of both errors.
  const double t1 = std::fabs(p1) * kApproxEps + (e1 * std::fabs(d2) + std::fabs(d1) * e2 + e1 * e2) + kApproxTiny;
  const double t2 = std::fabs(p2) * kApproxEps + (e3 * std::fabs(d4) + std::fabs(d3) * e4 + e3 * e4) + kApproxTiny;
  const double det = p1 - p2;
  const double b_all = ((t1 + t2) + std::fabs(det) * kApproxEps + kApproxTiny) * kCertifyFactor + kApproxTiny;
  // Only a determinant beyond the bound is trusted for its sign. A NaN or an infinite bound fails
  // both comparisons and so falls through to the exact evaluation.
  if (det > b_all) return 1;
  if (det < -b_all) return -1;
  const uint32_t ia = exact_point(a), ib = exact_point(b), ic = exact_point(c);
  return orient2d_homogeneous(exact_cache[ia], exact_cache[ib], exact_cache[ic], u, v);
}

// For a, b, c already known to be collinear: tells whether b and c lie on the same side of a. The
// first axis on which c differs from a decides; if c coincides with a on both, the answer is
// false.
bool Cdt::same_direction(uint32_t a, uint32_t b, uint32_t c) const {
  const PointRecord &A = vertices[a].point, &B = vertices[b].point, &C = vertices[c].point;
  for (const int axis : {axis_u, axis_v}) {
    const int32_t s = store->compare_axis(C, A, axis);
    if (s != 0) return store->compare_axis(B, A, axis) == s;
  }
  return false;
}

void Cdt::relink(int32_t triangle, int32_t from, int32_t to) {
  if (triangle < 0) return;
  int32_t* n = &neighbors[3 * uint64_t(triangle)];
  for (int k = 0; k < 3; ++k)
    if (n[k] == from) {
      n[k] = to;
      return;
    }
}

// Walks from start towards v, crossing any edge that has v strictly on its outer side. The first
// edge tested is picked pseudo-randomly so that the walk does not settle into a cycle. Triangle -1
// comes back when the walk would leave the hull or reaches its move limit, which is 76 for a
// single triangle.
Cdt::Location Cdt::locate(uint32_t v, uint32_t start) {
  const uint64_t limit = 4 * (3 * uint64_t{triangle_count()}) + 64;
  uint64_t moves = 0;
  uint32_t t = start;
  for (;;) {
    uint64_t x = rng_state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    rng_state = x;
    const int f = static_cast<int>(x % 3);
    int32_t o[3] = {0, 0, 0};
    bool moved = false;
    for (int i = 0; i < 3; ++i) {
      const int k = (f + i) % 3;
      o[k] = orient(corner(t, k), corner(t, next3(k)), v);
      if (o[k] < 0) {
        const int32_t n = neighbors[3 * uint64_t{t} + k];
        if (n < 0 || ++moves >= limit) return {-1, Where::kInside, 0};
        t = static_cast<uint32_t>(n);
        moved = true;
        break;
      }
    }
    if (moved) continue;
    const int zeros = (o[0] == 0) + (o[1] == 0) + (o[2] == 0);
    if (zeros == 0) return {static_cast<int32_t>(t), Where::kInside, 0};
    if (zeros == 1) return {static_cast<int32_t>(t), Where::kEdge, o[0] == 0 ? 0 : (o[1] == 0 ? 1 : 2)};
    int c = 2;
    // Two zeros mean v sits where those two edges meet: edges 2 and 0 share corner 0, edges 0 and
    // 1 share corner 1, edges 1 and 2 share corner 2.
    if (zeros == 2) c = (o[2] == 0 && o[0] == 0) ? 0 : (o[0] == 0 && o[1] == 0 ? 1 : 2);
    return {static_cast<int32_t>(t), Where::kCorner, c};
  }
}

// Returns the vertex that now stands for v: v itself after a split, or the existing corner at the
// same position, in which case the pair (kept id, merged id) is recorded. Callers must go on with
// the returned index; -1 means v was not located.
int32_t Cdt::insert_point(uint32_t v) {
  const Location at = locate(v, hint);
  if (at.triangle < 0) {
    anomaly(kSiteLocate);
    return -1;
  }
  const uint32_t t = static_cast<uint32_t>(at.triangle);
  if (at.where == Where::kCorner) {
    const uint32_t w = corner(t, at.index);
    merges.emplace_back(vertices[w].id, vertices[v].id);
    return static_cast<int32_t>(w);
  }
  if (at.where == Where::kEdge)
    split_edge(t, at.index, v);
  else
    split_triangle(t, v);
  return static_cast<int32_t>(v);
}

// Splits the edge without testing that v lies on it, so the caller must guarantee that. False
// means a and b are not joined.
bool Cdt::insert_on_edge(uint32_t a, uint32_t b, uint32_t v) {
  const auto [t, k] = find_edge(a, b);
  if (t < 0) return false;
  split_edge(static_cast<uint32_t>(t), k, v);
  return true;
}

void Cdt::write(uint32_t t, const uint32_t (&c)[3], const int32_t (&n)[3], const uint32_t (&m)[3]) {
  const uint64_t b = 3 * uint64_t{t};
  for (int k = 0; k < 3; ++k) {
    corners[b + k] = c[k];
    neighbors[b + k] = n[k];
    marks[b + k] = m[k];
  }
}

// Reuses t for the part on edge 0 and adds two triangles for edges 1 and 2. The old values are
// read out first because add_triangle grows the arrays and write overwrites t. Outer edges keep
// their marks and inner ones get 0; the neighbours across edges 1 and 2 must be relinked, while
// the one across edge 0 still borders t.
void Cdt::split_triangle(uint32_t t, uint32_t v) {
  const uint64_t b = 3 * uint64_t{t};
  const uint32_t c0 = corners[b], c1 = corners[b + 1], c2 = corners[b + 2];
  const int32_t t0 = neighbors[b], t1 = neighbors[b + 1], t2 = neighbors[b + 2];
  const uint32_t m0 = marks[b], m1 = marks[b + 1], m2 = marks[b + 2];
  const uint32_t h = add_triangle(c1, c2, v);
  const uint32_t l = add_triangle(c2, c0, v);
  const int32_t ti = static_cast<int32_t>(t), hi = static_cast<int32_t>(h), li = static_cast<int32_t>(l);
  write(t, {c0, c1, v}, {t0, hi, li}, {m0, 0, 0});
  write(h, {c1, c2, v}, {t1, li, ti}, {m1, 0, 0});
  write(l, {c2, c0, v}, {t2, ti, hi}, {m2, 0, 0});
  relink(t1, ti, hi);
  relink(t2, ti, li);
  vertices[c0].incident = vertices[c1].incident = vertices[v].incident = ti;
  hint = t;
}

// Cuts edge d-g at v in t and, unless it is a hull edge, in the neighbour x too, making four
// triangles out of two. Both halves inherit the mark e, so a constraint survives being split. The
// vertex g leaves t, and its incident triangle becomes l through add_triangle.
void Cdt::split_edge(uint32_t t, int k, uint32_t v) {
  const uint64_t bt = 3 * uint64_t{t};
  const uint32_t d = corners[bt + k], g = corners[bt + next3(k)], h = corners[bt + prev3(k)];
  const int32_t x = neighbors[bt + k], f = neighbors[bt + next3(k)], r = neighbors[bt + prev3(k)];
  const uint32_t e = marks[bt + k], mg = marks[bt + next3(k)], mh = marks[bt + prev3(k)];
  const uint32_t l = add_triangle(v, g, h);
  const int32_t ti = static_cast<int32_t>(t), li = static_cast<int32_t>(l);
  int32_t across_t = -1, across_l = -1;
  if (x >= 0) {
    const uint64_t bx = 3 * uint64_t(x);
    int i = 0;
    while (!(corners[bx + i] == g && corners[bx + next3(i)] == d)) ++i;
    const uint32_t w = corners[bx + prev3(i)];
    const int32_t y = neighbors[bx + next3(i)], z = neighbors[bx + prev3(i)];
    const uint32_t md = marks[bx + next3(i)], mw = marks[bx + prev3(i)];
    const uint32_t a = add_triangle(v, d, w);
    const int32_t ai = static_cast<int32_t>(a);
    write(static_cast<uint32_t>(x), {g, v, w}, {li, ai, z}, {e, 0, mw});
    write(a, {v, d, w}, {ti, y, x}, {e, md, 0});
    relink(y, x, ai);
    across_t = ai;
    across_l = x;
  }
  // t is rewritten from its first corner on, so corner 0 of t stays d.
  write(t, {d, v, h}, {across_t, li, r}, {e, 0, mh});
  write(l, {v, g, h}, {across_l, f, ti}, {e, mg, 0});
  relink(f, ti, li);
  vertices[d].incident = ti;
  hint = t;
}

// Replaces the edge b-c shared by t and its neighbour d with the edge h-e joining their far
// corners. The neighbour must exist, and the edge must be unconstrained because the new diagonal
// gets mark 0. Convexity is the caller's check.
void Cdt::flip(uint32_t t, int k) {
  const uint64_t bt = 3 * uint64_t{t};
  const uint32_t b = corners[bt + k], c = corners[bt + next3(k)], e = corners[bt + prev3(k)];
  const int32_t d = neighbors[bt + k];
  const int32_t f = neighbors[bt + next3(k)], p = neighbors[bt + prev3(k)];
  const uint32_t mce = marks[bt + next3(k)], meb = marks[bt + prev3(k)];
  const uint64_t bd = 3 * uint64_t(d);
  int i = 0;
  while (!(corners[bd + i] == c && corners[bd + next3(i)] == b)) ++i;
  const uint32_t h = corners[bd + prev3(i)];
  const int32_t m = neighbors[bd + next3(i)], q = neighbors[bd + prev3(i)];
  const uint32_t mbh = marks[bd + next3(i)], mhc = marks[bd + prev3(i)];
  const int32_t ti = static_cast<int32_t>(t);
  write(t, {b, h, e}, {m, d, p}, {mbh, 0, meb});
  write(static_cast<uint32_t>(d), {h, c, e}, {q, f, ti}, {mhc, mce, 0});
  relink(m, d, ti);
  relink(f, ti, d);
  // b has left d and c has left t, so their incident triangles are reset; h and e belong to both
  // triangles and need nothing.
  vertices[b].incident = ti;
  vertices[c].incident = d;
}

namespace {

inline int position_of(const uint32_t* c, uint32_t v) { return c[0] == v ? 0 : (c[1] == v ? 1 : 2); }

}  // namespace

// Visits the triangles around a until visit returns true, and returns whether it did. An interior
// fan closes on the start triangle; at a hull vertex the first direction runs out and the second
// covers the rest. The step limits stop a fan that does not close.
template <class Visit>
bool Cdt::rotate(uint32_t a, Visit&& visit) const {
  const int32_t start = vertices[a].incident;
  if (start < 0) return false;
  const uint64_t limit = corners.size();
  auto corner_a = [&](int32_t t) { return position_of(&corners[3 * uint64_t(t)], a); };
  // Across the edge before a first; from the hull back the other way.
  int32_t t = start;
  for (uint64_t step = 0; step <= limit; ++step) {
    if (visit(t, corner_a(t))) return true;
    const int32_t n = neighbors[3 * uint64_t(t) + prev3(corner_a(t))];
    if (n < 0) break;
    if (n == start) return false;
    t = n;
  }
  t = start;
  for (uint64_t step = 0; step <= limit; ++step) {
    const int32_t n = neighbors[3 * uint64_t(t) + corner_a(t)];
    if (n < 0 || n == start) return false;
    t = n;
    if (visit(t, corner_a(t))) return true;
  }
  return false;
}

// Finds the edge in either direction: the slot returned may run a to b or b to a, so callers that
// need the direction reread the corners. Triangle -1 means there is no such edge.
std::pair<int32_t, int> Cdt::find_edge(uint32_t a, uint32_t b) const {
  std::pair<int32_t, int> out{-1, 0};
  rotate(a, [&](int32_t t, int j) {
    const uint32_t* c = &corners[3 * uint64_t(t)];
    if (c[next3(j)] == b) out = {t, j};
    else if (c[prev3(j)] == b) out = {t, prev3(j)};
    return out.first >= 0;
  });
  return out;
}

// Looks around s for where the segment to t leaves: either along an edge to a vertex lying on the
// ray, or between the two edges of a triangle, with t left of s-n and right of s-p. The edge then
// crossed is the one opposite s.
Cdt::Crossed Cdt::first_crossing(uint32_t s, uint32_t t) {
  Crossed out;
  rotate(s, [&](int32_t g, int j) {
    const uint32_t* c = &corners[3 * uint64_t(g)];
    const uint32_t n = c[next3(j)], p = c[prev3(j)];
    const int32_t on = orient(s, n, t);
    if (on == 0 && same_direction(s, n, t)) {
      out.vertex = static_cast<int32_t>(n);
      return true;
    }
    const int32_t op = orient(s, p, t);
    if (op == 0 && same_direction(s, p, t)) {
      out.vertex = static_cast<int32_t>(p);
      return true;
    }
    if (on > 0 && op < 0) {
      out.triangle = g;
      out.position = j;
      return true;
    }
    return false;
  });
  return out;
}

// Gives the edge a fresh entry holding the union of its old sources and the new ones: old {A, B}
// with new {B, C} becomes {A, B, C}. The old entry is not edited, since both halves of a split
// edge share it.
void Cdt::mark_constrained(uint32_t t, int k, const ConstraintSource* sources, uint32_t count) {
  const uint64_t bt = 3 * uint64_t{t};
  const ConstraintEntry old = constraint_table[marks[bt + k]];
  const uint32_t n = static_cast<uint32_t>(source_pool.size());
  for (uint32_t i = 0; i < old.count; ++i) source_pool.push_back(source_pool[old.first + i]);
  for (uint32_t i = 0; i < count; ++i) {
    bool seen = false;
    for (uint32_t j = 0; j < old.count && !seen; ++j)
      seen = source_pool[n + j].kind == sources[i].kind && source_pool[n + j].value == sources[i].value;
    if (!seen) source_pool.push_back(sources[i]);
  }
  const uint32_t e = static_cast<uint32_t>(constraint_table.size());
  constraint_table.push_back({n, static_cast<uint32_t>(source_pool.size()) - n});
  marks[bt + k] = e;
  const int32_t nb = neighbors[bt + k];
  if (nb < 0) return;
  const uint32_t a = corners[bt + k], b = corners[bt + next3(k)];
  const uint64_t bn = 3 * uint64_t(nb);
  // The neighbour stores the same edge in the opposite direction and must carry the same mark, as
  // walks can meet the edge from either side.
  for (int i = 0; i < 3; ++i)
    if (corners[bn + i] == b && corners[bn + next3(i)] == a) marks[bn + i] = e;
}

// Flips the queued edges until none crosses s-m. An edge is flipped only if its two triangles form
// a strictly convex quadrilateral, otherwise it goes to the back of the queue until other flips
// have changed its surroundings. A new diagonal that still crosses s-m is queued as well. The
// limit, 1600 rounds for one edge, bounds the retries.
bool Cdt::restore_edge(uint32_t s, uint32_t m) {
  const uint64_t n = crossed.size();
  if (n == 0) return true;
  const uint64_t limit = (n + 4) * (n + 4) * 64;
  size_t head = 0;
  for (uint64_t counter = 1; counter <= limit; ++counter) {
    const auto [e0, f0] = crossed[head++];
    const auto [ti, k] = find_edge(e0, f0);
    if (ti >= 0) {
      const uint32_t t = static_cast<uint32_t>(ti);
      const uint32_t e = corner(t, k), f = corner(t, next3(k)), p = corner(t, prev3(k));
      const int32_t nb = neighbors[3 * uint64_t{t} + k];
      if (nb < 0) return false;
      const uint32_t* c = &corners[3 * uint64_t(nb)];
      int i = 0;
      while (!(c[i] == f && c[next3(i)] == e)) ++i;
      const uint32_t q = c[prev3(i)];
      const int32_t oe = orient(p, q, e), of = orient(p, q, f);
      if (oe != 0 && of != 0 && oe != of) {
        flip(t, k);
        const int32_t op = orient(s, m, p), oq = orient(s, m, q);
        if (op != 0 && oq != 0 && op != oq) crossed.emplace_back(p, q);
        // Drops the consumed front of the queue once it is long and makes up more than half of it,
        // which keeps the cost of moving the remainder low.
        if (head > kCompactAfter && crossed.size() < 2 * head) {
          crossed.erase(crossed.begin(), crossed.begin() + static_cast<std::ptrdiff_t>(head));
          head = 0;
        }
      } else {
        crossed.emplace_back(e, f);
      }
    }
    if (head >= crossed.size()) return true;
  }
  return false;
}

// Inserts the segment piece by piece from a stack, since it may pass through vertices or cut other
// constraints. Each piece is an existing edge to mark, or is divided, or is cleared of crossings
// by flips. On false, pieces already marked and edges already split stay as they are.
bool Cdt::insert_constraint(uint32_t a, uint32_t b, const ConstraintSource* sources, uint32_t count,
                            Crossing& crossing) {
  pending.clear();
  pending.emplace_back(a, b);
  for (uint64_t counter = 1;; ++counter) {
    const auto [s, t] = pending.back();
    pending.pop_back();
    if (s != t) {
      const auto [et, ek] = find_edge(s, t);
      if (et >= 0) {
        mark_constrained(static_cast<uint32_t>(et), ek, sources, count);
      } else {
        const Crossed first = first_crossing(s, t);
        if (first.vertex >= 0) {
          const uint32_t w = static_cast<uint32_t>(first.vertex);
          // The far piece is pushed first so that the near one, starting at s, is handled next.
          pending.emplace_back(w, t);
          pending.emplace_back(s, w);
        } else if (first.triangle < 0) {
          anomaly(kSiteNoDirection);
          return false;
        } else {
          crossed.clear();
          int32_t stop = -1;
          uint32_t g = static_cast<uint32_t>(first.triangle);
          int f = next3(first.position);
          bool split = false;
          for (uint64_t steps = 0;; ++steps) {
            if (steps > 4 * (3 * uint64_t{triangle_count()}) + 16) {
              anomaly(kSiteWalkSteps);
              return false;
            }
            const uint32_t e0 = corner(g, f), e1 = corner(g, next3(f));
            const uint32_t mark = marks[3 * uint64_t{g} + f];
            // Marked edges may not be flipped, so the crossing becomes a new vertex and both
            // constraints continue through it. No flip has been made for this piece yet, so the
            // crossed list can simply be abandoned.
            if (mark != 0) {
              const ConstraintEntry entry = constraint_table[mark];
              PointRecord record{};
              uint64_t id = 0;
              if (!crossing.make_point(sources, count, source_pool.data() + entry.first, entry.count, record, id)) {
                anomaly(kSiteCallback);
                return false;
              }
              const uint32_t v = add_vertex(record, id);
              split_edge(g, f, v);
              pending.emplace_back(v, t);
              pending.emplace_back(s, v);
              split = true;
              break;
            }
            crossed.emplace_back(e0, e1);
            const int32_t gn = neighbors[3 * uint64_t{g} + f];
            if (gn < 0) {
              anomaly(kSiteHull);
              return false;
            }
            const uint32_t* c = &corners[3 * uint64_t(gn)];
            int i = 0;
            while (!(c[i] == e1 && c[next3(i)] == e0)) ++i;
            const uint32_t o = c[prev3(i)];
            if (o == t) break;
            const int32_t o1 = orient(s, t, o);
            // A vertex exactly on the segment ends this piece; the rest, from there to t, is
            // pushed once the piece is in place.
            if (o1 == 0) {
              stop = static_cast<int32_t>(o);
              break;
            }
            const int32_t o2 = orient(s, t, e0);
            // In the next triangle the way out lies between o and whichever end of the crossed
            // edge is on the other side of s-t: edge e0-o if the signs differ, edge o-e1 if they
            // agree.
            f = o1 != o2 ? next3(i) : prev3(i);
            g = static_cast<uint32_t>(gn);
          }
          if (!split) {
            const uint32_t m = stop >= 0 ? static_cast<uint32_t>(stop) : t;
            if (!restore_edge(s, m)) {
              anomaly(kSiteRestore);
              return false;
            }
            const auto [mt, mk] = find_edge(s, m);
            if (mt < 0) {
              anomaly(kSiteNoEdge);
              return false;
            }
            mark_constrained(static_cast<uint32_t>(mt), mk, sources, count);
            if (stop >= 0) pending.emplace_back(static_cast<uint32_t>(stop), t);
          }
        }
      }
    }
    if (pending.empty()) return true;
    if (counter + 1 > kPendingLimit) {
      anomaly(kSitePending);
      return false;
    }
  }
}

}  // namespace gbx
