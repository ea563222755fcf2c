// Helpers of the curve deformer tests: reading points back and joining
// curves by a shared point id.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "curves/curves_fixtures.h"

namespace brim::test {

inline Vec3 P(const Curves* c, uint64_t i) {
  return Vec3{c->positions.x.data[i], c->positions.y.data[i], c->positions.z.data[i]};
}

inline std::vector<Vec3> Points(const Curves* c) {
  std::vector<Vec3> out;
  for (uint64_t i = 0; i < Curves_point_count(c); ++i) out.push_back(P(c, i));
  return out;
}

inline void ExpectNear(Vec3 got, Vec3 want, float tol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// Gives every point its own id, then point b the id of point a.
inline void ShareId(Curves* c, uint64_t a, uint64_t b) {
  ASSERT_TRUE(Curves_assign_point_ids(c));
  c->point_ids.data[b] = c->point_ids.data[a];
}

// n + 1 evenly spaced points from `from` to `to`.
inline CurveSpec Line(Vec3 from, Vec3 to, int n) {
  CurveSpec s;
  for (int i = 0; i <= n; ++i) s.points.push_back(Vec3_lerp(from, to, static_cast<float>(i) / static_cast<float>(n)));
  return s;
}

}  // namespace brim::test
