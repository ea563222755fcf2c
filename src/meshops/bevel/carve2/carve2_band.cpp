// The band field's small operations: the value of a point against selected
// edges, the nodes of (vertex, sheet) pairs, their update from a list of
// edges, the crossing of the cut line along a segment and the record of
// the selected edge a new vertex was made for.
#include <cmath>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_band.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr double kUnreached = 1e300;
constexpr int kCrossingSteps = 44;

uint64_t NodeKey(uint32_t vertex, uint32_t sheet) { return (static_cast<uint64_t>(vertex) << 32) | sheet; }

Carve2Vec Closest(Carve2Vec p, Carve2Vec a, Carve2Vec b) {
  const Carve2Vec d = b - a;
  const double dd = Carve2V_dot(d, d);
  double t = dd > 0 ? Carve2V_dot(p - a, d) / dd : 0;
  t = t < 0 ? 0 : t > 1 ? 1 : t;
  return a + d * t;
}

// Closest points of segments p1-q1 and p2-q2; their distance.
double SegmentSegment(Carve2Vec p1, Carve2Vec q1, Carve2Vec p2, Carve2Vec q2) {
  const Carve2Vec d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  const double a = Carve2V_dot(d1, d1), e = Carve2V_dot(d2, d2), f = Carve2V_dot(d2, r);
  auto clamp = [](double x) { return x < 0 ? 0.0 : x > 1 ? 1.0 : x; };
  double s = 0, t = 0;
  if (a <= 0 && e <= 0) return Carve2V_length(r);
  if (a <= 0) {
    t = clamp(f / e);
  } else {
    const double c = Carve2V_dot(d1, r);
    if (e <= 0) {
      s = clamp(-c / a);
    } else {
      const double b = Carve2V_dot(d1, d2), denom = a * e - b * b;
      s = denom > 0 ? clamp((b * f - c * e) / denom) : 0;
      t = (b * s + f) / e;
      if (t < 0) {
        t = 0;
        s = clamp(-c / a);
      } else if (t > 1) {
        t = 1;
        s = clamp((b - c) / a);
      }
    }
  }
  return Carve2V_length((p1 + d1 * s) - (p2 + d2 * t));
}

// Distance of p to triangle abc (a non-degenerate one: normal n not zero).
double PointTriangle(Carve2Vec p, Carve2Vec a, Carve2Vec b, Carve2Vec c, Carve2Vec n) {
  // Inside the prism over the triangle the distance is to the plane; else
  // to the nearest side.
  const bool in = Carve2V_dot(Carve2V_cross(b - a, p - a), n) >= 0 && Carve2V_dot(Carve2V_cross(c - b, p - b), n) >= 0 &&
                  Carve2V_dot(Carve2V_cross(a - c, p - c), n) >= 0;
  if (in) return std::fabs(Carve2V_dot(p - a, n)) / Carve2V_length(n);
  const double ab = Carve2V_length(p - Closest(p, a, b)), bc = Carve2V_length(p - Closest(p, b, c));
  const double ca = Carve2V_length(p - Closest(p, c, a));
  return std::fmin(ab, std::fmin(bc, ca));
}

// Distance of segment p-q to the point, segment or triangle of n <= 3
// corners at c.
double SegmentToCorners(Carve2Vec p, Carve2Vec q, const Carve2Vec* c, uint32_t n) {
  if (n == 1) return Carve2V_length(Closest(c[0], p, q) - c[0]);
  double d = SegmentSegment(p, q, c[0], c[1]);
  if (n == 2) return d;
  d = std::fmin(d, std::fmin(SegmentSegment(p, q, c[1], c[2]), SegmentSegment(p, q, c[2], c[0])));
  const Carve2Vec nrm = Carve2V_cross(c[1] - c[0], c[2] - c[0]);
  if (!(Carve2V_dot(nrm, nrm) > 0)) return d;
  d = std::fmin(d, std::fmin(PointTriangle(p, c[0], c[1], c[2], nrm), PointTriangle(q, c[0], c[1], c[2], nrm)));
  // A segment through the plane: the distance of its crossing point.
  const double sp = Carve2V_dot(p - c[0], nrm), sq = Carve2V_dot(q - c[0], nrm);
  if ((sp <= 0) != (sq <= 0) && sp != sq) {
    const Carve2Vec x = p + (q - p) * (sp / (sp - sq));
    d = std::fmin(d, PointTriangle(x, c[0], c[1], c[2], nrm));
  }
  return d;
}

}  // namespace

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
  const uint32_t found = Carve2_node_find(s, vertex, sheet);
  if (found != kCarve2None || !create) return found;
  void* p = s->nodes;
  if (!Carve2_grow(&p, &s->node_capacity, static_cast<uint64_t>(s->node_count) + 1, sizeof(Carve2Node)))
    return kCarve2None;
  s->nodes = static_cast<Carve2Node*>(p);
  const uint32_t index = s->node_count;
  if (!Carve2KeyMap_insert(&s->node_map, key, index)) return kCarve2None;
  s->nodes[index] = {vertex, sheet, kUnreached, kUnreached, -1, -1};
  s->node_count = index + 1;
  // The node joins its vertex's list, and vertices made after the field
  // (cut points) get lists too, so lookups end there. Without room the
  // lists go and node_map answers alone.
  if (!s->vertex_first_node) return index;
  void* next = s->node_next;
  bool room = Carve2_grow(&next, &s->node_next_capacity, static_cast<uint64_t>(index) + 1, sizeof(uint32_t)) != 0;
  s->node_next = static_cast<uint32_t*>(next);
  if (room && vertex >= s->vertex_first_node_count) {
    uint64_t grown = 2ull * s->vertex_first_node_count;
    if (grown < vertex + 1ull) grown = vertex + 1ull;
    if (grown > 0xffffffffull) grown = vertex + 1ull;
    if (void* q = Heap_realloc(s->vertex_first_node, grown * sizeof(uint32_t))) {
      s->vertex_first_node = static_cast<uint32_t*>(q);
      for (uint64_t v = s->vertex_first_node_count; v < grown; ++v) s->vertex_first_node[v] = kCarve2None;
      s->vertex_first_node_count = static_cast<uint32_t>(grown);
    } else {
      room = false;
    }
  }
  if (!room) {
    Carve2_drop_node_lists(s);
    return index;
  }
  uint32_t& first = s->vertex_first_node[vertex];
  if (first == kCarve2None) {
    s->node_next[index] = kCarve2None;
    first = index;
  } else {
    s->node_next[index] = s->node_next[first];
    s->node_next[first] = index;
  }
  return index;
}

void Carve2_drop_node_lists(Carve2State* s) {
  Heap_free(s->vertex_first_node);
  Heap_free(s->node_next);
  s->vertex_first_node = nullptr;
  s->vertex_first_node_count = 0;
  s->node_next = nullptr;
  s->node_next_capacity = 0;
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
    const uint32_t k = Carve2_node_find(s, vertices[i], sheet);
    if (k == kCarve2None) continue;
    put(s->nodes[k].best_edge);
    put(s->nodes[k].second_edge);
  }
  return count;
}

uint32_t Carve2_node_edges_near(const Carve2State* s, const uint32_t* vertices, uint32_t n, uint32_t sheet,
                                int32_t* out, uint32_t room) {
  uint32_t count = Carve2_node_edges(s, vertices, n, sheet, out);
  if (n == 0 || n > 3 || count == 0) return count;
  Carve2Vec corners[3];
  for (uint32_t i = 0; i < n; ++i) corners[i] = Carve2V_at(&s->mesh, vertices[i]);
  // The listed edges lead to their neighbours through the nodes at their
  // ends; a neighbour within the field's reach of 2.5 offsets of the face
  // joins the list. The reach, not 1, keeps the walk going along a rim that
  // bends away from a long chord and back, and across the lower levels of
  // later cut rows.
  for (uint32_t i = 0; i < count && count < room; ++i) {
    const uint32_t g = static_cast<uint32_t>(out[i]);
    for (const uint32_t end : {s->selected_lo[g], s->selected_hi[g]}) {
      const uint32_t k = Carve2_node_find(s, end, sheet);
      if (k == kCarve2None) continue;
      for (const int32_t f : {s->nodes[k].best_edge, s->nodes[k].second_edge}) {
        if (f < 0 || count >= room) continue;
        bool listed = false;
        for (uint32_t j = 0; j < count && !listed; ++j) listed = out[j] == f;
        if (listed) continue;
        const uint32_t lo = s->selected_lo[f], hi = s->selected_hi[f];
        const double reach = 2.5 * std::fmax(s->vertex_offset[lo], s->vertex_offset[hi]);
        if (SegmentToCorners(Carve2V_at(&s->mesh, lo), Carve2V_at(&s->mesh, hi), corners, n) < reach) out[count++] = f;
      }
    }
  }
  return count;
}

double Carve2_field_crossing(const Carve2State* s, const int32_t* edges, uint32_t n, const double p[3],
                             const double q[3], int32_t start_inside) {
  // The listed edges in list order, copied out once for all the steps.
  Carve2FieldEdge local[kCarve2NearEdges];
  const bool copied = n <= kCarve2NearEdges;
  uint32_t count = 0;
  for (uint32_t i = 0; copied && i < n; ++i)
    if (edges[i] >= 0) local[count++].load(s, static_cast<uint32_t>(edges[i]));
  double lo = 0, hi = 1;
  for (int step = 0; step < kCrossingSteps; ++step) {
    const double mid = (lo + hi) / 2;
    const double x[3] = {p[0] + mid * (q[0] - p[0]), p[1] + mid * (q[1] - p[1]), p[2] + mid * (q[2] - p[2])};
    // Inside when any edge reads below 1, the same test as the smallest
    // value below 1, ended at the first such edge.
    int32_t inside = 0;
    if (copied) {
      for (uint32_t i = 0; i < count && !inside; ++i) inside = local[i].inside(x);
    } else {
      for (uint32_t i = 0; i < n && !inside; ++i)
        inside = edges[i] >= 0 && Carve2_field_value(s, static_cast<uint32_t>(edges[i]), x) < 1;
    }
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
