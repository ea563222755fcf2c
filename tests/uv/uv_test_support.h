// Small helpers shared by the UV suites: a working mesh freed on scope
// exit, per-corner UVs set from a list, and a brute-force corner pairing
// that follows the definition directly (O(corners^2)).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "support/mesh_fixtures.h"
#include "uv/mesh/uv_mesh.h"

namespace brim::test {

struct UvMeshScope {
  UvMesh m{};
  ~UvMeshScope() { UvMesh_free(&m); }
  UvMesh* operator->() { return &m; }
  UvMesh* get() { return &m; }
};

// Per-corner UVs, one (u, v) per corner.
inline void Mesh_set_corner_uvs(Geometry* g, const std::vector<std::pair<float, float>>& uv) {
  VectorArray a;
  VectorArray_init(&a);
  ASSERT_TRUE(VectorArray_resize_fill(&a, uv.size(), Vec3{0, 0, 0}));
  for (size_t i = 0; i < uv.size(); ++i) a.x.data[i] = uv[i].first, a.y.data[i] = uv[i].second;
  VectorArray_free(&g->uvs);
  g->uvs = a;
  g->has_uvs = 1;
}

// Twin of every corner by the definition: two corners and only two on a
// welded edge (float-equal end positions), running opposite ways, in
// different faces of non-zero area.
inline std::vector<uint32_t> Brute_twins(const Geometry* g) {
  const uint64_t corners = g->corner_points.count;
  std::vector<double> face_area;
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    double s[3] = {0, 0, 0};
    const int32_t first = g->face_offsets.data[f], end = g->face_offsets.data[f + 1];
    const auto p = [&](int32_t c, int k) {
      const int32_t i = g->corner_points.data[c];
      return double(k == 0 ? g->positions.x.data[i] : k == 1 ? g->positions.y.data[i] : g->positions.z.data[i]);
    };
    for (int32_t c = first; c < end; ++c) {
      const int32_t n = c + 1 < end ? c + 1 : first;
      const double a[3] = {p(c, 0) - p(first, 0), p(c, 1) - p(first, 1), p(c, 2) - p(first, 2)};
      const double b[3] = {p(n, 0) - p(first, 0), p(n, 1) - p(first, 1), p(n, 2) - p(first, 2)};
      s[0] += a[1] * b[2] - a[2] * b[1], s[1] += a[2] * b[0] - a[0] * b[2], s[2] += a[0] * b[1] - a[1] * b[0];
    }
    face_area.push_back(std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]));
  }
  std::vector<uint32_t> face(corners), next(corners);
  for (uint64_t f = 0; f + 1 < g->face_offsets.count; ++f) {
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
      face[c] = static_cast<uint32_t>(f);
      next[c] = c + 1 < g->face_offsets.data[f + 1] ? c + 1 : g->face_offsets.data[f];
    }
  }
  const auto same = [&](int32_t a, int32_t b) {
    return g->positions.x.data[a] == g->positions.x.data[b] && g->positions.y.data[a] == g->positions.y.data[b] &&
           g->positions.z.data[a] == g->positions.z.data[b];
  };
  std::vector<uint32_t> twin(corners, kUvNone);
  for (uint64_t c = 0; c < corners; ++c) {
    const int32_t a = g->corner_points.data[c], b = g->corner_points.data[next[c]];
    if (same(a, b)) continue;
    std::vector<uint64_t> on;
    for (uint64_t d = 0; d < corners; ++d) {
      const int32_t x = g->corner_points.data[d], y = g->corner_points.data[next[d]];
      if ((same(x, a) && same(y, b)) || (same(x, b) && same(y, a))) on.push_back(d);
    }
    if (on.size() != 2) continue;
    const uint64_t d = on[0] == c ? on[1] : on[0];
    const int32_t x = g->corner_points.data[d];
    if (!same(x, b) || face[c] == face[d] || face_area[face[c]] == 0 || face_area[face[d]] == 0) continue;
    twin[c] = static_cast<uint32_t>(d);
  }
  return twin;
}

}  // namespace brim::test
