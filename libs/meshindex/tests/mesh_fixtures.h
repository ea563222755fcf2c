// Small meshes built in code for the meshindex suites.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "meshindex.h"

namespace meshindex::testing {

inline IndexMesh<float> make_mesh(const std::vector<int>& sizes, const std::vector<int>& corners,
                                  int vertex_count) {
  IndexMesh<float> m;
  for (int s : sizes) m.face_sizes.push_back(s);
  for (int c : corners) m.corners.push_back(c);
  for (int v = 0; v < vertex_count; ++v)
    m.positions.push_back(Row3f(static_cast<float>(v), static_cast<float>(v % 3), 0.5f * static_cast<float>(v % 5)));
  return m;
}

inline std::vector<int> to_std(const PodVector<int>& v) { return std::vector<int>(v.begin(), v.end()); }

// Faces of 1 to 6 corners over vertex_count vertices, corners drawn with
// repeats allowed (so repeated and consecutive equal corners occur), the
// last few vertices left unused.
inline IndexMesh<float> random_polygon_mesh(uint32_t seed, int faces, int vertex_count) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> size(1, 6), vertex(0, vertex_count - 4);
  std::vector<int> sizes, corners;
  for (int f = 0; f < faces; ++f) {
    const int n = size(rng);
    sizes.push_back(n);
    for (int k = 0; k < n; ++k) corners.push_back(vertex(rng));
  }
  return make_mesh(sizes, corners, vertex_count);
}

// A w x h grid of quads, vertices row by row.
inline IndexMesh<float> quad_grid(int w, int h) {
  std::vector<int> sizes, corners;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = y * (w + 1) + x;
      sizes.push_back(4);
      corners.insert(corners.end(), {v, v + 1, v + w + 2, v + w + 1});
    }
  return make_mesh(sizes, corners, (w + 1) * (h + 1));
}

}  // namespace meshindex::testing
