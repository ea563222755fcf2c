// The carve v2 hole loops the eaten faces leave and their runs.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// One vertex of a hole loop and the chain it follows.
struct Carve2LoopPoint {
  uint32_t vertex;
  int32_t chain;       // -1 on a junction or with no selected edge near
  int32_t junction;    // the node vertex the point sits on, else -1
  int32_t near_chain;  // the nearest edge's chain even on a junction
  int32_t chain2;      // a second chain about as near, else -1
  uint8_t side;        // 0 left, 1 right of the nearest edge
  uint8_t side2;
  double arc;
  double arc2;
};

// A maximal stretch of a loop with one label: a rail or a junction.
struct Carve2Run {
  uint32_t loop;
  uint32_t first;  // relative to the loop's start
  uint32_t count;  // points (edges + 1); the loop's points when whole
  int32_t chain;
  int32_t junction;
  uint8_t side;
  uint8_t whole;
};

// The borders the eaten faces leave in the kept surface. Owned by the
// strips stage; Carve2HoleSet_free releases every array and map.
struct Carve2HoleSet {
  Carve2LoopPoint* points;
  uint32_t point_count;
  uint32_t point_capacity;
  uint32_t* loop_starts;  // loop_count + 1 entries
  uint32_t loop_count;
  uint32_t loop_capacity;
  Carve2Run* runs;
  uint32_t run_count;
  uint32_t run_capacity;
  Carve2KeyMap kept_half_edges;  // half-edge key -> kept (or strip) face
  Carve2KeyMap open_half_edges;  // kept half-edges with no twin at all -> 1
  uint64_t* insert_keys;
  double* insert_levels;
  uint32_t* insert_vertices;
  uint32_t insert_count;
  uint32_t insert_key_capacity;
  uint32_t insert_level_capacity;
  uint32_t insert_vertex_capacity;
};

void Carve2HoleSet_free(Carve2HoleSet* holes);
// Loops, kept and open half-edges of an empty set, from the state's mesh,
// field, cut-point sources and edge table. 0 on memory or when a loop does
// not close.
int32_t Carve2_hole_loops(Carve2State* state, Carve2HoleSet* holes);
// Appends the runs of every loop; 0 on memory.
int32_t Carve2_loop_runs(Carve2HoleSet* holes);
// The label of the loop edge p -> q (2 chain + side, or a junction with
// bit 31 set), -1 when the two points share none.
int32_t Carve2_loop_label(const Carve2LoopPoint* p, const Carve2LoopPoint* q);
// The boundary map's value for the boundary half-edge after a -> u, turning
// around u through the half-edge map's faces; kCarve2None when none.
uint32_t Carve2_boundary_step(const Carve2Mesh* mesh, const Carve2KeyMap* half_edges, const Carve2KeyMap* boundary,
                              uint32_t a, uint32_t u);
// The nearest selected edge of a vertex (-1 when none) and the foot's
// parameter along it in *level (0 at selected_lo).
int32_t Carve2_nearest_selected_edge(const Carve2State* state, uint32_t vertex, double* level);
// 1 when p lies right of selected edge e at `level` (seen from outside,
// facing increasing arc), else 0.
int32_t Carve2_side_of_edge(const Carve2State* state, uint32_t e, const double p[3], double level);

}  // namespace brim
