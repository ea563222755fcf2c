// Open hole fill of the strips path: the borders the strips left open are
// walked into cycles and closed with generated faces, each face running
// against the border's half-edges so that the surface stays consistently
// wound.
#include <cmath>
#include <cstdio>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_fill.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_holes.h"
#include "meshops/bevel/carve2/carve2_strip.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Finds half-edges that have no opposite, joins them into cycles and closes each cycle with
// generated faces. Carve2_open_holes drives this: it splits a cycle at repeated vertices and hands
// the simple parts to FillCycle, which emits a triangle or quad directly and sends longer parts to
// Carve2_fill_polygon. That one tries a sphere first, then the cheapest triangulation, then rings
// around a centre point. The map of live half-edges is shared throughout and must gain the new
// faces after each cycle, since later cycles test their diagonals against it.
constexpr double kHuge = 1e300;

double Perimeter(const Carve2Mesh* m, const uint32_t* v, uint32_t n) {
  double sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += Carve2V_length(Carve2V_at(m, v[(i + 1) % n]) - Carve2V_at(m, v[i]));
  return sum;
}

// The cost of a triangle is its area, plus the square of its longest side when it is nearly flat.
// Sides 3, 4, 5 give A = 12 and E = 25, and as 0.025 is not above 12 the cost is 6. A base of 10
// with height 0.005 gives A = 0.05 against a limit of 0.1, so the cost jumps from 0.025 to about
// 100.
double Weight(const Carve2Mesh* m, uint32_t a, uint32_t b, uint32_t c) {
  const Carve2Vec p = Carve2V_at(m, a), q = Carve2V_at(m, b), r = Carve2V_at(m, c);
  const double A = Carve2V_length(Carve2V_cross(q - p, r - p));
  double E = Carve2V_dot(q - p, q - p);
  const double e2 = Carve2V_dot(r - q, r - q), e3 = Carve2V_dot(p - r, p - r);
  if (e2 > E) E = e2;
  if (e3 > E) E = e3;
  return 0.001 * E > A ? A / 2 + E : A / 2;
}

// One border half-edge in the direction of the face that owns it, with the source of the corner it
// leaves and whether that face is a kept one rather than a generated one.
struct OpenRecord {
  uint32_t from, to;
  int32_t source;
  uint8_t on_kept;
};

template <typename T>
int32_t Push(T** array, uint32_t* count, uint32_t* capacity, const T& value) {
  void* a = *array;
  if (!Carve2_grow(&a, capacity, static_cast<uint64_t>(*count) + 1, sizeof(T))) return 0;
  *array = static_cast<T*>(a);
  (*array)[(*count)++] = value;
  return 1;
}

// Owns the working storage of one Carve2_open_holes call, so that its many early returns release
// everything. The cycle arrays run in parallel, with entry i describing the half-edge that leaves
// point i; the list arrays hold the part of a cycle not yet filled.
struct HoleScratch {
  Carve2KeyMap live{};
  Carve2KeyMap record_map{};
  OpenRecord* records = nullptr;
  uint32_t record_count = 0, record_capacity = 0;
  uint8_t* used = nullptr;
  uint32_t* cycle = nullptr;
  int32_t* cycle_sources = nullptr;
  uint8_t* cycle_kept = nullptr;
  uint32_t* list = nullptr;
  int32_t* list_sources = nullptr;
  ~HoleScratch() {
    Carve2KeyMap_free(&live);
    Carve2KeyMap_free(&record_map);
    Heap_free(records);
    Heap_free(used);
    Heap_free(cycle);
    Heap_free(cycle_sources);
    Heap_free(cycle_kept);
    Heap_free(list);
    Heap_free(list_sources);
  }
};

// Enters the face's sides as directed half-edges. A side is closed when the map also holds the
// reverse direction.
int32_t AddFaceEdges(Carve2KeyMap* live, const Carve2Mesh* m, uint32_t f) {
  const uint32_t b = m->face_offsets[f], e = m->face_offsets[f + 1];
  for (uint32_t c = b; c < e; ++c)
    if (!Carve2KeyMap_insert(live, Carve2_half_edge_key(m->corner_vertices[c], m->corner_vertices[c + 1 == e ? b : c + 1]), f))
      return 0;
  return 1;
}

// One simple sub-cycle: 0 on failure.
int32_t FillCycle(Carve2State* s, const uint32_t* v, const int32_t* src, uint32_t p, const Carve2KeyMap* live) {
  // Two points or fewer enclose nothing, so this counts as success without a face.
  if (p < 3) return 1;
  if (p <= 4) {
    uint32_t r[4];
    // The points follow the border's own direction, and the new face must run against it: a, b, c
    // becomes c, b, a.
    for (uint32_t i = 0; i < p; ++i) r[i] = v[p - 1 - i];
    return Carve2_add_generated_face(s, r, p, src[0]) < 0 ? 0 : 1;
  }
  double center[3], radius = 0;
  const double perimeter = Perimeter(&s->mesh, v, p);
  // The sphere fit serves just the message here and runs only for a long perimeter. The cycle is
  // filled below whatever the outcome.
  if (perimeter > 10 * s->max_offset && !Carve2_fit_sphere(&s->mesh, v, p, center, &radius) && Carve2_debug_enabled())
    std::fprintf(stderr, "carve2: hole of %u points (perimeter %.4g) left where strips are missing\n", p, perimeter);
  return Carve2_fill_polygon(s, v, src, p, live);
}

// The report of a long hole without strips (creases counted, marked with
// DROP_SOFT, outline appended to the HOLES file).
void HoleWithoutStrips(Carve2State* s, const HoleScratch& x, uint32_t b, double perimeter) {
  int32_t chains[64];
  double lo[64], hi[64];
  uint32_t nc = 0;
  for (uint32_t i = 0; i < b; ++i) {
    // A point counts when the half-edge leaving it or the one arriving at it belongs to a kept
    // face. The arriving one is entry i - 1, wrapped round at the start.
    const bool kept = x.cycle_kept[i] || x.cycle_kept[(i + b - 1) % b];
    const uint32_t v = x.cycle[i];
    if (!kept || v >= s->vertex_source_count || s->vertex_source_edge[v] == -1) continue;
    const uint32_t e = static_cast<uint32_t>(s->vertex_source_edge[v]);
    const int32_t chain = static_cast<int32_t>(s->selected_chain[e]);
    // Places the point along its chain by its level between the two ends of the source edge: arcs
    // 2 and 5 with level 0.5 give 3.5. It also holds when the chain ran from hi to lo and the arcs
    // fall.
    const double arc = s->selected_arc_lo[e] + (s->selected_arc_hi[e] - s->selected_arc_lo[e]) * s->vertex_source_level[v];
    uint32_t k = 0;
    while (k < nc && chains[k] != chain) ++k;
    if (k == nc) {
      // The tables hold 64 chains. Points of further chains are passed over, while chains already
      // listed keep widening.
      if (nc == 64) continue;
      chains[nc] = chain;
      lo[nc] = hi[nc] = arc;
      ++nc;
      continue;
    }
    if (arc < lo[k]) lo[k] = arc;
    if (arc > hi[k]) hi[k] = arc;
  }
  uint32_t failing = 0;
  for (uint32_t k = 0; k < nc; ++k) {
    const Carve2Chain& ch = s->chains[chains[k]];
    double extent = hi[k] - lo[k];
    // On a closed chain the touched stretch may contain the place where the arc starts over. With
    // length 10 and points from 1 to 9 the plain extent is 8, more than half, so the shorter way
    // round, 2, is taken.
    if (ch.closed && 0.5 * ch.length < extent) extent = ch.length - extent;
    if (extent > 3 * s->max_offset) {
      ++failing;
      if (Carve2_drop_soft_enabled() && s->chain_failed) s->chain_failed[chains[k]] = 1;
    }
  }
  if (Carve2_debug_enabled())
    std::fprintf(stderr, "carve2: hole of %u points (perimeter %.4g) without strips; %u creases fail\n", b, perimeter,
                 failing);
  const char* path = Os_getenv("BRIM_BEVEL_CARVE2_HOLES");
  // The variable controls the per-chain and per-point lines on stderr below as well as the outline
  // file; without it the report ends here.
  if (!path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    for (uint32_t i = 0; i < b; ++i) {
      const Carve2Vec p = Carve2V_at(&s->mesh, x.cycle[i]);
      std::fprintf(f, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
    }
    std::fprintf(f, "l");
    // Negative indices in an OBJ file count back from the latest vertex, so outlines can be
    // appended without knowing how many vertices came before. Five points give -5 -4 -3 -2 -1 -5,
    // and the repeated first index closes the line.
    for (uint32_t i = 0; i <= b; ++i) std::fprintf(f, " %d", -static_cast<int32_t>(b) + static_cast<int32_t>(i % b));
    std::fprintf(f, "\n");
    std::fclose(f);
  }
  for (uint32_t k = 0; k < nc; ++k) {
    const Carve2Chain& ch = s->chains[chains[k]];
    std::fprintf(stderr, "  hole chain %u: t %.4g..%.4g of len %.4g closed %d ne %u fail %u\n",
                 static_cast<uint32_t>(chains[k]), lo[k], hi[k], ch.length, static_cast<int32_t>(ch.closed),
                 ch.edge_count, s->chain_failed ? static_cast<uint32_t>(s->chain_failed[chains[k]]) : 0u);
  }
  std::fprintf(stderr, "  cycle:");
  for (uint32_t i = 0; i < b; ++i) {
    const uint32_t v = x.cycle[i];
    const int32_t e = v < s->vertex_source_count ? s->vertex_source_edge[v] : -1;
    std::fprintf(stderr, " %s%d", x.cycle_kept[i] ? "k" : "g",
                 e == -1 ? -1 : static_cast<int32_t>(s->selected_chain[e]));
  }
  std::fprintf(stderr, "\n");
}

}  // namespace

int32_t Carve2_fit_sphere(const Carve2Mesh* mesh, const uint32_t* v, uint32_t n, double center[3], double* radius) {
  if (!n) return 0;
  Carve2Vec m{0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) m = m + Carve2V_at(mesh, v[i]);
  m = m * (1.0 / n);
  double d = 0;
  // The points are moved to their mean and divided by the largest distance from it, so the
  // equations have the same scale for small and large holes. Points that all coincide give 0 and
  // cannot be fitted.
  for (uint32_t i = 0; i < n; ++i) d = std::fmax(d, Carve2V_length(Carve2V_at(mesh, v[i]) - m));
  if (!(d > 0)) return 0;
  double a[16] = {}, b[4] = {};
  for (uint32_t i = 0; i < n; ++i) {
    const Carve2Vec q = (Carve2V_at(mesh, v[i]) - m) * (1.0 / d);
    // A point q on a sphere with centre c and radius r satisfies q.q = 2 q.c + (r * r - c.c),
    // which is linear in c and in the bracket. The loop sums the normal equations for these four
    // unknowns.
    const double row[4] = {2 * q.x, 2 * q.y, 2 * q.z, 1};
    const double rhs = Carve2V_dot(q, q);
    for (uint32_t r = 0; r < 4; ++r) {
      for (uint32_t c = 0; c < 4; ++c) a[r * 4 + c] += row[r] * row[c];
      b[r] += row[r] * rhs;
    }
  }
  if (!Carve2_solve_with_floor(a, b, 4, n * 1e-9)) return 0;
  // The fourth unknown is r * r - c.c, so adding the squared centre gives back the squared radius,
  // still in scaled units.
  const double r2 = b[0] * b[0] + b[1] * b[1] + b[2] * b[2] + b[3];
  if (!(r2 > 0)) return 0;
  const Carve2Vec c = m + Carve2Vec{b[0], b[1], b[2]} * d;
  const double R = d * std::sqrt(r2);
  // The outputs are written before the last two tests, so after a return of 0 they may hold a
  // rejected sphere.
  center[0] = c.x;
  center[1] = c.y;
  center[2] = c.z;
  *radius = R;
  for (uint32_t i = 0; i < n; ++i)
    if (std::fabs(Carve2V_length(Carve2V_at(mesh, v[i]) - c) - R) > 0.03 * R) return 0;
  // Each point has to lie within 3 percent of the radius, and the radius must stay below four
  // times the spread of the points. With a spread of 1 a radius of 5 is refused: the border is
  // then almost flat.
  return R < 4 * d ? 1 : 0;
}

int32_t Carve2_triangulate_hole(Carve2State* s, const uint32_t* v, const int32_t* src, uint32_t n,
                                const Carve2KeyMap* live) {
  if (n < 3) return 0;
  const uint64_t nn = static_cast<uint64_t>(n) * n;
  double* cost = static_cast<double*>(Heap_alloc_array(nn, sizeof(double)));
  int32_t* split = static_cast<int32_t*>(Heap_alloc_array(nn, sizeof(int32_t)));
  uint32_t* stack = static_cast<uint32_t*>(Heap_alloc_array(2ull * n + 2, sizeof(uint32_t)));
  int32_t ok = cost && split && stack;
  if (ok) {
    for (uint32_t i = 0; i + 1 < n; ++i) {
      cost[i * n + i + 1] = 0;
      split[i * n + i + 1] = -1;
    }
    // cost[i * n + j] is the cheapest way to fill the points from i to j, and split holds the
    // third corner that achieves it. Gaps grow from 2 upward because each entry is built from two
    // shorter ones that must be ready.
    for (uint32_t g = 2; g < n; ++g)
      for (uint32_t i = 0; i + g < n; ++i) {
        const uint32_t j = i + g;
        double best = kHuge;
        int32_t at = -1;
        // A diagonal is refused when the surface already has that edge in either direction, since
        // another pair of faces on it would break the manifold. The pair 0 and n - 1 is exempt
        // because it is the border's own closing side and is in the map by nature.
        const bool allowed = v[i] != v[j] && ((i == 0 && j == n - 1) ||
                                               (Carve2KeyMap_find(live, Carve2_half_edge_key(v[i], v[j])) == kCarve2None &&
                                                Carve2KeyMap_find(live, Carve2_half_edge_key(v[j], v[i])) == kCarve2None));
        if (allowed)
          for (uint32_t k = i + 1; k < j; ++k) {
            const double a = cost[i * n + k], b = cost[k * n + j];
            // kHuge marks a span that cannot be filled. The test against 1e299 keeps such a span
            // out of the sums.
            if (!(a < 1e299 && b < 1e299)) continue;
            const double c = a + b + Weight(&s->mesh, v[i], v[k], v[j]);
            if (c < best) {
              best = c;
              at = static_cast<int32_t>(k);
            }
          }
        cost[i * n + j] = at < 0 ? kHuge : best;
        split[i * n + j] = at;
      }
    ok = cost[n - 1] < 1e299;
  }
  if (ok) {
    uint32_t top = 0;
    stack[top++] = 0;
    stack[top++] = n - 1;
    while (top && ok) {
      // Pairs go on as i, j and so come off as j, i. Waiting spans do not overlap, which bounds
      // them by n - 1 and keeps them within the 2n + 2 slots.
      const uint32_t j = stack[--top], i = stack[--top];
      if (j - i <= 1) continue;
      const int32_t k = split[i * n + j];
      if (k < 0) {
        ok = 0;
        break;
      }
      // Listing j, k, i turns the triangle against the border's direction, as for the small
      // cycles.
      const uint32_t tri[3] = {v[j], v[k], v[i]};
      if (Carve2_add_generated_face(s, tri, 3, src[k]) < 0) {
        ok = 0;
        break;
      }
      stack[top++] = i;
      stack[top++] = static_cast<uint32_t>(k);
      stack[top++] = static_cast<uint32_t>(k);
      stack[top++] = j;
    }
  }
  Heap_free(cost);
  Heap_free(split);
  Heap_free(stack);
  return ok;
}

int32_t Carve2_fill_polygon(Carve2State* s, const uint32_t* v, const int32_t* src, uint32_t n,
                            const Carve2KeyMap* live) {
  Carve2Mesh* m = &s->mesh;
  Carve2Vec c{0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) c = c + Carve2V_at(m, v[i]);
  c = c * (1.0 / n);
  double S[3] = {0, 0, 0}, R = 0;
  bool spherical = false;
  if (Carve2_fit_sphere(m, v, n, S, &R)) {
    const Carve2Vec Sv{S[0], S[1], S[2]};
    // The mean of the points gives the direction in which the sphere bulges. When it coincides
    // with the sphere's centre, as for an evenly spaced great circle, there is no such direction
    // and the fit is not used.
    if (Carve2V_length(c - Sv) > R * 1e-9) {
      spherical = true;
      c = Sv + Carve2V_unit(c - Sv) * R;
    }
  }
  // The search needs n * n table entries and time that grows with the cube of n, so it is limited
  // to 400 points, or 160000 entries in each table.
  if (!spherical && n <= 400) {
    const uint32_t first = m->face_count;
    if (Carve2_triangulate_hole(s, v, src, n, live)) return 1;
    // Triangulation can fail after some faces have been added. Those are marked deleted so that
    // the rings below do not overlap them.
    for (uint32_t f = first; f < m->face_count; ++f) m->face_states[f] = kCarve2Deleted;
  }
  // The number of steps from the border to the centre is half the segments, rounded up: 5 segments
  // give 3, and 1 gives 1, which leaves a plain fan. Ring 0 is the border itself, so k - 1 rings
  // of new vertices are made. Six points with k = 2 add 7 vertices, 6 quads and 6 triangles.
  const uint32_t k = s->segments < 2 ? 1 : (s->segments + 1) / 2;
  uint32_t* rings = static_cast<uint32_t*>(Heap_alloc_array(static_cast<uint64_t>(k) * n, sizeof(uint32_t)));
  if (!rings) return 0;
  int32_t ok = 1;
  for (uint32_t j = 0; j < n; ++j) rings[j] = v[j];
  const Carve2Vec Sv{S[0], S[1], S[2]};
  for (uint32_t r = 1; r < k && ok; ++r)
    for (uint32_t j = 0; j < n && ok; ++j) {
      const Carve2Vec P = Carve2V_at(m, v[j]);
      Carve2Vec X = P + (c - P) * (static_cast<double>(r) / k);
      // The straight step towards the centre cuts below the sphere, so the point is pushed back
      // out to radius R.
      if (spherical) X = Sv + Carve2V_unit(X - Sv) * R;
      rings[r * n + j] = Carve2Mesh_add_vertex(m, X.x, X.y, X.z);
      ok = rings[r * n + j] != kCarve2None;
    }
  const uint32_t apex = ok ? Carve2Mesh_add_vertex(m, c.x, c.y, c.z) : kCarve2None;
  ok = ok && apex != kCarve2None;
  for (uint32_t r = 1; r < k && ok; ++r)
    for (uint32_t j = 0; j < n && ok; ++j) {
      const uint32_t jn = (j + 1) % n;
      // The quad runs from jn to j on its outer side, against the border, and so matches the
      // winding of the triangles round the centre.
      const uint32_t q[4] = {rings[(r - 1) * n + jn], rings[(r - 1) * n + j], rings[r * n + j], rings[r * n + jn]};
      ok = Carve2_add_generated_face(s, q, 4, src[j]) >= 0;
    }
  for (uint32_t j = 0; j < n && ok; ++j) {
    const uint32_t t[3] = {rings[(k - 1) * n + (j + 1) % n], rings[(k - 1) * n + j], apex};
    ok = Carve2_add_generated_face(s, t, 3, src[j]) >= 0;
  }
  Heap_free(rings);
  return ok;
}

int32_t Carve2_open_holes(Carve2State* s, Carve2HoleSet* h) {
  Carve2Mesh* m = &s->mesh;
  const bool debug = Carve2_debug_enabled() != 0;
  HoleScratch x;
  if (!Carve2KeyMap_init(&x.live, m->corner_count ? m->corner_count : 1)) return 0;
  const uint32_t faces = m->face_count;
  auto live = [](uint8_t st) { return st == kCarve2Kept || st == kCarve2Generated; };
  // The map must be complete before the next loop looks for missing opposites, because the
  // opposite half-edge may belong to a face with a higher index.
  for (uint32_t f = 0; f < faces; ++f)
    if (live(m->face_states[f]) && !AddFaceEdges(&x.live, m, f)) return 0;
  for (uint32_t f = 0; f < faces; ++f) {
    if (!live(m->face_states[f])) continue;
    const uint32_t b = m->face_offsets[f], e = m->face_offsets[f + 1];
    for (uint32_t c = b; c < e; ++c) {
      const uint32_t from = m->corner_vertices[c], to = m->corner_vertices[c + 1 == e ? b : c + 1];
      // A half-edge is passed over when its reverse exists, or when the hole set lists it as open.
      if (Carve2KeyMap_find(&x.live, Carve2_half_edge_key(to, from)) != kCarve2None ||
          Carve2KeyMap_find(&h->open_half_edges, Carve2_half_edge_key(from, to)) != kCarve2None)
        continue;
      const OpenRecord r{from, to, m->corner_sources[c], static_cast<uint8_t>(m->face_states[f] == kCarve2Kept)};
      if (!Push(&x.records, &x.record_count, &x.record_capacity, r)) return 0;
    }
  }
  const uint32_t nr = x.record_count;
  if (!nr) return 1;
  if (!Carve2KeyMap_init(&x.record_map, nr)) return 0;
  for (uint32_t i = 0; i < nr; ++i)
    if (!Carve2KeyMap_insert(&x.record_map, Carve2_half_edge_key(x.records[i].from, x.records[i].to), i)) return 0;
  x.used = static_cast<uint8_t*>(Heap_calloc_array(nr, 1));
  x.cycle = static_cast<uint32_t*>(Heap_alloc_array(nr + 1ull, sizeof(uint32_t)));
  x.cycle_sources = static_cast<int32_t*>(Heap_alloc_array(nr + 1ull, sizeof(int32_t)));
  x.cycle_kept = static_cast<uint8_t*>(Heap_alloc_array(nr + 1ull, 1));
  x.list = static_cast<uint32_t*>(Heap_alloc_array(nr + 1ull, sizeof(uint32_t)));
  x.list_sources = static_cast<int32_t*>(Heap_alloc_array(nr + 1ull, sizeof(int32_t)));
  if (!x.used || !x.cycle || !x.cycle_sources || !x.cycle_kept || !x.list || !x.list_sources) return 0;

  for (uint32_t start = 0; start < nr; ++start) {
    if (x.used[start]) continue;
    uint32_t cur = start, b = 0;
    uint32_t next = kCarve2None;
    bool closed = false;
    while (true) {
      x.used[cur] = 1;
      x.cycle[b] = x.records[cur].from;
      x.cycle_sources[b] = x.records[cur].source;
      x.cycle_kept[b] = x.records[cur].on_kept;
      ++b;
      next = Carve2_boundary_step(m, &x.live, &x.record_map, x.records[cur].from, x.records[cur].to);
      // When the step round the vertex finds no successor, the first record leaving the same
      // vertex is taken. The start record is allowed even though it is used, as it is what closes
      // the cycle.
      if (next == kCarve2None)
        for (uint32_t i = 0; i < nr; ++i)
          if (x.records[i].from == x.records[cur].to && (!x.used[i] || i == start)) {
            next = i;
            break;
          }
      // This comes before the test for used records, because the start is already marked and would
      // otherwise read as a dead end.
      if (next == start) {
        closed = true;
        break;
      }
      if (next == kCarve2None || x.used[next] || b > nr) break;
      cur = next;
    }
    if (!closed) {
      if (debug) {
        std::fprintf(stderr, "carve2: open hole boundary from vertex %u does not close (%u points):", x.records[start].from, b);
        for (uint32_t i = 0; i < b && i < 12; ++i) std::fprintf(stderr, " %u%s", x.cycle[i], x.cycle_kept[i] ? "k" : "g");
        std::fprintf(stderr, " -> stop at %u (next %d, used %d)\n", x.records[start].from,
                     next == kCarve2None ? -1 : static_cast<int32_t>(next),
                     next == kCarve2None ? -1 : static_cast<int32_t>(x.used[next]));
      }
      // A path that does not close is not filled. The chains its points came from are flagged as
      // failed and the counter goes up; its records stay used, so no later cycle starts from them.
      for (uint32_t i = 0; i < b; ++i) {
        const uint32_t v = x.cycle[i];
        if (v < s->vertex_source_count && s->vertex_source_edge[v] != -1 && s->chain_failed)
          s->chain_failed[s->selected_chain[s->vertex_source_edge[v]]] = 1;
      }
      ++s->strip_counter;
      continue;
    }
    if (b > 4) {
      const double perimeter = Perimeter(m, x.cycle, b);
      double center[3], radius = 0;
      if (perimeter > 10 * s->max_offset && !Carve2_fit_sphere(m, x.cycle, b, center, &radius))
        HoleWithoutStrips(s, x, b, perimeter);
    }
    const uint32_t first_face = m->face_count;
    uint32_t len = 0;
    // Splits a cycle that meets itself. For 1 2 3 4 2 5 the second 2 finds the first at position
    // 1, so 2 3 4 is filled, the list is cut back to 1 2, and 1 2 5 is filled after the loop.
    for (uint32_t i = 0; i < b; ++i) {
      uint32_t at = 0;
      while (at < len && x.list[at] != x.cycle[i]) ++at;
      if (at < len) {
        if (!FillCycle(s, x.list + at, x.list_sources + at, len - at, &x.live)) return 0;
        len = at + 1;
        continue;
      }
      x.list[len] = x.cycle[i];
      x.list_sources[len] = x.cycle_sources[i];
      ++len;
    }
    if (!FillCycle(s, x.list, x.list_sources, len, &x.live)) return 0;
    // The new sides join the map so that later holes do not repeat these edges as diagonals. The
    // state test leaves out faces that an abandoned triangulation marked deleted.
    for (uint32_t f = first_face; f < m->face_count; ++f)
      if (m->face_states[f] == kCarve2Generated && !AddFaceEdges(&x.live, m, f)) return 0;
  }
  return 1;
}

}  // namespace brim
