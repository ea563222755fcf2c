// Shortest-path distances over a small weighted graph in compressed rows
// (Dijkstra with an indexed binary heap whose ties go to the lower node, so
// the settling order is fixed) and inverse-distance interpolation of
// per-node values onto faces.
#pragma once

#include <cstdint>

#include "uv/mesh/uv_mesh.h"

namespace brim {

struct GraphEdge {
  uint32_t from, to;
  double weight;  // non-negative
};

// From `source` over distances the caller set to DBL_MAX before the first
// source; a later call without resetting leaves every node at its distance
// to the nearest source run so far. heap and positions: node_count each.
void Graph_shortest_paths(const uint32_t* offsets, const GraphEdge* edges, double* distances, uint32_t* heap,
                          uint32_t* positions, uint32_t node_count, uint32_t source);

// Range body over a list of sources: source i gets distance row i (reset
// to DBL_MAX first), heap row i and position row i.
struct GraphPathsRange {
  const uint32_t* offsets;
  const GraphEdge* edges;
  uint32_t node_count;
  const uint32_t* sources;
  double* distances;   // rows of node_count
  uint32_t* heaps;     // rows of node_count
  uint32_t* positions; // rows of node_count
};
void Graph_shortest_paths_range(void* context, uint32_t worker, uint64_t first, uint64_t end);

// Range body over a list of faces: each gets the inverse-squared-distance
// mean of the values of its node and of the nodes its node has edges to,
// measured from its centroid (weights 1 / (d^2 + 1e-30)).
struct GraphIdwRange {
  const UvMesh* mesh;
  const uint32_t* offsets;
  const GraphEdge* edges;
  const double* centres;  // 3 per node
  const double* values;   // per node
  const uint32_t* faces;
  const uint32_t* face_node;  // per mesh face
  double* out;                // per listed face
};
void Graph_idw_range(void* context, uint32_t worker, uint64_t first, uint64_t end);

}  // namespace brim
