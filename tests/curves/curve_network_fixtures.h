// Readers the curve network and replication tests share.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "geometry/curves/curves.h"

namespace brim::test {

// Point k of a set.
inline Vec3 P(const Curves* c, uint64_t k) { return VectorArray_get(&c->positions, k); }

// The points of curve i.
inline std::vector<Vec3> CurvePoints(const Curves* c, uint64_t i) {
  uint64_t first = 0, end = 0;
  Curves_point_range(c, i, &first, &end);
  std::vector<Vec3> out;
  for (uint64_t k = first; k < end; ++k) out.push_back(VectorArray_get(&c->positions, k));
  return out;
}

inline void ExpectNear(Vec3 a, Vec3 b, float eps = 1e-5f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

}  // namespace brim::test
