// Helpers of the carve2 strips suites: a state whose selection, field
// nodes and cut-point sources are written by hand, so that each labelling
// rule of the hole loops can be set up on its own.
#pragma once

#include <vector>

#include <gtest/gtest.h>

#include "../carve2_fixture.h"
#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "meshops/bevel/carve2/carve2_holes.h"

namespace brim::test {

template <typename T>
T* Carve2Strips_array(uint64_t n) {
  return static_cast<T*>(Heap_calloc_array(n ? n : 1, sizeof(T)));
}

struct Carve2StripsEdge {
  uint32_t lo, hi, chain;
  double arc_lo, arc_hi;
  Carve2Vec bisector;
};

// Writes the selected edges, a uniform vertex offset, no nodes and no
// cut-point sources; the caller adds those it needs.
inline void Carve2Strips_select(Carve2State* s, const std::vector<Carve2StripsEdge>& edges, double offset) {
  const uint32_t n = static_cast<uint32_t>(edges.size()), nv = s->mesh.vertex_count;
  s->selected_count = n;
  s->selected_lo = Carve2Strips_array<uint32_t>(n);
  s->selected_hi = Carve2Strips_array<uint32_t>(n);
  s->selected_chain = Carve2Strips_array<uint32_t>(n);
  s->selected_arc_lo = Carve2Strips_array<double>(n);
  s->selected_arc_hi = Carve2Strips_array<double>(n);
  s->selected_bisector = Carve2Strips_array<double>(3ull * n);
  for (uint32_t e = 0; e < n; ++e) {
    s->selected_lo[e] = edges[e].lo;
    s->selected_hi[e] = edges[e].hi;
    s->selected_chain[e] = edges[e].chain;
    s->selected_arc_lo[e] = edges[e].arc_lo;
    s->selected_arc_hi[e] = edges[e].arc_hi;
    s->selected_bisector[3 * e] = edges[e].bisector.x;
    s->selected_bisector[3 * e + 1] = edges[e].bisector.y;
    s->selected_bisector[3 * e + 2] = edges[e].bisector.z;
  }
  s->vertex_offset = Carve2Strips_array<double>(nv);
  for (uint32_t v = 0; v < nv; ++v) s->vertex_offset[v] = offset;
  s->vertex_offset_count = nv;
  s->vertex_node = Carve2Strips_array<uint8_t>(nv);
  s->vertex_source_edge = Carve2Strips_array<int32_t>(nv);
  s->vertex_source_level = Carve2Strips_array<double>(nv);
  for (uint32_t v = 0; v < nv; ++v) s->vertex_source_edge[v] = -1;
  s->vertex_source_count = nv;
}

// A field node of (vertex, sheet) naming two edges (-1 for none).
inline void Carve2Strips_node(Carve2State* s, uint32_t vertex, uint32_t sheet, int32_t best, int32_t second) {
  if (!s->node_map.keys) {
    ASSERT_TRUE(Carve2KeyMap_init(&s->node_map, 64));
  }
  void* a = s->nodes;
  ASSERT_TRUE(Carve2_grow(&a, &s->node_capacity, s->node_count + 1ull, sizeof(Carve2Node)));
  s->nodes = static_cast<Carve2Node*>(a);
  s->nodes[s->node_count] = Carve2Node{vertex, sheet, 0, 0, best, second};
  ASSERT_TRUE(Carve2KeyMap_insert(&s->node_map, (static_cast<uint64_t>(vertex) << 32) | sheet, s->node_count));
  ++s->node_count;
}

// An (n+1) x (n+1) grid of unit quads in z = 0, vertex y (n + 1) + x, faces
// counter-clockwise seen from +z, sheet 0; the faces in `eaten` are eaten.
inline void Carve2Strips_grid(Carve2Mesh* m, uint32_t n, const std::vector<uint32_t>& eaten) {
  for (uint32_t y = 0; y <= n; ++y)
    for (uint32_t x = 0; x <= n; ++x) ASSERT_NE(Carve2Mesh_add_vertex(m, x, y, 0), kCarve2None);
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const uint32_t a = y * (n + 1) + x, f = y * n + x;
      bool is_eaten = false;
      for (uint32_t e : eaten) is_eaten |= e == f;
      const uint32_t v[4] = {a, a + 1, a + n + 2, a + n + 1};
      ASSERT_NE(Carve2Mesh_add_face(m, v, 4, 0, nullptr, 0, is_eaten ? kCarve2Eaten : kCarve2Kept), kCarve2None);
    }
}

// The loop's vertices rotated to start at its smallest vertex.
inline std::vector<uint32_t> Carve2Strips_loop(const Carve2HoleSet& h, uint32_t loop) {
  std::vector<uint32_t> v;
  for (uint32_t k = h.loop_starts[loop]; k < h.loop_starts[loop + 1]; ++k) v.push_back(h.points[k].vertex);
  size_t at = 0;
  for (size_t k = 1; k < v.size(); ++k)
    if (v[k] < v[at]) at = k;
  std::vector<uint32_t> out(v.begin() + at, v.end());
  out.insert(out.end(), v.begin(), v.begin() + at);
  return out;
}

struct Carve2HoleScope {
  Carve2HoleSet h{};
  ~Carve2HoleScope() { Carve2HoleSet_free(&h); }
};

}  // namespace brim::test
