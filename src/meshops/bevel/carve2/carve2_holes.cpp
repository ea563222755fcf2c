// Hole loops of the strips path: the borders the eaten band leaves in the
// kept surface, each vertex labelled with the chain (and side) it follows,
// and the runs of equal labels that become the rails of the strips.
#include <cstdio>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_debug.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_holes.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Bounds the turn around one vertex in EatenStep and Carve2_boundary_step. A fan that closes on
// itself without meeting a boundary half-edge would otherwise spin forever; after this many faces
// both return kCarve2None.
constexpr uint32_t kMaxTurns = 4096;
// Sets the sign bit, so junction labels are negative and chain labels are not. Junction vertex 5
// becomes 0x80000005, and Carve2_loop_runs gets the 5 back by masking with 0x7fffffff. The value
// -1 stays reserved for "no label".
constexpr int32_t kJunctionBit = static_cast<int32_t>(0x80000000u);

const double* At(const Carve2Mesh* m, uint32_t v) { return m->positions + 3ull * v; }

// Offset at the foot of parameter t along selected edge e, never zero.
double OffsetAt(const Carve2State* s, uint32_t e, double t) {
  const double lo = s->vertex_offset[s->selected_lo[e]], hi = s->vertex_offset[s->selected_hi[e]];
  const double o = lo + (hi - lo) * t;
  // Normalised divides by this. With the floor, an edge whose offset is zero gets a huge value and
  // loses to the others, unless the point lies exactly on it.
  return o > 1e-300 ? o : 1e-300;
}

double ArcAt(const Carve2State* s, uint32_t e, double t) {
  return s->selected_arc_lo[e] + (s->selected_arc_hi[e] - s->selected_arc_lo[e]) * t;
}

// The field nodes' best and second edges around the listed vertices, each
// once, at most `room`; the face scan stops once `stop` are held.
uint32_t Candidates(const Carve2State* s, const uint32_t* vertices, uint32_t nv, int32_t* out, uint32_t room,
                    uint32_t stop) {
  uint32_t n = 0;
  const Carve2EdgeTable* t = &s->edges;
  // `stop` is tested before each face, and a face can add two edges, so the count may end one
  // above it. Callers keep `room` larger than `stop`.
  for (uint32_t i = 0; i < nv && n < stop; ++i) {
    const uint32_t w = vertices[i];
    if (!t->vertex_face_offsets || w >= s->mesh.vertex_count) continue;
    for (uint32_t k = t->vertex_face_offsets[w]; k < t->vertex_face_offsets[w + 1] && n < stop; ++k) {
      const uint32_t f = t->vertex_faces[k];
      // Field nodes are keyed by vertex in the high half and face sheet in the low half, so a
      // vertex whose faces lie on several sheets contributes the edges of several nodes.
      const uint32_t node = Carve2KeyMap_find(&s->node_map, (static_cast<uint64_t>(w) << 32) | s->mesh.face_sheets[f]);
      if (node == kCarve2None) continue;
      const int32_t both[2] = {s->nodes[node].best_edge, s->nodes[node].second_edge};
      for (int32_t c : both) {
        if (c < 0 || n >= room) continue;
        bool held = false;
        for (uint32_t j = 0; j < n && !held; ++j) held = out[j] == c;
        if (!held) out[n++] = c;
      }
    }
  }
  return n;
}

// Distance in units of the local offset, which lets edges of different widths compete fairly:
// distance 0.2 at offset 0.4 gives 0.5 and beats distance 0.1 at offset 0.1, which gives 1.
double Normalised(const Carve2State* s, uint32_t e, const double p[3], double* level) {
  double t = 0;
  const double d = Carve2_edge_distance(s, e, p, &t);
  *level = t;
  return d / OffsetAt(s, e, t);
}

Carve2LoopPoint MakePoint(const Carve2State* s, uint32_t v) {
  Carve2LoopPoint p{v, -1, -1, -1, -1, 0, 0, 0.0, 0.0};
  double level = 0;
  const int32_t e = Carve2_nearest_selected_edge(s, v, &level);
  // With no edge near, chain and junction both stay -1, and Carve2_loop_label then refuses each
  // loop edge that touches the point.
  if (e < 0) return p;
  const uint32_t ue = static_cast<uint32_t>(e);
  // near_chain, arc and side are filled before the junction test because Carve2_loop_label still
  // needs them to tie a junction point to the chain beside it.
  p.near_chain = static_cast<int32_t>(s->selected_chain[ue]);
  p.arc = ArcAt(s, ue, level);
  p.side = static_cast<uint8_t>(Carve2_side_of_edge(s, ue, At(&s->mesh, v), level));
  // Only an edge end flagged in vertex_node makes a junction. A foot at an unflagged end, such as
  // a bend inside a chain, keeps its chain label.
  if (level <= 1e-9 && s->vertex_node[s->selected_lo[ue]])
    p.junction = static_cast<int32_t>(s->selected_lo[ue]);
  else if (level >= 0.999999999 && s->vertex_node[s->selected_hi[ue]])
    p.junction = static_cast<int32_t>(s->selected_hi[ue]);
  else
    p.chain = static_cast<int32_t>(s->selected_chain[ue]);
  return p;
}

void SecondChain(const Carve2State* s, Carve2LoopPoint* p, uint32_t prev, uint32_t next) {
  // The loop neighbours are searched too, since the vertex's own nodes hold just a best and a
  // second edge each and may miss the other chain.
  const uint32_t around[3] = {p->vertex, prev, next};
  int32_t cand[64];
  const uint32_t n = Candidates(s, around, 3, cand, 64, 48);
  if (!n) return;
  const double* x = At(&s->mesh, p->vertex);
  double levels[64], values[64];
  uint32_t b = 0;
  for (uint32_t i = 0; i < n; ++i) {
    values[i] = Normalised(s, static_cast<uint32_t>(cand[i]), x, &levels[i]);
    if (values[i] < values[b]) b = i;
  }
  const uint32_t chain_b = s->selected_chain[cand[b]];
  int32_t w = -1;
  // The runner-up must come from another chain; the next edge of the same chain is often equally
  // near at a shared vertex and says nothing new.
  for (uint32_t i = 0; i < n; ++i)
    if (s->selected_chain[cand[i]] != chain_b && (w < 0 || values[i] < values[w])) w = static_cast<int32_t>(i);
  // Accepts a near tie only: with a best value of 1, the other chain may reach about 1.0001. The
  // small absolute term keeps the test usable when the best value is 0. The negated comparison
  // also turns away NaN.
  if (w < 0 || !(values[w] <= values[b] * 1.0001 + 1e-9)) return;
  const uint32_t e = static_cast<uint32_t>(cand[w]);
  p->chain2 = static_cast<int32_t>(s->selected_chain[e]);
  p->side2 = static_cast<uint8_t>(Carve2_side_of_edge(s, e, x, levels[w]));
  p->arc2 = ArcAt(s, e, levels[w]);
}

// Growth may move the array, so p must not refer into h->points, and pointers to points must not
// be kept across a call.
int32_t AppendPoint(Carve2HoleSet* h, const Carve2LoopPoint& p) {
  void* a = h->points;
  if (!Carve2_grow(&a, &h->point_capacity, static_cast<uint64_t>(h->point_count) + 1, sizeof(Carve2LoopPoint)))
    return 0;
  h->points = static_cast<Carve2LoopPoint*>(a);
  h->points[h->point_count++] = p;
  return 1;
}

int32_t AppendRun(Carve2HoleSet* h, const Carve2Run& r) {
  void* a = h->runs;
  if (!Carve2_grow(&a, &h->run_capacity, static_cast<uint64_t>(h->run_count) + 1, sizeof(Carve2Run))) return 0;
  h->runs = static_cast<Carve2Run*>(a);
  h->runs[h->run_count++] = r;
  return 1;
}

// The corner of v in face f, kCarve2None when v is not among its corners.
uint32_t CornerOf(const Carve2Mesh* m, uint32_t f, uint32_t v) {
  for (uint32_t c = m->face_offsets[f]; c < m->face_offsets[f + 1]; ++c)
    if (m->corner_vertices[c] == v) return c;
  return kCarve2None;
}

// Turning around b through the eaten faces from the boundary half-edge a -> b.
uint32_t EatenStep(const Carve2Mesh* m, const Carve2KeyMap* eaten, const Carve2KeyMap* boundary, uint32_t a,
                   uint32_t b) {
  uint32_t x = a;
  for (uint32_t turn = 0; turn < kMaxTurns; ++turn) {
    const uint32_t f = Carve2KeyMap_find(eaten, Carve2_half_edge_key(b, x));
    if (f == kCarve2None) return kCarve2None;
    const uint32_t c = CornerOf(m, f, b);
    if (c == kCarve2None) return kCarve2None;
    const uint32_t first = m->face_offsets[f];
    // The corner before the face's first one is its last.
    const uint32_t u = m->corner_vertices[c == first ? m->face_offsets[f + 1] - 1 : c - 1];
    const uint32_t k = Carve2KeyMap_find(boundary, Carve2_half_edge_key(b, u));
    if (k != kCarve2None) return k;
    x = u;
  }
  return kCarve2None;
}

// Working data of Carve2_hole_loops. The destructor releases it on each of the early returns, so
// members start empty and are valid to free at any stage.
struct Scratch {
  Carve2KeyMap eaten{};
  Carve2KeyMap boundary{};
  uint64_t* list = nullptr;
  uint32_t list_count = 0, list_capacity = 0;
  uint8_t* used = nullptr;
  ~Scratch() {
    Carve2KeyMap_free(&eaten);
    Carve2KeyMap_free(&boundary);
    Heap_free(list);
    Heap_free(used);
  }
};

int32_t CloseLoop(Carve2HoleSet* h) {
  void* a = h->loop_starts;
  // Room for two more than loop_count: the closed loop's start and its end, which is also the next
  // loop's start. Loops of 4 and 6 points leave 0, 4, 10.
  if (!Carve2_grow(&a, &h->loop_capacity, static_cast<uint64_t>(h->loop_count) + 2, sizeof(uint32_t))) return 0;
  h->loop_starts = static_cast<uint32_t*>(a);
  h->loop_starts[++h->loop_count] = h->point_count;
  return 1;
}

}  // namespace

// The set is reset to empty afterwards, so no stale pointer or count survives and it can be filled
// again.
void Carve2HoleSet_free(Carve2HoleSet* h) {
  Heap_free(h->points);
  Heap_free(h->loop_starts);
  Heap_free(h->runs);
  Carve2KeyMap_free(&h->kept_half_edges);
  Carve2KeyMap_free(&h->open_half_edges);
  Heap_free(h->insert_keys);
  Heap_free(h->insert_levels);
  Heap_free(h->insert_vertices);
  *h = Carve2HoleSet{};
}

int32_t Carve2_side_of_edge(const Carve2State* s, uint32_t e, const double p[3], double level) {
  const Carve2Vec lo = Carve2V_at(&s->mesh, s->selected_lo[e]), hi = Carve2V_at(&s->mesh, s->selected_hi[e]);
  Carve2Vec d = Carve2V_unit(hi - lo);
  // Edges of one chain may be stored in either direction. Turning d towards increasing arc keeps
  // left and right the same along the whole chain.
  if (s->selected_arc_lo[e] > s->selected_arc_hi[e]) d = d * -1.0;
  const Carve2Vec m{s->selected_bisector[3ull * e], s->selected_bisector[3ull * e + 1], s->selected_bisector[3ull * e + 2]};
  const Carve2Vec f = lo + (hi - lo) * level;
  const Carve2Vec q{p[0] - f.x, p[1] - f.y, p[2] - f.z};
  // For d along +x and a bisector along +z the cross product is -y, so a point at y = -1 from the
  // foot gives 1. A point exactly on the dividing plane counts as 0.
  return Carve2V_dot(Carve2V_cross(d, m), q) > 0 ? 1 : 0;
}

int32_t Carve2_nearest_selected_edge(const Carve2State* s, uint32_t v, double* level) {
  // A vertex with a recorded source edge takes that edge and level directly, so no distance search
  // can move it to a neighbouring edge.
  if (v < s->vertex_source_count && s->vertex_source_edge[v] != -1) {
    *level = s->vertex_source_level[v];
    return s->vertex_source_edge[v];
  }
  int32_t cand[32];
  const uint32_t n = Candidates(s, &v, 1, cand, 32, 28);
  *level = 0;
  if (!n) return -1;
  const double* x = At(&s->mesh, v);
  int32_t best = -1;
  double best_value = 0, best_level = 0;
  for (uint32_t i = 0; i < n; ++i) {
    double t = 0;
    const double value = Normalised(s, static_cast<uint32_t>(cand[i]), x, &t);
    // The strict comparison keeps the first candidate on a tie, so the result follows the order in
    // which Candidates found them.
    if (best < 0 || value < best_value) {
      best = cand[i];
      best_value = value;
      best_level = t;
    }
  }
  *level = best_level;
  return best;
}

// The mirror of EatenStep on the other side of the border: starting in the face that holds a -> u,
// it takes the corner w after u, tests u -> w against the boundary, and otherwise crosses to the
// face holding w -> u. An open edge has no such face and ends the walk with kCarve2None.
uint32_t Carve2_boundary_step(const Carve2Mesh* m, const Carve2KeyMap* half_edges, const Carve2KeyMap* boundary,
                              uint32_t a, uint32_t u) {
  uint32_t pos = Carve2KeyMap_find(half_edges, Carve2_half_edge_key(a, u));
  for (uint32_t turn = 0; pos != kCarve2None && turn < kMaxTurns; ++turn) {
    const uint32_t c = CornerOf(m, pos, u);
    if (c == kCarve2None) return kCarve2None;
    const uint32_t w = m->corner_vertices[c + 1 == m->face_offsets[pos + 1] ? m->face_offsets[pos] : c + 1];
    const uint32_t k = Carve2KeyMap_find(boundary, Carve2_half_edge_key(u, w));
    if (k != kCarve2None) return k;
    const uint32_t twin = Carve2KeyMap_find(half_edges, Carve2_half_edge_key(w, u));
    if (twin == kCarve2None && Carve2_debug_enabled()) {
      const double* p = At(m, u);
      std::fprintf(stderr, "carve2: boundary walk p=%u u=%u: face %u (state %u) edge %u->%u has no twin (p %.6g %.6g %.6g)\n",
                   a, u, pos, m->face_states[pos], u, w, p[0], p[1], p[2]);
    }
    pos = twin;
  }
  return kCarve2None;
}

// Indexes the half-edges of eaten and kept faces, lists the kept ones whose twin is eaten, then
// chains that list into closed loops of labelled points. A last pass adds second chains. On 0 the
// set may be partly filled and still has to be freed by its owner.
int32_t Carve2_hole_loops(Carve2State* s, Carve2HoleSet* h) {
  const Carve2Mesh* m = &s->mesh;
  const bool debug = Carve2_debug_enabled() != 0;
  Scratch x;
  const uint64_t corners = m->corner_count ? m->corner_count : 1;
  if (!Carve2KeyMap_init(&x.eaten, corners) || !Carve2KeyMap_init(&h->kept_half_edges, corners) ||
      !Carve2KeyMap_init(&h->open_half_edges, 256))
    return 0;
  if (!h->loop_starts) {
    void* a = nullptr;
    if (!Carve2_grow(&a, &h->loop_capacity, 1, sizeof(uint32_t))) return 0;
    h->loop_starts = static_cast<uint32_t*>(a);
    // The first loop's start must exist before CloseLoop runs, since that writes only the end of
    // each loop.
    h->loop_starts[0] = h->point_count;
  }
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Eaten) continue;
    const uint32_t b = m->face_offsets[f], e = m->face_offsets[f + 1];
    for (uint32_t c = b; c < e; ++c)
      if (!Carve2KeyMap_insert(&x.eaten, Carve2_half_edge_key(m->corner_vertices[c], m->corner_vertices[c + 1 == e ? b : c + 1]), f))
        return 0;
  }
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    const uint32_t b = m->face_offsets[f], e = m->face_offsets[f + 1];
    for (uint32_t c = b; c < e; ++c) {
      const uint32_t from = m->corner_vertices[c], to = m->corner_vertices[c + 1 == e ? b : c + 1];
      bool failed = false;
      const uint64_t key = Carve2_half_edge_key(from, to);
      const uint32_t before = Carve2KeyMap_find_or_insert(&h->kept_half_edges, key, f, &failed);
      if (failed) return 0;
      // kCarve2None here means the key was new. Two kept faces sharing a directed half-edge is
      // reported in debug mode but does not stop the build.
      if (before == kCarve2None) continue;
      if (debug)
        std::fprintf(stderr, "carve2: half-edge %u->%u in kept faces %u and %u (src %u %u)\n", from, to, before, f,
                     static_cast<uint32_t>(m->corner_sources[m->face_offsets[before]]),
                     static_cast<uint32_t>(m->corner_sources[c]));
      if (!Carve2KeyMap_insert(&h->kept_half_edges, key, f)) return 0;
    }
  }
  // Needs its own pass: a twin may belong to a later face, so all kept half-edges must be in the
  // map before one can be called a border.
  for (uint32_t f = 0; f < m->face_count; ++f) {
    if (m->face_states[f] != kCarve2Kept) continue;
    const uint32_t b = m->face_offsets[f], e = m->face_offsets[f + 1];
    for (uint32_t c = b; c < e; ++c) {
      const uint32_t from = m->corner_vertices[c], to = m->corner_vertices[c + 1 == e ? b : c + 1];
      const uint64_t twin = Carve2_half_edge_key(to, from);
      // A kept twin means an interior edge. Otherwise an eaten twin makes it a hole border, and no
      // twin at all makes it open.
      if (Carve2KeyMap_find(&h->kept_half_edges, twin) != kCarve2None) continue;
      if (Carve2KeyMap_find(&x.eaten, twin) != kCarve2None) {
        void* a = x.list;
        if (!Carve2_grow(&a, &x.list_capacity, static_cast<uint64_t>(x.list_count) + 1, sizeof(uint64_t))) return 0;
        x.list = static_cast<uint64_t*>(a);
        x.list[x.list_count++] = Carve2_half_edge_key(from, to);
      } else if (!Carve2KeyMap_insert(&h->open_half_edges, Carve2_half_edge_key(from, to), 1)) {
        return 0;
      }
    }
  }
  const uint32_t nb = x.list_count;
  if (!Carve2KeyMap_init(&x.boundary, nb ? nb : 1)) return 0;
  x.used = static_cast<uint8_t*>(Heap_calloc_array(nb ? nb : 1, 1));
  if (!x.used) return 0;
  // Each border half-edge maps to its place in the list, so the step functions return an index
  // usable directly in `list` and `used`.
  for (uint32_t i = 0; i < nb; ++i)
    if (!Carve2KeyMap_insert(&x.boundary, x.list[i], i)) return 0;

  for (uint32_t start = 0; start < nb; ++start) {
    if (x.used[start]) continue;
    uint32_t cur = start, steps = 0;
    while (true) {
      x.used[cur] = 1;
      // The key holds the start vertex in its high 32 bits and the end vertex in its low 32.
      const uint32_t a = static_cast<uint32_t>(x.list[cur] >> 32), b = static_cast<uint32_t>(x.list[cur]);
      // Only the start vertex is added, as the end is the start of the next half-edge: 10 -> 11 ->
      // 12 -> 10 yields the points 10, 11, 12.
      if (!AppendPoint(h, MakePoint(s, a))) return 0;
      ++steps;
      uint32_t next = EatenStep(m, &x.eaten, &x.boundary, a, b);
      // The eaten side goes first so that, where several eaten patches meet at one vertex, the
      // loop stays with its own patch. The kept side is the fallback when the eaten fan breaks
      // off.
      if (next == kCarve2None) next = Carve2_boundary_step(m, &h->kept_half_edges, &x.boundary, a, b);
      // Must come before the `used` test, because the start is already marked and a proper closure
      // would look like a collision.
      if (next == start) {
        if (!CloseLoop(h)) return 0;
        break;
      }
      if (next == kCarve2None || x.used[next] || steps > nb) {
        if (debug)
          std::fprintf(stderr, "carve2: hole loop from vertex %u does not close\n",
                       static_cast<uint32_t>(x.list[start] >> 32));
        return 0;
      }
      cur = next;
    }
  }

  // Runs once all loops are closed, because SecondChain needs both neighbours and the point before
  // the first is known only at the end.
  for (uint32_t i = 0; i < h->loop_count; ++i) {
    const uint32_t b = h->loop_starts[i], n = h->loop_starts[i + 1] - b;
    for (uint32_t k = 0; k < n; ++k) {
      // Adding n before subtracting 1 keeps the unsigned index from wrapping: k = 0 with n = 5
      // gives 4.
      const uint32_t prev = h->points[b + (k + n - 1) % n].vertex, next = h->points[b + (k + 1) % n].vertex;
      SecondChain(s, &h->points[b + k], prev, next);
    }
  }
  return 1;
}

int32_t Carve2_loop_label(const Carve2LoopPoint* p, const Carve2LoopPoint* q) {
  auto label = [](const Carve2LoopPoint* x) {
    // Chain 3 on side 1 becomes 7; l / 2 and l & 1 undo this in Carve2_loop_runs.
    if (x->chain >= 0) return 2 * x->chain + x->side;
    return x->junction >= 0 ? (x->junction | kJunctionBit) : -1;
  };
  auto second = [](const Carve2LoopPoint* x) { return x->chain2 >= 0 ? 2 * x->chain2 + x->side2 : -1; };
  // The chain label a junction point would have had, letting the edge between a rail and its
  // junction count towards the rail.
  auto junction_alt = [](const Carve2LoopPoint* x) {
    return x->chain < 0 && x->near_chain >= 0 ? 2 * x->near_chain + x->side : -1;
  };
  const int32_t lp = label(p), lq = label(q);
  if (lp == -1 || lq == -1) return -1;
  const bool jp = p->chain < 0, jq = q->chain < 0;
  if (jp && jq) return lp == lq ? lp : -1;
  // With one junction end the edge takes the other end's chain label, but only if the junction
  // point's near or second chain agrees with it on chain and side.
  if (jp) return lq == junction_alt(p) || lq == second(p) ? lq : -1;
  if (jq) return lp == junction_alt(q) || lp == second(q) ? lp : -1;
  // Own labels win over second ones. With p labelled 6 and second 9, and q labelled 9, this test
  // fails and the next returns 9. A label that is second on both sides is the last resort.
  if (lp == lq || lp == second(q)) return lp;
  if (lq == second(p)) return lq;
  const int32_t a2 = second(p);
  return a2 != -1 && a2 == second(q) ? a2 : -1;
}

// Failures set `ok` instead of returning, so the label buffer, which is reused from loop to loop,
// is freed at the single exit.
int32_t Carve2_loop_runs(Carve2HoleSet* h) {
  int32_t* labels = nullptr;
  uint32_t label_capacity = 0;
  int32_t ok = 1;
  for (uint32_t i = 0; i < h->loop_count && ok; ++i) {
    const uint32_t b = h->loop_starts[i], n = h->loop_starts[i + 1] - b;
    if (n < 2) continue;
    void* a = labels;
    if (!Carve2_grow(&a, &label_capacity, n, sizeof(int32_t))) {
      ok = 0;
      break;
    }
    labels = static_cast<int32_t*>(a);
    // labels[j] belongs to the edge from point j to j + 1, the last one wrapping to point 0.
    for (uint32_t j = 0; j < n; ++j) labels[j] = Carve2_loop_label(&h->points[b + j], &h->points[b + (j + 1) % n]);
    // Finds an edge whose label differs from the one before it, so that a run across the loop's
    // start is not cut in two. Labels 7, 7, -1, 4, 7 give k = 2, and the run of 7 then covers
    // edges 4, 0, 1.
    uint32_t k = 0;
    while (k < n && labels[k] == labels[(k + n - 1) % n]) ++k;
    if (k == n) {
      const int32_t l = labels[0];
      // One label all round: the count is the n points without repeating the first. A loop that is
      // all junction or all unlabelled adds no run.
      if (l >= 0) ok = AppendRun(h, Carve2Run{i, 0, n, l / 2, -1, static_cast<uint8_t>(l & 1), 1});
      continue;
    }
    for (uint32_t s = 0; s < n && ok;) {
      const uint32_t start = (k + s) % n;
      const int32_t l = labels[start];
      uint32_t e = 1;
      while (s + e < n && labels[(k + s + e) % n] == l) ++e;
      if (l != -1) {
        // A run of e edges has e + 1 points, so runs that follow each other share their end point.
        // In the example above the run of 7 starts at 4 and counts 4 points: 4, 0, 1, 2.
        if (l >= 0)
          ok = AppendRun(h, Carve2Run{i, start, e + 1, l / 2, -1, static_cast<uint8_t>(l & 1), 0});
        else
          ok = AppendRun(h, Carve2Run{i, start, e + 1, -1, l & 0x7fffffff, 0, 0});
      }
      s += e;
    }
  }
  Heap_free(labels);
  return ok;
}

}  // namespace brim
