// Working meshes built straight from points and triangles, the way the
// driver's build does it (load, tables and pairing, fans, dead slots,
// boundary class), for the record's own tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "remesh/isotropic/remesh_internal.h"
#include "support/shapes.h"

namespace brim::test {

struct WorkingMesh {
  RemeshMesh m;
  RemeshCornerTables tables{};
  uint32_t same_direction = 0;
  WorkingMesh() { Remesh_mesh_init(m); }
  ~WorkingMesh() {
    Remesh_free_corner_tables(tables);
    Remesh_release(m);
  }
  WorkingMesh(const WorkingMesh&) = delete;
  WorkingMesh& operator=(const WorkingMesh&) = delete;
};

// Loads, pairs and (with split) splits fans, marks dead slots and the
// boundary class, computes valences' targets; the tables stay with `w`.
inline void Working_mesh_build(WorkingMesh& w, const std::vector<Vec3>& points,
                               const std::vector<std::array<uint32_t, 3>>& triangles, bool split = true) {
  RemeshMesh& m = w.m;
  const uint64_t nv = points.size(), nt = triangles.size();
  ASSERT_TRUE(Remesh_reserve_vertices(m, nv + nv / 8 + 64));
  ASSERT_TRUE(Remesh_reserve_faces(m, nt + nt / 8 + 64));
  VectorArray p;
  VectorArray_init(&p);
  ASSERT_TRUE(VectorArray_resize(&p, nv));
  for (uint64_t i = 0; i < nv; ++i) VectorArray_set(&p, i, points[i]);
  m.vertex_count = static_cast<uint32_t>(nv);
  Remesh_load_vertices(m, p, 0, nv);
  VectorArray_free(&p);
  for (uint64_t t = 0; t < nt; ++t)
    for (int k = 0; k < 3; ++k) m.corner_vertex[3 * t + k] = triangles[t][k];
  m.face_count = static_cast<uint32_t>(nt);
  m.live_face_count = m.face_count;
  w.same_direction = Remesh_build_corner_tables(m, w.tables);
  ASSERT_NE(w.same_direction, kRemeshNone);
  if (!split) return;
  ASSERT_TRUE(Remesh_split_fans(m, w.tables));
  for (uint32_t v = 0; v < m.vertex_count; ++v)
    if (m.vertex_halfedge[v] == kRemeshNone) m.vertex_flags[v] |= kRemeshVertexDead;
  // No feature edges; only the boundary class.
  for (uint64_t h = 0; h < 3ull * m.face_count; ++h) m.halfedge_chain[h] = -1;
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    if (m.vertex_flags[v] & kRemeshVertexDead) continue;
    const uint32_t vh = m.vertex_halfedge[v];
    m.vertex_flags[v] = vh != kRemeshNone && m.opposite[vh] == -1 ? kRemeshVertexBoundary : 0;
  }
  Remesh_update_target_valence(m, 0, m.vertex_count);
  Remesh_update_vertex_normals(m, 0, m.vertex_count);
}

// Standard error of `run`, for the diagnostic lines.
template <class Run>
std::string Stderr_of(Run&& run) {
  ::testing::internal::CaptureStderr();
  run();
  return ::testing::internal::GetCapturedStderr();
}

inline uint32_t Count_lines_starting(const std::string& text, const std::string& prefix) {
  uint32_t n = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    n += line.rfind(prefix, 0) == 0;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return n;
}

}  // namespace brim::test
