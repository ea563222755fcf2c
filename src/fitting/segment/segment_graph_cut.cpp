// Graph-cut labelling: dual edges weighted by the dihedral angle, the
// labelling energy, alpha expansion and its FIFO push-relabel flow.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fitting/segment/segment.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Labels mesh faces by solving a series of minimum cuts. Segment_dual_edges turns shared mesh
// edges into weighted face pairs. Segment_alpha_expansion then offers each class in turn to all
// faces, builds a flow graph for that offer, and keeps the resulting cut if Segment_energy does
// not rise. In the graph the last two nodes are the source and the sink, and arcs come in opposed
// pairs linked through `reverse`. Each offer must run clear, add edges, max flow, sink side in
// that order, because the last walk reads the residuals the solver leaves.
constexpr float kProbabilityFloor = 5e-6f;
constexpr float kCostCap = 1e6f;
constexpr float kMinCost = 1.1920929e-7f;  // 2^-23
constexpr float kConvexScale = 0.08f;
constexpr int kMaxRounds = 8;

// On failure *p still holds the old pointer, so the caller keeps ownership of its block and can go
// on using or freeing it.
template <class T>
bool Grow(T** p, int64_t n) {
  T* q = static_cast<T*>(Heap_realloc(*p, static_cast<size_t>(n) * sizeof(T)));
  if (!q) return false;
  *p = q;
  return true;
}

}  // namespace

// Negative log of the probability, kept strictly positive and finite. The floor bounds the cost
// for p = 0 at about 12.2; p = 1 gives zero and is lifted to kMinCost. A NaN passes through
// std::max as it is and ends at kCostCap.
float Segment_unary_cost(float p) {
  const float c = -std::log(std::max(p, kProbabilityFloor));
  if (!std::isfinite(c)) return kCostCap;
  return c > 0.0f ? c : kMinCost;
}

// Signed angle in degrees between the two faces around the edge p0-p1, where b and a are the
// corners following the edge in each face. A flat pair gives 180 or -180 and a closed fold 0. The
// sign is positive where the faces turn towards their counter-clockwise normals, a concave edge,
// and negative for a convex one.
float Segment_dihedral_angle(const float p0[3], const float p1[3], const float b[3], const float a[3]) {
  const Vec3 P0{p0[0], p0[1], p0[2]}, e = Vec3_sub(Vec3{p1[0], p1[1], p1[2]}, P0);
  const Vec3 B = Vec3_sub(Vec3{b[0], b[1], b[2]}, P0), A = Vec3_sub(Vec3{a[0], a[1], a[2]}, P0);
  const Vec3 w1 = Vec3_cross(e, B), w2 = Vec3_cross(e, A);
  const float l1 = Vec3_dot(w1, w1), l2 = Vec3_dot(w2, w2);
  // A corner on the edge line, or an edge of no length, has no direction to measure, so the pair
  // counts as flat, which Segment_dual_edges makes the dearest to cut.
  if (l1 < 1e-30f || l2 < 1e-30f) return 180.0f;
  // Rounding can push the cosine just past 1 or -1, where acos would return NaN.
  const float c = std::clamp(Vec3_dot(w1, w2) / (std::sqrt(l1) * std::sqrt(l2)), -1.0f, 1.0f);
  float angle = std::acos(c) * 57.295776f;
  if (Vec3_dot(Vec3_cross(B, A), e) < 0.0f) angle = -angle;
  return angle;
}

// Finds the directed step p to q in the face and returns the point after q, or -1 if the face
// lacks that step or has fewer than three corners. Direction matters: in a face 4, 7, 9 the pair
// (9, 4) wraps round and returns 7, while (4, 9) returns -1. Callers use that to learn which way a
// face runs an edge.
int64_t Segment_corner_after_edge(const Geometry* mesh, uint32_t face, uint32_t p, uint32_t q) {
  const int32_t c0 = mesh->face_offsets.data[face], c1 = mesh->face_offsets.data[face + 1];
  const int32_t k = c1 - c0;
  if (k < 3) return -1;
  for (int32_t j = 0; j < k; ++j) {
    const uint32_t a = static_cast<uint32_t>(mesh->corner_points.data[c0 + j]);
    const uint32_t b = static_cast<uint32_t>(mesh->corner_points.data[c0 + (j + 1) % k]);
    if (a == p && b == q) return mesh->corner_points.data[c0 + (j + 2) % k];
  }
  return -1;
}

// Builds one entry per pair of faces that share an edge, sorted by (a, b) with a < b. On success
// the caller owns *out and frees it with Heap_free, even when *count is 0; on failure *out stays
// null.
int Segment_dual_edges(const Geometry* mesh, const EdgeTopology* t, float lambda, SegmentDualEdge** out,
                       uint64_t* count) {
  *out = nullptr;
  *count = 0;
  uint64_t cap = std::max<uint64_t>(t->edge_count, 1), n = 0;
  auto* list = static_cast<SegmentDualEdge*>(Heap_alloc(cap * sizeof(SegmentDualEdge)));
  if (!list) return 0;
  const uint64_t np = Geometry_point_count(mesh);
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    const uint32_t* faces;
    uint32_t nf;
    // Only edges between exactly two different faces have a single dihedral angle; borders and
    // edges with three or more faces add no pair, so a label change across them costs nothing.
    if (!EdgeTopology_edge_faces(t, e, &faces, &nf) || nf != 2 || faces[0] == faces[1]) continue;
    const uint32_t g = faces[0], h = faces[1];
    uint32_t P0, P1;
    EdgeTopology_edge_points(t, e, &P0, &P1);
    // P0 and P1 are turned until face g runs from P0 to P1. The sign of the angle depends on this
    // order.
    int64_t B = Segment_corner_after_edge(mesh, g, P0, P1);
    if (B < 0) {
      std::swap(P0, P1);
      B = Segment_corner_after_edge(mesh, g, P0, P1);
      if (B < 0) continue;
    }
    // Face h must run the shared edge backwards; A follows P0 there.
    const int64_t A = Segment_corner_after_edge(mesh, h, P1, P0);
    // The corner indices are checked against the point count before they are used to read
    // positions. A negative A means that h runs the edge the same way as g, so the two windings
    // disagree and the pair is dropped.
    if (A < 0 || static_cast<uint64_t>(A) >= np || static_cast<uint64_t>(B) >= np) continue;
    auto pt = [&](uint64_t i, float o[3]) {
      const Vec3 v = VectorArray_get(&mesh->positions, i);
      o[0] = v.x, o[1] = v.y, o[2] = v.z;
    };
    float p0[3], p1[3], pb[3], pa[3];
    pt(P0, p0), pt(P1, p1), pt(static_cast<uint64_t>(B), pb), pt(static_cast<uint64_t>(A), pa);
    const float a = Segment_dihedral_angle(p0, p1, pb, pa) / 180.0f;
    // Flat pairs get b near 0 and so a high weight; sharp ones get a low weight, which draws label
    // borders to creases. The convex scale shrinks b and makes convex creases dearer than concave
    // ones. With lambda 26, a flat pair weighs about 317, a concave right angle 0.69 * 26 = 18,
    // and a convex one -log(0.04) * 26 = 84.
    float b = 1.0f - std::fabs(a);
    if (!(a > 0.0f)) b *= kConvexScale;
    float w = -std::log(std::max(b, kProbabilityFloor)) * lambda;
    // Catches the NaN that bad positions produce as well as a negative lambda; a weight of 0 means
    // that the pair is ignored by the expansion. Flow capacities must not be negative.
    if (!std::isfinite(w) || w < 0.0f) w = 0.0f;
    w = std::min(w, kCostCap);
    if (n == cap) {
      cap *= 2;
      if (!Grow(&list, static_cast<int64_t>(cap))) {
        Heap_free(list);
        return 0;
      }
    }
    list[n++] = SegmentDualEdge{std::min(g, h), std::max(g, h), w};
  }
  // Stable, so the first edge of a repeated pair keeps its weight.
  std::stable_sort(list, list + n, [](const SegmentDualEdge& x, const SegmentDualEdge& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  });
  // Compacts in place: equal pairs are neighbours after the sort, so comparing with the last kept
  // entry is enough, and m never overtakes i.
  uint64_t m = 0;
  for (uint64_t i = 0; i < n; ++i)
    if (m == 0 || list[m - 1].a != list[i].a || list[m - 1].b != list[i].b) list[m++] = list[i];
  *out = list;
  *count = m;
  return 1;
}

// `prob` is stored class by class, so class l of face f is at l * F + f. A label of K or above is
// priced as class 0, the same rule the `cost` lambda in Segment_alpha_expansion follows. The sum
// is a double because that function compares energies with margins as small as 1e-9.
double Segment_energy(const uint32_t* labels, uint32_t F, uint32_t K, const float* prob, const SegmentDualEdge* edges,
                      uint64_t edge_count) {
  double e = 0.0;
  for (uint32_t f = 0; f < F; ++f) {
    const uint32_t l = labels[f] < K ? labels[f] : 0;
    e += Segment_unary_cost(prob[uint64_t{l} * F + f]);
  }
  for (uint64_t i = 0; i < edge_count; ++i)
    if (labels[edges[i].a] != labels[edges[i].b]) e += edges[i].weight;
  return e;
}

// `n` includes the two terminals, source n - 2 and sink n - 1. `arcs` counts single arcs, two for
// each added edge, and is only a starting size. If any allocation fails the graph is freed and
// zeroed, and the result is 0.
int FlowGraph_init(FlowGraph* g, int32_t n, int64_t arcs) {
  std::memset(g, 0, sizeof(*g));
  g->n = n;
  // At least 2, because FlowGraph_add_edge grows by doubling and needs room for a whole pair.
  g->arc_capacity = std::max<int64_t>(arcs, 2);
  g->head = static_cast<int32_t*>(Heap_alloc(g->arc_capacity * sizeof(int32_t)));
  g->reverse = static_cast<int32_t*>(Heap_alloc(g->arc_capacity * sizeof(int32_t)));
  g->residual = static_cast<float*>(Heap_alloc(g->arc_capacity * sizeof(float)));
  g->next = static_cast<int32_t*>(Heap_alloc(g->arc_capacity * sizeof(int32_t)));
  g->first = static_cast<int32_t*>(Heap_alloc(n * sizeof(int32_t)));
  g->label = static_cast<int32_t*>(Heap_alloc(n * sizeof(int32_t)));
  g->current = static_cast<int32_t*>(Heap_alloc(n * sizeof(int32_t)));
  g->excess = static_cast<float*>(Heap_alloc(n * sizeof(float)));
  g->queued = static_cast<uint8_t*>(Heap_alloc(n));
  g->queue = static_cast<int32_t*>(Heap_alloc(n * sizeof(int32_t)));
  if (!g->head || !g->reverse || !g->residual || !g->next || !g->first || !g->label || !g->current || !g->excess ||
      !g->queued || !g->queue) {
    FlowGraph_free(g);
    return 0;
  }
  FlowGraph_clear(g);
  return 1;
}

void FlowGraph_free(FlowGraph* g) {
  for (void* p : {static_cast<void*>(g->head), static_cast<void*>(g->reverse), static_cast<void*>(g->residual),
                  static_cast<void*>(g->next), static_cast<void*>(g->first), static_cast<void*>(g->label),
                  static_cast<void*>(g->current), static_cast<void*>(g->excess), static_cast<void*>(g->queued),
                  static_cast<void*>(g->queue)})
    Heap_free(p);
  std::memset(g, 0, sizeof(*g));
}

// Empties the arc lists but keeps the memory, so one graph serves every offer of a class. Old arc
// data beyond `arc_count` is simply overwritten.
void FlowGraph_clear(FlowGraph* g) {
  for (int32_t i = 0; i < g->n; ++i) g->first[i] = -1;
  g->arc_count = 0;
}

// Adds u to v with the given capacity, and the reverse arc with residual 0. A capacity that is
// zero, negative or NaN adds nothing and still counts as success; 0 is returned only when memory
// runs out.
int FlowGraph_add_edge(FlowGraph* g, int32_t u, int32_t v, float cap) {
  if (!(cap > 0.0f)) return 1;
  if (g->arc_capacity - g->arc_count < 2) {
    const int64_t c = g->arc_capacity * 2;
    // `arc_capacity` changes only after all four arrays have grown. If one fails, the others are
    // merely larger than recorded and the graph still holds.
    if (!Grow(&g->head, c) || !Grow(&g->reverse, c) || !Grow(&g->residual, c) || !Grow(&g->next, c)) return 0;
    g->arc_capacity = c;
  }
  const int32_t a = static_cast<int32_t>(g->arc_count), r = a + 1;
  g->head[a] = v, g->reverse[a] = r, g->residual[a] = cap, g->next[a] = g->first[u], g->first[u] = a;
  g->head[r] = u, g->reverse[r] = a, g->residual[r] = 0.0f, g->next[r] = g->first[v], g->first[v] = r;
  g->arc_count += 2;
  return 1;
}

// Sets each label to the exact number of residual arcs on the shortest way to the sink, by walking
// breadth first backwards from it. Nodes that cannot reach the sink keep n, which the discharge
// loop treats as finished. Arc cursors restart too, since changed labels can make skipped arcs
// usable again.
void FlowGraph_global_relabel(FlowGraph* g) {
  const int32_t n = g->n, sink = n - 1;
  for (int32_t i = 0; i < n; ++i) g->label[i] = n, g->current[i] = g->first[i];
  g->label[sink] = 0;
  // The node queue is busy with the discharge order, so the walk uses the
  // `current` array only after it; a separate ring would do as well.
  int32_t* bfs = static_cast<int32_t*>(Heap_alloc(static_cast<size_t>(n) * sizeof(int32_t)));
  if (bfs) {
    int32_t head = 0, tail = 0;
    bfs[tail++] = sink;
    while (head < tail) {
      const int32_t u = bfs[head++];
      for (int32_t a = g->first[u]; a >= 0; a = g->next[a]) {
        const int32_t v = g->head[a];
        // Arc `a` leaves u, but flow towards the sink goes from v to u, so the residual of its
        // reverse decides. Breadth-first order gives the shortest distance first, so a node enters
        // `bfs` at most once and n slots suffice.
        if (g->residual[g->reverse[a]] > 0.0f && g->label[u] + 1 < g->label[v]) {
          g->label[v] = g->label[u] + 1;
          bfs[tail++] = v;
        }
      }
    }
    Heap_free(bfs);
  }
  g->label[n - 2] = n;
}

namespace {

// Renumbers the arcs so that each node's arcs sit side by side in the order
// of its list: the lists, and so every walk over them, stay as they were,
// but a discharge reads neighbouring memory instead of hopping. Without the
// scratch memory the graph stays as it is.
void Pack_arcs(FlowGraph* g) {
  const int64_t m = g->arc_count, cap = g->arc_capacity;
  int32_t* index = static_cast<int32_t*>(Heap_alloc(static_cast<size_t>(std::max<int64_t>(m, 1)) * sizeof(int32_t)));
  // Sized by the capacity rather than by the arcs in use, because `arc_capacity` stays as it is
  // and later edges rely on that room.
  int32_t* head = static_cast<int32_t*>(Heap_alloc(static_cast<size_t>(cap) * sizeof(int32_t)));
  int32_t* reverse = static_cast<int32_t*>(Heap_alloc(static_cast<size_t>(cap) * sizeof(int32_t)));
  float* residual = static_cast<float*>(Heap_alloc(static_cast<size_t>(cap) * sizeof(float)));
  int32_t* next = static_cast<int32_t*>(Heap_alloc(static_cast<size_t>(cap) * sizeof(int32_t)));
  if (!index || !head || !reverse || !residual || !next) {
    for (void* p : {static_cast<void*>(index), static_cast<void*>(head), static_cast<void*>(reverse),
                    static_cast<void*>(residual), static_cast<void*>(next)})
      Heap_free(p);
    return;
  }
  int32_t w = 0;
  // `index` maps old arc numbers to new ones and has to be complete before the copy, as a reverse
  // arc may belong to a later node. After this step a reverse arc is no longer its partner's
  // number plus one, so it must be looked up in `reverse`.
  for (int32_t u = 0; u < g->n; ++u)
    for (int32_t a = g->first[u]; a >= 0; a = g->next[a]) index[a] = w++;
  for (int32_t u = 0; u < g->n; ++u) {
    for (int32_t a = g->first[u]; a >= 0; a = g->next[a]) {
      const int32_t b = index[a];
      head[b] = g->head[a];
      reverse[b] = index[g->reverse[a]];
      residual[b] = g->residual[a];
      next[b] = g->next[a] >= 0 ? b + 1 : -1;
    }
    // Changed only once the node's list has been walked, because that walk starts from the old
    // number.
    if (g->first[u] >= 0) g->first[u] = index[g->first[u]];
  }
  std::swap(g->head, head);
  std::swap(g->reverse, reverse);
  std::swap(g->residual, residual);
  std::swap(g->next, next);
  for (void* p : {static_cast<void*>(index), static_cast<void*>(head), static_cast<void*>(reverse),
                  static_cast<void*>(residual), static_cast<void*>(next)})
    Heap_free(p);
}

}  // namespace

// Pushes as much as possible from source to sink and returns what arrives. Excess that cannot
// reach the sink stays where it is instead of going back to the source: the residuals then
// describe a maximum preflow, enough for the cut value and the sink side, but not a balanced flow
// at every node.
float FlowGraph_max_flow(FlowGraph* g) {
  Pack_arcs(g);
  const int32_t n = g->n, source = n - 2, sink = n - 1;
  for (int32_t i = 0; i < n; ++i) g->excess[i] = 0.0f, g->queued[i] = 0, g->label[i] = 0, g->current[i] = g->first[i];
  g->label[source] = n;
  int32_t qhead = 0, qsize = 0;
  // The `queued` flag keeps a node from entering twice, so the ring of n slots cannot overflow.
  // The terminals never enter, as they are not discharged.
  auto enqueue = [&](int32_t v) {
    if (v == source || v == sink || g->queued[v] || !(g->excess[v] > 0.0f)) return;
    const int32_t slot = qhead + qsize;
    g->queue[slot < n ? slot : slot - n] = v;
    ++qsize;
    g->queued[v] = 1;
  };
  // Saturates every source arc first, which creates the excess that the loop below moves towards
  // the sink.
  for (int32_t a = g->first[source]; a >= 0; a = g->next[a]) {
    const float c = g->residual[a];
    if (!(c > 0.0f)) continue;
    g->residual[a] = 0.0f;
    g->residual[g->reverse[a]] += c;
    g->excess[g->head[a]] += c;
    g->excess[source] -= c;
    enqueue(g->head[a]);
  }
  FlowGraph_global_relabel(g);
  int64_t relabels = 0;
  const int64_t relabel_limit = std::max<int64_t>(n, 64);
  while (qsize > 0) {
    const int32_t u = g->queue[qhead];
    if (++qhead == n) qhead = 0;
    --qsize;
    g->queued[u] = 0;
    while (g->excess[u] > 0.0f) {
      const int32_t a = g->current[u];
      if (a < 0) {
        // The relabel takes one more than the lowest neighbour reachable through a residual arc.
        // With no such arc, 2n + 1 remains, which is above n and ends the discharge.
        int32_t best = 2 * n + 1;
        for (int32_t b = g->first[u]; b >= 0; b = g->next[b])
          if (g->residual[b] > 0.0f) best = std::min(best, g->label[g->head[b]] + 1);
        g->label[u] = best;
        g->current[u] = g->first[u];
        // Local relabels drift from the true distances, so after more than max(n, 64) of them the
        // labels are recomputed. This may also show that u is cut off from the sink, hence the
        // test that follows.
        if (++relabels > relabel_limit) {
          FlowGraph_global_relabel(g);
          relabels = 0;
        }
        if (g->label[u] >= n) break;
        continue;
      }
      const int32_t v = g->head[a];
      if (g->residual[a] > 0.0f && g->label[u] == g->label[v] + 1) {
        // Taking the minimum leaves either the excess or the residual at exactly zero, so each
        // push empties the node or closes the arc.
        const float d = std::min(g->excess[u], g->residual[a]);
        g->residual[a] -= d;
        g->residual[g->reverse[a]] += d;
        g->excess[u] -= d;
        g->excess[v] += d;
        enqueue(v);
      } else {
        g->current[u] = g->next[a];
      }
    }
    if (g->excess[u] > 0.0f && g->label[u] < n) enqueue(u);
  }
  return g->excess[sink];
}

// Marks with 1 the nodes that can still reach the sink through residual arcs; `side` needs room
// for all n nodes. The walk starts at the sink because excess stranded by FlowGraph_max_flow would
// make a walk from the source unreliable. If the scratch allocation fails, all entries are 0,
// which the expansion reads as alpha for every face and then judges by its energy.
void FlowGraph_sink_side(const FlowGraph* g, uint8_t* side) {
  const int32_t n = g->n, sink = n - 1;
  std::memset(side, 0, static_cast<size_t>(n));
  int32_t* stack = static_cast<int32_t*>(Heap_alloc(static_cast<size_t>(n) * sizeof(int32_t)));
  if (!stack) return;
  int32_t head = 0, tail = 0;
  side[sink] = 1;
  stack[tail++] = sink;
  while (head < tail) {
    const int32_t u = stack[head++];
    for (int32_t a = g->first[u]; a >= 0; a = g->next[a]) {
      const int32_t v = g->head[a];
      if (!side[v] && g->residual[g->reverse[a]] > 0.0f) {
        side[v] = 1;
        stack[tail++] = v;
      }
    }
  }
  Heap_free(stack);
}

// Improves `labels` in place, one class at a time: each face either keeps its label or switches to
// alpha, and the minimum cut finds the best joint choice. Returns 0 when memory runs out, in which
// case moves already accepted remain in `labels`.
int Segment_alpha_expansion(uint32_t* labels, uint32_t F, uint32_t K, const float* prob, const SegmentDualEdge* edges,
                            uint64_t edge_count) {
  FlowGraph g;
  // Enough for the worst case: four arcs for each pair and at most four for each face.
  const int64_t arcs = std::max<int64_t>(4 * static_cast<int64_t>(edge_count + F) + 64, 1024);
  if (!FlowGraph_init(&g, static_cast<int32_t>(F) + 2, arcs)) return 0;
  const int32_t source = static_cast<int32_t>(F), sink = source + 1;
  float* R = static_cast<float*>(Heap_alloc(uint64_t{F} * sizeof(float) + 16));
  float* U = static_cast<float*>(Heap_alloc(uint64_t{F} * sizeof(float) + 16));
  uint32_t* cand = static_cast<uint32_t*>(Heap_alloc(uint64_t{F} * sizeof(uint32_t) + 16));
  uint8_t* side = static_cast<uint8_t*>(Heap_alloc(uint64_t{F} + 2));
  int ok = R && U && cand && side;
  double E = ok ? Segment_energy(labels, F, K, prob, edges, edge_count) : 0.0;
  auto cost = [&](uint32_t label, uint32_t f) { return Segment_unary_cost(prob[uint64_t{label < K ? label : 0} * F + f]); };
  for (int round = 0; ok && round < kMaxRounds; ++round) {
    bool improved = false;
    for (uint32_t alpha = 0; ok && alpha < K; ++alpha) {
      FlowGraph_clear(&g);
      for (uint32_t k = 0; k < F; ++k) {
        if (labels[k] == alpha) {
          // R is the price of keeping the label and U the price of taking alpha. A face already at
          // alpha gets a free U and a prohibitive R.
          R[k] = 1e6f, U[k] = 0.0f;
        } else {
          R[k] = cost(labels[k], k), U[k] = cost(alpha, k);
        }
      }
      for (uint64_t i = 0; ok && i < edge_count; ++i) {
        const uint32_t a = edges[i].a, b = edges[i].b;
        const float w = edges[i].weight;
        if (!(w > 0.0f)) continue;
        const bool la = labels[a] == alpha, lb = labels[b] == alpha;
        // One face is fixed at alpha, so the border is paid only if the other keeps its label; the
        // weight goes to that face's R and needs no arc.
        if (la && !lb) {
          R[b] += w;
        } else if (lb && !la) {
          R[a] += w;
        } else if (!la && !lb) {
          // Both faces are free. Equal labels give y = w and leave U alone. Different labels
          // already pay w: with w = 2, y is 1 and each U drops by 1, so keeping both or switching
          // one costs 0 and switching both -2. Adding the constant 2 gives the true 2, 2 and 0.
          const float c0 = labels[a] == labels[b] ? 0.0f : w;
          const float y = std::max((2 * w - c0) / 2, 0.0f);
          U[a] += w - c0 - y;
          U[b] += w - c0 - y;
          if (y > 0.0f) {
            ok = FlowGraph_add_edge(&g, static_cast<int32_t>(a), static_cast<int32_t>(b), y) &&
                 FlowGraph_add_edge(&g, static_cast<int32_t>(b), static_cast<int32_t>(a), y);
          }
        }
      }
      for (uint32_t k = 0; ok && k < F; ++k) {
        // U can be negative here, but capacities cannot. Taking the smaller price off both sides
        // shifts every cut equally and leaves at most one terminal arc: R = 3 and U = -1 give a
        // source arc of 4 and no sink arc.
        const float m = std::min(R[k], U[k]);
        ok = FlowGraph_add_edge(&g, source, static_cast<int32_t>(k), std::max(R[k] - m, 0.0f)) &&
             FlowGraph_add_edge(&g, static_cast<int32_t>(k), sink, std::max(U[k] - m, 0.0f));
      }
      if (!ok) break;
      FlowGraph_max_flow(&g);
      FlowGraph_sink_side(&g, side);
      // A face on the sink side has its source arc cut and so pays R, meaning that it keeps its
      // label. Otherwise it pays U and takes alpha, also when both sides tie.
      for (uint32_t k = 0; k < F; ++k) cand[k] = (labels[k] == alpha || !side[k]) ? alpha : labels[k];
      const double E2 = Segment_energy(cand, F, K, prob, edges, edge_count);
      // The cut works in floats, so the candidate is measured again. The small slack accepts moves
      // that are equal up to rounding, but only a real drop counts as progress; otherwise ties
      // could keep the rounds going up to the limit.
      if (E2 <= E + 1e-6) {
        if (E2 < E - 1e-9) improved = true;
        std::memcpy(labels, cand, uint64_t{F} * sizeof(uint32_t));
        E = E2;
      }
    }
    if (!improved) break;
  }
  Heap_free(R);
  Heap_free(U);
  Heap_free(cand);
  Heap_free(side);
  FlowGraph_free(&g);
  return ok;
}

}  // namespace brim
