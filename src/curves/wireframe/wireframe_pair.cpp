// Which edges continue each other through a point.
#include <cmath>

#include "curves/wireframe/wireframe.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Points of up to this many edges are paired on the stack.
constexpr uint32_t kPairInline = 32;
// Edges continue each other only when they turn by more than 120 degrees.
constexpr float kPairMaxDot = -0.5f;

void Link_at(WireEdgeSlot* slots, uint32_t e, uint32_t f, uint32_t p) {
  if (slots[e].a == p) slots[e].link_a = f;
  else slots[e].link_b = f;
  if (slots[f].a == p) slots[f].link_a = e;
  else slots[f].link_b = e;
}

// Whether edges e and f have a face in common. A missing or out-of-range
// adjacency counts as none.
bool Share_face(const EdgeTopology* t, uint32_t e, uint32_t f) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
  const uint32_t* faces = reinterpret_cast<const uint32_t*>(t->edge_faces.data);
  const uint64_t edges = t->edge_count;
  if (!off || !faces || t->edge_face_offsets.count < edges + 1) return false;
  const uint64_t list = t->edge_faces.count;
  const uint32_t e0 = off[e], e1 = off[e + 1], f0 = off[f], f1 = off[f + 1];
  if (e0 > e1 || e1 > list || f0 > f1 || f1 > list) return false;
  for (uint32_t i = e0; i < e1; ++i)
    for (uint32_t j = f0; j < f1; ++j)
      if (faces[i] == faces[j]) return true;
  return false;
}

// A point of four edges on a quad-like fan: each edge goes on into the one
// edge it shares no face with. False when that is not one edge for all four.
bool Pair_by_faces(const EdgeTopology* t, const uint32_t* inc, uint32_t p, WireEdgeSlot* slots) {
  int partner[4];
  for (int j = 0; j < 4; ++j) {
    partner[j] = -1;
    for (int l = 0; l < 4; ++l) {
      if (l == j || Share_face(t, inc[j], inc[l])) continue;
      if (partner[j] >= 0) return false;
      partner[j] = l;
    }
    if (partner[j] < 0) return false;
  }
  for (int j = 0; j < 4; ++j)
    if (partner[j] > j) Link_at(slots, inc[j], inc[partner[j]], p);
  return true;
}

// Greedy pairing by direction: the most nearly opposite pair first.
void Pair_by_direction(const Geometry* g, const uint32_t* inc, uint32_t k, uint32_t p, WireEdgeSlot* slots,
                       float* dir, uint8_t* used) {
  const uint64_t points = g->positions.x.count;
  const float* X = g->positions.x.data;
  const float* Y = g->positions.y.data;
  const float* Z = g->positions.z.data;
  for (uint32_t j = 0; j < k; ++j) {
    const WireEdgeSlot& s = slots[inc[j]];
    const uint32_t o = s.a == p ? s.b : s.a;
    float dx = 0, dy = 0, dz = 0;
    if (o < points) {
      dx = X[o] - X[p];
      dy = Y[o] - Y[p];
      dz = Z[o] - Z[p];
      const float len2 = dx * dx + dy * dy + dz * dz;
      if (len2 >= 1e-12f) {
        const float inv = 1.0f / std::sqrt(len2);
        dx *= inv;
        dy *= inv;
        dz *= inv;
      } else {
        dx = dy = dz = 0;
      }
    }
    dir[3 * j] = dx;
    dir[3 * j + 1] = dy;
    dir[3 * j + 2] = dz;
    used[j] = 0;
  }
  for (;;) {
    float best = kPairMaxDot;
    uint32_t bj = kWireNoLink, bl = kWireNoLink;
    for (uint32_t j = 0; j < k; ++j) {
      if (used[j]) continue;
      for (uint32_t l = j + 1; l < k; ++l) {
        if (used[l]) continue;
        const float d = dir[3 * j] * dir[3 * l] + dir[3 * j + 1] * dir[3 * l + 1] + dir[3 * j + 2] * dir[3 * l + 2];
        if (d < best) {
          best = d;
          bj = j;
          bl = l;
        }
      }
    }
    if (bj == kWireNoLink) return;
    used[bj] = used[bl] = 1;
    Link_at(slots, inc[bj], inc[bl], p);
  }
}

}  // namespace

void Wireframe_pair_vertex(const EdgeTopology* t, const Geometry* g, uint32_t p, WireEdgeSlot* slots) {
  const uint32_t* off = reinterpret_cast<const uint32_t*>(t->point_edge_offsets.data);
  const uint32_t* list = reinterpret_cast<const uint32_t*>(t->point_edges.data);
  if (!off || !list || t->point_edge_offsets.count < uint64_t{t->point_count} + 1) return;
  const uint32_t first = off[p], end = off[p + 1];
  if (end <= first || end > t->point_edges.count) return;
  const uint32_t total = end - first;

  uint32_t inc_inline[kPairInline];
  float dir_inline[3 * kPairInline];
  uint8_t used_inline[kPairInline];
  HeapScope scope;
  uint32_t* inc = inc_inline;
  float* dir = dir_inline;
  uint8_t* used = used_inline;
  if (total > kPairInline) {
    inc = scope.alloc_array<uint32_t>(total);
    dir = scope.alloc_array<float>(uint64_t{3} * total);
    used = scope.alloc_array<uint8_t>(total);
    if (!inc || !dir || !used) return;
  }
  uint32_t k = 0;
  for (uint32_t i = first; i < end; ++i)
    if (list[i] < t->edge_count) inc[k++] = list[i];

  if (k < 2) return;
  if (k == 2) {
    Link_at(slots, inc[0], inc[1], p);
    return;
  }
  if (k == 4 && Pair_by_faces(t, inc, p, slots)) return;
  Pair_by_direction(g, inc, k, p, slots, dir, used);
}

}  // namespace brim
