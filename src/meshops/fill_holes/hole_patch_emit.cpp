// Turning a hole's triangles into patch faces, optionally pairing
// neighbouring triangles into well-shaped quads first.
#include <algorithm>
#include <cmath>

#include "meshops/fill_holes/fill_holes.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// One side of one triangle. Sorting these by vertex pair puts the two triangles that share an edge
// next to each other.
struct EdgeRecord {
  int32_t lo, hi;  // vertex pair, smaller first
  int32_t tri;
  int32_t slot;  // the triangle's vertex opposite the edge
};

struct QuadCandidate {
  double score;
  int32_t first, second;  // triangles
  int32_t corners[4];     // vertices: a, e0, b, e1
};

// Signed sine of the corner at q[j]: next x prev over their lengths.
double Corner_sine(const double* u, const double* v, const int32_t* q, int j) {
  // Masking with 3 wraps around the four corners; j + 3 is the one before j.
  const int32_t c = q[j], n = q[(j + 1) & 3], p = q[(j + 3) & 3];
  const double nx = u[n] - u[c], ny = v[n] - v[c], px = u[p] - u[c], py = v[p] - v[c];
  const double len = std::sqrt((nx * nx + ny * ny) * (px * px + py * py));
  // A zero-length side yields -1, which keeps a degenerate quad below the acceptance score.
  return len > 0.0 ? (nx * py - ny * px) / len : -1.0;
}

}  // namespace

// Writes the triangles to the patch as faces, translating vertex indices through vertex_points.
// With pair_quads set, quads are chosen greedily from the best shape down, and triangles left over
// are written as they are.
int HolePatch_emit(const IntArray* triangles, const int32_t* vertex_points, const double* u, const double* v,
                   int32_t pair_quads, HolePatch* patch) {
  const uint64_t nt = triangles->count / 3;
  const int32_t* t = triangles->data;
  HeapScope scope;
  uint8_t* used = scope.calloc_array<uint8_t>(nt + 1);
  if (!used) return 0;

  if (pair_quads && nt > 1) {
    EdgeRecord* edges = scope.alloc_array<EdgeRecord>(3 * nt);
    // A candidate uses up two of the 3 * nt edge records, so this many entries suffice.
    QuadCandidate* quads = scope.alloc_array<QuadCandidate>(3 * nt / 2 + 1);
    if (!edges || !quads) return 0;
    for (uint64_t i = 0; i < nt; ++i)
      for (int k = 0; k < 3; ++k) {
        const int32_t a = t[3 * i + (k + 1) % 3], b = t[3 * i + (k + 2) % 3];
        edges[3 * i + k] = EdgeRecord{std::min(a, b), std::max(a, b), static_cast<int32_t>(i), k};
      }
    std::sort(edges, edges + 3 * nt, [](const EdgeRecord& x, const EdgeRecord& y) {
      if (x.lo != y.lo) return x.lo < y.lo;
      if (x.hi != y.hi) return x.hi < y.hi;
      if (x.tri != y.tri) return x.tri < y.tri;
      return x.slot < y.slot;
    });
    uint64_t nq = 0;
    for (uint64_t i = 0; i + 1 < 3 * nt; ++i) {
      const EdgeRecord& x = edges[i];
      const EdgeRecord& y = edges[i + 1];
      if (x.lo != y.lo || x.hi != y.hi) continue;
      const int32_t* tx = t + 3 * x.tri;
      QuadCandidate q;
      q.first = x.tri;
      q.second = y.tri;
      // The quad runs around both triangles with the shared edge as its diagonal. Triangle (0, 1,
      // 2) with slot 0 and a neighbour whose opposite vertex is 3 gives 0, 1, 3, 2.
      q.corners[0] = tx[x.slot];
      q.corners[1] = tx[(x.slot + 1) % 3];
      q.corners[2] = t[3 * y.tri + y.slot];
      q.corners[3] = tx[(x.slot + 2) % 3];
      // The worst corner decides. A square scores 1, a 60/120 degree rhombus about 0.87, and a
      // reflex corner is negative and rules the quad out.
      double score = std::min(1.0, Corner_sine(u, v, q.corners, 0));
      for (int j = 1; j < 4; ++j) score = std::min(score, Corner_sine(u, v, q.corners, j));
      q.score = score;
      if (score > 0.15) quads[nq++] = q;
      ++i;  // an edge is shared by two triangles at most
    }
    std::sort(quads, quads + nq, [](const QuadCandidate& x, const QuadCandidate& y) {
      // Equal scores fall back to the triangle index, so the choice doesn't depend on how the sort
      // treats ties.
      return x.score != y.score ? x.score > y.score : x.first < y.first;
    });
    for (uint64_t i = 0; i < nq; ++i) {
      const QuadCandidate& q = quads[i];
      // A triangle already in a better quad can't be used again.
      if (used[q.first] || used[q.second]) continue;
      used[q.first] = used[q.second] = 1;
      const int32_t face[4] = {vertex_points[q.corners[0]], vertex_points[q.corners[1]], vertex_points[q.corners[2]],
                               vertex_points[q.corners[3]]};
      if (!HolePatch_add_polygon(patch, face, 4)) return 0;
    }
  }
  for (uint64_t i = 0; i < nt; ++i) {
    if (used[i]) continue;
    const int32_t face[3] = {vertex_points[t[3 * i]], vertex_points[t[3 * i + 1]], vertex_points[t[3 * i + 2]]};
    if (!HolePatch_add_polygon(patch, face, 3)) return 0;
  }
  return 1;
}

}  // namespace brim
