// Long-edge split, longest first, from a max-heap of directed edges; the
// tables are patched per split so they stay consistent throughout.
#include <algorithm>

#include "quad/quad_legacy_mesh/quad_legacy_mesh.h"

namespace brim {

namespace {
// Repeatedly takes the longest queued edge, puts a vertex at its midpoint and replaces the one or
// two faces beside it with two or four. Old faces are rewritten in place and new ones appended,
// after which opposite and first_edge are repaired and the edges of the touched faces queued.
// Outdated queue entries stay in the heap and are recognised by length when popped. During the
// loop nV and nF are the real sizes, because the arrays grow ahead of them.
constexpr uint32_t kNone = kQuadFieldInvalid;

uint32_t Next(uint32_t e) { return QuadField_dedge_next(e, 3); }
uint32_t Prev(uint32_t e) { return QuadField_dedge_prev(e, 3); }
}  // namespace

// Shifts smaller parents down and writes the entry once at the end. Pushing 8 onto [9, 4, 6] moves
// 4 to slot 3 and stops below 9, giving [9, 8, 6, 4]. An equal parent stays above.
void QuadFieldLongEdgeQueue::push(QuadFieldLongEdge entry) {
  size_t at = heap.size();
  heap.push_back(entry);
  while (at > 0) {
    const size_t parent = (at - 1) / 2;
    if (!(heap[parent].squared_length < entry.squared_length)) break;
    heap[at] = heap[parent];
    at = parent;
  }
  heap[at] = entry;
}

QuadFieldLongEdge QuadFieldLongEdgeQueue::pop() {
  const QuadFieldLongEdge top = heap.front();
  const QuadFieldLongEdge last = heap.back();
  heap.pop_back();
  const size_t n = heap.size();
  // The removed entry was the last one, so there is no slot left to refill. The heap must not be
  // empty on entry.
  if (n == 0) return top;
  size_t at = 0;
  for (;;) {
    const size_t left = 2 * at + 1;
    if (left >= n) break;
    size_t child = left;
    if (left + 1 < n && heap[left + 1].squared_length > heap[left].squared_length) child = left + 1;
    if (last.squared_length > heap[child].squared_length) break;
    heap[at] = heap[child];
    at = child;
  }
  heap[at] = last;
  return top;
}

float QuadField_squared_edge_length(const QuadFieldMatrixf& V, uint32_t a, uint32_t b) {
  const float dx = V(0, b) - V(0, a), dy = V(1, b) - V(1, a), dz = V(2, b) - V(2, a);
  return dx * dx + dy * dy + dz * dz;
}

void QuadField_schedule_long_edges_range(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V,
                                         const QuadFieldVectoru& opposite, const QuadFieldVectorb& is_non_manifold,
                                         QuadFieldLongEdgeQueue& queue, const quad_parallel::blocked_range& edges) {
  for (uint32_t e = edges.begin(); e < edges.end(); ++e) {
    const uint32_t s = F(e % 3, e / 3), t = F((e + 1) % 3, e / 3);
    if (is_non_manifold[s] || is_non_manifold[t]) continue;
    const float d = QuadField_squared_edge_length(V, s, t);
    if (!(d > queue.squared_limit)) continue;
    // Queues an inner edge once, by its lower half-edge: of the pair 4 and 10, just 4 is pushed.
    // The queue has no lock, so ranges sharing one must not run in parallel.
    if (opposite[e] == kNone || e < opposite[e]) queue.push({e, d});
  }
}

// Pushes without looking at opposite, so a shared edge can be queued from both sides. The
// duplicate is left to the length test in QuadField_subdivide.
void QuadField_schedule_face_edges(const QuadFieldMatrixu& F, const QuadFieldMatrixf& V, uint32_t f,
                                   QuadFieldLongEdgeQueue& queue) {
  for (uint32_t k = 0; k < 3; ++k) {
    const float d = QuadField_squared_edge_length(V, F(k, f), F((k + 1) % 3, f));
    if (d > queue.squared_limit) queue.push({3 * f + k, d});
  }
}

void QuadField_split_edge_callback::operator()(uint32_t u, uint32_t v, uint32_t w) const {
  // An unmarked edge leaves the set alone; a marked one passes its mark to both halves.
  if (marked.erase(QuadField_edge_key(u, v)) == 0) return;
  marked.insert(QuadField_edge_key(u, w));
  marked.insert(QuadField_edge_key(v, w));
}

void QuadField_subdivide(QuadFieldMatrixu& F, QuadFieldMatrixf& V, QuadFieldVectoru& first_edge,
                         QuadFieldVectoru& opposite, QuadFieldVectorb& is_boundary, QuadFieldVectorb& is_non_manifold,
                         float limit, const QuadFieldSplitCallback& on_split) {
  QuadFieldLongEdgeQueue queue;
  queue.squared_limit = limit * limit;
  uint32_t nV = static_cast<uint32_t>(V.cols()), nF = static_cast<uint32_t>(F.cols());
  QuadField_schedule_long_edges_range(F, V, opposite, is_non_manifold, queue,
                                      quad_parallel::blocked_range(0, 3 * nF, 1024));
  while (!queue.empty()) {
    const QuadFieldLongEdge top = queue.pop();
    const uint32_t e0 = top.edge, e1 = opposite[e0];
    const bool boundary = e1 == kNone;
    const uint32_t f0 = e0 / 3, f1 = boundary ? kNone : e1 / 3;
    const uint32_t A = F(e0 % 3, f0), B = F((e0 + 1) % 3, f0), E = F((e0 + 2) % 3, f0);
    // An earlier split may have given this half-edge other end points. Exact comparison works
    // because queued lengths come from the same function, and an entry that matches still names an
    // edge above the limit.
    if (QuadField_squared_edge_length(V, A, B) != top.squared_length) continue;  // stale
    const uint32_t G = boundary ? kNone : F((e1 + 2) % 3, f1);

    const uint32_t M = nV++;
    // Runs before column M of V exists, so the callback can rely on the indices but not on a
    // position.
    if (on_split) on_split(A, B, M);
    if (V.cols() < nV) {
      const Eigen::Index cols = std::max<Eigen::Index>(1, 2 * V.cols());
      V.conservativeResize(3, cols);
      first_edge.conservativeResize(cols);
      is_boundary.conservativeResize(cols);
      is_non_manifold.conservativeResize(cols);
    }
    for (int c = 0; c < 3; ++c) V(c, M) = (V(c, A) + V(c, B)) * 0.5f;
    is_non_manifold[M] = 0;
    is_boundary[M] = boundary ? 1 : 0;

    const uint32_t f2 = boundary ? kNone : nF;
    const uint32_t f3 = boundary ? nF : nF + 1;
    nF += boundary ? 1 : 2;
    if (F.cols() < nF) {
      const Eigen::Index cols = std::max<Eigen::Index>(nF, 2 * F.cols());
      F.conservativeResize(3, cols);
      opposite.conservativeResize(3 * cols);
    }
    // M is corner 0 of each new face, so in face f half-edge 3f leaves M, 3f + 1 is the outer edge
    // and 3f + 2 returns to M. The winding of the old faces is kept.
    F.col(f0) << M, E, A;
    if (!boundary) {
      F.col(f1) << M, A, G;
      F.col(f2) << M, G, B;
    }
    F.col(f3) << M, B, E;

    auto link = [&](uint32_t a, uint32_t b) {
      opposite[a] = b;
      if (b != kNone) opposite[b] = a;
    };
    // The outer neighbours must be read first, because the links below overwrite the slots of f0
    // that hold them.
    const uint32_t x = opposite[Prev(e0)], y = opposite[Next(e0)];
    link(3 * f0, 3 * f3 + 2);
    link(3 * f0 + 1, x);
    link(3 * f3 + 1, y);
    if (boundary) {
      opposite[3 * f0 + 2] = kNone;
      opposite[3 * f3] = kNone;
    } else {
      const uint32_t z = opposite[Prev(e1)], w = opposite[Next(e1)];
      link(3 * f0 + 2, 3 * f1);
      link(3 * f1 + 1, w);
      link(3 * f1 + 2, 3 * f2);
      link(3 * f2 + 1, z);
      link(3 * f2 + 2, 3 * f3);
    }

    // The old entries may name half-edges that now start at another vertex, so all corners are
    // reset.
    first_edge[A] = 3 * f0 + 2;
    first_edge[M] = 3 * f0;
    first_edge[B] = 3 * f3 + 1;
    first_edge[E] = 3 * f0 + 1;
    if (!boundary) first_edge[G] = 3 * f1 + 2;

    if (boundary) {
      QuadField_schedule_face_edges(F, V, f0, queue);
      QuadField_schedule_face_edges(F, V, f3, queue);
    } else {
      // Push order decides how equal lengths sit in the heap, and so which is split first.
      QuadField_schedule_face_edges(F, V, f0, queue);
      QuadField_schedule_face_edges(F, V, f2, queue);
      QuadField_schedule_face_edges(F, V, f1, queue);
      QuadField_schedule_face_edges(F, V, f3, queue);
    }
  }
  // Trims the spare capacity, since column counts serve as face and vertex counts elsewhere.
  F.conservativeResize(3, nF);
  V.conservativeResize(3, nV);
  first_edge.conservativeResize(nV);
  is_boundary.conservativeResize(nV);
  is_non_manifold.conservativeResize(nV);
  opposite.conservativeResize(3 * static_cast<Eigen::Index>(nF));
}

}  // namespace brim
