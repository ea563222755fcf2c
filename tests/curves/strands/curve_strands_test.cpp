// Strands on sampled shapes: where the roots lie, which way the strands
// grow, the clamps of the export, and the same strands at any worker count.
#include "curves/strands/curve_strands.h"

#include <gtest/gtest.h>

#include <cmath>

#include "curve_gen_fixtures.h"
#include "curves/handle/curves_handle.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::CurvePoints;
using test::CurvesHandle;

// Every strand has segments + 1 points, evenly spaced from the root along
// one unit direction, `length` long.
Vec3 CheckStrand(const Curves* c, uint64_t i, int segments, float length) {
  const auto p = CurvePoints(c, i);
  EXPECT_EQ(p.size(), static_cast<size_t>(segments + 1));
  EXPECT_FALSE(Curves_is_closed(c, i));
  const Vec3 d = Vec3_sub(p.back(), p.front());
  EXPECT_NEAR(Vec3_length(d), length, 1e-5);
  for (int k = 0; k <= segments; ++k) {
    const Vec3 expect = Vec3_add(p.front(), Vec3_scale(d, static_cast<float>(k) / segments));
    EXPECT_LT(test::Distance(p[k], expect), 1e-5);
  }
  return Vec3_scale(d, 1.0f / length);
}

TEST(CurveGenStrands, SquareRootsStayInsideAndGrowUp) {
  CurvesHandle c(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, 1, 0.3f, 0.5f, 3, 0, 7, 2000));
  const uint64_t n = Curves_curve_count(c.get());
  ASSERT_GT(n, 50u);
  ASSERT_LE(n, 2000u);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 root = CurvePoints(c.get(), i)[0];
    EXPECT_LE(std::fabs(root.x), 1.0f + 1e-6f);
    EXPECT_LE(std::fabs(root.z), 1.0f + 1e-6f);
    EXPECT_NEAR(root.y, 0.0f, 1e-6);
    const Vec3 d = CheckStrand(c.get(), i, 3, 0.5f);
    EXPECT_NEAR(d.y, 1.0f, 1e-5);
  }
}

TEST(CurveGenStrands, DiskRootsLieWithinItsRadiusAboutTheCentre) {
  CurvesHandle c(Vevuvez_Curves_create_noisepoints_strands(2, -1, 3, 1.5f, 0.3f, 1, 1, 1, 3, 5000));
  const uint64_t n = Curves_curve_count(c.get());
  ASSERT_GT(n, 50u);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 root = CurvePoints(c.get(), i)[0];
    EXPECT_LE(std::hypot(root.x - 2.0, root.z - 3.0), 1.5 + 1e-5);
    EXPECT_NEAR(root.y, -1.0f, 1e-6);
    EXPECT_NEAR(CheckStrand(c.get(), i, 1, 1).y, 1.0f, 1e-5);
  }
}

// The UV sphere's facets lie within the given radius and no deeper than a
// cell's centre;
// the sampled normal follows the surface, so it stays close to radial.
TEST(CurveGenStrands, SphereRootsCoverTheSphereAndFollowItsNormal) {
  CurvesHandle c(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, 2, 0.35f, 0.25f, 2, 2, 11, 20000));
  const uint64_t n = Curves_curve_count(c.get());
  ASSERT_GT(n, 200u);
  int octants[8] = {};
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 root = CurvePoints(c.get(), i)[0];
    const float r = Vec3_length(root);
    EXPECT_LE(r, 2.0f + 1e-4f);
    EXPECT_GE(r, 2.0f * std::cos(3.1415927f / 16) * std::cos(3.1415927f / 48) - 1e-3f);
    const Vec3 d = CheckStrand(c.get(), i, 2, 0.25f);
    EXPECT_GT(Vec3_dot(d, Vec3_scale(root, 1.0f / r)), 0.97f);
    ++octants[(root.x > 0) + 2 * (root.y > 0) + 4 * (root.z > 0)];
  }
  for (int o = 0; o < 8; ++o) EXPECT_GT(octants[o], 0) << o;
}

TEST(CurveGenStrands, ExportClampsItsArguments) {
  // max_count 0 asks for one strand at most; segments 0 give two points.
  CurvesHandle one(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, 1, 0.5f, 1, 0, 0, 1, 0));
  EXPECT_LE(Curves_curve_count(one.get()), 1u);
  if (Curves_curve_count(one.get())) {
    EXPECT_EQ(Curves_point_count(one.get()), 2u);
  }
  // A negative seed reaches the sampler as 0.
  CurvesHandle a(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, 1, 0.3f, 1, 2, 0, -5, 500));
  CurvesHandle b(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, 1, 0.3f, 1, 2, 0, 0, 500));
  EXPECT_GT(Curves_curve_count(a.get()), 0u);
  EXPECT_EQ(Curves_hash(a.get()), Curves_hash(b.get()));
  // A size of 0 or below builds the shape with size 1.
  CurvesHandle zero(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, -3, 0.3f, 1, 2, 0, 4, 500));
  CurvesHandle unit(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, 1, 0.3f, 1, 2, 0, 4, 500));
  EXPECT_EQ(Curves_hash(zero.get()), Curves_hash(unit.get()));
  // Length 0: every point of a strand sits on its root.
  CurvesHandle flat(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, 1, 0.3f, 0, 4, 0, 4, 500));
  ASSERT_GT(Curves_curve_count(flat.get()), 0u);
  for (uint64_t i = 0; i < Curves_curve_count(flat.get()); ++i) {
    const auto p = CurvePoints(flat.get(), i);
    ASSERT_EQ(p.size(), 5u);
    for (const Vec3& q : p) EXPECT_EQ(test::Distance(q, p[0]), 0.0);
  }
  // Strands whose points the set cannot hold: empty, not a crash.
  CurvesHandle huge(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, 1, 0.3f, 1, INT32_MAX, 0, 4, 500));
  EXPECT_EQ(Curves_point_count(huge.get()), 0u);
}

TEST(CurveGenStrands, WorkerCountDoesNotChangeTheStrands) {
  // The serial run is the reference; the pooled one uses every worker (and
  // ctest repeats it pinned to 1, 2 and 3 processors).
  const int32_t old = Parallel_set_serial(1);
  CurvesHandle reference(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, 2, 0.6f, 0.2f, 2, 1, 5, 40000));
  Parallel_set_serial(old);
  CurvesHandle pooled(Vevuvez_Curves_create_noisepoints_strands(0, 0, 0, 2, 0.6f, 0.2f, 2, 1, 5, 40000));
  EXPECT_EQ(Curves_hash(reference.get()), Curves_hash(pooled.get()));
}

}  // namespace
}  // namespace brim
