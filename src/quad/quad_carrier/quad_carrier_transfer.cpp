// Feature lines through decimation: every chain of the carrier before
// simplification links its surviving vertices in chain order.
#include <algorithm>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"

namespace brim {
namespace {

// Turns the marked half-edges of the carrier into an undirected graph and walks it chain by chain.
// Each walk marks its edges visited, gathers the vertices it passes and pushes one edge key for
// each pair of consecutive used vertices. Chains with ends are walked first, and what remains
// after them are closed loops.
struct FeatureGraph {
  std::vector<std::pair<uint32_t, uint32_t>> edges;  // endpoints
  std::vector<uint32_t> offsets;
  std::vector<std::pair<uint32_t, uint32_t>> rows;  // (neighbour, edge)
  std::vector<uint8_t> visited;
  std::vector<uint32_t> chain;
  const uint8_t* vertex_flags;
  const uint8_t* used;
  std::vector<uint64_t>* out;

  uint32_t degree(uint32_t v) const { return offsets[v + 1] - offsets[v]; }
  bool chain_end(uint32_t v) const { return degree(v) != 2 || vertex_flags[v] >= 2; }

  void walk(uint32_t s, uint32_t e) {
    chain.assign(1, s);
    uint32_t prev = s;
    bool loop = false;
    for (;;) {
      visited[e] = 1;
      const uint32_t v = edges[e].first == prev ? edges[e].second : edges[e].first;
      chain.push_back(v);
      // The return test precedes the chain end test, so a chain that leaves an end vertex and
      // comes back to it also counts as a loop.
      if (v == s) {
        loop = true;
        break;
      }
      if (chain_end(v)) break;
      uint32_t next = 0xFFFFFFFFu;
      for (uint32_t r = offsets[v]; r < offsets[v + 1]; ++r)
        if (!visited[rows[r].second]) {
          next = rows[r].second;
          break;
        }
      if (next == 0xFFFFFFFFu) break;
      prev = v;
      e = next;
    }
    uint32_t last = 0xFFFFFFFFu, first = 0xFFFFFFFFu;
    // Unused vertices are skipped but do not break the chain: 4-7-9-12 with 7 unused gives the
    // links 4-9 and 9-12.
    for (uint32_t u : chain) {
      if (!used[u]) continue;
      if (first == 0xFFFFFFFFu) first = u;
      if (last != 0xFFFFFFFFu && last != u) out->push_back(QuadCarrier_edge_key(last, u));
      last = u;
    }
    // The closing link is needed only when the start vertex is unused; a used start sits at both
    // ends of the chain, so first equals last.
    if (loop && first != 0xFFFFFFFFu && first != last) out->push_back(QuadCarrier_edge_key(last, first));
  }
};

// A closed chain without chain ends: the walk from `start` along `edge`
// comes back to `start`, and its used vertices are linked cyclically.
void QuadBuilder_trace_feature_loop(FeatureGraph* g, uint32_t start, uint32_t edge) { g->walk(start, edge); }

}  // namespace

void QuadBuilder_transfer_feature_edges(const QuadCarrier* c, const uint8_t* used, std::vector<uint64_t>* out) {
  out->clear();
  const uint32_t nv = static_cast<uint32_t>(c->positions.size() / 3);
  const uint32_t nc = static_cast<uint32_t>(c->corners.size());
  FeatureGraph g;
  g.vertex_flags = c->vertex_flags.data();
  g.used = used;
  g.out = out;
  g.offsets.assign(nv + 1ull, 0);
  for (uint32_t k = 0; k < nc; ++k) {
    const int32_t tw = c->twins[k];
    // A corner with a twin counts only if it is the lower-numbered of the two, so an edge enters
    // the graph once.
    if (c->corner_flags[k] == 0 || (tw != -1 && static_cast<uint32_t>(tw) <= k)) continue;
    const uint32_t a = c->corners[k], b = c->corners[QuadCarrier_next_corner(k)];
    g.edges.emplace_back(a, b);
    ++g.offsets[a + 1];
    ++g.offsets[b + 1];
  }
  for (uint32_t v = 0; v < nv; ++v) g.offsets[v + 1] += g.offsets[v];
  g.rows.resize(g.offsets[nv]);
  std::vector<uint32_t> cursor(g.offsets.begin(), g.offsets.end() - 1);
  for (uint32_t e = 0; e < g.edges.size(); ++e) {
    g.rows[cursor[g.edges[e].first]++] = {g.edges[e].second, e};
    g.rows[cursor[g.edges[e].second]++] = {g.edges[e].first, e};
  }
  g.visited.assign(g.edges.size(), 0);
  // Walks run in one direction, so open chains must start at an end; starting inside one at an
  // unused vertex would lose the link across it.
  for (uint32_t v = 0; v < nv; ++v) {
    if (g.degree(v) == 0 || !g.chain_end(v)) continue;
    for (uint32_t r = g.offsets[v]; r < g.offsets[v + 1]; ++r)
      if (!g.visited[g.rows[r].second]) g.walk(v, g.rows[r].second);
  }
  for (uint32_t e = 0; e < g.edges.size(); ++e)
    if (!g.visited[e]) QuadBuilder_trace_feature_loop(&g, g.edges[e].first, e);
  // A loop with two used vertices yields the same key twice.
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
}

}  // namespace brim
