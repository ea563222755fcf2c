// Meshes with existing UV islands for the packing suites.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "meshops/uv/uv.h"
#include "uv/uv_test_support.h"

namespace brim::test {

// n x n unit quads on z = 0 (points shared), each quad its own UV island:
// its corners at (0, 0), (s, 0), (s, t), (0, t) with sizes that vary from
// quad to quad, so the islands overlap and differ in size and shape.
inline void Mesh_island_grid(Geometry* g, uint32_t n) {
  Mesh_grid(g, n, n, false);
  std::vector<std::pair<float, float>> uv;
  uv.reserve(size_t{4} * n * n);
  for (uint32_t i = 0; i < n * n; ++i) {
    const float s = 0.5f + float((i * 37u) % 11u) / 10.0f;
    const float t = 0.5f + float((i * 53u) % 7u) / 6.0f;
    uv.insert(uv.end(), {{0, 0}, {s, 0}, {s, t}, {0, t}});
  }
  Mesh_set_corner_uvs(g, uv);
}

// A UV sphere with the box projection: six islands, mirrored pairs.
inline void Mesh_box_projected_sphere(Geometry* g) {
  Mesh_uv_sphere(g, 12, 24, 1.0f);
  MeshOps_uv_box(g);
}

}  // namespace brim::test
