// The band field's small operations: the value of a point against selected
// edges, the nodes of (vertex, sheet) pairs, their update from a list of
// edges, the crossing of the cut line along a segment and the record of
// the selected edge a new vertex was made for.
#include <cmath>

#include "meshops/bevel/carve2/carve2.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr double kNoOffset = 1e-300;
constexpr double kUnreached = 1e300;
constexpr int kCrossingSteps = 44;

uint64_t NodeKey(uint32_t vertex, uint32_t sheet) { return (static_cast<uint64_t>(vertex) << 32) | sheet; }

}  // namespace

double Carve2_field_value(const Carve2State* s, uint32_t e, const double p[3]) {
  double t = 0;
  const double d = Carve2_edge_distance(s, e, p, &t);
  const double a = s->vertex_offset[s->selected_lo[e]], b = s->vertex_offset[s->selected_hi[e]];
  const double w = a + t * (b - a);
  return d / (w > kNoOffset ? w : kNoOffset);
}

double Carve2_field_value_list(const Carve2State* s, const int32_t* edges, uint32_t n, const double p[3]) {
  double best = kUnreached;
  for (uint32_t i = 0; i < n; ++i) {
    if (edges[i] < 0) continue;
    const double v = Carve2_field_value(s, static_cast<uint32_t>(edges[i]), p);
    if (v < best) best = v;
  }
  return best;
}

uint32_t Carve2_node(Carve2State* s, uint32_t vertex, uint32_t sheet, int32_t create) {
  const uint64_t key = NodeKey(vertex, sheet);
  const uint32_t found = Carve2KeyMap_find(&s->node_map, key);
  if (found != kCarve2None || !create) return found;
  void* p = s->nodes;
  if (!Carve2_grow(&p, &s->node_capacity, static_cast<uint64_t>(s->node_count) + 1, sizeof(Carve2Node)))
    return kCarve2None;
  s->nodes = static_cast<Carve2Node*>(p);
  const uint32_t index = s->node_count;
  if (!Carve2KeyMap_insert(&s->node_map, key, index)) return kCarve2None;
  s->nodes[index] = {vertex, sheet, kUnreached, kUnreached, -1, -1};
  s->node_count = index + 1;
  return index;
}

int32_t Carve2_node_update(Carve2State* s, uint32_t vertex, uint32_t sheet, const int32_t* edges, uint32_t n,
                           double forced) {
  const uint32_t k = Carve2_node(s, vertex, sheet, 1);
  if (k == kCarve2None) return 0;
  Carve2Node& node = s->nodes[k];
  const double* p = s->mesh.positions + 3ull * vertex;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t f = edges[i];
    if (f < 0) continue;
    const double g = Carve2_field_value(s, static_cast<uint32_t>(f), p);
    if (f == node.best_edge) {
      if (g < node.best) node.best = g;
    } else if (g < node.best) {
      node.second = node.best;
      node.second_edge = node.best_edge;
      node.best = g;
      node.best_edge = f;
    } else if (f == node.second_edge) {
      if (g < node.second) node.second = g;
    } else if (g < node.second) {
      node.second = g;
      node.second_edge = f;
    }
  }
  if (forced >= 0) node.best = forced;
  return 1;
}

uint32_t Carve2_node_edges(const Carve2State* s, const uint32_t* vertices, uint32_t n, uint32_t sheet, int32_t* out) {
  uint32_t count = 0;
  auto put = [&](int32_t e) {
    if (e < 0) return;
    for (uint32_t i = 0; i < count; ++i)
      if (out[i] == e) return;
    out[count++] = e;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t k = Carve2KeyMap_find(&s->node_map, NodeKey(vertices[i], sheet));
    if (k == kCarve2None) continue;
    put(s->nodes[k].best_edge);
    put(s->nodes[k].second_edge);
  }
  return count;
}

double Carve2_field_crossing(const Carve2State* s, const int32_t* edges, uint32_t n, const double p[3],
                             const double q[3], int32_t start_inside) {
  double lo = 0, hi = 1;
  for (int step = 0; step < kCrossingSteps; ++step) {
    const double mid = (lo + hi) / 2;
    const double x[3] = {p[0] + mid * (q[0] - p[0]), p[1] + mid * (q[1] - p[1]), p[2] + mid * (q[2] - p[2])};
    // Inside when any edge reads below 1, the same test as the smallest
    // value below 1, ended at the first such edge.
    int32_t inside = 0;
    for (uint32_t i = 0; i < n && !inside; ++i)
      inside = edges[i] >= 0 && Carve2_field_value(s, static_cast<uint32_t>(edges[i]), x) < 1;
    if (inside == (start_inside ? 1 : 0))
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2;
}

int32_t Carve2_set_vertex_source(Carve2State* s, uint32_t vertex, int32_t edge, double parameter) {
  if (vertex >= s->vertex_source_count) {
    uint32_t capacity = s->vertex_source_count;
    void* e = s->vertex_source_edge;
    if (!Carve2_grow(&e, &capacity, static_cast<uint64_t>(vertex) + 1, sizeof(int32_t))) return 0;
    s->vertex_source_edge = static_cast<int32_t*>(e);
    auto* level = static_cast<double*>(Heap_realloc(s->vertex_source_level, sizeof(double) * capacity));
    if (!level) return 0;
    s->vertex_source_level = level;
    for (uint32_t i = s->vertex_source_count; i < capacity; ++i) s->vertex_source_edge[i] = -1;
    s->vertex_source_count = capacity;
  }
  s->vertex_source_edge[vertex] = edge;
  s->vertex_source_level[vertex] = parameter;
  return 1;
}

}  // namespace brim
