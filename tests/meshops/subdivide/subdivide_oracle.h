// Compares a subdivided Geometry with a peer library's result given as
// points and polygons: the same counts, every peer point matched by one of
// ours within a tolerance, and the same faces through that matching (each
// face as a cycle, compared from its smallest point on).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "geometry/record/geometry.h"

namespace brim::test {

struct PeerMesh {
  std::vector<double> xyz;  // 3 per point
  std::vector<std::vector<uint32_t>> faces;
};

inline std::vector<uint32_t> Cycle_from_smallest(std::vector<uint32_t> f) {
  std::rotate(f.begin(), std::min_element(f.begin(), f.end()), f.end());
  return f;
}

inline void Expect_same_mesh(const Geometry* g, const PeerMesh& peer, double tol) {
  const uint64_t n = Geometry_point_count(g);
  ASSERT_EQ(n, peer.xyz.size() / 3);
  ASSERT_EQ(Geometry_face_count(g), peer.faces.size());
  std::vector<uint32_t> ours_of(n, UINT32_MAX);
  double worst = 0;
  for (uint64_t i = 0; i < n; ++i) {
    double best = 1e300;
    for (uint64_t j = 0; j < n; ++j) {
      const double dx = g->positions.x.data[j] - peer.xyz[3 * i], dy = g->positions.y.data[j] - peer.xyz[3 * i + 1];
      const double dz = g->positions.z.data[j] - peer.xyz[3 * i + 2];
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      if (d < best) best = d, ours_of[i] = static_cast<uint32_t>(j);
    }
    worst = std::max(worst, best);
  }
  EXPECT_LE(worst, tol);
  EXPECT_EQ(std::set<uint32_t>(ours_of.begin(), ours_of.end()).size(), n) << "two peer points met one of ours";
  std::set<std::vector<uint32_t>> ours, theirs;
  for (uint64_t f = 0; f < Geometry_face_count(g); ++f)
    ours.insert(Cycle_from_smallest(std::vector<uint32_t>(g->corner_points.data + g->face_offsets.data[f],
                                                          g->corner_points.data + g->face_offsets.data[f + 1])));
  for (const auto& f : peer.faces) {
    std::vector<uint32_t> mapped;
    for (uint32_t v : f) mapped.push_back(ours_of[v]);
    theirs.insert(Cycle_from_smallest(mapped));
  }
  EXPECT_TRUE(ours == theirs);
}

}  // namespace brim::test
