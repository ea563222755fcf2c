// Constrained Delaunay triangulation of one planar cap polygon.
//
// Plain doubles without tolerances: the predicates stay consistent because
// each one evaluates its points in ascending index order, whatever order
// they are passed in. Points are the caller's 0 .. n-1 plus three vertices
// of a large enclosing triangle (n, n+1, n+2). Triangles are
// counter-clockwise; position k of a triangle names its vertex v[k] and the
// opposite edge v[k+1] -> v[k+2]. Triangles are rewritten in place and never
// removed.
//
// A CapCdt belongs to one worker and is reused facet after facet: its
// arrays only grow (engine heap) and each run resets the counts. Failures
// (memory, a lost walk, a constraint that cannot be forced) return 0 and
// leave the buffers in place; the caller then falls back to ear clipping.
// Diagnostics go to stderr only when FractureDebug_enabled().
#pragma once

#include <cstddef>
#include <cstdint>

namespace brim {

struct CapCdtPair {
  int32_t a, b;
};

struct CapCdt {
  double* xs;
  double* ys;
  uint64_t point_count;
  uint64_t point_capacity;
  int32_t* vertices;
  int32_t* neighbors;
  uint8_t* constrained;
  uint8_t* live;
  uint64_t triangle_count;
  uint64_t live_capacity, vertices_capacity, neighbors_capacity, constrained_capacity;
  int32_t* point_triangle;
  uint64_t point_triangle_capacity;
  int32_t* remap;
  uint64_t remap_capacity;
  int32_t* stack;
  uint64_t stack_count;
  uint64_t stack_capacity;
  CapCdtPair* crossed;
  uint64_t crossed_count;
  uint64_t crossed_capacity;
  CapCdtPair* new_edges;
  uint64_t new_edge_count;
  uint64_t new_edges_capacity;
  int32_t* labels;
  uint64_t labels_capacity;
  int32_t* queue;
  uint64_t queue_capacity;
  int32_t last_triangle;
  int32_t first_enclosing;
};

// Zeroes a record / frees its arrays and zeroes it.
void CapCdt_init(CapCdt* cdt);
void CapCdt_free(CapCdt* cdt);

// Triangulates n points (xs, ys) with `segment_count` constraint segments
// (pairs of point indices) and writes the triangles inside (odd number of
// constraint crossings from the outside) as i32 triples to *out, growing it
// by doubling (capacity in i32 entries); *out_count counts triangles and is
// set to 0 first. 1 when at least one triangle was written.
int CapCdt_run(CapCdt* cdt, const double* xs, const double* ys, uint64_t n, const uint32_t* segments,
               uint64_t segment_count, int32_t** out, uint64_t* out_count, uint64_t* out_capacity);

// Steps of a run, for the constraint recovery and for tests.
int CapCdt_insert_point(CapCdt* cdt, int32_t p);
int32_t CapCdt_locate(CapCdt* cdt, int32_t p, int32_t* out_edge);
int CapCdt_add_triangle(CapCdt* cdt, int32_t a, int32_t b, int32_t c, int32_t* out_index);
int CapCdt_legalize(CapCdt* cdt, int32_t p, uint64_t count);
int CapCdt_flip(CapCdt* cdt, int32_t t, int32_t k);
void CapCdt_replace_neighbor(CapCdt* cdt, int32_t t, int32_t old_neighbor, int32_t new_neighbor);
int32_t CapCdt_find_edge(const CapCdt* cdt, int32_t a, int32_t b, int32_t* out_position);
// Forces the edge {a, b} (remapped indices) in and marks it constrained on
// both sides; 0 with a reason under the debug switch.
int CapCdt_insert_constraint(CapCdt* cdt, int32_t a, int32_t b, int32_t depth);

// Positive when a, b, c turn counter-clockwise; the same magnitude for every
// order of the same indices, with the sign of the permutation.
double CapCdt_orient(const CapCdt* cdt, int32_t a, int32_t b, int32_t c);
// Positive when d lies inside the circle through the counter-clockwise
// a, b, c; the same index-order rule.
double CapCdt_incircle(const CapCdt* cdt, int32_t a, int32_t b, int32_t c, int32_t d);
// 1 when the segments a-b and c-d cross properly.
int CapCdt_segments_cross(const CapCdt* cdt, int32_t a, int32_t b, int32_t c, int32_t d);

}  // namespace brim
