// Reading curve sets back in the curve-edit tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "curves/curves_fixtures.h"
#include "geometry/curves/curves.h"

namespace brim::test {

inline std::vector<Vec3> Points(const Curves* c) {
  std::vector<Vec3> v;
  for (uint64_t i = 0; i < Curves_point_count(c); ++i) v.push_back(VectorArray_get(&c->positions, i));
  return v;
}

// Points of curve i.
inline std::vector<Vec3> CurvePoints(const Curves* c, uint64_t i) {
  uint64_t f = 0, e = 0;
  Curves_point_range(c, i, &f, &e);
  std::vector<Vec3> v;
  for (uint64_t p = f; p < e; ++p) v.push_back(VectorArray_get(&c->positions, p));
  return v;
}

// x of every point of curve i.
inline std::vector<float> CurveXs(const Curves* c, uint64_t i = 0) {
  std::vector<float> v;
  for (const Vec3& p : CurvePoints(c, i)) v.push_back(p.x);
  return v;
}

inline void ExpectNear(Vec3 a, Vec3 b, float tol, const char* what = "") {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Points and curves the same, component for component.
inline void ExpectSameShape(const Curves* a, const Curves* b) {
  ASSERT_EQ(Curves_curve_count(a), Curves_curve_count(b));
  ASSERT_EQ(Curves_point_count(a), Curves_point_count(b));
  EXPECT_EQ(Ints(a->offsets), Ints(b->offsets));
  for (uint64_t i = 0; i < Curves_curve_count(a); ++i) EXPECT_EQ(Curves_is_closed(a, i), Curves_is_closed(b, i));
  const auto pa = Points(a), pb = Points(b);
  for (size_t i = 0; i < pa.size(); ++i) {
    EXPECT_EQ(pa[i].x, pb[i].x) << i;
    EXPECT_EQ(pa[i].y, pb[i].y) << i;
    EXPECT_EQ(pa[i].z, pb[i].z) << i;
  }
}

// A straight open line along x from 0 to `length` through n points.
inline CurveSpec Line(float length, int n = 2) {
  CurveSpec s;
  for (int i = 0; i < n; ++i) s.points.push_back(Vec3{length * float(i) / float(n - 1), 0, 0});
  return s;
}

inline CurveSpec UnitSquare(int closed = 1) { return CurveSpec{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, closed}; }

}  // namespace brim::test
