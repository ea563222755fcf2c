// The float finish: which triangles rounding harms, and the quantizer's
// repairs: the collapsed triangle opened by one ulp, the sliver moved by
// one ulp, the unit-square bound, the zero-area refusal, refused memory.
#include <gtest/gtest.h>

#include <cmath>

#include "support/alloc_failure.h"
#include "uv/finish/uv_finish.h"
#include "uv/uv_test_support.h"

namespace brim::test {
namespace {

// Checks what becomes of double UVs when they are rounded to float. Each test wraps one real 3D
// triangle with chosen UVs, then either asks UvMesh_check_float_uvs whether rounding harms it or
// lets UvMesh_quantize_uvs rewrite m->u and m->v in place. Because area() reads those same arrays,
// calling it before and after the quantizer shows whether the orientation survived.
struct Tri {
  Mesh g;
  UvMeshScope m;
  explicit Tri(const double uv[3][2]) {
    Mesh_set(g.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    EXPECT_EQ(UvMesh_build(m.get(), g.get()), 1);
    for (int k = 0; k < 3; ++k) m->u[k] = uv[k][0], m->v[k] = uv[k][1];
  }
  // Twice the signed area, positive for counterclockwise UVs.
  double area() const {
    const UvMesh& x = m.m;
    return (x.u[1] - x.u[0]) * (x.v[2] - x.v[0]) - (x.u[2] - x.u[0]) * (x.v[1] - x.v[0]);
  }
};

// The direction matters at powers of two: from 1.0 the step up is 2^-23 but the step down only
// 2^-24.
double Ulp(float x, float towards) { return std::fabs(double(std::nextafter(x, towards)) - x); }

TEST(UvFloatCheck, RepresentableUvsPass) {
  const double uv[3][2] = {{0.25, 0.5}, {0.75, 0.5}, {0.25, 1.0}};
  Tri t(uv);
  uint8_t failed[1] = {0};
  EXPECT_EQ(UvMesh_check_float_uvs(t.m.get(), failed), 1);
  EXPECT_EQ(failed[0], 0);
}

TEST(UvFloatCheck, ACollapsingTriangleMarksItsChart) {
  // Floats near 0.3 are about 3e-8 apart, so offsets of 1e-12 vanish and all three corners round
  // to one point.
  const double uv[3][2] = {{0.3, 0.3}, {0.3 + 1e-12, 0.3}, {0.3, 0.3 + 1e-12}};
  Tri t(uv);
  uint8_t failed[1] = {0};
  EXPECT_EQ(UvMesh_check_float_uvs(t.m.get(), failed), 0);
  EXPECT_EQ(failed[0], 1);
}

TEST(UvQuantize, CollapsedTriangleOpensOneUlpWideWithItsOrientation) {
  for (double s : {1.0, -1.0}) {
    const double uv[3][2] = {{0.3, 0.7}, {0.3 + 1e-12, 0.7}, {0.3, 0.7 + s * 1e-12}};
    Tri t(uv);
    ASSERT_GT(t.area() * s, 0);
    ASSERT_EQ(UvMesh_quantize_uvs(t.m.get(), 1), 1);
    EXPECT_GT(t.area() * s, 0);
    const float u = 0.3f, v = 0.7f;
    // u < 0.5 steps up, v >= 0.5 steps down; which vertex moves which
    // coordinate depends on the orientation wanted.
    const double du = Ulp(u, 1.0f), dv = Ulp(v, 0.0f);
    // Summed over the corners, so a total of one step per axis means that a single corner moved
    // along it.
    double moved_u = 0, moved_v = 0;
    for (int k = 0; k < 3; ++k) {
      moved_u += std::fabs(t.m->u[k] - u);
      moved_v += std::fabs(t.m->v[k] - v);
      EXPECT_EQ(t.m->u[k], double(float(t.m->u[k])));
    }
    EXPECT_EQ(moved_u, du);
    EXPECT_EQ(moved_v, dv);
  }
}

TEST(UvQuantize, SliverFlatInFloatIsRepairedByOneUlp) {
  // Twice the area is 0.5 * 4e-9 - 0.25 * 1e-9 = 1.75e-9, yet each v rounds to 0.25 because the
  // next float is about 3e-8 away.
  const double uv[3][2] = {{0.25, 0.25}, {0.75, 0.25 + 1e-9}, {0.5, 0.25 + 4e-9}};
  Tri t(uv);
  ASSERT_GT(t.area(), 0);
  ASSERT_EQ(UvMesh_quantize_uvs(t.m.get(), 1), 1);
  EXPECT_GT(t.area(), 0);
  for (int k = 0; k < 3; ++k) {
    const float fu = float(uv[k][0]), fv = float(uv[k][1]);
    EXPECT_LE(std::fabs(t.m->u[k] - fu), Ulp(fu, 1.0f) * 1.0001) << k;
    EXPECT_LE(std::fabs(t.m->v[k] - fv), Ulp(fv, 1.0f) * 1.0001) << k;
  }
}

// A sliver at u = 1: the first repair found would push a vertex past 1;
// within the unit square another vertex moves instead.
TEST(UvQuantize, UnitSquareKeepsUAtOne) {
  const double uv[3][2] = {{1.0, 0.5}, {1.0 - 1e-9, 0.75}, {1.0 - 3e-9, 0.25}};
  // The run without the bound must go past 1, which proves that this input really puts the limit
  // to work.
  for (int bound : {1, 0}) {
    Tri t(uv);
    ASSERT_GT(t.area(), 0);
    ASSERT_EQ(UvMesh_quantize_uvs(t.m.get(), bound), 1);
    EXPECT_GT(t.area(), 0);
    double most = 0;
    for (int k = 0; k < 3; ++k) most = std::fmax(most, t.m->u[k]);
    if (bound) EXPECT_LE(most, 1.0);
    else EXPECT_GT(most, 1.0);
  }
}

TEST(UvQuantize, ZeroDoubleAreaOnARealTriangleFails) {
  // u equals v at each corner, so area() subtracts two identical products and gets exactly 0.
  const double uv[3][2] = {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}};
  Tri t(uv);
  ASSERT_EQ(t.area(), 0);
  EXPECT_EQ(UvMesh_quantize_uvs(t.m.get(), 1), 0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(t.m->u[k], uv[k][0]);
}

TEST(UvQuantize, RefusedAllocationsChangeNothing) {
  const double uv[3][2] = {{0.25, 0.25}, {0.75, 0.25 + 1e-9}, {0.5, 0.25 + 4e-9}};
  for (uint64_t n = 1;; ++n) {
    Tri t(uv);
    int ok;
    bool refused;
    {
      // Opened after the Tri is built, so that only the quantizer's own allocations are counted. n
      // grows until a run finishes with none refused.
      HeapFailScope fail(n);
      ok = UvMesh_quantize_uvs(t.m.get(), 1);
      refused = fail.refused();
    }
    if (!refused) {
      EXPECT_EQ(ok, 1);
      break;
    }
    EXPECT_EQ(ok, 0) << n;
    // 0.25 + 1e-9 is not a float, so a rounded value written before the failure would show here.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(t.m->v[k], uv[k][1]) << n;
    ASSERT_LT(n, 100u);
  }
}

}  // namespace
}  // namespace brim::test
