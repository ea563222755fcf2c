// Chain strips of the strips path: the bevel surface of one chain between
// a left and a right rail of hole-loop points. Rails are ordered by arc,
// paired (a missing partner becomes a point inserted on the kept rail
// edge), given profile cross-sections, and added as generated faces unless
// the strip would fold against its flanks or overlap faces already there.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_holes.h"
#include "meshops/bevel/carve2/carve2_strip.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// Holds -1 until CachedSwitch first reads the environment, then 0 or 1 for the rest of the
// process.
std::atomic<int32_t> g_drop_soft{-1};
std::atomic<int32_t> g_ins{-1};

// Latches the switch on first use, so later changes to the environment have no effect. Relaxed
// ordering is enough: two threads racing here read the same variable and store the same number,
// and no other data depends on the flag. Just the presence of the variable counts, not its text.
int32_t CachedSwitch(std::atomic<int32_t>* flag, const char* name) {
  int32_t v = flag->load(std::memory_order_relaxed);
  if (v < 0) {
    v = Os_getenv(name) ? 1 : 0;
    flag->store(v, std::memory_order_relaxed);
  }
  return v;
}

Vec3d ToVec3d(Carve2Vec v) { return Vec3d{v.x, v.y, v.z}; }
Carve2Vec FromVec3d(Vec3d v) { return Carve2Vec{v.x, v.y, v.z}; }

// Brings x into [0, L) for a positive L. fmod keeps the sign of x, so with L = 10 an x of -1 gives
// -1 and then 9. A tiny negative such as -1e-20 rounds up to exactly L after the addition, which
// the last test turns into 0.
double WrapInto(double x, double L) {
  double r = std::fmod(x, L);
  if (r < 0) r += L;
  if (r >= L) r = 0;
  return r;
}

// The difference d taken modulo L into (-L/2, L/2].
double WrapDifference(double d, double L) {
  // With L = 10, a step of 7 becomes -3, and both 5 and -5 come out as 5, so a half-turn has one
  // representation.
  d = std::fmod(d, L);
  if (d > 0.5 * L) d -= L;
  if (d <= -0.5 * L) d += L;
  return d;
}

// A loop point can carry positions on two chains. The second arc is used when the asked chain
// matches chain2 alone; if both fields name that chain, or neither does, the first arc is taken.
double PointArc(const Carve2LoopPoint& p, int32_t chain) {
  return p.chain2 == chain && p.chain != chain ? p.arc2 : p.arc;
}

double Distance(const Carve2Mesh* m, Carve2Vec x, uint32_t v) { return Carve2V_length(x - Carve2V_at(m, v)); }

template <typename T>
T* Alloc(uint64_t n) {
  // An empty request still asks for one element, so the caller can read null as failure even for a
  // run without points.
  return static_cast<T*>(Heap_alloc_array(n ? n : 1, sizeof(T)));
}

// Owns the working memory of one Carve2_chain_strip call; the destructor lets that function return
// from the middle of any phase without its own cleanup.
struct StripScratch {
  Carve2RailPoint* left = nullptr;
  Carve2RailPoint* right = nullptr;
  Carve2StripPair* pairs = nullptr;
  Carve2Vec* flanks = nullptr;
  uint32_t* slots = nullptr;
  Carve2KeyMap produced{};
  ~StripScratch() {
    Heap_free(left);
    Heap_free(right);
    Heap_free(pairs);
    Heap_free(flanks);
    Heap_free(slots);
    Carve2KeyMap_free(&produced);
  }
};

// The flank normal of the rail segment around `arc`.
Carve2Vec RailFlank(const Carve2State* s, const Carve2HoleSet* h, const Carve2RailPoint* rail, uint32_t n, double arc,
                    int32_t forward) {
  if (n < 2) return Carve2Vec{0, 0, 0};
  // Finds the segment whose far end is the first point at or past arc. The bound n - 1 keeps arcs
  // beyond the rail on its last segment, and arcs before it land on the first.
  uint32_t j = 1;
  while (j < n - 1 && rail[j].arc < arc) ++j;
  // Kept half-edges are directed, so a rail that runs against its hole loop has to be looked up
  // with its two ends swapped.
  const uint32_t a = rail[j - 1].vertex, b = rail[j].vertex;
  return forward ? Carve2_flank_normal(s, h, a, b) : Carve2_flank_normal(s, h, b, a);
}

// Drops consecutive repeats and trailing repeats of the first vertex.
uint32_t Compact(const uint32_t* in, uint32_t n, uint32_t* out, uint32_t room) {
  // Turns quads with coinciding corners into triangles or less: 5, 5, 7, 8 gives 5, 7, 8, while 5,
  // 7, 7, 5 gives 5, 7, which callers reject for having fewer than three corners. Repeats that are
  // not neighbours stay.
  uint32_t m = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (m && out[m - 1] == in[i]) continue;
    if (m == room) break;
    out[m++] = in[i];
  }
  while (m > 1 && out[m - 1] == out[0]) --m;
  return m;
}

// Writes rails (L, R), pairs (S) and chain edges (E) for the one chain named in the environment.
// The file is opened for overwriting, so when a chain has several run pairs the last one dumped
// remains. Text that is not a number parses as 0 and selects chain 0.
void DumpChain(const Carve2State* s, uint32_t c, int32_t fl, int32_t fr, const Carve2RailPoint* left, uint32_t nl,
               const Carve2RailPoint* right, uint32_t nr, const Carve2StripPair* pairs, uint32_t np) {
  const char* want = Os_getenv("BRIM_BEVEL_CARVE2_CHAIN");
  if (!want || std::strtol(want, nullptr, 10) != static_cast<long>(c)) return;
  std::FILE* f = std::fopen("tmp/bevel-carve/chain_debug.txt", "w");
  if (!f) return;
  const Carve2Chain& ch = s->chains[c];
  const Carve2Mesh* m = &s->mesh;
  std::fprintf(f, "chain %u len %g closed %u fl %d fr %d\n", c, ch.length, static_cast<uint32_t>(ch.closed), fl, fr);
  for (uint32_t i = 0; i < nl; ++i) {
    const Carve2Vec p = Carve2V_at(m, left[i].vertex);
    std::fprintf(f, "L %u %.6f %.9g %.9g %.9g\n", left[i].vertex, left[i].arc, p.x, p.y, p.z);
  }
  for (uint32_t i = 0; i < nr; ++i) {
    const Carve2Vec p = Carve2V_at(m, right[i].vertex);
    std::fprintf(f, "R %u %.6f %.9g %.9g %.9g\n", right[i].vertex, right[i].arc, p.x, p.y, p.z);
  }
  for (uint32_t i = 0; i < np; ++i) std::fprintf(f, "S %u %u %.6f\n", pairs[i].left, pairs[i].right, pairs[i].arc);
  for (uint32_t k = 0; k < ch.edge_count; ++k) {
    const uint32_t e = s->chain_edges[ch.first_slot + k];
    const Carve2Vec a = Carve2V_at(m, s->selected_lo[e]), b = Carve2V_at(m, s->selected_hi[e]);
    std::fprintf(f, "E %u %u %.9g %.9g %.9g %.9g %.9g %.9g\n", s->selected_lo[e], s->selected_hi[e], a.x, a.y, a.z, b.x,
                 b.y, b.z);
  }
  std::fclose(f);
}

// The corner source at vertex v of face f (its first corner's when v is
// not a corner), 0 without a face.
int32_t SourceAt(const Carve2Mesh* m, uint32_t f, uint32_t v) {
  if (f == kCarve2None) return 0;
  for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c)
    if (m->corner_vertices[c] == v) return m->corner_sources[c];
  return m->corner_sources[m->face_offsets[f]];
}

}  // namespace

int32_t Carve2_drop_soft_enabled() { return CachedSwitch(&g_drop_soft, "BRIM_BEVEL_CARVE2_DROP_SOFT"); }
int32_t Carve2_ins_enabled() { return CachedSwitch(&g_ins, "BRIM_BEVEL_CARVE2_INS"); }

uint32_t Carve2_rail(const Carve2HoleSet* h, const Carve2Run* run, const Carve2Chain* chain, Carve2RailPoint* rail,
                     int32_t* forward) {
  const uint32_t base = h->loop_starts[run->loop], size = h->loop_starts[run->loop + 1] - base;
  const uint32_t n = run->count;
  const double L = chain->length;
  const bool closed = chain->closed != 0;
  // A run may start near the end of its loop and continue at the beginning, hence the modulo on
  // the loop size.
  auto point = [&](uint32_t k) -> const Carve2LoopPoint& { return h->points[base + (run->first + k) % size]; };
  if (n == 0) {
    *forward = 1;
    return 0;
  }
  // On a closed chain the first and last arcs cannot be compared, because the run may cross the
  // seam. The wrapped steps are summed instead: with L = 10, arcs 8, 9, 1, 2 step by 1, 2 and 1,
  // so the sum 4 means forward although 2 is less than 8.
  if (closed) {
    double sum = 0;
    for (uint32_t k = 1; k < n; ++k) {
      double d = PointArc(point(k), run->chain) - PointArc(point(k - 1), run->chain);
      if (L > 0) {
        if (d > 0.5 * L) d -= L;
        if (d < -0.5 * L) d += L;
      }
      sum += d;
    }
    *forward = sum >= 0 ? 1 : 0;
  } else {
    *forward = PointArc(point(n - 1), run->chain) >= PointArc(point(0), run->chain) ? 1 : 0;
  }
  // Copies the run in chain order, walking it backwards when the loop runs against the chain. From
  // here on the arcs should grow, and the steps below remove the seam.
  for (uint32_t k = 0; k < n; ++k) {
    const Carve2LoopPoint& p = point(*forward ? k : n - 1 - k);
    rail[k] = Carve2RailPoint{PointArc(p, run->chain), p.vertex};
  }
  // A partial run is unrolled from its first point: with L = 10, arcs 8, 9, 1, 2 become 8, 9, 11,
  // 12. Arcs beyond L are therefore normal in a rail, and Carve2_chain_point wraps them back.
  if (closed && L > 0 && !run->whole) {
    rail[0].arc = WrapInto(rail[0].arc, L);
    for (uint32_t k = 1; k < n; ++k) rail[k].arc = rail[k - 1].arc + WrapDifference(rail[k].arc - rail[k - 1].arc, L);
  } else if (closed && L > 0) {
    // A whole loop has no natural beginning, so it is made to start at its smallest arc, which
    // puts two whole rails of one chain on the same origin.
    uint32_t low = 0;
    for (uint32_t k = 0; k < n; ++k) {
      rail[k].arc = WrapInto(rail[k].arc, L);
      if (rail[k].arc < rail[low].arc) low = k;
    }
    // Rotate by reversal thrice, in place.
    auto reverse = [&](uint32_t a, uint32_t b) {
      for (; a + 1 < b; ++a, --b) {
        const Carve2RailPoint t = rail[a];
        rail[a] = rail[b - 1];
        rail[b - 1] = t;
      }
    };
    // With low = 2, the arcs 8, 9, 1, 2 go through 9, 8, 1, 2 and 9, 8, 2, 1 to 1, 2, 8, 9.
    reverse(0, low);
    reverse(low, n);
    reverse(0, n);
    // A drop of more than half the length is taken as passing the seam: with L = 10, arcs 1, 9, 2
    // become 1, 9, 12. Smaller drops are left to the clamp below.
    for (uint32_t k = 1; k < n; ++k)
      while (rail[k - 1].arc - 0.5 * L > rail[k].arc) rail[k].arc += L;
  }
  // Small backward steps are flattened, so 3.0, 2.9 becomes 3.0, 3.0. RailFlank's search and the
  // pairing merge both rely on arcs that never decrease.
  for (uint32_t k = 1; k < n; ++k)
    if (rail[k].arc < rail[k - 1].arc) rail[k].arc = rail[k - 1].arc;
  return n;
}

// Records that `vertex` lies on the half-edge from -> to at fraction `level`, for
// Carve2_splice_insertions to consume. The three arrays run in parallel under one count, which
// rises after all of them have grown and been written, so a failed grow leaves the list as it was.
int32_t Carve2_add_insertion(Carve2HoleSet* h, uint32_t from, uint32_t to, double level, uint32_t vertex) {
  if (Carve2_ins_enabled()) std::fprintf(stderr, "ins %u on %u->%u at %.6f\n", vertex, from, to, level);
  const uint64_t need = static_cast<uint64_t>(h->insert_count) + 1;
  void* k = h->insert_keys;
  if (!Carve2_grow(&k, &h->insert_key_capacity, need, sizeof(uint64_t))) return 0;
  h->insert_keys = static_cast<uint64_t*>(k);
  void* l = h->insert_levels;
  if (!Carve2_grow(&l, &h->insert_level_capacity, need, sizeof(double))) return 0;
  h->insert_levels = static_cast<double*>(l);
  void* v = h->insert_vertices;
  if (!Carve2_grow(&v, &h->insert_vertex_capacity, need, sizeof(uint32_t))) return 0;
  h->insert_vertices = static_cast<uint32_t*>(v);
  h->insert_keys[h->insert_count] = Carve2_half_edge_key(from, to);
  h->insert_levels[h->insert_count] = level;
  h->insert_vertices[h->insert_count] = vertex;
  ++h->insert_count;
  return 1;
}

int64_t Carve2_rail_vertex_at(Carve2State* s, Carve2HoleSet* h, const Carve2RailPoint* rail, uint32_t count,
                              uint32_t index, int32_t forward, double arc, int64_t cache[2]) {
  // An empty rail yields -1, which the caller handles like a failure. Positions before the first
  // or after the last point take the end vertex; nothing is extrapolated.
  if (count == 0) return -1;
  if (index == 0) return rail[0].vertex;
  if (index >= count) return rail[count - 1].vertex;
  const Carve2RailPoint p = rail[index - 1], q = rail[index];
  const double span = q.arc - p.arc;
  // Fraction along the segment, for example 0.25 for arc 2 between arcs 1 and 5. Points flattened
  // to the same arc have no span to divide by, so the middle is used.
  double f = span <= 1e-300 ? 0.5 : (arc - p.arc) / span;
  f = f < 0 ? 0 : (f > 1 ? 1 : f);
  const Carve2Vec P = Carve2V_at(&s->mesh, p.vertex), Q = Carve2V_at(&s->mesh, q.vertex);
  const Carve2Vec X = P + (Q - P) * f;
  // Within five percent of the smallest offset an existing end vertex is reused, which avoids
  // sliver faces and needless points on the kept edge.
  const double d = 0.05 * s->min_offset;
  if (Distance(&s->mesh, X, p.vertex) < d) return p.vertex;
  if (Distance(&s->mesh, X, q.vertex) < d) return q.vertex;
  // Neighbouring requests can hit nearly the same place on one segment. Reusing the last vertex
  // avoids a second insertion there; a different index invalidates the cache.
  if (cache[0] == static_cast<int64_t>(index) && cache[1] >= 0 &&
      Distance(&s->mesh, X, static_cast<uint32_t>(cache[1])) < d)
    return cache[1];
  const uint32_t v = Carve2Mesh_add_vertex(&s->mesh, X.x, X.y, X.z);
  if (v == kCarve2None) return -1;
  // The splice finds insertions by the direction in which the kept face runs. For a backward rail
  // that is q -> p, so the ends are swapped and a fraction of 0.25 is stored as 0.75.
  const int32_t ok = forward ? Carve2_add_insertion(h, p.vertex, q.vertex, f, v)
                             : Carve2_add_insertion(h, q.vertex, p.vertex, 1 - f, v);
  if (!ok) return -1;
  cache[0] = index;
  cache[1] = v;
  return v;
}

Carve2Vec Carve2_chain_point(const Carve2State* s, uint32_t c, double x, Carve2Vec* tangent) {
  const Carve2Chain& ch = s->chains[c];
  if (ch.closed && ch.length > 0) x = WrapInto(x, ch.length);
  if (tangent) *tangent = Carve2Vec{0, 0, 0};
  if (ch.edge_count == 0) return Carve2Vec{0, 0, 0};
  const uint32_t* edges = s->chain_edges + ch.first_slot;
  // The binary search below needs the chain's edges sorted by this value.
  auto low_arc = [&](uint32_t k) {
    const uint32_t e = edges[k];
    return s->selected_arc_lo[e] < s->selected_arc_hi[e] ? s->selected_arc_lo[e] : s->selected_arc_hi[e];
  };
  // The last edge whose smaller end arc is at most x (the first when none).
  uint32_t lo = 0, hi = ch.edge_count;
  // With edges starting at arcs 0, 2 and 5, x = 3 ends at lo = 2, so edge 1 is chosen.
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (low_arc(mid) <= x)
      lo = mid + 1;
    else
      hi = mid;
  }
  const uint32_t k = lo ? lo - 1 : 0;
  const uint32_t e = edges[k];
  // selected_lo and selected_hi are ordered by vertex id, not by arc. Orienting the edge here
  // makes the tangent point towards growing arc, whichever end has the smaller id.
  const bool lo_first = s->selected_arc_lo[e] <= s->selected_arc_hi[e];
  const uint32_t va = lo_first ? s->selected_lo[e] : s->selected_hi[e], vb = lo_first ? s->selected_hi[e] : s->selected_lo[e];
  const double aa = lo_first ? s->selected_arc_lo[e] : s->selected_arc_hi[e];
  const double ab = lo_first ? s->selected_arc_hi[e] : s->selected_arc_lo[e];
  // The clamp keeps an x outside an open chain on its end point; an edge with equal end arcs
  // returns its first vertex.
  double f = ab != aa ? (x - aa) / (ab - aa) : 0;
  f = f < 0 ? 0 : (f > 1 ? 1 : f);
  const Carve2Vec A = Carve2V_at(&s->mesh, va), B = Carve2V_at(&s->mesh, vb);
  if (tangent) *tangent = Carve2V_unit(B - A);
  return A + (B - A) * f;
}

Carve2Vec Carve2_flank_normal(const Carve2State* s, const Carve2HoleSet* h, uint32_t from, uint32_t to) {
  // Carve2_chain_strip adds its own half-edges to this map, so the face found can also be one
  // generated by an earlier strip.
  const uint32_t f = Carve2KeyMap_find(&h->kept_half_edges, Carve2_half_edge_key(from, to));
  if (f == kCarve2None || f >= s->mesh.face_count) return Carve2Vec{0, 0, 0};
  return Carve2V_unit(Carve2Mesh_face_normal(&s->mesh, f));
}

int32_t Carve2_cross_section(Carve2State* s, uint32_t left, uint32_t right, Carve2Vec Q, Carve2Vec T, Carve2Vec NL,
                             Carve2Vec NR, uint32_t* slots) {
  const uint32_t n = s->segments ? s->segments : 1;
  const Carve2Vec a = Carve2V_at(&s->mesh, left), b = Carve2V_at(&s->mesh, right);
  // The cross product with the chain direction T lies in the flank's plane and at right angles to
  // the chain. Its sign is arbitrary, so both directions are flipped where needed to lead from the
  // rail point towards Q.
  Carve2Vec nL = Carve2V_unit(Carve2V_cross(NL, T)), nR = Carve2V_unit(Carve2V_cross(NR, T));
  if (Carve2V_dot(Q - a, nL) < 0) nL = nL * -1.0;
  if (Carve2V_dot(Q - b, nR) < 0) nR = nR * -1.0;
  Carve2Vec K = Q;
  const double A = Carve2V_dot(nL, nL), B = Carve2V_dot(nL, nR), C = Carve2V_dot(nR, nR);
  // K is to be where the two flank lines a + nL * u and b + nR * v come closest. For unit
  // directions M is the squared sine of their angle; nearly parallel lines have no usable meeting
  // point, and K stays at Q.
  const double M = A * C - B * B;
  if (M > 1e-6) {
    const Carve2Vec w = a - b;
    const double D = Carve2V_dot(nL, w), E = Carve2V_dot(nR, w);
    // For a = (1,0,0), b = (0,1,0), nL = (-1,0,0) and nR = (0,-1,0): D = -1, E = 1 and M = 1, so u
    // = v = 1 and K is the origin.
    const double u = (B * E - C * D) / M, v = (A * E - B * D) / M;
    // A meeting point behind a rail, or further off than four times the rail distance, would
    // stretch the profile into a spike, so it is rejected in favour of Q.
    const double reach = 4 * Carve2V_length(a - b) + 1e-12;
    if (u > 0 && v > 0 && u < reach && v < reach) K = ((a + nL * u) + (b + nR * v)) * 0.5;
  }
  // The array bounds the segment count: s->segments must not exceed kBevelMaxSegments.
  Carve2Vec P[kBevelMaxSegments + 1];
  Vec3d O{}, U{}, V{};
  // The profile is mapped into the frame spanned by a, K and b. With one segment, an exponent of 1
  // or no valid frame, the points are spread evenly on the straight line from a to b.
  const bool frame = n > 1 && s->profile_exponent != 1.0f &&
                     Bevel_parallelogram_corner(ToVec3d(a), ToVec3d(K), ToVec3d(b), &O, &U, &V);
  for (uint32_t k = 0; k <= n; ++k)
    P[k] = frame ? FromVec3d(O) + FromVec3d(U) * s->profile_u[k] + FromVec3d(V) * s->profile_v[k]
                 : a + (b - a) * (static_cast<double>(k) / n);
  // Sets the ends exactly, so rounding in the frame cannot move them off the rail vertices that
  // the kept faces use.
  P[0] = a;
  P[n] = b;
  slots[0] = left;
  slots[n] = right;
  for (uint32_t k = 1; k < n; ++k) {
    Carve2Vec X = P[k];
    // Levels re-space the points along the polyline P. With n = 4 and a level of 0.375, g is 1.5
    // and the point falls halfway between P[1] and P[2]; P itself is not changed, so later points
    // still read the even spacing.
    if (s->profile_nonuniform) {
      const double g = static_cast<double>(s->profile_levels[k]) * n;
      const uint32_t j = g < 0 ? 0 : static_cast<uint32_t>(std::floor(g));
      X = j >= n ? P[n] : P[j] + (P[j + 1] - P[j]) * (g - j);
    }
    slots[k] = Carve2Mesh_add_vertex(&s->mesh, X.x, X.y, X.z);
    if (slots[k] == kCarve2None) return 0;
  }
  return 1;
}

int32_t Carve2_add_generated_face(Carve2State* s, const uint32_t* vertices, uint32_t n, int32_t source) {
  uint32_t v[264];
  const uint32_t m = Compact(vertices, n, v, 264);
  if (m < 3) return 0;
  return Carve2Mesh_add_face(&s->mesh, v, m, source, nullptr, kCarve2None, kCarve2Generated) == kCarve2None ? -1 : 1;
}

// Works in phases: build both rails, align their arcs, merge them into pairs, give each pair a
// cross-section, test the strip, then add faces. Both tests finish before the first face is added,
// so a strip that is left out adds none. Vertices and insertions made while pairing stay recorded
// in that case.
int32_t Carve2_chain_strip(Carve2State* s, Carve2HoleSet* h, uint32_t c, const Carve2Run* A, const Carve2Run* B) {
  const Carve2Chain& ch = s->chains[c];
  const uint32_t segs = s->segments ? s->segments : 1, width = segs + 1;
  const bool debug = Carve2_debug_enabled() != 0;
  StripScratch x;
  // A rail may be doubled below, so it holds up to 2 * count points. Each turn of the merge
  // advances at least one rail, which bounds the pairs by the sum of both.
  const uint64_t pair_room = 2ull * (static_cast<uint64_t>(A->count) + B->count) + 2;
  x.left = Alloc<Carve2RailPoint>(2ull * A->count);
  x.right = Alloc<Carve2RailPoint>(2ull * B->count);
  x.pairs = Alloc<Carve2StripPair>(pair_room);
  x.flanks = Alloc<Carve2Vec>(pair_room);
  x.slots = Alloc<uint32_t>(pair_room * width);
  if (!x.left || !x.right || !x.pairs || !x.flanks || !x.slots) return 0;
  int32_t fl = 1, fr = 1;
  uint32_t nl = Carve2_rail(h, A, &ch, x.left, &fl);
  uint32_t nr = Carve2_rail(h, B, &ch, x.right, &fr);
  const double L = ch.length;
  const bool both_whole = ch.closed && A->whole && B->whole;
  if (ch.closed && !both_whole && L > 0) {
    // A whole loop facing a partial run is repeated one turn later. With L = 10, points from 0 to
    // 9 also appear from 10 to 19, so a partial run from 8 to 12 is covered across the seam.
    if (A->whole) {
      for (uint32_t k = 0; k < nl; ++k) x.left[nl + k] = Carve2RailPoint{x.left[k].arc + L, x.left[k].vertex};
      nl *= 2;
    }
    if (B->whole) {
      for (uint32_t k = 0; k < nr; ++k) x.right[nr + k] = Carve2RailPoint{x.right[k].arc + L, x.right[k].vertex};
      nr *= 2;
    }
    // The rails may have been unrolled in different turns. With L = 10, a left rail from 8 to 12
    // and a right one from 1 to 2 overlap by -6 unshifted, but by 1 after shifting the right rail
    // by 10. The largest overlap wins.
    if (nl && nr) {
      double best_shift = 0, best_overlap = 0;
      bool any = false;
      for (const double shift : {-2 * L, -L, 0.0, L, 2 * L}) {
        const double end = std::fmin(x.left[nl - 1].arc, x.right[nr - 1].arc + shift);
        const double start = std::fmax(x.left[0].arc, x.right[0].arc + shift);
        const double overlap = end - start;
        if (!any || overlap > best_overlap) {
          any = true;
          best_overlap = overlap;
          best_shift = shift;
        }
      }
      for (uint32_t k = 0; k < nr; ++k) x.right[k].arc += best_shift;
    }
  }
  const double eps = 0.001 * s->min_offset;
  double lo = -1e300, hi = 1e300;
  // Partial rails are joined just over the arc range they share. No common range is a normal
  // outcome, since the stage tries each left run against each right run, so it returns 1. Two
  // whole loops need no limits.
  if (!both_whole) {
    if (!nl || !nr) return 1;
    lo = std::fmax(x.left[0].arc, x.right[0].arc);
    hi = std::fmin(x.left[nl - 1].arc, x.right[nr - 1].arc);
    if (hi - lo < eps) return 1;
  }
  uint32_t il = 0, ir = 0, np = 0;
  while (il < nl && x.left[il].arc < lo - eps) ++il;
  while (ir < nr && x.right[ir].arc < lo - eps) ++ir;
  int64_t cache_l[2] = {-1, -1}, cache_r[2] = {-1, -1};
  while (il < nl || ir < nr) {
    const double l = il < nl ? x.left[il].arc : 1e300, r = ir < nr ? x.right[ir].arc : 1e300;
    if (std::fmin(l, r) > hi + eps) break;
    // Points whose arcs differ by at most eps pair directly; otherwise the nearer one advances and
    // the other rail supplies a vertex at that arc. Left arcs 1, 3 against right arcs 1, 2, 3 give
    // three pairs, the middle one with a left vertex at fraction 0.5.
    const bool take_l = il < nl && l <= r + eps, take_r = ir < nr && r <= l + eps;
    const double arc = take_l ? l : r;
    int64_t lv = take_l ? x.left[il].vertex : Carve2_rail_vertex_at(s, h, x.left, nl, il, fl, arc, cache_l);
    if (lv < 0) return 0;
    int64_t rv = take_r ? x.right[ir].vertex : Carve2_rail_vertex_at(s, h, x.right, nr, ir, fr, arc, cache_r);
    if (rv < 0) return 0;
    // Snapping can return the same two vertices twice in a row, which would make a row of empty
    // quads.
    if (!np || x.pairs[np - 1].left != lv || x.pairs[np - 1].right != rv)
      x.pairs[np++] = Carve2StripPair{static_cast<uint32_t>(lv), static_cast<uint32_t>(rv), arc, 0};
    if (take_l) ++il;
    if (take_r) ++ir;
    if (np == pair_room) break;
  }
  // Dumped before the cross-sections and tests, so a strip that ends up left out can still be
  // inspected.
  DumpChain(s, c, fl, fr, x.left, nl, x.right, nr, x.pairs, np);

  // Cross-sections are made once per pair and shared by the quads on both sides, so neighbouring
  // rows meet without duplicate vertices.
  for (uint32_t i = 0; i < np; ++i) {
    Carve2StripPair& p = x.pairs[i];
    Carve2Vec T{};
    const Carve2Vec Q = Carve2_chain_point(s, c, p.arc, &T);
    const Carve2Vec NL = RailFlank(s, h, x.left, nl, p.arc, fl), NR = RailFlank(s, h, x.right, nr, p.arc, fr);
    p.slot = i * width;
    if (!Carve2_cross_section(s, p.left, p.right, Q, T, NL, NR, x.slots + p.slot)) return 0;
    x.flanks[i] = NL + NR;
  }
  // Two whole loops close on themselves with a link from the last pair to the first. That takes at
  // least three pairs; with two, the closing link would join the same rows again.
  const uint32_t links = np < 2 ? 0 : (both_whole && np >= 3 ? np : np - 1);
  auto P = [&](uint32_t i, uint32_t k) { return Carve2V_at(&s->mesh, x.slots[x.pairs[i].slot + k]); };
  double total = 0;
  for (uint32_t i = 0; i < links; ++i) {
    const uint32_t j = (i + 1) % np;
    Carve2Vec sum{0, 0, 0};
    // The cross product of a quad's diagonals is twice its area vector, here for the winding of a
    // forward strip.
    for (uint32_t k = 0; k < segs; ++k) {
      const Carve2Vec D2 = P(j, k + 1) - P(i, k), D1 = P(j, k) - P(i, k + 1);
      sum = sum + Carve2V_cross(D2, D1);
    }
    total += Carve2V_dot(sum, Carve2V_unit(x.flanks[i] + x.flanks[j]));
  }
  // total measures the strip's area along the flank normals in forward winding, so it is positive
  // for a proper forward strip and negative for a proper backward one. The opposite sign means the
  // surface turns against its flanks; a sum of exactly zero passes.
  if (total != 0 && (total > 0 ? 1 : 0) != fl) {
    if (Carve2_drop_soft_enabled() && s->chain_failed) s->chain_failed[c] = 1;
    if (debug) std::fprintf(stderr, "carve2: chain %u strip left out (folded against its flanks)\n", c);
    return 1;
  }
  // The winding crosses the left rail against the kept face: a kept li -> lj is met by lj -> li.
  // With a backward rail both are reversed. Compact reduces the quad where the rails share a
  // vertex or a pair repeats one.
  auto face = [&](uint32_t i, uint32_t k, uint32_t* out) {
    const uint32_t j = (i + 1) % np;
    const uint32_t* si = x.slots + x.pairs[i].slot;
    const uint32_t* sj = x.slots + x.pairs[j].slot;
    const uint32_t raw[4] = {si[k], fl ? si[k + 1] : sj[k], sj[k + 1], fl ? sj[k] : si[k + 1]};
    return Compact(raw, 4, out, 4);
  };
  // Four half-edges per quad at most, doubled, plus a little for tiny strips.
  const uint64_t keys = static_cast<uint64_t>(np) * segs * 8 + 48;
  if (!Carve2KeyMap_init(&x.produced, keys)) return 0;
  for (uint32_t i = 0; i < links; ++i)
    for (uint32_t k = 0; k < segs; ++k) {
      uint32_t v[4];
      const uint32_t m = face(i, k, v);
      if (m < 3) continue;
      for (uint32_t e = 0; e < m; ++e) {
        // A directed half-edge can belong to one face. Finding it among the kept half-edges, or
        // twice within this strip, means two faces would cover the same side of an edge.
        const uint64_t key = Carve2_half_edge_key(v[e], v[(e + 1) % m]);
        bool failed = false;
        const bool in_kept = Carve2KeyMap_find(&h->kept_half_edges, key) != kCarve2None;
        if (in_kept || Carve2KeyMap_find_or_insert(&x.produced, key, 1, &failed) != kCarve2None) {
          if (Carve2_drop_soft_enabled() && s->chain_failed) s->chain_failed[c] = 1;
          if (debug) std::fprintf(stderr, "carve2: chain %u strip left out (it would overlap)\n", c);
          return 1;
        }
        // kCarve2None stands for a new key as well as for a failed insertion; the flag separates
        // the two.
        if (failed) return 0;
      }
    }
  for (uint32_t i = 0; i < links; ++i) {
    const uint32_t j = (i + 1) % np;
    const uint32_t li = x.pairs[i].left, lj = x.pairs[j].left;
    // The strip inherits its source from the face along the left rail, looked up in the direction
    // in which that face runs.
    const uint32_t flank = Carve2KeyMap_find(&h->kept_half_edges, fl ? Carve2_half_edge_key(li, lj) : Carve2_half_edge_key(lj, li));
    const int32_t source = SourceAt(&s->mesh, flank, fl ? li : lj);
    for (uint32_t k = 0; k < segs; ++k) {
      uint32_t v[4];
      const uint32_t m = face(i, k, v);
      // Taken before the add, because the new face gets this index and its half-edges are
      // registered under it.
      const uint32_t f = s->mesh.face_count;
      const int32_t added = Carve2_add_generated_face(s, v, m, source);
      if (added < 0) return 0;
      if (!added) continue;
      // Registering the new half-edges lets the overlap test of later strips, including those of
      // other chains, see this one.
      for (uint32_t e = 0; e < m; ++e)
        if (!Carve2KeyMap_insert(&h->kept_half_edges, Carve2_half_edge_key(v[e], v[(e + 1) % m]), f)) return 0;
    }
  }
  return 1;
}

}  // namespace brim
