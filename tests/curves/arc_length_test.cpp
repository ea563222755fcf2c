// Arc lengths and sampling against closed forms.
#include "curves/arc_length/arc_length.h"

#include <gtest/gtest.h>

#include <cmath>

#include "api/shapeforge.h"
#include "curves_fixtures.h"
#include "support/alloc_failure.h"
#include "support/random.h"

namespace brim {
namespace {

using test::OwnedCurves;

// A closed curve gains a segment from its last point back to its first. With two points that
// segment retraces the 3-4-5 diagonal, so the same points give 5 open and 10 closed.
TEST(CurvesArcLength, AClosedPairMeasuresThereAndBack) {
  OwnedCurves open{{{{0, 0, 0}, {3, 4, 0}}}};
  OwnedCurves closed{{{{0, 0, 0}, {3, 4, 0}}, 1}};
  EXPECT_FLOAT_EQ(Curves_total_length(open.get()), 5.0f);
  EXPECT_FLOAT_EQ(Curves_total_length(closed.get()), 10.0f);
}

TEST(CurvesArcLength, ARegularPolygonHasItsClosedFormPerimeter) {
  for (int s : {3, 4, 7, 64, 1000}) {
    const double r = 2.5;
    test::CurveSpec spec;
    for (int i = 0; i < s; ++i) {
      const double a = 2.0 * M_PI * i / s;
      spec.points.push_back(Vec3{float(r * std::cos(a)), float(r * std::sin(a)), 1.0f});
    }
    spec.closed = 1;
    OwnedCurves c{spec};
    // A side is a chord of length 2r sin(pi/s). For s = 4 and r = 2.5 that is 3.536 a side and
    // 14.142 in all. The constant z of 1 adds nothing to the length.
    const double expect = s * 2.0 * r * std::sin(M_PI / s);
    EXPECT_NEAR(Curves_total_length(c.get()), expect, 1e-5 * expect) << s << " sides";
  }
}

TEST(CurvesArcLength, AHelixMeasuresItsUnrolledLengthPerTurn) {
  const double r = 1.5, c = 0.8;
  const int per_turn = 10000, turns = 3;
  test::CurveSpec spec;
  // The bound is inclusive: 30,001 points make the 30,000 segments of three full turns. With < the
  // last turn would be one step short.
  for (int i = 0; i <= per_turn * turns; ++i) {
    const double a = 2.0 * M_PI * i / per_turn;
    spec.points.push_back(Vec3{float(r * std::cos(a)), float(r * std::sin(a)), float(c * i / per_turn)});
  }
  OwnedCurves h{spec};
  // Unrolled, one turn is the hypotenuse of the circumference and the rise: sqrt(9.4248^2 + 0.8^2)
  // is about 9.459.
  const double per = std::sqrt(std::pow(2 * M_PI * r, 2) + c * c);
  // Lengths add up in single precision (as the cache stores them): over
  // 30,000 short steps that drifts by 1.6e-4 relative, as a float32 replay
  // of the same sum in numpy shows.
  EXPECT_NEAR(Curves_total_length(h.get()) / turns, per, 2e-4 * per);
}

TEST(CurvesArcLength, ClosedCurvesWrapAndOpenCurvesClamp) {
  // A closed square of side 2.5: length 10.
  OwnedCurves sq{{{{0, 0, 0}, {2.5f, 0, 0}, {2.5f, 2.5f, 0}, {0, 2.5f, 0}}, 1}};
  CurvePointSample a, b;
  struct Case {
    float s, same_as;
  };
  // On the closed loop a distance is taken modulo the length 10, also below zero: 12 becomes 2, -3
  // becomes 7, and 25 goes round twice to 5.
  for (Case k : {Case{12.0f, 2.0f}, Case{-3.0f, 7.0f}, Case{25.0f, 5.0f}}) {
    Curves_sample_at(sq.get(), 0, k.s, &a);
    Curves_sample_at(sq.get(), 0, k.same_as, &b);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.position[j], b.position[j], 1e-5f) << k.s;
  }
  // Two edges use up 5 of the 7 units. The remaining 2 run along the third edge from x = 2.5
  // towards 0, which leaves x = 0.5 at y = 2.5.
  Curves_sample_at(sq.get(), 0, 7.0f, &a);
  EXPECT_NEAR(a.position[0], 0.5f, 1e-6f);
  EXPECT_NEAR(a.position[1], 2.5f, 1e-6f);
  OwnedCurves open{{{{0, 0, 0}, {1, 0, 0}, {1, 2, 0}}}};
  // The open curve is 3 long. Distances outside 0 to 3 stop at the nearer end point instead of
  // wrapping, so -1 gives the first point and 99 the last.
  Curves_sample_at(open.get(), 0, -1.0f, &a);
  EXPECT_EQ(a.position[0], 0.0f);
  Curves_sample_at(open.get(), 0, 99.0f, &a);
  EXPECT_EQ(a.position[1], 2.0f);
}

TEST(CurvesArcLength, SamplesBlendChannelsAndFallBackToDefaults) {
  OwnedCurves c{{{{0, 0, 0}, {2, 0, 0}}}};
  c->radius.data[0] = 1.0f;
  c->radius.data[1] = 3.0f;
  c->normals.y.data[0] = 1.0f;
  VectorArray_truncate(&c->normals, 1);  // point 1 has no normal
  // Emptying the roll channel leaves nothing to blend, and the sample must then report a roll of
  // 0.
  PodArray_truncate(AsPod(&c->roll), 0);
  CurvePointSample s;
  // Distance 0.5 on a segment of length 2 is a blend factor of 0.25, so the radius is 1 + 0.25 *
  // (3 - 1) = 1.5.
  Curves_sample_at(c.get(), 0, 0.5f, &s);
  EXPECT_FLOAT_EQ(s.position[0], 0.5f);
  EXPECT_FLOAT_EQ(s.radius, 1.5f);
  EXPECT_EQ(s.roll, 0.0f);
  EXPECT_EQ(s.normal[1], 1.0f);  // the first point's normal, unchanged
  EXPECT_EQ(s.color[2], 1.0f);
  // A single point has no segment to walk along, so a distance of 3 still yields the point itself.
  OwnedCurves one{{{{4, 5, 6}}}};
  Curves_sample_at(one.get(), 0, 3.0f, &s);
  EXPECT_EQ(s.position[0], 4.0f);
}

TEST(CurvesArcLength, PointAtAlongAllCurves) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}, {{{0, 5, 0}, {0, 8, 0}}}};
  // The public API takes the global ::Curves handle. The leading :: is needed because a plain
  // Curves inside this namespace names the internal type.
  auto* h = reinterpret_cast<::Curves*>(c.get());
  float x = -1, y = -1, z = -1;
  // The 1 makes 0.5 a fraction of the whole set's length. The curves measure 1 and 3, so it means
  // distance 2: the first curve uses up 1, and 1 more along the second gives (0, 6, 0). The gap
  // between the curves counts for nothing.
  ASSERT_EQ(Vevuvez_Curves_point_at(h, 0.5f, 1, &x, &y, &z), 1);
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, 6.0f);
  // Outputs that the caller does not want may be null, and the call still returns 1.
  ASSERT_EQ(Vevuvez_Curves_sample(h, 0.5f, 1, &x, nullptr, nullptr), 1);
  EXPECT_FLOAT_EQ(Vevuvez_Curves_total_length(h), 4.0f);
  // With a total length of zero a fraction cannot pick a place, so the result must fall back to
  // the shared point and not divide by zero.
  OwnedCurves same{{{{2, 2, 2}, {2, 2, 2}}}};
  Vevuvez_Curves_point_at(reinterpret_cast<::Curves*>(same.get()), 0.3f, 1, &x, &y, &z);
  EXPECT_EQ(x, 2.0f);
  OwnedCurves none;
  // x still holds 2 from the call before, so reading 0 afterwards shows that an empty set writes
  // the outputs instead of leaving them alone.
  Vevuvez_Curves_point_at(reinterpret_cast<::Curves*>(none.get()), 0.3f, 1, &x, &y, &z);
  EXPECT_EQ(x, 0.0f);
}

TEST(CurvesArcLength, TangentsAreTheDirectionOfTheSegmentThere) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {1, 2, 0}}}};
  // As a fraction, 1.0 is the far end of the set, where the last segment points along +y. The next
  // call passes 0 and so means a plain distance of 0.5, inside the first segment.
  Vec3 t = Curves_tangent_at(c.get(), 1.0f, 1);
  EXPECT_FLOAT_EQ(t.y, 1.0f);
  t = Curves_tangent_at(c.get(), 0.5f, 0);
  EXPECT_FLOAT_EQ(t.x, 1.0f);
  // Coincident points have no direction, and the tangent falls back to +z.
  OwnedCurves dup{{{{3, 3, 3}, {3, 3, 3}}}};
  t = Curves_tangent_at(dup.get(), 0.5f, 1);
  EXPECT_EQ(t.z, 1.0f);
}

TEST(CurvesArcLength, ParamOfPointFindsTheClosestLocation) {
  OwnedCurves c{{{{0, 0, 0}, {4, 0, 0}}}, {{{0, 3, 0}, {0, 5, 0}}}};
  EXPECT_FLOAT_EQ(Curves_param_of_point(c.get(), Vec3{1, -2, 0}, 0), 1.0f);
  // The nearest place is (0, 4.5, 0) on the second curve, 1.5 from its start. Parameters run on
  // across curves, so the first curve's length of 4 is added: 5.5.
  EXPECT_FLOAT_EQ(Curves_param_of_point(c.get(), Vec3{0.2f, 4.5f, 0}, 0), 5.5f);
  // The nearest place is the first curve's end at distance 4. With the last argument 1 the result
  // is divided by the total length of 6.
  EXPECT_FLOAT_EQ(Curves_param_of_point(c.get(), Vec3{9, 0, 0}, 1), 4.0f / 6.0f);
  OwnedCurves o{{{{0, 0, 0}, {1, 0, 0}}}};
  EXPECT_EQ(Curves_param_of_point(o.get(), Vec3{5, 0, 0}, 1), 1.0f);
}

TEST(CurvesArcLength, AnEditReleasesTheCache) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}}}};
  EXPECT_FLOAT_EQ(Curves_total_length(c.get()), 1.0f);
  // The first measurement builds the cache and leaves it on the set. Without this check the null
  // test after the edit would prove nothing.
  ASSERT_NE(c->arc_length_cache, nullptr);
  VectorArray p;
  VectorArray_init(&p);
  VectorArray_push(&p, Vec3{0, 0, 0});
  VectorArray_push(&p, Vec3{0, 2, 0});
  Curves_add_curve(c.get(), &p, 0);
  VectorArray_free(&p);
  // This has to be read before the next measurement, which may build the cache anew. The length of
  // 3 then shows that the added segment of 2 is counted.
  EXPECT_EQ(c->arc_length_cache, nullptr);
  EXPECT_FLOAT_EQ(Curves_total_length(c.get()), 3.0f);
}

// A cache whose memory was refused is not kept: the set is measured again
// on the next call, not read as a set of no length for as long as it lives.
// Polygons of drawn sides and radii, against their closed-form perimeters.
TEST(CurvesArcLength, ACacheRefusedItsMemoryIsBuiltAgainLater) {
  test::Rng rng(0xA7C1E0u);
  for (int draw = 0; draw < 12; ++draw) {
    const int sides = rng.uniform_int(3, 400), curves = rng.uniform_int(1, 5);
    const double r = rng.uniform_double(0.01, 1000.0);
    test::CurveSpec spec;
    for (int i = 0; i < sides; ++i) {
      const double a = 2.0 * M_PI * i / sides;
      spec.points.push_back(Vec3{float(r * std::cos(a)), float(r * std::sin(a)), 0.5f});
    }
    spec.closed = 1;
    const double expect = curves * sides * 2.0 * r * std::sin(M_PI / sides);
    // Each round refuses a later allocation of the measuring call. The loop ends at the first n
    // that the call does not reach, so no allocation of that call goes untested.
    for (uint64_t n = 1;; ++n) {
      // Every round needs a fresh set, because one that has been measured already could answer
      // from its cache and allocate nothing.
      OwnedCurves c;
      for (int k = 0; k < curves; ++k) {
        VectorArray p;
        VectorArray_init(&p);
        for (const Vec3& v : spec.points) VectorArray_push(&p, v);
        Curves_add_curve(c.get(), &p, 1);
        VectorArray_free(&p);
      }
      // The flag lives outside the block so that the failure scope can end, and memory be granted
      // again, before the second measurement.
      bool refused;
      {
        test::HeapFailScope fail(n);
        // The length returned under refusal is ignored. What counts is that the next call does not
        // repeat a wrong one.
        Curves_total_length(c.get());
        refused = fail.refused();
      }
      EXPECT_NEAR(Curves_total_length(c.get()), expect, 1e-4 * expect)
          << sides << " sides, " << curves << " curves, allocation " << n << (refused ? " refused" : "");
      if (!refused) break;
    }
  }
}

}  // namespace
}  // namespace brim
