// Helpers of the carve2 rows suites: meshes whose points are shared by
// coordinate, input edges found by their end points, the run of the whole
// pipeline on a selection, and the topology checks of its result (every
// directed edge once, every edge with exactly two faces).
#pragma once

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../field/carve2_field_fixture.h"
#include "support/alloc_failure.h"
#include "support/mesh_measure.h"

namespace brim::test {

inline BevelOptions Carve2Rows_options(float width, uint32_t segments, float profile) {
  BevelOptions o{};
  o.width = width;
  o.segments = segments;
  o.profile = profile;
  o.clamp = 1;
  o.carve = 1;
  o.crease_angle = 30.0f;
  return o;
}

// Input edges between the listed point pairs, for a selection.
inline std::vector<int32_t> Carve2Rows_edges(Geometry* g, const std::vector<std::pair<Vec3, Vec3>>& ends) {
  std::vector<int32_t> out;
  for (const auto& [a, b] : ends) {
    const int32_t e = Carve2Fixture_input_edge(g, a, b);
    EXPECT_GE(e, 0);
    if (e >= 0) out.push_back(e);
  }
  return out;
}

// Closed and manifold: every directed edge once and with its reverse.
inline ::testing::AssertionResult Carve2Rows_closed_manifold(const Geometry* g) {
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> half;
  const FaceList faces = Mesh_faces(g);
  for (const auto& f : faces) {
    if (f.size() < 3) return ::testing::AssertionFailure() << "face of " << f.size() << " corners";
    for (size_t k = 0; k < f.size(); ++k) {
      const uint32_t a = f[k], b = f[(k + 1) % f.size()];
      if (a == b) return ::testing::AssertionFailure() << "repeated corner " << a;
      if (++half[{a, b}] > 1) return ::testing::AssertionFailure() << "half-edge " << a << "->" << b << " twice";
    }
  }
  for (const auto& [key, n] : half)
    if (!half.count({key.second, key.first}))
      return ::testing::AssertionFailure() << "open edge " << key.first << "->" << key.second;
  return ::testing::AssertionSuccess();
}

inline Vec3 Carve2Rows_point(const Geometry* g, uint32_t p) {
  return {g->positions.x.data[p], g->positions.y.data[p], g->positions.z.data[p]};
}

}  // namespace brim::test
