// Bezier and Catmull-Rom resampling: counts, the Catmull-Rom basis in
// matrix form as the reference, the Bezier form at tangent scale 1/3, ids,
// dropped channels, and the pooled Bezier path against its serial run.
#include "curves/spline/curve_spline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "api/shapeforge.h"
#include "curves/handle/curves_handle.h"
#include "curves/attributes/curve_attributes.h"
#include "curves/edit/curve_edit_fixtures.h"
#include "runtime/hash/hash.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::CurvePoints;
using test::CurveSpec;
using test::ExpectNear;
using test::Ints;
using test::Line;
using test::OwnedCurves;
using test::Points;

// The uniform Catmull-Rom spline through P1..P2 in its matrix form,
// 0.5 [2 P1, (P2 - P0) u, (2 P0 - 5 P1 + 4 P2 - P3) u^2, (-P0 + 3 P1 - 3 P2 + P3) u^3].
Vec3 CatmullRomMatrix(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 p3, double u) {
  auto c = [&](double a, double b, double cc, double d) {
    return float(0.5 * (2 * b + (cc - a) * u + (2 * a - 5 * b + 4 * cc - d) * u * u + (-a + 3 * b - 3 * cc + d) * u * u * u));
  };
  return Vec3{c(p0.x, p1.x, p2.x, p3.x), c(p0.y, p1.y, p2.y, p3.y), c(p0.z, p1.z, p2.z, p3.z)};
}

const CurveSpec kWiggle{{{0, 0, 0}, {1, 2, 0}, {3, 1, 1}, {4, 3, -1}, {6, 0, 0}}};

// Five points make four segments of 4 steps plus the first point, 17 in all. Step l of segment k
// is at index 4k + l, for example 11 for k = 2 and l = 3. Starting at l = 1 avoids checking a
// shared point twice. At the two ends the missing outer neighbour is replaced by the end point
// itself, which the clamped indices reproduce.
TEST(CurveCatmullRom, TensionZeroIsTheClassicSpline) {
  OwnedCurves c{kWiggle};
  OwnedCurves out;
  Curves_resample_catmull_rom(c.get(), 4, 0.0f, 1, out.get());
  const auto& src = kWiggle.points;
  const int n = int(src.size());
  ASSERT_EQ(Curves_point_count(out.get()), uint64_t(1 + (n - 1) * 4));
  for (int k = 0; k < n - 1; ++k)
    for (int l = 1; l <= 4; ++l) {
      const Vec3 want = CatmullRomMatrix(src[std::max(k - 1, 0)], src[k], src[k + 1], src[std::min(k + 2, n - 1)], l / 4.0);
      ExpectNear(VectorArray_get(&out->positions, uint64_t(1 + 4 * k + l - 1)), want, 1e-5f);
    }
}

// An open curve of n points gives (n - 1) * 4 + 1 outputs, 9 for three points. The closed triangle
// has three segments, so 3 * 4 + 1 = 13, the last repeating the first point; flag 0 appends one
// more copy of it, making 14. Entries of -1 are points between the sources and are not checked.
// Source points must come through exactly, hence the tolerance of 0.
TEST(CurveSpline, CountsAndSourcePointsTable) {
  const CurveSpec open3{{{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}};
  const CurveSpec triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1};
  struct Case {
    const char* name;
    CurveSpec curve;
    int32_t subdivisions;
    int flag;
    uint64_t count;
    std::vector<int> on_source;  // output index -> source index, for the points that must be source points
    int closed;
  } cases[] = {
      {"open 3 x 4", open3, 4, 1, 9, {0, -1, -1, -1, 1, -1, -1, -1, 2}, 0},
      {"closed triangle x 4, flag 1", triangle, 4, 1, 13, {0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 0}, 1},
      {"closed triangle x 4, flag 0", triangle, 4, 0, 14, {0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 0, 0}, 1},
      {"subdivisions 0", open3, 0, 1, 9, {0, -1, -1, -1, 1, -1, -1, -1, 2}, 0},
  };
  for (const Case& k : cases) {
    for (int bezier : {0, 1}) {
      SCOPED_TRACE(std::string(k.name) + (bezier ? " bezier" : " catmull-rom"));
      OwnedCurves c{k.curve};
      OwnedCurves out;
      // Catmull-Rom's own default is 1 step, which returns the points.
      const int32_t subdivisions = bezier || k.subdivisions ? k.subdivisions : 4;
      if (bezier)
        Curves_resample_bezier_auto(c.get(), subdivisions, 1.0f, 0.0f, k.flag, out.get());
      else
        Curves_resample_catmull_rom(c.get(), subdivisions, 0.0f, k.flag, out.get());
      ASSERT_EQ(Curves_point_count(out.get()), k.count);
      EXPECT_EQ(Curves_is_closed(out.get(), 0), k.closed);
      for (size_t i = 0; i < k.on_source.size(); ++i)
        if (k.on_source[i] >= 0) ExpectNear(VectorArray_get(&out->positions, i), k.curve.points[k.on_source[i]], 0.0f);
    }
  }
  // Zero subdivisions on Catmull-Rom must return the input shape, even with a tension other than
  // 0.
  OwnedCurves c{kWiggle};
  OwnedCurves out;
  Curves_resample_catmull_rom(c.get(), 0, 0.3f, 1, out.get());
  test::ExpectSameShape(out.get(), c.get());
}

// The derivative of a cubic Bezier at its start is three times the offset to its first handle.
// Handles at one third of the tangent therefore give the same cubic as the tangents themselves,
// and the two paths must agree up to rounding. The closed second curve covers the tangents that
// wrap round.
TEST(CurveSpline, BezierAtTangentScaleOneThirdTracesCatmullRom) {
  OwnedCurves c{kWiggle, {{{0, 0, 0}, {2, 0, 0}, {2, 2, 1}, {0, 3, 0}}, 1}};
  for (float tension : {0.0f, 0.4f, 1.0f}) {
    OwnedCurves bz, cr;
    Curves_resample_bezier_auto(c.get(), 7, 1.0f / 3.0f, tension, 0, bz.get());
    Curves_resample_catmull_rom(c.get(), 7, tension, 0, cr.get());
    ASSERT_EQ(Curves_point_count(bz.get()), Curves_point_count(cr.get()));
    for (uint64_t i = 0; i < Curves_point_count(bz.get()); ++i)
      ExpectNear(VectorArray_get(&bz->positions, i), VectorArray_get(&cr->positions, i), 2e-6f);
  }
}

// All tangents lie along the chord from (0, 0, 0) to (2, 4, 6), so tension may shift points along
// it but not off it: y stays 2x and z stays 3x. The spacing is left unchecked.
TEST(CurveSpline, TwoPointsGiveTheStraightSegment) {
  OwnedCurves c{{{{0, 0, 0}, {2, 4, 6}}}};
  for (float tension : {-1.0f, 0.0f, 0.5f, 1.0f}) {
    OwnedCurves out;
    Curves_resample_bezier_auto(c.get(), 5, 1.0f, tension, 1, out.get());
    for (const Vec3& p : Points(out.get())) {
      EXPECT_NEAR(p.y, 2 * p.x, 1e-5f);
      EXPECT_NEAR(p.z, 3 * p.x, 1e-5f);
    }
  }
}

TEST(CurveSpline, EmptyCurvesVanishAndOnlyPositionsSurvive) {
  OwnedCurves c{kWiggle, CurveSpec{}, {{{7, 7, 7}}, 1}};
  // The radius array has to exist before the loop writes to it. The value 5 differs from the 1
  // expected in the output, so a radius carried over by mistake would show.
  ASSERT_TRUE(Curves_ensure_point_arrays(c.get()));
  for (uint64_t i = 0; i < Curves_point_count(c.get()); ++i) c->radius.data[i] = 5.0f;
  ASSERT_NE(Curves_get_or_add_attribute(c.get(), "w", kAttributeFloat, kCurvesDomainPoint), nullptr);
  for (int bezier : {0, 1}) {
    OwnedCurves out;
    if (bezier)
      Curves_resample_bezier_auto(c.get(), 2, 1.0f, 0.0f, 1, out.get());
    else
      Curves_resample_catmull_rom(c.get(), 2, 0.0f, 1, out.get());
    ASSERT_EQ(Curves_curve_count(out.get()), 2u);
    // The five-point curve gives 4 * 2 + 1 = 9 points, the empty one disappears and the single
    // point stays one, so the offsets are 0, 9 and 10.
    EXPECT_EQ(Ints(out->offsets), (std::vector<int32_t>{0, 9, 10}));
    EXPECT_FALSE(Curves_is_closed(out.get(), 1));  // a one-point curve is open
    EXPECT_EQ(out->radius.data[0], 1.0f);
    EXPECT_EQ(out->attributes.count, 0u);
  }
}

// Both closing copies reuse the id of the first point, and the three midpoints get ids of their
// own. Three source ids and three new ones leave the next free id at 6.
TEST(CurveSpline, IdsFollowSourcePointsAndClosingCopies) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  OwnedCurves out;
  Curves_resample_bezier_auto(c.get(), 2, 1.0f, 0.0f, 0, out.get());
  // 0 m 1 m 2 m 0 0
  const std::vector<int32_t> ids = Ints(out->point_ids);
  ASSERT_EQ(ids.size(), 8u);
  EXPECT_EQ(ids[0], ids[6]);
  EXPECT_EQ(ids[0], ids[7]);
  EXPECT_NE(ids[1], ids[3]);
  EXPECT_NE(ids[2], ids[4]);
  EXPECT_EQ(out->next_point_id, 6u);
}

// Enough curves that the output passes the parallel threshold many times
// over; the pooled result is the serial one, bit for bit.
TEST(CurveSplineWorkerCount, PooledBezierEqualsSerial) {
  OwnedCurves c;
  uint64_t s = 5;
  VectorArray p;
  VectorArray_init(&p);
  for (int k = 0; k < 3000; ++k) {
    VectorArray_clear(&p);
    // Between 0 and 8 points, so empty and one-point curves are mixed in with the rest. Braced
    // initialisation evaluates from left to right, which fixes the order of the draws below.
    const int n = int(SplitMix64_next(&s) % 9);
    for (int i = 0; i < n; ++i)
      VectorArray_push(&p, Vec3{float(SplitMix64_next(&s) % 100), float(SplitMix64_next(&s) % 100), float(k)});
    if (n) {
      Curves_append_curve(c.get(), &p, int(k % 3 == 0));
    } else {
      // An empty curve is added by hand: repeating the last offset gives it no points, and the
      // closed flag must be pushed with it to keep one flag per curve.
      IntArray_push(&c->offsets, c->offsets.data[c->offsets.count - 1]);
      IntArray_push(&c->closed, 0);
    }
  }
  VectorArray_free(&p);
  OwnedCurves pooled, serial;
  ASSERT_TRUE(Curves_resample_bezier_presized(c.get(), 6, 1.0f, 0.2f, 0, pooled.get()));
  // Without this guard a smaller output could run serially in both cases, and the comparison would
  // prove nothing.
  ASSERT_GT(Curves_point_count(pooled.get()), kSplineParallelPoints);
  const int32_t old = Parallel_set_serial(1);
  ASSERT_TRUE(Curves_resample_bezier_presized(c.get(), 6, 1.0f, 0.2f, 0, serial.get()));
  // The setting is shared by the process, so the old value is put back before later tests run.
  Parallel_set_serial(old);
  EXPECT_EQ(Curves_hash(pooled.get()), Curves_hash(serial.get()));
  test::ExpectSameShape(pooled.get(), serial.get());
}

}  // namespace
}  // namespace brim
