// Helpers of the isotropic remesher's stage tests: hand-built working
// meshes with uniform sizing, byte snapshots of the record's arrays, and
// environment switches for one scope.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../isotropic/remesh_fixtures.h"
#include "remesh/isotropic/remesh_internal.h"
#include "runtime/parallel/parallel.h"

namespace brim::test {

struct EnvScope {
  const char* name;
  EnvScope(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~EnvScope() { unsetenv(name); }
};

// Uniform sizing h, the driver's ratios, one partition grid cell per 24 h,
// normals and target valences.
inline void Prepare(RemeshMesh& m, float h) {
  m.h0 = h;
  m.short_ratio_sq = 0.64000005f;
  m.long_ratio_sq = 1.7777779f;
  m.split_ratio_sq = 1.7777779f;
  m.size_scale = 1.08f;
  m.smoothing_weight = 1.0f;
  m.face_limit = 4000000;
  m.partition_slots = 256;
  m.cell_size = 24.0f * h;
  Vec3 lo{INFINITY, INFINITY, INFINITY};
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    m.sizing[v] = h;
    m.vertex_stamp[v] = 0;
    if (m.vertex_flags[v] & kRemeshVertexDead) continue;
    lo = Vec3{std::min(lo.x, m.positions[v].x), std::min(lo.y, m.positions[v].y), std::min(lo.z, m.positions[v].z)};
  }
  m.origin_x = lo.x, m.origin_y = lo.y, m.origin_z = lo.z;
  Remesh_assign_partitions(m, 0, m.vertex_count);
  Remesh_update_vertex_normals(m, 0, m.vertex_count);
  Remesh_update_target_valence(m, 0, m.vertex_count);
}

// Every array of the record's live storage, as bytes, for before/after
// comparisons.
inline std::string Snapshot(const RemeshMesh& m) {
  std::string s;
  auto add = [&](const void* p, size_t bytes) {
    if (p && bytes) s.append(static_cast<const char*>(p), bytes);
  };
  const size_t v = m.vertex_count, h = 3ull * m.face_count;
  add(&m.vertex_count, sizeof m.vertex_count);
  add(&m.face_count, sizeof m.face_count);
  add(m.positions, v * sizeof(Vec3));
  add(m.normals, v * sizeof(Vec3));
  add(m.sizing, v * sizeof(float));
  add(m.vertex_halfedge, v * sizeof(uint32_t));
  add(m.chain_hint, v * sizeof(int32_t));
  add(m.source_face, v * sizeof(int32_t));
  add(m.partition, v * sizeof(int32_t));
  add(m.valence, v * sizeof(uint16_t));
  add(m.target_valence, v);
  add(m.vertex_flags, v);
  add(m.vertex_stamp, v * sizeof(uint32_t));
  add(m.partition_shifted, v * sizeof(int32_t));
  add(m.corner_vertex, h * sizeof(uint32_t));
  add(m.opposite, h * sizeof(int32_t));
  add(m.halfedge_chain, h * sizeof(int32_t));
  return s;
}

// The half-edge from a to b, or kRemeshNone.
inline uint32_t Halfedge_of(const RemeshMesh& m, uint32_t a, uint32_t b) {
  for (uint32_t h = 0; h < 3 * m.face_count; ++h) {
    if (m.corner_vertex[3 * (h / 3)] == kRemeshNone) continue;
    if (m.corner_vertex[h] == a && m.corner_vertex[Remesh_next(h)] == b) return h;
  }
  return kRemeshNone;
}

inline uint32_t Live_faces(const RemeshMesh& m) {
  uint32_t n = 0;
  for (uint32_t f = 0; f < m.face_count; ++f) n += m.corner_vertex[3 * f] != kRemeshNone;
  return n;
}

// Quiet validator: true when it finds nothing (its lines go to a capture).
inline bool Valid(const RemeshMesh& m, const char* label) {
  ::testing::internal::CaptureStderr();
  const bool ok = Remesh_validate(m, label);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "") << label;
  return ok;
}

// A regular grid of (n+1) x (n+1) points at spacing s in the z = 0 plane,
// each square cut along the same diagonal.
inline void Grid_points(uint32_t n, float s, std::vector<Vec3>* points, std::vector<std::array<uint32_t, 3>>* tris) {
  for (uint32_t j = 0; j <= n; ++j)
    for (uint32_t i = 0; i <= n; ++i) points->push_back(Vec3{s * i, s * j, 0.0f});
  for (uint32_t j = 0; j < n; ++j)
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      tris->push_back({a, b, c});
      tris->push_back({a, c, d});
    }
}

}  // namespace brim::test
