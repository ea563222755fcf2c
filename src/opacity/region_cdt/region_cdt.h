// OpacityCutCdt: the constrained Delaunay triangulation a card's cut region
// is rebuilt on. Points are integer-valued doubles (the caller rounds every
// computed point); edges carry a kind (0 free, 1 contour, 2 border, 3
// crease) and a winding per side. Points and constraints are inserted one
// at a time, each change followed by Lawson flips across free edges. No
// operation throws on bad geometry: one that cannot complete adds to the
// anomaly count and leaves a valid triangulation. Every loop has a budget.
//
// The in-circle test is the plain double sum with a relative margin, on
// purpose without an exact fallback: near-cocircular edges may stay
// unflipped, which leaves a valid mesh and fixes the faces later stages
// emit. The lists live on the engine heap, so a card's region reuses the
// storage the last one freed.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/arrays/unset_vector.h"

namespace brim {

struct OpacityCutCdtConstraint {
  int32_t a, b;
  int32_t winding;
  uint8_t kind;
};

struct OpacityCutCdt {
  HeapVector<double> x, y;
  HeapVector<int32_t> triangles;       // three counter-clockwise vertices per triangle
  HeapVector<int32_t> neighbours;      // across slot k (corner k to k + 1), -1 for none
  HeapVector<int8_t> neighbour_slots;  // the same edge's slot in that neighbour, -1 for none
  HeapVector<uint8_t> kind;            // per half-edge
  HeapVector<int8_t> winding;          // per half-edge, within -100 .. 100
  HeapVector<int32_t> vertex_triangle;
  HeapVector<int32_t> pending;  // half-edges (triangle * 3 + slot) to legalize
  HeapVector<std::pair<int32_t, int32_t>> crossing, new_edges;
  uint32_t anomaly_count = 0;
  int32_t last_triangle = -1;
  HeapVector<OpacityCutCdtConstraint> constraint_stack;
};

struct OpacityCutCdtHalfEdge {
  bool found;
  int32_t triangle, slot;
};

struct OpacityCutCdtLocation {
  int32_t triangle;
  int32_t status;  // 0 inside, 1 on the edge of slot, 2 on the vertex of slot
  int32_t slot;
};

// Budgets of the kernel's loops.
constexpr int32_t kOpacityCutCdtTurnSteps = 4096;
constexpr int32_t kOpacityCutCdtConstraintItems = 4096;
constexpr int32_t kOpacityCutCdtWalkSteps = 100000;
constexpr int32_t kOpacityCutCdtCrossSteps = 1048576;
constexpr int64_t kOpacityCutCdtLegalizePops = 4194304;
constexpr int32_t kOpacityCutCdtAroundSteps = 256;
constexpr int32_t kOpacityCutCdtWindingLimit = 100;

// Empties every list; counts 0, last triangle -1.
void OpacityCutCdt_clear(OpacityCutCdt* cdt);
int32_t OpacityCutCdt_add_vertex(OpacityCutCdt* cdt, double x, double y);
int32_t OpacityCutCdt_add_triangle(OpacityCutCdt* cdt);
// Sets all three slots of t and makes t the vertex triangle of a, b and c.
void OpacityCutCdt_set_triangle(OpacityCutCdt* cdt, int32_t t, int32_t a, int32_t b, int32_t c, int32_t nb0,
                                int32_t nb1, int32_t nb2, uint8_t kd0, uint8_t kd1, uint8_t kd2, int8_t wd0,
                                int8_t wd1, int8_t wd2);
// When t >= 0 holds the directed edge a -> b, its neighbour there becomes n.
void OpacityCutCdt_set_neighbour(OpacityCutCdt* cdt, int32_t t, int32_t a, int32_t b, int32_t n);
// Slot of the directed edge a -> b in t, -1 when absent.
int32_t OpacityCutCdt_edge_slot(const OpacityCutCdt* cdt, int32_t t, int32_t a, int32_t b);
inline int32_t OpacityCutCdt_prev_slot(int32_t k) { return k == 0 ? 2 : k - 1; }
inline int32_t OpacityCutCdt_triangle_count(const OpacityCutCdt* cdt) { return int32_t(cdt->triangles.size() / 3); }
// The half-edge a -> b, found by turning around a both ways.
OpacityCutCdtHalfEdge OpacityCutCdt_find_half_edge(const OpacityCutCdt* cdt, int32_t a, int32_t b);
// Replaces the edge of slot k of t and its twin by the other diagonal.
void OpacityCutCdt_flip(OpacityCutCdt* cdt, int32_t t, int32_t k);
// Flips pending free edges until every one is locally Delaunay.
void OpacityCutCdt_legalize(OpacityCutCdt* cdt);
OpacityCutCdtLocation OpacityCutCdt_locate(OpacityCutCdt* cdt, double x, double y);
// The new vertex, the vertex already at (x, y), or -1 (counted).
int32_t OpacityCutCdt_insert_point(OpacityCutCdt* cdt, double x, double y);
void OpacityCutCdt_split_edge(OpacityCutCdt* cdt, int32_t t, int32_t k, int32_t p);
// Adds kind and winding w to the edge a -> b (and -w to its twin).
void OpacityCutCdt_mark_constraint(OpacityCutCdt* cdt, int32_t a, int32_t b, int32_t w, uint8_t kind);
// Makes a - b a chain of constrained edges, splitting it at vertices on it
// and at crossings with other constraints.
void OpacityCutCdt_insert_constraint(OpacityCutCdt* cdt, int32_t a, int32_t b, int32_t w, uint8_t kind);
// Appends the triangles around p (one way, then the other).
void OpacityCutCdt_triangles_around(const OpacityCutCdt* cdt, int32_t p, std::vector<int32_t>* list);

}  // namespace brim
