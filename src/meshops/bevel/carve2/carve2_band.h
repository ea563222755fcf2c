// The carve v2 band field's values and nodes, read by the field, the clamp
// and the cut.
#pragma once

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_geometry.h"

namespace brim {

// Band field: a point's distance to selected edge e over the offset
// interpolated at its foot.
inline double Carve2_field_value(const Carve2State* s, uint32_t e, const double p[3]) {
  double t = 0;
  const double d = Carve2_edge_distance(s, e, p, &t);
  const double a = s->vertex_offset[s->selected_lo[e]], b = s->vertex_offset[s->selected_hi[e]];
  const double w = a + t * (b - a);
  return d / (w > 1e-300 ? w : 1e-300);
}

// One selected edge's ends and offsets copied out once, for searches that
// read the field of the same few edges at many points; value() is
// Carve2_field_value's arithmetic on the same numbers.
struct Carve2FieldEdge {
  double a[3], d[3], dd, wa, wb;
  void load(const Carve2State* s, uint32_t e) {
    const double* p = s->mesh.positions + 3ull * s->selected_lo[e];
    const double* q = s->mesh.positions + 3ull * s->selected_hi[e];
    for (int k = 0; k < 3; ++k) {
      a[k] = p[k];
      d[k] = q[k] - p[k];
    }
    dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    wa = s->vertex_offset[s->selected_lo[e]];
    wb = s->vertex_offset[s->selected_hi[e]];
  }
  // The squared distance r from p to the segment and the offset w at its
  // nearest point, clamped away from zero.
  void measure(const double p[3], double* r, double* w) const {
    double t = 0;
    if (dd > kCarve2ZeroLength) {
      t = ((p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1] + (p[2] - a[2]) * d[2]) / dd;
      t = t < 0 ? 0 : (t > 1 ? 1 : t);
    }
    const double x = a[0] + t * d[0] - p[0], y = a[1] + t * d[1] - p[1], z = a[2] + t * d[2] - p[2];
    const double w0 = wa + t * (wb - wa);
    *w = w0 > 1e-300 ? w0 : 1e-300;
    *r = x * x + y * y + z * z;
  }
  double value(const double p[3]) const {
    double r, w;
    measure(p, &r, &w);
    return std::sqrt(r) / w;
  }
  // value(p) < 1, bit for bit, mostly without the root and the division.
  // With r = x*x + y*y + z*z and w the clamped offset, value < 1 holds
  // exactly when the rounded root of r is below w (a quotient of doubles
  // rounds below 1 only when the numerator is the smaller), which holds
  // when r <= pred(w)^2 and fails when r >= w^2. The rounded w*w scaled by
  // 1 -/+ 2^-48 stays inside those bounds for w in [1e-100, 1e100]; the
  // band between them and any NaN take the root.
  bool inside(const double p[3]) const {
    double r, w;
    measure(p, &r, &w);
    if (w >= 1e-100 && w <= 1e100) {
      constexpr double kBelow = 1.0 - 0x1p-48, kAbove = 1.0 + 0x1p-48;
      const double w2 = w * w;
      if (r < w2 * kBelow) return true;
      if (r > w2 * kAbove) return false;
    }
    return std::sqrt(r) / w < 1;
  }
};
// The smallest value over the entries of `edges` that are not -1 (1e300 when none).
double Carve2_field_value_list(const Carve2State* state, const int32_t* edges, uint32_t n, const double p[3]);
uint32_t Carve2_node(Carve2State* state, uint32_t vertex, uint32_t sheet, int32_t create);
// Frees the per-vertex node lists; lookups then go to node_map.
void Carve2_drop_node_lists(Carve2State* state);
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

// The node of (vertex, sheet), kCarve2None without one: from the vertex's
// list of nodes when it has one (node keys are unique, so node_map names
// the same), else node_map.
inline uint32_t Carve2_node_find(const Carve2State* s, uint32_t vertex, uint32_t sheet) {
  if (vertex < s->vertex_first_node_count) {
    for (uint32_t k = s->vertex_first_node[vertex]; k != kCarve2None; k = s->node_next[k])
      if (s->nodes[k].sheet == sheet) return k;
    return kCarve2None;
  }
  return Carve2KeyMap_find(&s->node_map, (static_cast<uint64_t>(vertex) << 32) | sheet);
}

// The best value of the node (vertex, sheet), 1e300 without one.
inline double Carve2_node_best(const Carve2State* s, uint32_t vertex, uint32_t sheet) {
  const uint32_t k = Carve2_node_find(s, vertex, sheet);
  return k == kCarve2None ? 1e300 : s->nodes[k].best;
}

}  // namespace brim
