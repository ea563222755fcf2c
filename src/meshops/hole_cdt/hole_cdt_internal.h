// The triangulation state shared by the files of the hole triangulation.
// Only src/meshops/hole_cdt/*.cpp includes this.
#pragma once

#include <cstdint>

#include "meshops/hole_cdt/hole_cdt.h"
#include "runtime/heap/heap.h"

namespace brim {

// Edge i of a triangle joins the vertices in slots i + 1 and i + 2 (mod 3)
// and lies opposite slot i; neighbor[i] and constrained[i] describe it.
struct HoleCdtTriangle {
  int32_t v[3];  // counter-clockwise
  int32_t neighbor[3];
  uint8_t alive;
  uint8_t constrained[3];
};

// A growable engine-heap buffer of plain values.
template <class T>
struct HoleCdtBuffer {
  T* data = nullptr;
  uint64_t capacity = 0;
  HoleCdtBuffer() = default;
  HoleCdtBuffer(const HoleCdtBuffer&) = delete;
  HoleCdtBuffer& operator=(const HoleCdtBuffer&) = delete;
  ~HoleCdtBuffer() { Heap_free(data); }
  [[nodiscard]] bool reserve(uint64_t n, uint64_t first = 64) {
    return Heap_reserve_doubling(&data, &capacity, n, first) != 0;
  }
  T& operator[](uint64_t i) { return data[i]; }
  const T& operator[](uint64_t i) const { return data[i]; }
};

// One edge of an insertion cavity's boundary, a -> b in the cavity
// triangle's orientation, with the triangle outside it.
struct HoleCdtCavityEdge {
  int32_t a, b;
  int32_t outside;
  int32_t outside_slot;
  uint8_t constrained;
};

struct HoleCdt {
  uint64_t rim_count = 0;
  uint64_t vertex_count = 0;  // rim + sites; the super vertices follow
  HoleCdtBuffer<double> x, y;
  HoleCdtBuffer<int32_t> next_in_rim;
  HoleCdtBuffer<int32_t> vertex_triangle;  // a live triangle holding each vertex, -1 none

  HoleCdtBuffer<HoleCdtTriangle> tri;
  uint64_t tri_count = 0;  // records in use, dead ones included
  int32_t free_head = -1;  // dead records, linked through neighbor[0]
  int32_t hint = -1;       // where point location starts

  // Insertion scratch. Marks are stamps so no pass has to clear them.
  HoleCdtBuffer<uint32_t> visit_mark, cavity_mark;
  uint32_t stamp = 0;
  HoleCdtBuffer<int32_t> stack, cavity, new_tri;
  HoleCdtBuffer<HoleCdtCavityEdge> boundary;
  HoleCdtBuffer<int32_t> edge_from;  // per vertex: boundary edge starting there

  // Recovery scratch: the crossing edges still to remove, as vertex pairs.
  HoleCdtBuffer<int32_t> queue;
};

inline int32_t HoleCdt_next(int32_t i) { return i == 2 ? 0 : i + 1; }
inline int32_t HoleCdt_prev(int32_t i) { return i == 0 ? 2 : i - 1; }

inline double HoleCdt_orient_v(const HoleCdt* s, int32_t a, int32_t b, int32_t p) {
  return HoleCdt_orient(s->x[a], s->y[a], s->x[b], s->y[b], s->x[p], s->y[p]);
}

// Slot of the neighbour entry of u that points at t; -1 when none does.
inline int32_t HoleCdt_back_slot(const HoleCdt* s, int32_t u, int32_t t) {
  const HoleCdtTriangle& r = s->tri[u];
  return r.neighbor[0] == t ? 0 : r.neighbor[1] == t ? 1 : r.neighbor[2] == t ? 2 : -1;
}

// A new live triangle (a, b, c) with the given neighbours, from the free
// list when it has a record; -1 when memory runs out.
int32_t HoleCdt_add_triangle(HoleCdt* s, int32_t a, int32_t b, int32_t c, int32_t n0, int32_t n1, int32_t n2);
// The live triangle containing vertex p (on its edges counts), -1 if none.
int32_t HoleCdt_locate(HoleCdt* s, int32_t p);
// Bowyer-Watson insertion of vertex p. 0 on failure.
[[nodiscard]] int HoleCdt_insert(HoleCdt* s, int32_t p);
// A live triangle with the edge a-b in either direction and the edge's slot;
// 0 when there is none.
int HoleCdt_find_edge(HoleCdt* s, int32_t a, int32_t b, int32_t* out_tri, int32_t* out_slot);
// Flips the edge opposite slot i of t when both sides are unconstrained and
// the quadrilateral is strictly convex. 1 flipped, 0 not.
int HoleCdt_flip(HoleCdt* s, int32_t t, int32_t i);
// Makes the rim edge a-b a triangle edge and marks it constrained. 0 when
// it cannot be restored.
[[nodiscard]] int HoleCdt_constrain_edge(HoleCdt* s, int32_t a, int32_t b, HoleCdtRecovery recovery);
// Flips non-Delaunay unconstrained edges, pass by pass, until a pass flips
// nothing or max_passes have run.
void HoleCdt_legalize(HoleCdt* s, uint64_t max_passes);

}  // namespace brim
