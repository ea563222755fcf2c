// The bevel benchmarks' input: a grid of 1,000 x 1,000 gently waved quads
// and sets of isolated interior edges (10,000 or 99,900), with a dump of
// both for the peer scripts (grid.obj, edges_10k.txt, edges_100k.txt).
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"

namespace bevel_bench {

using namespace brim;

// Builds one shared quad mesh in memory and names edges on it in two ways, as point pairs and as
// indices into its edge topology. Grid() fills the mesh on its first call, Pairs() picks edges by
// arithmetic alone, and Edge_indices() looks those pairs up in the topology of the geometry it is
// given. Point() is the numbering that ties them together: mesh, pairs and dumped files agree only
// while they all go through it.
constexpr uint32_t kCells = 1000;

inline uint32_t Point(uint32_t i, uint32_t j) { return j * (kCells + 1) + i; }

inline void Make_grid(Geometry* g) {
  Geometry_init(g);
  const uint32_t n = kCells + 1;
  if (!VectorArray_resize_fill(&g->positions, uint64_t{n} * n, Vec3{0, 0, 0})) std::abort();
  for (uint32_t j = 0; j < n; ++j) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t p = Point(i, j);
      g->positions.x.data[p] = static_cast<float>(i);
      g->positions.y.data[p] = static_cast<float>(j);
      g->positions.z.data[p] = static_cast<float>(0.3 * std::sin(i * 0.37) * std::cos(j * 0.23));
    }
  }
  const uint64_t faces = uint64_t{kCells} * kCells;
  // The offsets hold one entry more than there are faces, so face f spans offsets f to f + 1. The
  // closing entry is 4,000,000, which fits int32_t.
  if (!PodArray_set_count(AsPod(&g->face_offsets), faces + 1) || !PodArray_set_count(AsPod(&g->corner_points), 4 * faces)) {
    std::abort();
  }
  uint64_t f = 0;
  for (uint32_t j = 0; j < kCells; ++j) {
    for (uint32_t i = 0; i < kCells; ++i, ++f) {
      g->face_offsets.data[f] = static_cast<int32_t>(4 * f);
      int32_t* c = g->corner_points.data + 4 * f;
      c[0] = Point(i, j), c[1] = Point(i + 1, j), c[2] = Point(i + 1, j + 1), c[3] = Point(i, j + 1);
    }
  }
  g->face_offsets.data[faces] = static_cast<int32_t>(4 * faces);
}

// Horizontal edges (i, j)-(i+1, j) with i = 5 (mod 10) and j on a stride:
// no two share a point. Stride 10 gives 10,000 edges, stride 1 99,900.
inline std::vector<std::pair<uint32_t, uint32_t>> Pairs(uint32_t stride) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  // Stride 10 visits rows 5, 15, ..., 995 and stride 1 rows 1 to 999. Rows 0 and 1000 are left out
  // because their edges lie on the border and have one face.
  for (uint32_t j = stride == 1 ? 1 : 5; j < kCells; j += stride) {
    for (uint32_t i = 5; i < kCells; i += 10) out.push_back({Point(i, j), Point(i + 1, j)});
  }
  return out;
}

// Keeps the order of the pairs. A pair with no matching edge adds nothing, so the result can be
// shorter than the input.
inline std::vector<int32_t> Edge_indices(Geometry* g, const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  const EdgeTopology* t = Geometry_edge_topology(g);
  std::vector<int32_t> out;
  for (const auto& [a, b] : pairs) {
    const uint32_t* list = nullptr;
    uint32_t count = 0;
    EdgeTopology_vertex_edges(t, a, &list, &count);
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t p = 0, q = 0;
      EdgeTopology_edge_points(t, list[k], &p, &q);
      if ((p == a && q == b) || (p == b && q == a)) out.push_back(static_cast<int32_t>(list[k]));
    }
  }
  return out;
}

inline Geometry* Grid() {
  static Geometry g;
  static bool made = false;
  if (!made) Make_grid(&g), made = true;
  return &g;
}

inline int Dump(const std::string& dir) {
  Geometry* g = Grid();
  FILE* f = std::fopen((dir + "/grid.obj").c_str(), "w");
  if (!f) return 1;
  for (uint64_t p = 0; p < g->positions.count; ++p) {
    std::fprintf(f, "v %.9g %.9g %.9g\n", g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]);
  }
  for (uint64_t k = 0; k + 1 < g->face_offsets.count; ++k) {
    const int32_t* c = g->corner_points.data + g->face_offsets.data[k];
    // OBJ counts points from 1, hence the + 1; the edge lists below stay zero-based.
    std::fprintf(f, "f %d %d %d %d\n", c[0] + 1, c[1] + 1, c[2] + 1, c[3] + 1);
  }
  std::fclose(f);
  for (uint32_t stride : {10u, 1u}) {
    FILE* e = std::fopen((dir + (stride == 10 ? "/edges_10k.txt" : "/edges_100k.txt")).c_str(), "w");
    if (!e) return 1;
    for (const auto& [a, b] : Pairs(stride)) std::fprintf(e, "%u %u\n", a, b);
    std::fclose(e);
  }
  return 0;
}

}  // namespace bevel_bench
