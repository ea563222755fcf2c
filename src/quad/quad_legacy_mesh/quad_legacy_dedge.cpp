// Directed edges, opposites and fan starts, and the level-0 adjacency built
// by rotating around each vertex.
#include <atomic>
#include <stdexcept>

#include "quad/quad_legacy_mesh/quad_legacy_mesh.h"

namespace brim {

namespace {

// One marker serves as empty vertex list, end of a list, edge without an opposite and vertex
// without a fan. The walks below stop or skip on it, so first_edge, opposite and tail_hint are
// filled with it before the first pass.
constexpr uint32_t kNone = kQuadFieldInvalid;
constexpr uint64_t kGrain = 1024;

// Appends e at the tail of a vertex list whose links live in `next`, by
// compare-and-swap on 32-bit words, so concurrent blocks may append. The
// walk starts at a remembered member near the tail instead of the head:
// lists only grow at their tail, so following `next` from any member still
// ends there, and the list order is the same.
void Append(uint32_t& head, uint32_t& tail_hint, std::vector<uint32_t>& next, uint32_t e) {
  // When blocks race for an empty head, one swap wins; the others fall through with `expected`
  // holding the edge that got there first.
  uint32_t expected = kNone;
  if (std::atomic_ref<uint32_t>(head).compare_exchange_strong(expected, e)) {
    std::atomic_ref<uint32_t>(tail_hint).store(e, std::memory_order_relaxed);
    return;
  }
  const uint32_t hint = std::atomic_ref<uint32_t>(tail_hint).load(std::memory_order_relaxed);
  // The hint may still be unset just after another block claimed the head, so the head edge loaded
  // by the failed swap is the fallback.
  uint32_t at = hint != kNone ? hint : expected;
  for (;;) {
    expected = kNone;
    if (std::atomic_ref<uint32_t>(next[at]).compare_exchange_strong(expected, e)) break;
    at = expected;
  }
  // A slower block may overwrite a newer hint with an older one. That only lengthens later walks,
  // as an older member still leads to the tail.
  std::atomic_ref<uint32_t>(tail_hint).store(e, std::memory_order_relaxed);
}

// The face degree, a constant for triangles so the edge arithmetic
// compiles to shifts and multiplies instead of divisions.
struct Triangles {
  static constexpr uint32_t value = 3;
};
struct AnyDegree {
  uint32_t value;
};
template <class Deg>
uint32_t Next(uint32_t e, Deg d) {
  return e % d.value == d.value - 1 ? e + 1 - d.value : e + 1;
}
template <class Deg>
uint32_t Prev(uint32_t e, Deg d) {
  return e % d.value == 0 ? e + d.value - 1 : e - 1;
}
template <class F>
void ByDegree(uint32_t degree, F&& body) {
  if (degree == 3) {
    body(Triangles{});
  } else {
    body(AnyDegree{degree});
  }
}

[[noreturn]] void OutOfBounds() { throw std::runtime_error("Mesh data contains an out-of-bounds vertex reference!"); }

}  // namespace

namespace {
template <class Deg>
void LinkFaces(QuadFieldDedgeContext& c, const quad_parallel::blocked_range& faces, Deg d) {
  const QuadFieldMatrixu& F = *c.F;
  const uint32_t deg = d.value;
  for (uint32_t f = faces.begin(); f < faces.end(); ++f) {
    for (uint32_t k = 0; k < deg; ++k) {
      const uint32_t s = F(k, f), t = F((k + 1) % deg, f);
      if (s >= c.vertex_count || t >= c.vertex_count) OutOfBounds();
      // An edge from a vertex to itself enters no list, so no search finds it and its opposite
      // stays kNone.
      if (s == t) continue;
      // The link has to be kNone before Append publishes e: kNone is what marks the tail, and
      // other blocks may append behind e as soon as it is in the list.
      const uint32_t e = deg * f + k;
      (*c.end_vertex)[e] = t;
      (*c.next_link)[e] = kNone;
      Append(c.first_edge[s], (*c.tail_hint)[s], *c.next_link, e);
    }
  }
}
}  // namespace

void QuadField_dedge_link_range(QuadFieldDedgeContext& c, const quad_parallel::blocked_range& faces) {
  ByDegree(static_cast<uint32_t>(c.F->rows()), [&](auto d) { LinkFaces(c, faces, d); });
}

namespace {
// Searches the edges leaving t for the reverse of each edge s to t, so all lists must be complete.
// With triangles (0, 1, 2) and (2, 1, 3), edge 1 runs from 1 to 2; vertex 2 lists edges 2 and 3,
// and edge 3 ends at 1, so edges 1 and 3 become opposites.
template <class Deg>
void MatchFaces(QuadFieldDedgeContext& c, const quad_parallel::blocked_range& faces, Deg d) {
  const QuadFieldMatrixu& F = *c.F;
  const uint32_t deg = d.value;
  for (uint32_t f = faces.begin(); f < faces.end(); ++f) {
    for (uint32_t k = 0; k < deg; ++k) {
      const uint32_t s = F(k, f), t = F((k + 1) % deg, f);
      if (s == t || c.first_edge[t] == kNone) continue;
      const uint32_t e = deg * f + k;
      uint32_t found = kNone;
      bool doubled = false;
      for (uint32_t x = c.first_edge[t]; x != kNone; x = (*c.next_link)[x]) {
        if ((*c.end_vertex)[x] != s) continue;
        if (found != kNone) {
          doubled = true;
          break;
        }
        found = x;
      }
      if (doubled) {
        // A second edge from t to s makes the pairing ambiguous, so both ends are marked. Several
        // blocks may mark the same vertex at once, hence the atomic stores.
        std::atomic_ref<uint8_t>(c.is_non_manifold[s]).store(1);
        std::atomic_ref<uint8_t>(c.is_non_manifold[t]).store(1);
        continue;
      }
      // Both edges of a pair find each other; the lower id alone writes the two links.
      if (found != kNone && e < found) {
        c.opposite[e] = found;
        c.opposite[found] = e;
      }
    }
  }
}
}  // namespace

void QuadField_dedge_match_range(QuadFieldDedgeContext& c, const quad_parallel::blocked_range& faces) {
  ByDegree(static_cast<uint32_t>(c.F->rows()), [&](auto d) { MatchFaces(c, faces, d); });
}

namespace {
// Walks backwards round v: Prev(x) enters v in the same face, and its opposite leaves v in the
// neighbouring one. In the two triangles above, vertex 1 has edges 1 and 4; from 4 the walk
// reaches 1, whose Prev, edge 0, has no opposite, so 1 is the start. The result overwrites the
// list head in first_edge, so matching must be over by now.
template <class Deg>
void ClassifyVertices(QuadFieldDedgeContext& c, const quad_parallel::blocked_range& vertices, Deg deg) {
  for (uint32_t v = vertices.begin(); v < vertices.end(); ++v) {
    const uint32_t a = c.first_edge[v];
    if (a == kNone) continue;
    if (c.is_non_manifold[v]) {
      // Clearing the start makes later walks skip this vertex, whose opposites need not form a
      // single ring or strip.
      c.first_edge[v] = kNone;
      continue;
    }
    uint32_t smallest = kNone, x = a;
    for (;;) {
      const uint32_t d = c.opposite[Prev(x, deg)];
      if (d == kNone) {
        c.is_boundary[v] = 1;
        // An open fan starts at its outermost edge, even if another id is smaller, because the
        // forward walks cannot reach faces behind their start.
        smallest = x;
        break;
      }
      if (x < smallest) smallest = x;
      // Back at the first edge, the fan is closed. Taking its smallest id keeps the start
      // independent of which member headed the list.
      if (d == a) break;
      x = d;
    }
    c.first_edge[v] = smallest;
  }
}
}  // namespace

void QuadField_dedge_classify_range(QuadFieldDedgeContext& c, const quad_parallel::blocked_range& vertices) {
  ByDegree(static_cast<uint32_t>(c.F->rows()), [&](auto d) { ClassifyVertices(c, vertices, d); });
}

// Each loop reads tables the one before it completed, so the three passes can be neither merged
// nor reordered. The tables are sized and reset here, and the range functions rely on that.
void QuadField_build_dedge(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, QuadFieldVectoru& first_edge,
                           QuadFieldVectoru& opposite, QuadFieldVectorb& is_boundary,
                           QuadFieldVectorb& is_non_manifold) {
  const uint32_t nV = static_cast<uint32_t>(V.cols()), nF = static_cast<uint32_t>(F.cols());
  const size_t edges = static_cast<size_t>(F.rows()) * nF;
  first_edge.setConstant(nV, kNone);
  opposite.setConstant(static_cast<Eigen::Index>(edges), kNone);
  is_boundary.setZero(nV);
  is_non_manifold.setZero(nV);
  std::vector<uint32_t> end_vertex(edges, 0), next_link(edges, 0), tail_hint(nV, kNone);
  QuadFieldDedgeContext ctx{&F,          nV,         first_edge.data(), opposite.data(), is_boundary.data(),
                            is_non_manifold.data(), &end_vertex, &next_link, &tail_hint};
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nF, kGrain),
                              [&](const quad_parallel::blocked_range& r) { QuadField_dedge_link_range(ctx, r); });
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nF, kGrain),
                              [&](const quad_parallel::blocked_range& r) { QuadField_dedge_match_range(ctx, r); });
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nV, kGrain),
                              [&](const quad_parallel::blocked_range& r) { QuadField_dedge_classify_range(ctx, r); });
}

// ------------------------------------------------------------ adjacency

namespace {
// Walks forwards: the opposite of x enters v in the next face, and Next of that leaves v again. An
// open fan of k faces stops after k - 1 steps, hence the + 2. Vertex 1 above goes from edge 1 over
// opposite 3 to edge 4 and stops: 1 step, 3 neighbours.
template <class Deg>
void CountRows(const QuadFieldVectoru& first_edge, const QuadFieldVectoru& opposite,
               const QuadFieldVectorb& is_non_manifold, uint32_t* counts, const quad_parallel::blocked_range& vertices,
               Deg deg) {
  for (uint32_t v = vertices.begin(); v < vertices.end(); ++v) {
    const uint32_t a = first_edge[v];
    uint32_t count = 0;
    if (!is_non_manifold[v] && a != kNone) {
      uint32_t x = a, steps = 0;
      for (;;) {
        const uint32_t c = opposite[x];
        if (c == kNone) {
          count = steps + 2;
          break;
        }
        x = Next(c, deg);
        ++steps;
        if (x == a) {
          count = steps;
          break;
        }
      }
    }
    counts[v + 1] = count;
  }
}
}  // namespace

void QuadField_adjacency_count_range(const QuadFieldMatrixu& F, const QuadFieldVectoru& first_edge,
                                     const QuadFieldVectoru& opposite, const QuadFieldVectorb& is_non_manifold,
                                     uint32_t* counts, const quad_parallel::blocked_range& vertices) {
  ByDegree(static_cast<uint32_t>(F.rows()),
           [&](auto d) { CountRows(first_edge, opposite, is_non_manifold, counts, vertices, d); });
}

namespace {
// Has to take the same walk as CountRows, since a row has exactly the counted number of slots.
// Vertex 1 above gets 0, then 2 and 3.
template <class Deg>
void FillRows(const QuadFieldMatrixu& F, const QuadFieldVectoru& first_edge, const QuadFieldVectoru& opposite,
              const QuadFieldVectorb& is_non_manifold, QuadFieldAdjacency& graph,
              const quad_parallel::blocked_range& vertices, Deg d) {
  const uint32_t deg = d.value;
  auto end_of = [&](uint32_t x) { return F((x % deg + 1) % deg, x / deg); };
  auto before = [&](uint32_t x) { return F((x % deg + deg - 1) % deg, x / deg); };
  for (uint32_t v = vertices.begin(); v < vertices.end(); ++v) {
    const uint32_t a = first_edge[v];
    if (is_non_manifold[v] || a == kNone) continue;
    QuadFieldLink* out = graph.rows[v];
    *out++ = {before(a), 1.0f, 0};
    uint32_t x = a;
    for (;;) {
      const uint32_t c = opposite[x];
      const uint32_t b = c == kNone ? kNone : Next(c, d);
      // In a closed fan the last edge ends at the vertex already written first, so it is left out.
      if (!(c != kNone && b == a)) *out++ = {end_of(x), 1.0f, 0};
      if (c == kNone || b == a) break;
      x = b;
    }
  }
}
}  // namespace

void QuadField_adjacency_fill_range(const QuadFieldMatrixu& F, const QuadFieldVectoru& first_edge,
                                    const QuadFieldVectoru& opposite, const QuadFieldVectorb& is_non_manifold,
                                    QuadFieldAdjacency& graph, const quad_parallel::blocked_range& vertices) {
  ByDegree(static_cast<uint32_t>(F.rows()),
           [&](auto d) { FillRows(F, first_edge, opposite, is_non_manifold, graph, vertices, d); });
}

QuadFieldAdjacency QuadField_build_adjacency(const QuadFieldMatrixu& F, const QuadFieldVectoru& first_edge,
                                             const QuadFieldVectoru& opposite,
                                             const QuadFieldVectorb& is_non_manifold) {
  const uint32_t nV = static_cast<uint32_t>(first_edge.size());
  std::vector<uint32_t> counts(static_cast<size_t>(nV) + 1, 0);
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nV, kGrain), [&](const quad_parallel::blocked_range& r) {
    QuadField_adjacency_count_range(F, first_edge, opposite, is_non_manifold, counts.data(), r);
  });
  counts[0] = 0;
  // Turns counts into row offsets: the two triangles above give 0, 2, 3, 3, 2, which becomes 0, 2,
  // 5, 8, 10.
  for (uint32_t v = 0; v < nV; ++v) counts[v + 1] += counts[v];
  QuadFieldAdjacency graph;
  graph.vertex_count = nV;
  graph.rows.reset(new QuadFieldLink*[static_cast<size_t>(nV) + 1]);
  graph.links.reset(new QuadFieldLink[counts[nV]]);
  // The extra last entry ends the final row, and an empty row has two equal pointers. They point
  // into the array owned by links, which stays in place when the graph is moved.
  for (uint32_t v = 0; v <= nV; ++v) graph.rows[v] = graph.links.get() + counts[v];
  quad_parallel::parallel_for(quad_parallel::blocked_range(0, nV, kGrain), [&](const quad_parallel::blocked_range& r) {
    QuadField_adjacency_fill_range(F, first_edge, opposite, is_non_manifold, graph, r);
  });
  return graph;
}

}  // namespace brim
