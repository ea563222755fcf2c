// The cut pass: the band faces are triangulated and refined, the line where
// the band field is 1 gets a vertex on every band edge it crosses (shared
// between the sheets meeting at the edge), every band triangle is replaced
// by its inside and outside pieces, and faces outside the band take the
// crossing vertices of their edges so that no T-junction remains.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_band.h"
#include "meshops/bevel/carve2/carve2_cut.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_polygon.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Multiplies a sheet number before it is mixed into an edge key. The factor is odd, so different
// sheets give different products and the same edge gets a different key on each sheet.
constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
// A triangle's ring holds at most 3 corners and 3 times 16 crossings, 51 in all, so the rings
// built in Pieces stay below this room.
constexpr uint32_t kRingRoom = 60;
constexpr uint32_t kConformRoom = 120;
constexpr uint32_t kEdgeCrossings = 16;
constexpr uint32_t kSplitFaces = 64;
// Upper bound on the rounds of Refine, which ends earlier after a round without changes.
constexpr uint32_t kRefinePasses = 6;
constexpr double kUnreached = 1e300;

struct Profile {
  bool on = false;
  double last = 0;
  void line(const char* label) {
    if (!on) return;
    const double now = Clock_wall_ms();
    std::fprintf(stderr, "  cut %-22s %8.2f ms\n", label, now - last);
    last = now;
  }
};

// A polygon's corners copied out of the mesh, on the stack up to 64 and on
// the heap beyond, so that adding faces cannot move them.
struct Corners {
  // Up to 64 corners v and src point at these arrays, and the struct points into itself. It must
  // therefore not be copied or moved.
  uint32_t small_v[64];
  int32_t small_s[64];
  uint32_t* v = small_v;
  int32_t* src = small_s;
  void* heap = nullptr;
  ~Corners() { Heap_free(heap); }
  // Makes room but keeps no contents, so it has to be called before filling. Once a heap buffer
  // exists a later small request keeps using it, as its room is above 64. On false the previous
  // buffer is gone, and callers must stop.
  bool fit(uint64_t n) {
    if (n <= 64) return true;
    Heap_free(heap);
    heap = Heap_alloc_array(n, sizeof(uint32_t) + sizeof(int32_t));
    if (!heap) return false;
    v = static_cast<uint32_t*>(heap);
    src = reinterpret_cast<int32_t*>(v + n);
    return true;
  }
};

bool FaceHasVertex(const Carve2Mesh* m, uint32_t f, uint32_t v) {
  for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c)
    if (m->corner_vertices[c] == v) return true;
  return false;
}

// Twice the signed area of triangle a, b, c in the projected plane, positive when it runs
// counterclockwise: (0,0), (1,0), (0,1) gives 1.
double SegmentArea2(const double* x, const double* y, uint32_t a, uint32_t b, uint32_t c) {
  return (x[b] - x[a]) * (y[c] - y[a]) - (y[b] - y[a]) * (x[c] - x[a]);
}

// Triangulates face f (its Newell normal) into kept faces of its sheet,
// marking f deleted; `added` counts the triangles. 0 on memory, the face
// then whole.
int32_t TriangulateFace(Carve2Mesh* m, uint32_t f, uint8_t state, uint32_t* added) {
  const uint32_t n = Carve2Mesh_face_size(m, f);
  Corners c;
  if (!c.fit(n)) return 0;
  const uint32_t base = m->face_offsets[f];
  for (uint32_t i = 0; i < n; ++i) {
    c.v[i] = m->corner_vertices[base + i];
    c.src[i] = m->corner_sources[base + i];
  }
  auto* tri = static_cast<uint32_t*>(Heap_alloc_array(3ull * n, sizeof(uint32_t)));
  if (!tri) return 0;
  const uint32_t count = Carve2Mesh_triangulate_face(m, c.v, n, Carve2Mesh_face_normal(m, f), tri);
  // Room is reserved before the face is marked deleted, so that a failure cannot leave a hole
  // where the face was.
  if (count == 0 || !Carve2Mesh_reserve(m, count, 3ull * count)) {
    Heap_free(tri);
    return 0;
  }
  const uint32_t sheet = m->face_sheets[f];
  m->face_states[f] = kCarve2Deleted;
  for (uint32_t t = 0; t < count; ++t) {
    const uint32_t v[3] = {c.v[tri[3 * t]], c.v[tri[3 * t + 1]], c.v[tri[3 * t + 2]]};
    const int32_t s[3] = {c.src[tri[3 * t]], c.src[tri[3 * t + 1]], c.src[tri[3 * t + 2]]};
    Carve2Mesh_add_face(m, v, 3, 0, s, sheet, state);
  }
  Heap_free(tri);
  *added = count;
  return 1;
}

// A crossing on a mesh edge. t runs from the end with the lower vertex index to the higher one,
// whichever way a face walks the edge. `vertex` may be an end of the edge itself, with t = 0 or 1.
// `next` leads to the older record of the same edge, and -1 ends the list.
struct Crossing {
  double t;
  uint32_t vertex;
  int32_t next;
};

// The pass's working records.
struct Cut {
  Carve2State* s;
  Carve2Mesh* m;
  Carve2BandFlags band{};
  // Keyed by the edge without its sheet, so that the sheets meeting at an edge see each other's
  // crossings. `crossed` is keyed with the sheet and answers where one sheet crosses.
  Carve2KeyMap heads{};     // edge key -> newest crossing
  Carve2KeyMap crossed{};   // sheet edge key -> crossing vertex
  // Edges, per sheet, that the split search has dealt with. It lives through the rounds of Refine,
  // so a long edge without a split is not searched again; the halves of a split edge have new
  // keys.
  Carve2KeyMap processed{};
  Crossing* crossings = nullptr;
  uint32_t crossing_count = 0, crossing_capacity = 0;
  Profile profile;
  ~Cut() {
    Heap_free(band.flags);
    Carve2KeyMap_free(&heads);
    Carve2KeyMap_free(&crossed);
    Carve2KeyMap_free(&processed);
    Heap_free(crossings);
  }
};

// The 1 added to the sheet keeps the product away from zero for sheet 0, whose keys would
// otherwise equal the plain edge keys.
uint64_t SheetKey(uint32_t a, uint32_t b, uint32_t sheet) { return Carve2_edge_key(a, b) ^ ((sheet + 1ull) * kGolden); }

double FieldAt(const Carve2State* s, const int32_t* e, uint32_t n, Carve2Vec p) {
  const double q[3] = {p.x, p.y, p.z};
  return Carve2_field_value_list(s, e, n, q);
}

// The edges of a list copied out once, for the many FieldAt reads of one
// search; at() is Carve2_field_value_list's smallest value in list order.
struct FieldEdges {
  // Negative entries are dropped on loading. With no edge loaded at() returns kUnreached, which
  // reads as outside the band.
  Carve2FieldEdge edge[kCarve2NearEdges];
  uint32_t count = 0;
  void load(const Carve2State* s, const int32_t* e, uint32_t n) {
    count = 0;
    for (uint32_t i = 0; i < n && i < kCarve2NearEdges; ++i)
      if (e[i] >= 0) edge[count++].load(s, static_cast<uint32_t>(e[i]));
  }
  double at(Carve2Vec p) const {
    const double q[3] = {p.x, p.y, p.z};
    double best = kUnreached;
    for (uint32_t i = 0; i < count; ++i) {
      const double v = edge[i].value(q);
      if (v < best) best = v;
    }
    return best;
  }
};

// ---------------------------------------------------------------- refinement


// True when no point of the segment pa-pb can read above 1.000001, so that
// the 16-step search of the split pass finds nothing: one edge of E with
// the same offset at both ends gives a convex value along the segment (the
// distance to a segment over a constant), so its values at pa and pb,
// both at most 1, bound every sample; the slack covers the rounding of the
// sample points (coordinates far below 1e6 offsets).
bool InsideAllAlong(const Carve2State* s, const int32_t* e, uint32_t ne, Carve2Vec pa, Carve2Vec pb) {
  const double a[3] = {pa.x, pa.y, pa.z}, b[3] = {pb.x, pb.y, pb.z};
  for (uint32_t i = 0; i < ne; ++i) {
    if (e[i] < 0) continue;
    const uint32_t edge = static_cast<uint32_t>(e[i]);
    const uint32_t lo = s->selected_lo[edge], hi = s->selected_hi[edge];
    const double w = s->vertex_offset[lo];
    // The convexity argument needs one constant positive offset along the edge, so an edge with
    // unequal ends or without an offset proves nothing here and the next one is tried.
    if (!(w > 0) || s->vertex_offset[hi] != w) continue;
    double reach = 0;
    const double* ends[4] = {a, b, s->mesh.positions + 3ull * lo, s->mesh.positions + 3ull * hi};
    for (const double* p : ends)
      for (int k = 0; k < 3; ++k) reach = std::fmax(reach, std::fabs(p[k]));
    if (!(reach < 1e6 * w)) continue;
    // One such edge is enough: the field is the smallest value of the list, so it cannot exceed
    // the value of this edge anywhere on the segment.
    if (Carve2_field_value(s, edge, a) <= 1 && Carve2_field_value(s, edge, b) <= 1) return true;
  }
  return false;
}

// Looks for triangle edges whose two ends lie on the same side of the line although the line
// passes between them, and splits them at the point that lies deepest on the other side.
// Afterwards each half has ends on different sides, which Crossings can handle. n is the face
// count at the start of the round, so faces made here wait for the next one.
int32_t SplitPass(Cut* c, uint32_t n, uint32_t* changes) {
  Carve2State* s = c->s;
  Carve2Mesh* m = c->m;
  for (uint32_t f = 0; f < n; ++f) {
    if (!c->band.flags[f] || m->face_states[f] != kCarve2Kept || Carve2Mesh_face_size(m, f) != 3) continue;
    const uint32_t sheet = m->face_sheets[f];
    uint32_t v[3];
    for (int i = 0; i < 3; ++i) v[i] = m->corner_vertices[m->face_offsets[f] + i];
    // The face's edges are listed at its first unprocessed edge: nothing
    // before that point changes the nodes, and a face without edges (no
    // list) marks none of its edges processed, as when listed first.
    int32_t e[kCarve2NearEdges];
    uint32_t ne = 0;
    bool listed = false;
    FieldEdges near;
    bool loaded = false;
    for (uint32_t k = 1; k <= 3 && m->face_states[f] == kCarve2Kept; ++k) {
      const uint32_t a = v[k - 1], b = v[k % 3];
      const double fa = Carve2_node_best(s, a, sheet), fb = Carve2_node_best(s, b, sheet);
      // An edge with ends on different sides needs no split, since Crossings finds its crossing.
      if ((fa < 1) != (fb < 1)) continue;
      const uint64_t key = Carve2_edge_key(a, b) ^ (static_cast<uint64_t>(sheet) * kGolden);
      if (Carve2KeyMap_find(&c->processed, key) != kCarve2None) continue;
      if (!listed) {
        ne = Carve2_node_edges_near(s, v, 3, sheet, e, kCarve2NearEdges);
        listed = true;
        if (ne == 0) break;
      }
      // Marked before the tests below, so an edge rejected for its length or for lack of an
      // extremum is not searched again from the neighbouring triangle or in a later round.
      if (!Carve2KeyMap_insert(&c->processed, key, 1)) return 0;
      const Carve2Vec pa = Carve2V_at(m, a), pb = Carve2V_at(m, b), d = pb - pa;
      if (Carve2V_length(d) < 0.1 * s->min_offset) continue;
      const bool inside = fa < 1;
      if (inside && InsideAllAlong(s, e, ne, pa, pb)) continue;
      if (!loaded) {
        near.load(s, e, ne);
        loaded = true;
      }
      // An inside edge is searched for its highest value and an outside edge for its lowest, over
      // 15 inner points at steps of 1/16.
      double best = inside ? -kUnreached : kUnreached, tb = 0;
      for (int j = 1; j <= 15; ++j) {
        const double t = j / 16.0;
        const double g = near.at(pa + d * t);
        if (inside ? g > best : g < best) {
          best = g;
          tb = t;
        }
      }
      // The excursion must pass the line by more than 1e-6, so an edge that merely touches it is
      // left whole.
      if (inside ? !(best > 1.000001) : !(best < 0.999999)) continue;
      // The bracket spans one step to either side of the best sample, kept off the ends. For tb =
      // 0.5 it is 0.4375 to 0.5625, and 30 rounds that each keep 0.618 of it narrow it to about
      // 7e-8 of the edge.
      double lo = tb - 0.0625 > 0.001 ? tb - 0.0625 : 0.001, hi = tb + 0.0625 < 0.999 ? tb + 0.0625 : 0.999;
      for (int it = 0; it < 30; ++it) {
        const double x1 = lo + 0.382 * (hi - lo), x2 = lo + 0.618 * (hi - lo);
        const double g1 = near.at(pa + d * x1), g2 = near.at(pa + d * x2);
        if (inside ? g1 > g2 : g1 < g2)
          hi = x2;
        else
          lo = x1;
      }
      const double tm = (lo + hi) / 2;
      const Carve2Vec x = pa + d * tm;
      // A split this close to an end would leave a sliver, so the edge stays whole and remains
      // marked as processed.
      if (Carve2V_length(x - pa) < 0.05 * s->min_offset || Carve2V_length(x - pb) < 0.05 * s->min_offset) continue;
      const uint32_t before = m->face_count;
      const double point[3] = {x.x, x.y, x.z};
      const uint32_t w = Carve2_split_edge(s, a, b, point);
      // Faces added by the split count as band from here on, including those that replace a
      // neighbour that was outside the band before.
      if (w == kCarve2None || !Carve2BandFlags_extend(&c->band, m->face_count, 1)) return 0;
      // The new vertex needs a node on each sheet that now uses it, because later passes ask for
      // its field value per sheet. It does not lie on the line, so the last argument is -1, where
      // Crossings and Carve2_insert_kink pass 1.0.
      for (uint32_t g = before; g < m->face_count; ++g) {
        if (m->face_states[g] != kCarve2Kept || !FaceHasVertex(m, g, w)) continue;
        const uint32_t ends[2] = {a, b};
        int32_t ge[kCarve2NearEdges];
        const uint32_t ng = Carve2_node_edges_near(s, ends, 2, m->face_sheets[g], ge, kCarve2NearEdges);
        if (!Carve2_node_update(s, w, m->face_sheets[g], ge, ng, -1)) return 0;
      }
      ++*changes;
      break;
    }
  }
  return 1;
}

// Splitting an edge leaves a neighbour that is not a triangle as a polygon with one corner more,
// and that polygon is now band. The band polygons of 4 to 64 corners become triangles here, so
// that the passes that take triangles alone can see them.
int32_t RetriPass(Cut* c) {
  Carve2Mesh* m = c->m;
  const uint32_t n = m->face_count;
  for (uint32_t f = 0; f < n; ++f) {
    const uint32_t size = Carve2Mesh_face_size(m, f);
    if (!c->band.flags[f] || m->face_states[f] != kCarve2Kept || size < 4 || size > 64) continue;
    uint32_t added = 0;
    if (!TriangulateFace(m, f, kCarve2Kept, &added) || !Carve2BandFlags_extend(&c->band, m->face_count, 1)) return 0;
  }
  return 1;
}

// Replaces triangle f (A, B, D) by three around the new vertex g.
void Poke(Carve2Mesh* m, uint32_t f, uint32_t g) {
  const uint32_t base = m->face_offsets[f];
  const uint32_t A = m->corner_vertices[base], B = m->corner_vertices[base + 1], D = m->corner_vertices[base + 2];
  const int32_t sA = m->corner_sources[base], sB = m->corner_sources[base + 1], sD = m->corner_sources[base + 2];
  const uint32_t sheet = m->face_sheets[f];
  m->face_states[f] = kCarve2Deleted;
  const uint32_t t0[3] = {A, B, g}, t1[3] = {B, D, g}, t2[3] = {D, A, g};
  const int32_t s0[3] = {sA, sB, sA}, s1[3] = {sB, sD, sA}, s2[3] = {sD, sA, sA};
  Carve2Mesh_add_face(m, t0, 3, 0, s0, sheet, kCarve2Kept);
  Carve2Mesh_add_face(m, t1, 3, 0, s1, sheet, kCarve2Kept);
  Carve2Mesh_add_face(m, t2, 3, 0, s2, sheet, kCarve2Kept);
}

// Finds triangles whose three corners are inside while the centre is outside, a case that the
// search along the edges can miss. A vertex at the centre gives edges with ends on different
// sides.
int32_t CentroidPass(Cut* c, uint32_t* changes) {
  Carve2State* s = c->s;
  Carve2Mesh* m = c->m;
  const uint32_t n = m->face_count;
  for (uint32_t f = 0; f < n; ++f) {
    if (!c->band.flags[f] || m->face_states[f] != kCarve2Kept || Carve2Mesh_face_size(m, f) != 3) continue;
    const uint32_t sheet = m->face_sheets[f];
    uint32_t v[3];
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
      v[i] = m->corner_vertices[m->face_offsets[f] + i];
      if (!(Carve2_node_best(s, v[i], sheet) < 1)) inside = false;
    }
    if (!inside) continue;
    const Carve2Vec p0 = Carve2V_at(m, v[0]), p1 = Carve2V_at(m, v[1]), p2 = Carve2V_at(m, v[2]);
    const double perimeter = Carve2V_length(p1 - p0) + Carve2V_length(p2 - p1) + Carve2V_length(p0 - p2);
    // Stops the refinement at small triangles: with a smallest offset of 0.1, a perimeter below
    // 0.03 is left alone.
    if (perimeter < 0.3 * s->min_offset) continue;
    int32_t e[kCarve2NearEdges];
    const uint32_t ne = Carve2_node_edges_near(s, v, 3, sheet, e, kCarve2NearEdges);
    const Carve2Vec g = (p0 + p1 + p2) * (1.0 / 3.0);
    if (!(FieldAt(s, e, ne, g) > 1.000001)) continue;
    const uint32_t w = Carve2Mesh_add_vertex(m, g.x, g.y, g.z);
    if (w == kCarve2None || !Carve2_node_update(s, w, sheet, e, ne, -1) || !Carve2Mesh_reserve(m, 3, 9)) return 0;
    Poke(m, f, w);
    if (!Carve2BandFlags_extend(&c->band, m->face_count, 1)) return 0;
    ++*changes;
  }
  return 1;
}

// Repeats four stages until a round changes nothing: split edges, triangulate the polygons this
// made, poke centres and insert kinks. The order matters, since the centre and kink stages skip
// any face that is not a triangle.
int32_t Refine(Cut* c) {
  Carve2State* s = c->s;
  Carve2Mesh* m = c->m;
  if (!Carve2KeyMap_init(&c->processed, 1024)) return 0;
  double times[4] = {0, 0, 0, 0};
  uint32_t chords_from = 0, previous_chords = 0;
  for (uint32_t pass = 0; pass < kRefinePasses; ++pass) {
    uint32_t changes = 0;
    const uint32_t n = m->face_count;
    double t0 = c->profile.on ? Clock_wall_ms() : 0;
    if (!SplitPass(c, n, &changes)) return 0;
    double t1 = c->profile.on ? Clock_wall_ms() : 0;
    if (!RetriPass(c)) return 0;
    double t2 = c->profile.on ? Clock_wall_ms() : 0;
    if (!CentroidPass(c, &changes)) return 0;
    double t3 = c->profile.on ? Clock_wall_ms() : 0;
    if (s->recut == 0) {
      // The first round offers every face for a kink, later ones start where the last kink stage
      // began to add faces. If that stage started at 100 faces and grew the mesh to 106, the next
      // round starts at face 100, so older faces are not tried twice.
      const uint32_t from = pass == 0 ? 0 : previous_chords;
      chords_from = m->face_count;
      for (uint32_t f = from; f < chords_from; ++f) {
        if (!c->band.flags[f] || m->face_states[f] != kCarve2Kept || Carve2Mesh_face_size(m, f) != 3) continue;
        int32_t failed = 0;
        // Both a face without a kink and a failure return 0; `failed` tells them apart.
        if (Carve2_insert_kink(s, f, &c->band, &failed)) ++changes;
        if (failed) return 0;
      }
      previous_chords = chords_from;
    }
    double t4 = c->profile.on ? Clock_wall_ms() : 0;
    times[0] += t1 - t0;
    times[1] += t2 - t1;
    times[2] += t3 - t2;
    times[3] += t4 - t3;
    if (c->profile.on) std::fprintf(stderr, "  cut round %u: %u changes\n", pass, changes);
    if (changes == 0) break;
  }
  if (c->profile.on) {
    std::fprintf(stderr, "  cut refine: edges %.2f retri %.2f centroid %.2f chords %.2f ms\n", times[0], times[1],
                 times[2], times[3]);
    c->profile.line("refine");
  }
  Carve2_check(s, "refined", 1);
  return 1;
}

// ---------------------------------------------------------------- crossings

int32_t PushCrossing(Cut* c, uint64_t key, double t, uint32_t vertex) {
  void* p = c->crossings;
  if (!Carve2_grow(&p, &c->crossing_capacity, c->crossing_count + 1ull, sizeof(Crossing))) return 0;
  c->crossings = static_cast<Crossing*>(p);
  const uint32_t head = Carve2KeyMap_find(&c->heads, key);
  c->crossings[c->crossing_count] = {t, vertex, head == kCarve2None ? -1 : static_cast<int32_t>(head)};
  if (!Carve2KeyMap_insert(&c->heads, key, c->crossing_count)) return 0;
  ++c->crossing_count;
  return 1;
}

// Gives each band edge with ends on different sides one crossing vertex per sheet. The vertex is a
// near end of the edge, one that another sheet already placed at the same spot, or a new one.
// Every path fills `crossed` and updates the node; records go into the shared list unless an
// existing one is reused.
int32_t Crossings(Cut* c) {
  Carve2State* s = c->s;
  Carve2Mesh* m = c->m;
  const uint32_t n = m->face_count;
  // With a diagonal of 10 and a smallest offset of 0.1 this is the larger of 1e-6 and 0.003, so
  // crossings within 0.003 of an end use that end.
  const double snap = std::fmax(s->diagonal * 1e-7, s->min_offset * 0.03);
  const double scale = s->diagonal > 0 ? s->diagonal : 1.0;
  for (uint32_t f = 0; f < n; ++f) {
    if (!c->band.flags[f] || m->face_states[f] != kCarve2Kept || Carve2Mesh_face_size(m, f) != 3) continue;
    const uint32_t sheet = m->face_sheets[f];
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t base = m->face_offsets[f];
      const uint32_t a = m->corner_vertices[base + k], b = m->corner_vertices[base + (k + 1) % 3];
      const double fa = Carve2_node_best(s, a, sheet), fb = Carve2_node_best(s, b, sheet);
      if ((fa < 1) == (fb < 1)) continue;
      const uint64_t skey = SheetKey(a, b, sheet);
      // The neighbouring triangle of the same sheet has already placed this crossing.
      if (Carve2KeyMap_find(&c->crossed, skey) != kCarve2None) continue;
      const uint32_t ends[2] = {a, b};
      int32_t e[kCarve2NearEdges];
      const uint32_t ne = Carve2_node_edges_near(s, ends, 2, sheet, e, kCarve2NearEdges);
      // The search runs from the lower vertex index to the higher one, so that the two faces at an
      // edge, which walk it in opposite directions, and the other sheets measure t alike.
      const uint32_t lo = a < b ? a : b, hi = a < b ? b : a;
      const double* plo = m->positions + 3ull * lo;
      const double* phi = m->positions + 3ull * hi;
      const double t = Carve2_field_crossing(s, e, ne, plo, phi, Carve2_node_best(s, lo, sheet) < 1);
      const double x[3] = {plo[0] + t * (phi[0] - plo[0]), plo[1] + t * (phi[1] - plo[1]), plo[2] + t * (phi[2] - plo[2])};
      // The selected edge with the smallest value at the crossing becomes the source of the
      // vertex, with u as the parameter along that edge.
      int32_t nearest = -1;
      double nearest_value = kUnreached, u = 0;
      for (uint32_t i = 0; i < ne; ++i) {
        const double g = Carve2_field_value(s, static_cast<uint32_t>(e[i]), x);
        if (g < nearest_value) {
          nearest_value = g;
          nearest = e[i];
        }
      }
      if (nearest >= 0) Carve2_edge_distance(s, static_cast<uint32_t>(nearest), x, &u);
      const double len = Carve2V_length(Carve2V_at(m, hi) - Carve2V_at(m, lo));
      const bool tiny = len < 0.001 * s->min_offset;
      uint32_t at = kCarve2None;
      double te = t;
      // On an edge of length 1 with a snap distance of 0.003, t = 0.002 goes to the lower end, t =
      // 0.999 to the higher end and t = 0.5 gets its own vertex. An edge shorter than the snap
      // distance always takes the lower end.
      if (snap >= t * len || (tiny && t <= 0.5)) {
        at = lo;
        te = 0;
      } else if (snap >= (1 - t) * len || tiny) {
        at = hi;
        te = 1;
      }
      const uint64_t key = Carve2_edge_key(a, b);
      if (at != kCarve2None) {
        if (!Carve2KeyMap_insert(&c->crossed, skey, at) || !Carve2_node_update(s, at, sheet, e, ne, 1.0)) return 0;
        // A source recorded earlier stays, so a vertex that several crossings snap to belongs to
        // the first one.
        const bool set = at >= s->vertex_source_count || s->vertex_source_edge[at] == -1;
        if (set && !Carve2_set_vertex_source(s, at, nearest, u)) return 0;
        if (!PushCrossing(c, key, te, at)) return 0;
        continue;
      }
      uint32_t reuse = kCarve2None;
      const uint32_t head = Carve2KeyMap_find(&c->heads, key);
      // Sheets that cross a shared edge at the same spot must share one vertex, or a crack would
      // open between them. For a length of 1 and a diagonal of 10 the spots may differ by 1.1e-7.
      // No second record is pushed on reuse.
      for (int32_t r = head == kCarve2None ? -1 : static_cast<int32_t>(head); r >= 0; r = c->crossings[r].next)
        if (std::fabs(c->crossings[r].t - t) * len <= 1e-9 * scale + 1e-7 * len) {
          reuse = c->crossings[r].vertex;
          break;
        }
      if (reuse != kCarve2None) {
        if (!Carve2KeyMap_insert(&c->crossed, skey, reuse) || !Carve2_node_update(s, reuse, sheet, e, ne, 1.0)) return 0;
        continue;
      }
      const uint32_t w = Carve2Mesh_add_vertex(m, x[0], x[1], x[2]);
      if (w == kCarve2None || !Carve2KeyMap_insert(&c->crossed, skey, w) ||
          !Carve2_set_vertex_source(s, w, nearest, u) || !Carve2_node_update(s, w, sheet, e, ne, 1.0) ||
          !PushCrossing(c, key, t, w))
        return 0;
    }
  }
  c->profile.line("crossings");
  return 1;
}

// The crossing records of edge a-b (at most 16 from the newest), their
// parameters measured from a, sorted ascending (equal ones newest first).
uint32_t EdgeCrossings(const Cut* c, uint32_t a, uint32_t b, double* t, uint32_t* v) {
  const uint32_t head = Carve2KeyMap_find(&c->heads, Carve2_edge_key(a, b));
  uint32_t n = 0;
  for (int32_t r = head == kCarve2None ? -1 : static_cast<int32_t>(head); r >= 0 && n < kEdgeCrossings;
       r = c->crossings[r].next) {
    // Records count t from the lower index, so it is turned round when the caller walks the other
    // way. A record at 0.25 on edge 4-9 is returned as 0.75 for a = 9, b = 4.
    const double x = b < a ? 1 - c->crossings[r].t : c->crossings[r].t;
    uint32_t i = n++;
    while (i > 0 && t[i - 1] > x) {
      t[i] = t[i - 1];
      v[i] = v[i - 1];
      --i;
    }
    t[i] = x;
    v[i] = c->crossings[r].vertex;
  }
  return n;
}

// ---------------------------------------------------------------- pieces

struct Ring {
  uint32_t v[kRingRoom];
  int32_t src[kRingRoom];
  // Side of each corner as seen from the face's own sheet: 0 inside the line, 1 outside, 2 on it.
  uint8_t cls[kRingRoom];
  uint32_t n = 0;
};

// Copies the ring corners from `from` to `to`, both included and wrapping at the end, and returns
// their area. With five corners, from 3 to 1 copies 3, 4, 0, 1. A run of fewer than three corners
// has area 0.
double RingArea(const Carve2Mesh* m, const Ring& r, uint32_t from, uint32_t to, uint32_t* out, int32_t* out_src,
                uint32_t* count) {
  uint32_t k = 0;
  for (uint32_t i = from;; i = (i + 1) % r.n) {
    out[k] = r.v[i];
    out_src[k] = r.src[i];
    ++k;
    if (i == to) break;
  }
  *count = k;
  return k < 3 ? 0 : Carve2Mesh_polygon_area(m, out, k);
}

// Replaces each band triangle by a ring of its corners and the crossings on its edges, cut in two
// along the line where both sides are present. The outside piece stays kept, the inside piece
// becomes eaten. A triangle that is not cut is still replaced by its ring, since the crossings of
// other sheets must become corners too.
int32_t Pieces(Cut* c) {
  Carve2State* s = c->s;
  Carve2Mesh* m = c->m;
  const uint32_t n = m->face_count;
  for (uint32_t f = 0; f < n; ++f) {
    if (!c->band.flags[f] || m->face_states[f] != kCarve2Kept || Carve2Mesh_face_size(m, f) != 3) continue;
    const uint32_t sheet = m->face_sheets[f];
    const uint32_t base = m->face_offsets[f];
    uint32_t tv[3];
    int32_t ts[3];
    for (int i = 0; i < 3; ++i) {
      tv[i] = m->corner_vertices[base + i];
      ts[i] = m->corner_sources[base + i];
    }
    Ring r;
    for (uint32_t k = 0; k < 3 && r.n < kRingRoom; ++k) {
      const uint32_t a = tv[k], b = tv[(k + 1) % 3];
      const double fa = Carve2_node_best(s, a, sheet);
      const uint32_t own = r.n;
      r.v[r.n] = a;
      r.src[r.n] = ts[k];
      // A corner that snapping put on the line has the value 1 and must not count as either side.
      r.cls[r.n] = std::fabs(fa - 1) < 1e-12 ? 2 : (fa < 1 ? 0 : 1);
      ++r.n;
      double t[kEdgeCrossings];
      uint32_t v[kEdgeCrossings];
      const uint32_t nc = EdgeCrossings(c, a, b, t, v);
      const uint32_t on_line = Carve2KeyMap_find(&c->crossed, SheetKey(a, b, sheet));
      const uint32_t ends[2] = {a, b};
      // Listed when a crossing is first classified: the pieces change no node.
      int32_t e[kCarve2NearEdges];
      uint32_t ne = 0;
      bool listed = false;
      for (uint32_t i = 0; i < nc && r.n < kRingRoom; ++i) {
        // A record at an end of the edge adds no corner (another sheet's
        // crossing snapped there); the end is on this sheet's line only
        // when it is this sheet's crossing.
        if (v[i] == a) {
          if (on_line == a) r.cls[own] = 2;
          continue;
        }
        if (v[i] == b) continue;
        // This sheet's own crossing is on the line by definition. A vertex that another sheet
        // placed on the shared edge can lie anywhere relative to this one, so the field of this
        // sheet decides.
        uint8_t cls = 2;
        if (on_line != v[i]) {
          if (!listed) {
            ne = Carve2_node_edges_near(s, ends, 2, sheet, e, kCarve2NearEdges);
            listed = true;
          }
          const double* p = m->positions + 3ull * v[i];
          cls = Carve2_field_value_list(s, e, ne, p) < 1 ? 0 : 1;
        }
        r.v[r.n] = v[i];
        r.src[r.n] = ts[k];
        r.cls[r.n] = cls;
        ++r.n;
      }
    }
    uint32_t inside = 0, outside = 0, first_inside = kCarve2None;
    for (uint32_t i = 0; i < r.n; ++i) {
      if (r.cls[i] == 0) {
        ++inside;
        if (first_inside == kCarve2None) first_inside = i;
      }
      if (r.cls[i] == 1) ++outside;
    }
    // The two pieces share the corners at both ends of the cut and hold n + 2 corners together,
    // which this room covers.
    if (!Carve2Mesh_reserve(m, 2, 2ull * r.n + 2)) return 0;
    uint32_t piece[2 * kRingRoom];
    int32_t piece_src[2 * kRingRoom];
    bool split = false;
    uint8_t whole = kCarve2Kept;
    if (inside && outside) {
      int64_t start = -1, end = -1;
      if (Carve2_cut_ring_walk(r.cls, r.n, first_inside, &start, &end)) {
        const double area = Carve2Mesh_polygon_area(m, r.v, r.n), tol = area * 1e-9;
        uint32_t n_out = 0, n_in = 0;
        // The outside piece runs from start to end and the inside piece from end back to start.
        // For classes 0, 2, 1, 1, 2 start is 1 and end is 4: the outside gets corners 1, 2, 3, 4
        // and the inside 4, 0, 1.
        const double a_out = RingArea(m, r, static_cast<uint32_t>(start), static_cast<uint32_t>(end), piece, piece_src, &n_out);
        const double a_in = RingArea(m, r, static_cast<uint32_t>(end), static_cast<uint32_t>(start), piece + n_out,
                                     piece_src + n_out, &n_in);
        // A piece with less than 1e-9 of the ring's area is not made; the whole triangle then goes
        // to the side of the other piece.
        if (a_in <= tol) {
          whole = kCarve2Kept;
        } else if (a_out <= tol) {
          whole = kCarve2Eaten;
        } else {
          split = true;
          m->face_states[f] = kCarve2Deleted;
          Carve2Mesh_add_face(m, piece, n_out, 0, piece_src, sheet, kCarve2Kept);
          Carve2Mesh_add_face(m, piece + n_out, n_in, 0, piece_src + n_out, sheet, kCarve2Eaten);
        }
      } else {
        // No single cut separates the sides here, so the triangle stays whole and the field at its
        // centre chooses the side.
        const Carve2Vec g = (Carve2V_at(m, tv[0]) + Carve2V_at(m, tv[1]) + Carve2V_at(m, tv[2])) * (1.0 / 3.0);
        int32_t e[kCarve2NearEdges];
        const uint32_t ne = Carve2_node_edges_near(s, tv, 3, sheet, e, kCarve2NearEdges);
        whole = FieldAt(s, e, ne, g) < 1 ? kCarve2Eaten : kCarve2Kept;
      }
    } else {
      // Without outside corners the triangle is eaten, even when all its corners are on the line;
      // without inside corners it is kept.
      whole = outside == 0 ? kCarve2Eaten : kCarve2Kept;
    }
    if (!split) {
      m->face_states[f] = kCarve2Deleted;
      Carve2Mesh_add_face(m, r.v, r.n, 0, r.src, sheet, whole);
    }
  }
  c->profile.line("pieces");
  return 1;
}

// Faces outside the band take the crossing vertices of their edges. Faces
// of more than 60 corners are built in a buffer sized for their corners and
// every crossing their edges can add, so that none of them keeps a crack.
int32_t Conform(Cut* c) {
  // Rebuilds kept faces that have an edge with crossing records but lack some of the vertices. It
  // has to follow Pieces, and it also looks at the kept pieces made there, which usually have
  // their crossings already and are then left as they are.
  Carve2Mesh* m = c->m;
  const uint32_t n = m->face_count;
  Corners ring;
  for (uint32_t f = 0; f < n; ++f) {
    if (m->face_states[f] != kCarve2Kept || c->crossing_count == 0) continue;
    const uint32_t base = m->face_offsets[f], size = Carve2Mesh_face_size(m, f);
    bool any = false;
    for (uint32_t k = 0; k < size && !any; ++k)
      any = Carve2KeyMap_find(&c->heads, Carve2_edge_key(m->corner_vertices[base + k],
                                                         m->corner_vertices[base + (k + 1) % size])) != kCarve2None;
    if (!any) continue;
    const bool large = size > kRingRoom;
    // A face of 100 corners gets room for 1700, one corner and up to 16 crossings per edge.
    const uint64_t room = large ? static_cast<uint64_t>(size) * (kEdgeCrossings + 1) : kConformRoom;
    if (!ring.fit(room)) return 0;
    uint32_t count = 0;
    bool added = false;
    for (uint32_t k = 0; k < size; ++k) {
      const uint32_t a = m->corner_vertices[base + k], b = m->corner_vertices[base + (k + 1) % size];
      if (count < room) {
        ring.v[count] = a;
        ring.src[count] = m->corner_sources[base + k];
        ++count;
      }
      double t[kEdgeCrossings];
      uint32_t v[kEdgeCrossings];
      const uint32_t nc = EdgeCrossings(c, a, b, t, v);
      for (uint32_t i = 0; i < nc && count < room; ++i) {
        // Skips records snapped to an end of the edge and vertices the face already has. The
        // search of the ring below catches those added at an earlier edge, so no vertex enters a
        // face twice by this loop.
        if (FaceHasVertex(m, f, v[i])) continue;
        bool dup = false;
        for (uint32_t j = 0; j < count && !dup; ++j) dup = ring.v[j] == v[i];
        if (dup) continue;
        ring.v[count] = v[i];
        ring.src[count] = m->corner_sources[base + k];
        ++count;
        added = true;
      }
    }
    // Every record named a vertex the face already has, so the face is left in place.
    if (!added) continue;
    if (!Carve2Mesh_reserve(m, 1, count)) return 0;
    const uint32_t sheet = m->face_sheets[f];
    m->face_states[f] = kCarve2Deleted;
    Carve2Mesh_add_face(m, ring.v, count, 0, ring.src, sheet, kCarve2Kept);
  }
  return 1;
}

}  // namespace

// Looks for a single run of outside corners with a line corner before and after it. The walk
// starts after first_inside and ends on it, so a run that wraps past index 0 is met in one piece.
// For 0, 2, 1, 1, 2 it gives start = 1 and end = 4; for 0, 2, 1, 2, 0, 2, 1, 2 it finds two runs
// and returns 0.
int32_t Carve2_cut_ring_walk(const uint8_t* cls, uint32_t n, uint32_t first_inside, int64_t* start, int64_t* end) {
  int64_t last_on = -1;
  bool in_run = false;
  uint32_t runs = 0;
  *start = *end = -1;
  for (uint32_t step = 1; step <= n; ++step) {
    const uint32_t i = (first_inside + step) % n;
    if (cls[i] == 2) {
      last_on = i;
    } else if (cls[i] == 1) {
      if (!in_run) {
        // The outside begins without a line corner between it and the inside, so there is nothing
        // to cut from.
        if (last_on < 0) return 0;
        *start = last_on;
        ++runs;
        in_run = true;
      }
      // Rewritten at each outside corner, so the value that remains belongs to the last one. A
      // line corner between two outside corners does not end the run.
      const uint32_t next = (i + 1) % n;
      *end = cls[next] == 2 ? next : -1;
      last_on = -1;
    } else if (in_run) {
      if (last_on < 0) return 0;
      in_run = false;
      last_on = -1;
    }
  }
  return runs == 1 && *start >= 0 && *end >= 0 && *start != *end;
}

// Gives new entries `value` and leaves the existing ones alone; it never shrinks. It must follow
// each step that adds faces, because the passes read a flag for every face number below the face
// count.
int32_t Carve2BandFlags_extend(Carve2BandFlags* flags, uint32_t count, uint8_t value) {
  if (count <= flags->count) return 1;
  void* p = flags->flags;
  if (!Carve2_grow(&p, &flags->capacity, count, 1)) return 0;
  flags->flags = static_cast<uint8_t*>(p);
  std::memset(flags->flags + flags->count, value, count - flags->count);
  flags->count = count;
  return 1;
}

// Half the length of the Newell sum over the edges, which needs no normal and no triangulation.
// The unit square in the xy plane sums to z = 2 and gives 1. For a polygon that is not flat it is
// the area seen along the Newell normal.
double Carve2Mesh_polygon_area(const Carve2Mesh* m, const uint32_t* v, uint32_t n) {
  if (n == 0) return 0;
  double x = 0, y = 0, z = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const double* p = m->positions + 3ull * v[i];
    const double* q = m->positions + 3ull * v[(i + 1) % n];
    x += (p[1] - q[1]) * (p[2] + q[2]);
    y += (p[2] - q[2]) * (p[0] + q[0]);
    z += (p[0] - q[0]) * (p[1] + q[1]);
  }
  return 0.5 * std::sqrt(x * x + y * y + z * z);
}

// Clips ears in the plane of `normal` and writes n - 2 triangles as positions in `vertices`, not
// as mesh vertices. Returns 0 for fewer than three corners or on memory. The normal must agree
// with the winding, because convex corners are recognised by a positive area.
uint32_t Carve2Mesh_triangulate_face(const Carve2Mesh* m, const uint32_t* vertices, uint32_t n, Carve2Vec normal,
                                     uint32_t* triangles) {
  if (n < 3) return 0;
  if (n == 3) {
    triangles[0] = 0;
    triangles[1] = 1;
    triangles[2] = 2;
    return 1;
  }
  HeapScope scope;
  double* x = scope.alloc_array<double>(2ull * n);
  uint32_t* left = scope.alloc_array<uint32_t>(n);
  if (!x || !left) return 0;
  double* y = x + n;
  const Carve2Vec nu = Carve2V_unit(normal);
  // The helper axis must not be parallel to the normal, so y replaces x when the normal is close
  // to x. For the normal (0,0,1) this gives u = (1,0,0) and v = (0,1,0), which keeps a
  // counterclockwise polygon counterclockwise.
  const Carve2Vec axis = std::fabs(nu.x) < 0.9 ? Carve2Vec{1, 0, 0} : Carve2Vec{0, 1, 0};
  const Carve2Vec u = Carve2V_unit(axis - nu * Carve2V_dot(axis, nu));
  const Carve2Vec v = Carve2V_cross(nu, u);
  double x0 = 1e300, x1 = -1e300, y0 = 1e300, y1 = -1e300;
  for (uint32_t i = 0; i < n; ++i) {
    const Carve2Vec p = Carve2V_at(m, vertices[i]);
    x[i] = Carve2V_dot(p, u);
    y[i] = Carve2V_dot(p, v);
    x0 = std::fmin(x0, x[i]);
    x1 = std::fmax(x1, x[i]);
    y0 = std::fmin(y0, y[i]);
    y1 = std::fmax(y1, y[i]);
    left[i] = i;
  }
  const double extent = std::fmax(x1 - x0, y1 - y0);
  // Compared with doubled areas, hence the square of the extent: a polygon 10 wide gets 1e-10.
  const double eps = extent * extent * 1e-12;
  uint32_t r = n, count = 0;
  auto sq = [&](uint32_t a, uint32_t b) { return (x[a] - x[b]) * (x[a] - x[b]) + (y[a] - y[b]) * (y[a] - y[b]); };
  while (r > 3) {
    int64_t ear = -1, widest = -1;
    double ear_score = 0, widest_n = 0;
    for (uint32_t i = 0; i < r; ++i) {
      const uint32_t p = left[(i + r - 1) % r], q = left[i], nx = left[(i + 1) % r];
      const double N = SegmentArea2(x, y, p, q, nx);
      // The corner with the largest signed area is the fallback when no ear qualifies. It lets the
      // loop remove one corner in each turn, so it ends on flat or self-crossing polygons as well.
      if (widest < 0 || N > widest_n) {
        widest = i;
        widest_n = N;
      }
      if (!(N > eps)) continue;
      bool blocked = false;
      for (uint32_t j = 0; j < r && !blocked; ++j) {
        const uint32_t o = left[j];
        // Compares positions in the ring, not coordinates. A different corner at the same place as
        // p, q or nx still blocks the ear, as does a corner on its border, because of the -eps
        // below.
        if (o == p || o == q || o == nx) continue;
        blocked = SegmentArea2(x, y, p, q, o) >= -eps && SegmentArea2(x, y, q, nx, o) >= -eps &&
                  SegmentArea2(x, y, nx, p, o) >= -eps;
      }
      if (blocked) continue;
      const double longest = std::fmax(sq(p, q), std::fmax(sq(q, nx), sq(nx, p)));
      // Doubled area over the squared longest side prefers compact ears: a right triangle with
      // equal legs scores 0.5, an equilateral one about 0.87, a sliver close to 0.
      const double score = longest > 0 ? N / longest : 0;
      if (ear < 0 || score > ear_score) {
        ear = i;
        ear_score = score;
      }
    }
    const uint32_t i = static_cast<uint32_t>(ear >= 0 ? ear : widest);
    triangles[3 * count] = left[(i + r - 1) % r];
    triangles[3 * count + 1] = left[i];
    triangles[3 * count + 2] = left[(i + 1) % r];
    ++count;
    // Closes the gap and keeps the ring order, on which the neighbour lookups rely.
    for (uint32_t j = i; j + 1 < r; ++j) left[j] = left[j + 1];
    --r;
  }
  triangles[3 * count] = left[0];
  triangles[3 * count + 1] = left[1];
  triangles[3 * count + 2] = left[2];
  return count + 1;
}

// Swaps a face for its triangles unless that would repeat an edge listed in `edges`. The tests and
// reservations come before the face is marked deleted, so every result but kDone leaves the mesh
// with the face whole. On kDone the edges of the new triangles are in the map, ready for the next
// call.
Carve2Replaced Carve2Mesh_replace_by_triangles(Carve2Mesh* m, uint32_t f, Carve2Vec normal, Carve2KeyMap* edges) {
  const uint32_t n = Carve2Mesh_face_size(m, f);
  const uint32_t begin = m->face_offsets[f];
  HeapScope local;
  auto* cv = local.alloc_array<uint32_t>(n);
  auto* cs = local.alloc_array<int32_t>(n);
  auto* tri = local.alloc_array<uint32_t>(3ull * n);
  if (!cv || !cs || !tri) return Carve2Replaced::kNoScratch;
  std::memcpy(cv, m->corner_vertices + begin, sizeof(uint32_t) * n);
  std::memcpy(cs, m->corner_sources + begin, sizeof(int32_t) * n);
  const uint32_t count = Carve2Mesh_triangulate_face(m, cv, n, normal, tri);
  if (count != n - 2) return count == 0 ? Carve2Replaced::kNoTriangles : Carve2Replaced::kStays;
  bool clash = false;
  for (uint32_t i = 0; i < 3 * count && !clash; ++i) {
    const uint32_t p = tri[i], q = tri[i % 3 == 2 ? i - 2 : i + 1];
    // Neighbours in the ring differ by 1 or, across the seam, by n - 1, and are edges the face
    // already has. For n = 5 the pair 0 and 4 is such an edge, while 1 and 3 is a diagonal. A
    // diagonal that already exists elsewhere would put further faces on that edge.
    const uint32_t gap = p > q ? p - q : q - p;
    if (gap != 1 && gap != n - 1) clash = Carve2KeyMap_find(edges, Carve2_edge_key(cv[p], cv[q])) != kCarve2None;
  }
  if (clash) return Carve2Replaced::kStays;
  // Room first: a face that cannot get its triangles stays whole.
  if (!Carve2KeyMap_reserve(edges, 3ull * count) || !Carve2Mesh_reserve(m, count, 3ull * count))
    return Carve2Replaced::kNoRoom;
  for (uint32_t i = 0; i < 3 * count; ++i) {
    const uint32_t p = tri[i], q = tri[i % 3 == 2 ? i - 2 : i + 1];
    // The result is not tested because the room for these keys was reserved above.
    Carve2KeyMap_insert(edges, Carve2_edge_key(cv[p], cv[q]), 1);
  }
  const uint32_t sheet = m->face_sheets[f];
  const uint8_t state = m->face_states[f];
  m->face_states[f] = kCarve2Deleted;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t tv[3] = {cv[tri[3 * k]], cv[tri[3 * k + 1]], cv[tri[3 * k + 2]]};
    const int32_t ts[3] = {cs[tri[3 * k]], cs[tri[3 * k + 1]], cs[tri[3 * k + 2]]};
    Carve2Mesh_add_face(m, tv, 3, 0, ts, sheet, state);
  }
  return Carve2Replaced::kDone;
}

// Brings the edge to face index up to the current face count. Each corner gets a record, and the
// records of an edge form a list with the newest first. If faces 3 and 8 share an edge, the map
// leads to the record of 8, which links to that of 3, which ends with -1. Deleted faces stay
// listed, so readers must test the state.
int32_t Carve2_cut_index_update(Carve2State* s) {
  Carve2Mesh* m = &s->mesh;
  // Carve2_cut_pass frees the map and resets the counts, so the first split of a pass starts a new
  // index here.
  if (!s->cut_edge_map.keys && !Carve2KeyMap_init(&s->cut_edge_map, m->corner_count ? m->corner_count : 1)) return 0;
  const uint32_t from = s->cut_indexed_faces;
  if (from >= m->face_count) return 1;
  const uint64_t more = m->face_offsets[m->face_count] - m->face_offsets[from];
  void* faces = s->cut_record_faces;
  if (!Carve2_grow(&faces, &s->cut_record_capacity, s->cut_record_count + more, sizeof(uint32_t))) return 0;
  s->cut_record_faces = static_cast<uint32_t*>(faces);
  void* links = s->cut_record_links;
  if (!Carve2_grow(&links, &s->cut_link_capacity, s->cut_record_count + more, sizeof(int32_t))) return 0;
  s->cut_record_links = static_cast<int32_t*>(links);
  // The first call indexes the whole mesh through a map far larger than
  // the caches: the slots of faces a few ahead are fetched early.
  constexpr uint32_t kAhead = 16;
  for (uint32_t f = from; f < m->face_count; ++f) {
    Carve2KeyMap_prefetch_face(&s->cut_edge_map, m->face_offsets, m->corner_vertices, m->face_count, f + kAhead,
                               Carve2_edge_key);
    const uint32_t begin = m->face_offsets[f], end = m->face_offsets[f + 1];
    for (uint32_t c = begin; c < end; ++c) {
      const uint64_t key = Carve2_edge_key(m->corner_vertices[c], m->corner_vertices[c + 1 < end ? c + 1 : begin]);
      const uint32_t r = s->cut_record_count;
      bool failed = false;
      const uint32_t head = Carve2KeyMap_exchange(&s->cut_edge_map, key, r, &failed);
      if (failed) return 0;
      s->cut_record_faces[r] = f;
      s->cut_record_links[r] = head == kCarve2None ? -1 : static_cast<int32_t>(head);
      ++s->cut_record_count;
    }
  }
  s->cut_indexed_faces = m->face_count;
  return 1;
}

// Adds a vertex at `point` and puts it into the kept faces listed at edge a-b, on whatever sheet
// they lie, so that no T-junction arises. Triangles become two, larger faces get one corner more.
// The order of a and b does not matter. Returns the new vertex or kCarve2None; updating the band
// flags and the node is left to the caller.
uint32_t Carve2_split_edge(Carve2State* s, uint32_t a, uint32_t b, const double point[3]) {
  Carve2Mesh* m = &s->mesh;
  const uint32_t w = Carve2Mesh_add_vertex(m, point[0], point[1], point[2]);
  if (w == kCarve2None || !Carve2_cut_index_update(s)) return kCarve2None;
  uint32_t faces[kSplitFaces];
  uint32_t count = 0;
  const uint32_t head = Carve2KeyMap_find(&s->cut_edge_map, Carve2_edge_key(a, b));
  for (int32_t r = head == kCarve2None ? -1 : static_cast<int32_t>(head); r >= 0 && count < kSplitFaces;
       r = s->cut_record_links[r])
    faces[count++] = s->cut_record_faces[r];
  Corners ring;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t f = faces[i];
    // Skips faces replaced since they were indexed, and also a face listed twice at this edge,
    // since its first visit marks it deleted.
    if (m->face_states[f] != kCarve2Kept) continue;
    const uint32_t base = m->face_offsets[f], size = Carve2Mesh_face_size(m, f);
    if (!ring.fit(size + 1ull)) return kCarve2None;
    uint32_t n = 0, at = kCarve2None;
    for (uint32_t k = 0; k < size; ++k) {
      const uint32_t p = m->corner_vertices[base + k], q = m->corner_vertices[base + (k + 1) % size];
      ring.v[n] = p;
      ring.src[n] = m->corner_sources[base + k];
      ++n;
      if (at == kCarve2None && ((p == a && q == b) || (p == b && q == a))) {
        at = n;
        ring.v[n] = w;
        // The new corner takes the source of the corner before it in the face.
        ring.src[n] = m->corner_sources[base + k];
        ++n;
      }
    }
    if (at == kCarve2None) continue;
    if (!Carve2Mesh_reserve(m, 2, n + 2ull)) return kCarve2None;
    const uint32_t sheet = m->face_sheets[f];
    m->face_states[f] = kCarve2Deleted;
    if (size == 3) {
      const uint32_t l = at;
      // Positions in the ring of four, counted from w. Triangle (a,b,d) becomes a, w, b, d with l
      // = 1, so i1 = 0, i3 = 2 and i2 = 3. The halves are (a,w,d) and (w,b,d), both in the old
      // winding.
      const uint32_t i2 = (l + 2) % 4, i1 = (l + 3) % 4, i3 = (l + 1) % 4;
      const uint32_t t0[3] = {ring.v[i1], w, ring.v[i2]}, t1[3] = {w, ring.v[i3], ring.v[i2]};
      const int32_t s0[3] = {ring.src[i1], ring.src[l], ring.src[i2]}, s1[3] = {ring.src[l], ring.src[i3], ring.src[i2]};
      Carve2Mesh_add_face(m, t0, 3, 0, s0, sheet, kCarve2Kept);
      Carve2Mesh_add_face(m, t1, 3, 0, s1, sheet, kCarve2Kept);
    } else {
      Carve2Mesh_add_face(m, ring.v, n, 0, ring.src, sheet, kCarve2Kept);
    }
  }
  return w;
}

// Places a vertex where the line bends inside a triangle, so that the later cut follows the bend
// and not the straight chord. It finds where the line enters and leaves, searches for the bend,
// and accepts it when it lies well inside the triangle and on the line. Returns 1 after poking the
// face, otherwise 0, with *failed set when memory ran out. The face must be a kept triangle.
int32_t Carve2_insert_kink(Carve2State* s, uint32_t face, Carve2BandFlags* band, int32_t* failed) {
  Carve2Mesh* m = &s->mesh;
  *failed = 0;
  const uint32_t base = m->face_offsets[face], sheet = m->face_sheets[face];
  const uint32_t v[3] = {m->corner_vertices[base], m->corner_vertices[base + 1], m->corner_vertices[base + 2]};
  bool in[3];
  for (int i = 0; i < 3; ++i) in[i] = Carve2_node_best(s, v[i], sheet) < 1;
  // The line does not separate the corners. Mixed corners always give two edges with ends on
  // different sides, which the loop below looks for.
  if (in[0] == in[1] && in[1] == in[2]) return 0;
  int32_t e[kCarve2NearEdges];
  const uint32_t ne = Carve2_node_edges_near(s, v, 3, sheet, e, kCarve2NearEdges);
  if (ne == 0) return 0;
  const Carve2Vec P[3] = {Carve2V_at(m, v[0]), Carve2V_at(m, v[1]), Carve2V_at(m, v[2])};
  Carve2Vec U[2];
  int32_t owner[2] = {-1, -1};
  uint32_t found = 0;
  for (int k = 0; k < 3 && found < 2; ++k) {
    const int j = (k + 1) % 3;
    if (in[k] == in[j]) continue;
    const double p[3] = {P[k].x, P[k].y, P[k].z}, q[3] = {P[j].x, P[j].y, P[j].z};
    const double t = Carve2_field_crossing(s, e, ne, p, q, in[k] ? 1 : 0);
    U[found] = P[k] + (P[j] - P[k]) * t;
    double best = kUnreached;
    const double x[3] = {U[found].x, U[found].y, U[found].z};
    for (uint32_t i = 0; i < ne; ++i) {
      const double g = Carve2_field_value(s, static_cast<uint32_t>(e[i]), x);
      if (g < best) {
        best = g;
        owner[found] = e[i];
      }
    }
    ++found;
  }
  if (found < 2 || owner[0] < 0 || owner[1] < 0) return 0;
  if (Carve2V_length(U[1] - U[0]) < 0.1 * s->min_offset) return 0;
  const Carve2Vec n = Carve2V_unit(Carve2Mesh_face_normal(m, face));
  if (n.x == 0 && n.y == 0 && n.z == 0) return 0;
  // The search runs in the plane of the triangle: d along the chord, q across it, with the middle
  // of the chord as origin.
  const Carve2Vec d = Carve2V_unit(U[1] - U[0]), q = Carve2V_cross(n, d), mid = (U[0] + U[1]) * 0.5;
  FieldEdges near;
  near.load(s, e, ne);
  Carve2FieldEdge owned[2];
  owned[0].load(s, static_cast<uint32_t>(owner[0]));
  owned[1].load(s, static_cast<uint32_t>(owner[1]));
  auto value = [&](int32_t edge, Carve2Vec X) {
    const double x[3] = {X.x, X.y, X.z};
    return owned[edge == owner[0] ? 0 : 1].value(x);
  };
  // Two owners count as two lines when they belong to different chains or turn by more than about
  // 10 degrees. Successive edges of an almost straight chain count as one.
  bool two_lines = false;
  if (owner[0] != owner[1]) {
    const uint32_t o0 = static_cast<uint32_t>(owner[0]), o1 = static_cast<uint32_t>(owner[1]);
    const Carve2Vec d0 = Carve2V_unit(Carve2V_at(m, s->selected_hi[o0]) - Carve2V_at(m, s->selected_lo[o0]));
    const Carve2Vec d1 = Carve2V_unit(Carve2V_at(m, s->selected_hi[o1]) - Carve2V_at(m, s->selected_lo[o1]));
    two_lines = s->selected_chain[o0] != s->selected_chain[o1] || std::fabs(Carve2V_dot(d0, d1)) < 0.985;
  }
  Carve2Vec X = mid;
  bool solved = false;
  if (two_lines) {
    const double h = s->min_offset > 0 ? 1e-6 * s->min_offset : 1e-6;
    double a = 0, b = 0;
    // Newton steps for the point where both owners read exactly 1, with slopes from forward
    // differences of width h. For a smallest offset of 0.1, h is 1e-7. Lines that run almost
    // parallel make the determinant vanish, and the search below takes over.
    for (int step = 0; step < 30; ++step) {
      const Carve2Vec p = mid + d * a + q * b;
      const double g0 = value(owner[0], p) - 1, g1 = value(owner[1], p) - 1;
      if (std::fabs(g0) < 1e-9 && std::fabs(g1) < 1e-9) {
        solved = true;
        X = p;
        break;
      }
      const Carve2Vec pa = p + d * h, pb = p + q * h;
      const double j00 = (value(owner[0], pa) - 1 - g0) / h, j01 = (value(owner[0], pb) - 1 - g0) / h;
      const double j10 = (value(owner[1], pa) - 1 - g1) / h, j11 = (value(owner[1], pb) - 1 - g1) / h;
      const double det = j00 * j11 - j01 * j10;
      if (std::fabs(det) < 1e-12) break;
      a -= (j11 * g0 - j01 * g1) / det;
      b -= (-j10 * g0 + j00 * g1) / det;
    }
    // At the meeting point of the two lines a third selected edge may be nearer. The point is then
    // inside the band and not on its border.
    if (solved && !(near.at(X) > 0.999999)) solved = false;
  }
  if (!solved) {
    const double vm = near.at(mid);
    // The line passes this close to the middle of the chord, so the straight cut already follows
    // it.
    if (std::fabs(vm - 1) < 0.02) return 0;
    const bool mid_in = vm < 1;
    const double reach = 4 * s->max_offset;
    Carve2Vec far;
    if (two_lines) {
      // With two lines the second direction is taken without another side test. The field check on
      // Xp further down rejects a result that is not on the line.
      far = mid + q * (mid_in ? reach : -reach);
      if ((near.at(far) < 1) == mid_in) far = mid + q * (mid_in ? -reach : reach);
    } else {
      far = mid + q * reach;
      if ((near.at(far) < 1) == mid_in) {
        far = mid - q * reach;
        if ((near.at(far) < 1) == mid_in) return 0;
      }
    }
    Carve2Vec lo = mid, hi = far;
    for (int i = 0; i < 50; ++i) {
      const Carve2Vec c = (lo + hi) * 0.5;
      // lo stays on the side of the chord's middle and hi moves in from the far point, so the line
      // remains between them through the 50 halvings.
      if ((near.at(c) < 1) == mid_in)
        lo = c;
      else
        hi = c;
    }
    X = (lo + hi) * 0.5;
  }
  const Carve2Vec e0 = P[1] - P[0], e1 = P[2] - P[0], e2 = X - P[0];
  const double d00 = Carve2V_dot(e0, e0), d01 = Carve2V_dot(e0, e1), d11 = Carve2V_dot(e1, e1);
  const double d20 = Carve2V_dot(e2, e0), d21 = Carve2V_dot(e2, e1);
  const double denom = d00 * d11 - d01 * d01;
  if (!(std::fabs(denom) > 1e-300)) return 0;
  const double beta = (d11 * d20 - d01 * d21) / denom, gamma = (d00 * d21 - d01 * d20) / denom;
  const double alpha = 1 - beta - gamma;
  // Rejects a point outside the triangle or with less than 2 percent weight at a corner, where
  // poking would leave slivers. X = (P0 + P1 + 98 P2) / 100 fails, with two weights of 0.01.
  if (alpha < 0.02 || beta < 0.02 || gamma < 0.02) return 0;
  const Carve2Vec Xp = P[0] * alpha + P[1] * beta + P[2] * gamma;
  for (int i = 0; i < 3; ++i)
    if (Carve2V_length(Xp - P[i]) < 0.05 * s->min_offset) return 0;
  // Last check for both searches: the point must read 1 within 0.001, otherwise the face stays as
  // it is.
  if (std::fabs(near.at(Xp) - 1) > 0.001) return 0;
  const uint32_t w = Carve2Mesh_add_vertex(m, Xp.x, Xp.y, Xp.z);
  if (w == kCarve2None || !Carve2_node_update(s, w, sheet, e, ne, 1.0) || !Carve2Mesh_reserve(m, 3, 9)) {
    *failed = 1;
    return 0;
  }
  Poke(m, face, w);
  if (!Carve2BandFlags_extend(band, m->face_count, 1)) {
    *failed = 1;
    return 0;
  }
  return 1;
}

// Marks the band, triangulates it, then runs Refine, Crossings, Pieces and Conform. Refine comes
// first because Crossings looks at the ends of an edge alone. Crossings must be complete for all
// sheets before Pieces builds a ring, or a piece would lack vertices that a neighbour on another
// sheet adds. Returns 1 without cutting when no face is in the band, and 0 when a step fails.
int32_t Carve2_cut_pass(Carve2State* s) {
  Cut c;
  c.s = s;
  c.m = &s->mesh;
  Carve2Mesh* m = c.m;
  c.profile.on = Os_getenv("BRIM_BEVEL_PROFILE") != nullptr;
  if (c.profile.on) c.profile.last = Clock_wall_ms();
  // Taken before any vertex is added, so vertices from this number on come from the cut.
  s->precut_vertex_count = m->vertex_count;
  Carve2KeyMap_free(&s->cut_edge_map);
  // The counts go back to zero while the record arrays stay allocated, to be reused by the next
  // index.
  s->cut_record_count = 0;
  s->cut_indexed_faces = 0;
  if (!Carve2KeyMap_init(&c.heads, 1024) || !Carve2KeyMap_init(&c.crossed, 1024) ||
      !Carve2BandFlags_extend(&c.band, m->face_count ? m->face_count : 1, 0))
    return 0;
  if (m->face_count == 0) return 1;
  std::memset(c.band.flags, 0, c.band.count);
  bool any = false;
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    const uint32_t sheet = m->face_sheets[f];
    // One corner inside on the face's own sheet is enough. The same vertex can be outside on
    // another sheet, which is why the sheet is part of the question.
    for (uint32_t k = m->face_offsets[f]; k < m->face_offsets[f + 1]; ++k)
      if (Carve2_node_best(s, m->corner_vertices[k], sheet) < 1) {
        c.band.flags[f] = 1;
        any = true;
        break;
      }
  }
  if (!any) return 1;
  const uint32_t n = m->face_count;
  // n is fixed before the loop, so the new triangles are not visited. They are flagged as band
  // together, even those with no corner inside.
  for (uint32_t f = 0; f < n; ++f) {
    if (!c.band.flags[f] || Carve2Mesh_face_size(m, f) == 3) continue;
    uint32_t added = 0;
    if (!TriangulateFace(m, f, kCarve2Kept, &added) || !Carve2BandFlags_extend(&c.band, m->face_count, 1)) return 0;
  }
  c.profile.line("band+triangulate");
  Carve2_check(s, "band triangulated", 1);
  if (!Refine(&c) || !Crossings(&c) || !Pieces(&c) || !Conform(&c)) return 0;
  return 1;
}

}  // namespace brim
