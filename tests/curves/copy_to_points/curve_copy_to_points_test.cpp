// Copy to points: translated, turned and scaled copies of a curve set.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../curve_network_fixtures.h"
#include "../curves_fixtures.h"
#include "curves/copy_to_points/curve_copy_to_points.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::OwnedCurves;
using test::CurvePoints;
using test::ExpectNear;
using test::P;

// Ties a VectorArray to a scope: the destructor frees it even when a failed ASSERT returns from
// the test early.
struct OwnedVectors {
  VectorArray a;
  explicit OwnedVectors(std::initializer_list<Vec3> v) {
    VectorArray_init(&a);
    for (const Vec3& x : v) VectorArray_push(&a, x);
  }
  ~OwnedVectors() { VectorArray_free(&a); }
};

TEST(CurvesCopyToPoints, TranslatedCopiesInPointOrder) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{0, 1, 0}, {0, 2, 0}, {0, 3, 0}}, 1}};
  OwnedVectors pts{{10, 0, 0}, {20, 0, 0}, {30, 0, 0}};
  OwnedCurves out;
  ASSERT_EQ(Curves_copy_to_points(c.get(), &pts.a, nullptr, nullptr, nullptr, out.get()), 1);
  ASSERT_EQ(Curves_curve_count(out.get()), 6u);
  ASSERT_EQ(Curves_point_count(out.get()), 15u);
  // The whole source, 2 and then 3 points, is repeated for one target point before the next
  // begins, so the offsets grow by 5 per copy.
  EXPECT_EQ(test::Ints(out->offsets), (std::vector<int32_t>{0, 2, 5, 7, 10, 12, 15}));
  EXPECT_EQ(test::Ints(out->closed), (std::vector<int32_t>{0, 1, 0, 1, 0, 1}));
  // Index 14 is copy 2, source point 4: (0, 3, 0) moved by (30, 0, 0).
  ExpectNear(P(out.get(), 5 * 2 + 4), {30, 3, 0});
}

TEST(CurvesCopyToPoints, RotationAboutYTakesXToMinusZ) {
  OwnedCurves c{{{{1, 0, 0}, {0, 1, 0}}}};
  VectorArray_set(&c->normals, 0, Vec3{1, 0, 0});
  VectorArray_set(&c->normals, 1, Vec3{1, 0, 0});
  OwnedVectors pts{{5, 6, 7}, {0, 0, 0}};
  // A single rotation serves both target points, unlike an array of several entries that is merely
  // too short. Angles are in degrees.
  OwnedVectors rot{{0, 90, 0}};
  OwnedCurves out;
  ASSERT_EQ(Curves_copy_to_points(c.get(), &pts.a, &rot.a, nullptr, nullptr, out.get()), 1);
  // A quarter turn about y takes (1, 0, 0) to (0, 0, -1), and adding the target (5, 6, 7) gives
  // (5, 6, 6). The source's second point lies on the axis and is only moved.
  ExpectNear(P(out.get(), 0), {5, 6, 6});
  ExpectNear(P(out.get(), 1), {5, 7, 7});
  ExpectNear(P(out.get(), 2), {0, 0, -1});
  // This normal belongs to the copy at (5, 6, 7). It is turned like the points, but the
  // translation must not be added to a direction.
  ExpectNear(VectorArray_get(&out->normals, 0), {0, 0, -1});
}

TEST(CurvesCopyToPoints, ScaleDoublesRadiiAndOnlyTurnsNormals) {
  OwnedCurves c{{{{1, 1, 1}, {2, 0, 0}}}};
  c->radius.data[0] = 0.5f;
  VectorArray_set(&c->normals, 0, Vec3{0, 0, 3});
  VectorArray_set(&c->normals, 1, Vec3{0, 0, 3});
  OwnedVectors pts{{0, 0, 0}};
  OwnedVectors sc{{2, 1, 1}};
  OwnedCurves out;
  ASSERT_EQ(Curves_copy_to_points(c.get(), &pts.a, nullptr, &sc.a, nullptr, out.get()), 1);
  ExpectNear(P(out.get(), 0), {2, 1, 1});
  ExpectNear(P(out.get(), 1), {4, 0, 0});
  // Scaling x alone by 2 is enough to double the radii: the stored 0.5 becomes 1, and the
  // untouched radius of 1 becomes 2.
  EXPECT_FLOAT_EQ(out->radius.data[0], 1.0f);
  EXPECT_FLOAT_EQ(out->radius.data[1], 2.0f);
  // The normal keeps its stored length of 3, so copying does not normalise it.
  ExpectNear(VectorArray_get(&out->normals, 0), {0, 0, 3});
}

TEST(CurvesCopyToPoints, IndicesChooseThePoints) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  OwnedVectors pts{{10, 0, 0}, {20, 0, 0}, {30, 0, 0}};
  {
    // Entry i belongs to target point i. The source has one curve, numbered 0, so the 5 names
    // nothing and the middle point gets no copy.
    const int32_t idx[3] = {0, 5, 0};
    // The IntArray only borrows the stack array and must not be freed. The const_cast is needed
    // because its data pointer is not const.
    IntArray i{const_cast<int32_t*>(idx), 3, 3};
    OwnedCurves out;
    ASSERT_EQ(Curves_copy_to_points(c.get(), &pts.a, nullptr, nullptr, &i, out.get()), 1);
    ASSERT_EQ(Curves_curve_count(out.get()), 2u);
    ExpectNear(P(out.get(), 0), {10, 0, 0});
    // The copies are packed without a gap for the skipped point, so the one at x = 30 starts at
    // index 2, not 4.
    ExpectNear(P(out.get(), 2), {30, 0, 0});
  }
  {
    const int32_t idx[1] = {3};
    IntArray i{const_cast<int32_t*>(idx), 1, 1};
    OwnedCurves out;
    // When no target point ends up with a copy, the call returns 0 and the output stays empty.
    EXPECT_EQ(Curves_copy_to_points(c.get(), &pts.a, nullptr, nullptr, &i, out.get()), 0);
    EXPECT_EQ(Curves_point_count(out.get()), 0u);
    EXPECT_EQ(Curves_curve_count(out.get()), 0u);
  }
  {
    // Two elements for three points: the third point gets nothing.
    const int32_t idx[2] = {0, 0};
    IntArray i{const_cast<int32_t*>(idx), 2, 2};
    OwnedCurves out;
    ASSERT_EQ(Curves_copy_to_points(c.get(), &pts.a, nullptr, nullptr, &i, out.get()), 1);
    EXPECT_EQ(Curves_curve_count(out.get()), 2u);
  }
}

TEST(CurvesCopyToPoints, ShortArraysAndMissingChannelsUseDefaults) {
  OwnedCurves c{{{{1, 0, 0}, {2, 0, 0}}}};
  // The source loses its radii, yet the output has them: a missing radius counts as 1 and is then
  // scaled.
  PodArray_clear(AsPod(&c->radius));
  OwnedVectors pts{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  // Two entries for three points: the third point gets neither the last entry again nor the first,
  // but no turn and a scale of 1.
  OwnedVectors rot{{0, 0, 90}, {0, 0, 90}};
  OwnedVectors sc{{3, 3, 3}, {3, 3, 3}};
  OwnedCurves out;
  ASSERT_EQ(Curves_copy_to_points(c.get(), &pts.a, &rot.a, &sc.a, nullptr, out.get()), 1);
  // Scaled to (3, 0, 0), then turned 90 degrees about z, the first point lands on (0, 3, 0).
  ExpectNear(P(out.get(), 0), {0, 3, 0});
  ExpectNear(P(out.get(), 4), {1, 0, 0});  // third point: no turn, no scale
  EXPECT_FLOAT_EQ(out->radius.data[0], 3.0f);
  EXPECT_FLOAT_EQ(out->radius.data[4], 1.0f);
}

TEST(CurvesCopyToPoints, EmptySourcesFail) {
  OwnedCurves none;
  OwnedVectors pts{{0, 0, 0}};
  OwnedCurves out;
  // The target point is valid in both calls, so the 0 comes from the source alone, be it empty or
  // null.
  EXPECT_EQ(Curves_copy_to_points(none.get(), &pts.a, nullptr, nullptr, nullptr, out.get()), 0);
  EXPECT_EQ(Curves_copy_to_points(nullptr, &pts.a, nullptr, nullptr, nullptr, out.get()), 0);
}

TEST(CurvesCopyToPoints, EightWideTransformMatchesDoublePrecisionAndWorkerCount) {
  // 21 points: two blocks of eight and a tail of five.
  std::mt19937 rng(114);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  OwnedCurves c;
  VectorArray p;
  VectorArray_init(&p);
  for (int i = 0; i < 21; ++i) VectorArray_push(&p, Vec3{u(rng), u(rng), u(rng)});
  Curves_add_curve(c.get(), &p, 0);
  VectorArray_free(&p);
  VectorArray pts, rot, sc;
  VectorArray_init(&pts);
  VectorArray_init(&rot);
  VectorArray_init(&sc);
  for (int i = 0; i < 5000; ++i) {
    VectorArray_push(&pts, Vec3{u(rng), u(rng), u(rng)});
    // Angles reach 180 degrees either way, and the scales drawn below may be negative, so mirrored
    // copies are covered too.
    VectorArray_push(&rot, Vec3{u(rng) * 90, u(rng) * 90, u(rng) * 90});
    VectorArray_push(&sc, Vec3{u(rng), u(rng), u(rng)});
  }
  // The helper supplies the output and runs the copy both on one thread and on the pool. The
  // results must agree, so a point may not depend on how the copies are split among workers.
  test::ExpectSameOnOneThreadAndPool([&](Curves* out) {
    EXPECT_EQ(Curves_copy_to_points(c.get(), &pts, &rot, &sc, nullptr, out), 1);
  });
  OwnedCurves serial;
  ASSERT_EQ(Curves_copy_to_points(c.get(), &pts, &rot, &sc, nullptr, serial.get()), 1);
  ASSERT_EQ(Curves_point_count(serial.get()), 21u * 5000u);
  // Against R (S o p) + T in double precision, R from its closed form.
  for (uint64_t t = 0; t < 5000; t += 97) {
    const Vec3 e = VectorArray_get(&rot, t), s = VectorArray_get(&sc, t), T = VectorArray_get(&pts, t);
    const double k = M_PI / 180;
    const double sx = std::sin(e.x * k), cx = std::cos(e.x * k), sy = std::sin(e.y * k), cy = std::cos(e.y * k);
    const double sz = std::sin(e.z * k), cz = std::cos(e.z * k);
    // Rz then Rx then Ry, one after another.
    for (uint64_t i = 0; i < 21; ++i) {
      const Vec3 q = VectorArray_get(&c->positions, i);
      // The scale comes first, along the source's own axes. After a turn, unequal factors would
      // shear the copy instead.
      double x = q.x * s.x, y = q.y * s.y, z = q.z * s.z;
      double x1 = cz * x - sz * y, y1 = sz * x + cz * y, z1 = z;
      // The order of the turns matters. Swapping the steps for x and z would agree only when one
      // of those angles is zero or in similar special cases.
      double x2 = x1, y2 = cx * y1 - sx * z1, z2 = sx * y1 + cx * z1;
      double x3 = cy * x2 + sy * z2, y3 = y2, z3 = -sy * x2 + cy * z2;
      const Vec3 got = P(serial.get(), t * 21 + i);
      // Coordinates can reach about 9, where neighbouring floats lie about 1e-6 apart. The bound
      // leaves room for several single-precision roundings on the way, but not for a wrong order
      // or sign.
      EXPECT_NEAR(got.x, x3 + T.x, 2e-5);
      EXPECT_NEAR(got.y, y3 + T.y, 2e-5);
      EXPECT_NEAR(got.z, z3 + T.z, 2e-5);
    }
  }
  // These three are plain VectorArrays without an owning wrapper, so they are freed by hand.
  VectorArray_free(&pts);
  VectorArray_free(&rot);
  VectorArray_free(&sc);
}

}  // namespace
}  // namespace brim
