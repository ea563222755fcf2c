// Pruning of feature pieces too short for quads to follow: dangling chains
// below one spacing and closed loops below three, unless they touch the
// open boundary.
#include <cmath>
#include <vector>

#include "quad/quad_carrier/quad_carrier.h"

namespace brim {
namespace {
// Clears the corner flags of short feature pieces and returns how many edges lost theirs. Each
// pass lists the flagged edges, builds a table of those meeting at each vertex, and walks them in
// pieces, first from ends and junctions, then around what is left. The table stays as it was at
// the start of the pass, so removals show in the vertex counts only on the next one. Passes stop
// when one removes nothing or after kPrunePasses.
constexpr uint32_t kPrunePasses = 4;
constexpr float kLoopSpacings = 3.0f;
}  // namespace

uint32_t QuadBuilder_prune_features(QuadCarrier* c, float spacing) {
  uint32_t removed_total = 0;
  const uint32_t nv = static_cast<uint32_t>(c->positions.size() / 3);
  const uint32_t nc = static_cast<uint32_t>(c->corners.size());
  std::vector<uint32_t> edge_corner, offsets, rows, piece;
  std::vector<uint8_t> visited;
  for (uint32_t pass = 0; pass < kPrunePasses; ++pass) {
    edge_corner.clear();
    for (uint32_t k = 0; k < nc; ++k) {
      const int32_t tw = c->twins[k];
      // An edge is listed once, by its lower corner or by its only one when open. That corner's
      // flag decides, so both sides are expected to agree.
      if (c->corner_flags[k] != 0 && (tw == -1 || static_cast<uint32_t>(tw) >= k)) edge_corner.push_back(k);
    }
    const uint32_t ne = static_cast<uint32_t>(edge_corner.size());
    auto ends = [&](uint32_t e, uint32_t* a, uint32_t* b) {
      *a = c->corners[edge_corner[e]];
      *b = c->corners[QuadCarrier_next_corner(edge_corner[e])];
    };
    offsets.assign(nv + 1ull, 0);
    for (uint32_t e = 0; e < ne; ++e) {
      uint32_t a, b;
      ends(e, &a, &b);
      ++offsets[a + 1];
      ++offsets[b + 1];
    }
    for (uint32_t v = 0; v < nv; ++v) offsets[v + 1] += offsets[v];
    rows.assign(offsets[nv], 0);
    {
      std::vector<uint32_t> cursor(offsets.begin(), offsets.end() - 1);
      for (uint32_t e = 0; e < ne; ++e) {
        uint32_t a, b;
        ends(e, &a, &b);
        rows[cursor[a]++] = e;
        rows[cursor[b]++] = e;
      }
    }
    auto valence = [&](uint32_t v) { return offsets[v + 1] - offsets[v]; };
    visited.assign(ne, 0);
    // Walks from v along e; returns the vertex where it stopped.
    auto walk = [&](uint32_t v, uint32_t e, double* length, bool* boundary) {
      piece.clear();
      *length = 0.0;
      *boundary = false;
      uint32_t at = v;
      for (;;) {
        visited[e] = 1;
        piece.push_back(e);
        uint32_t a, b;
        ends(e, &a, &b);
        const float* pa = &c->positions[3ull * a];
        const float* pb = &c->positions[3ull * b];
        const double dx = pb[0] - pa[0], dy = pb[1] - pa[1], dz = pb[2] - pa[2];
        *length += std::sqrt(dx * dx + dy * dy + dz * dz);
        if (c->twins[edge_corner[e]] == -1) *boundary = true;
        const uint32_t w = a == at ? b : a;
        // A piece ends where it closes on its start or meets a vertex without exactly two feature
        // edges. Past this test rows has two entries for w, and the one that is not e leads on.
        if (w == v || valence(w) != 2) return w;
        const uint32_t other = rows[offsets[w]] == e ? rows[offsets[w] + 1] : rows[offsets[w]];
        if (visited[other]) return w;
        at = w;
        e = other;
      }
    };
    uint32_t removed = 0;
    auto remove = [&]() {
      for (uint32_t e : piece) {
        const uint32_t k = edge_corner[e];
        c->corner_flags[k] = 0;
        if (c->twins[k] != -1) c->corner_flags[static_cast<uint32_t>(c->twins[k])] = 0;
      }
      removed += static_cast<uint32_t>(piece.size());
    };
    for (uint32_t v = 0; v < nv; ++v) {
      const uint32_t val = valence(v);
      if (val == 0 || val == 2) continue;
      for (uint32_t r = offsets[v]; r < offsets[v + 1]; ++r) {
        if (visited[rows[r]]) continue;
        double length;
        bool boundary;
        const uint32_t w = walk(v, rows[r], &length, &boundary);
        // A loop that returns to its junction is not dangling and stays for now. If the junction's
        // only other branch is a short tail, the tail goes in this pass, the junction drops from
        // three edges to two, and the next pass measures the loop as a closed one.
        const bool dangling = val == 1 || (w != v && valence(w) == 1);
        if (dangling && !boundary && length < spacing) remove();
      }
    }
    for (uint32_t e = 0; e < ne; ++e) {
      // A piece with an end or a junction was already walked from there, so what is still
      // unvisited forms closed loops and any vertex will do as the start.
      if (visited[e]) continue;
      uint32_t m, b;
      ends(e, &m, &b);
      double length;
      bool boundary;
      const uint32_t w = walk(m, e, &length, &boundary);
      if (w == m && !boundary && length < kLoopSpacings * spacing) remove();
    }
    removed_total += removed;
    if (removed == 0) break;
  }
  return removed_total;
}

}  // namespace brim
