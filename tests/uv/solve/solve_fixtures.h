// Charts for the solve tests: height-field grids made into one chart of a
// working mesh, with the UV vertex union-find taken from welded positions.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "support/mesh_fixtures.h"
#include "uv/mesh/uv_mesh.h"
#include "uv/solve/uv_solve.h"

namespace brim::test {

// An n x n cell grid over [0, size]^2 with z = height(x, y), two triangles
// per cell.
inline void Height_grid(Geometry* g, uint32_t cells, double size, const std::function<double(double, double)>& height) {
  std::vector<Vec3> p;
  for (uint32_t y = 0; y <= cells; ++y) {
    for (uint32_t x = 0; x <= cells; ++x) {
      const double px = size * x / cells, py = size * y / cells;
      p.push_back(Vec3{static_cast<float>(px), static_cast<float>(py), static_cast<float>(height(px, py))});
    }
  }
  FaceList f;
  const uint32_t w = cells + 1;
  for (uint32_t y = 0; y < cells; ++y) {
    for (uint32_t x = 0; x < cells; ++x) {
      const uint32_t a = y * w + x, b = a + 1, c = a + w, d = c + 1;
      f.push_back({a, b, d});
      f.push_back({a, d, c});
    }
  }
  Mesh_set(g, p, f);
}

// A working mesh whose faces are all one chart, with its union-find and
// index map.
struct Chart {
  Mesh geo;
  UvMesh m{};
  std::vector<uint32_t> faces, uf, index_map;
  ~Chart() { UvMesh_free(&m); }
  void build() {
    ASSERT_EQ(UvMesh_build(&m, geo.get()), 1);
    faces.resize(m.face_count);
    for (uint32_t f = 0; f < m.face_count; ++f) faces[f] = f;
    reset_union_find();
    index_map.assign(m.corner_count, kUvNone);
  }
  void reset_union_find() {
    uf.resize(m.corner_count);
    for (uint32_t c = 0; c < m.corner_count; ++c) uf[c] = m.position_corner[c];
  }
  int solve(int32_t* reason, uint32_t relax_override = 0) {
    return UvSolver_solve_chart(&m, faces.data(), static_cast<uint32_t>(faces.size()), uf.data(), index_map.data(),
                                relax_override, reason);
  }
  bool index_map_clear() const {
    for (const uint32_t v : index_map)
      if (v != kUvNone) return false;
    return true;
  }
  // Signed UV area of a face (twice), from the corner UVs.
  double uv_area2(uint32_t f) const {
    const int32_t* off = m.geometry->face_offsets.data;
    const uint32_t c = static_cast<uint32_t>(off[f]);
    return (m.u[c + 1] - m.u[c]) * (m.v[c + 2] - m.v[c]) - (m.v[c + 1] - m.v[c]) * (m.u[c + 2] - m.u[c]);
  }
};

}  // namespace brim::test
