// The carve v2 band field's values and nodes, read by the field, the clamp
// and the cut.
#pragma once

#include "meshops/bevel/carve2/carve2.h"

namespace brim {

// Band field: a point's distance to selected edge e over the offset
// interpolated at its foot.
double Carve2_field_value(const Carve2State* state, uint32_t e, const double p[3]);
// The smallest value over the entries of `edges` that are not -1 (1e300 when none).
double Carve2_field_value_list(const Carve2State* state, const int32_t* edges, uint32_t n, const double p[3]);
uint32_t Carve2_node(Carve2State* state, uint32_t vertex, uint32_t sheet, int32_t create);
int32_t Carve2_node_update(Carve2State* state, uint32_t vertex, uint32_t sheet, const int32_t* edges, uint32_t n,
                           double forced);
uint32_t Carve2_node_edges(const Carve2State* state, const uint32_t* vertices, uint32_t n, uint32_t sheet,
                           int32_t* out);
// The edges of Carve2_node_edges for the point, segment or triangle of the
// n <= 3 vertices, followed by the selected edges near it that the nodes at
// the listed edges' ends lead to, each within 2.5 offsets of it (the edges
// between the far-apart corners of a long face). At most `room` entries
// (room >= 2n); the count.
uint32_t Carve2_node_edges_near(const Carve2State* state, const uint32_t* vertices, uint32_t n, uint32_t sheet,
                                int32_t* out, uint32_t room);
inline constexpr uint32_t kCarve2NearEdges = 64;
double Carve2_field_crossing(const Carve2State* state, const int32_t* edges, uint32_t n, const double p[3],
                             const double q[3], int32_t start_inside);
int32_t Carve2_set_vertex_source(Carve2State* state, uint32_t vertex, int32_t edge, double parameter);

// The best value of the node (vertex, sheet), 1e300 without one.
inline double Carve2_node_best(const Carve2State* s, uint32_t vertex, uint32_t sheet) {
  const uint32_t k = Carve2KeyMap_find(&s->node_map, (static_cast<uint64_t>(vertex) << 32) | sheet);
  return k == kCarve2None ? 1e300 : s->nodes[k].best;
}

}  // namespace brim
