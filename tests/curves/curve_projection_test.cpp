// Projection onto curves: ties, the closed forms of small cases, the index
// against the exhaustive scan, and the convex outline.
#include "curves/projection/curve_projection.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "api/shapeforge.h"
#include "curves/arc_length/arc_length.h"
#include "curves_fixtures.h"
#include "runtime/parallel/parallel.h"
#include "support/random.h"

namespace brim {
namespace {

using test::OwnedCurves;

// Holds one call's result arrays for a scope, so a failed ASSERT still frees them. Tests that
// compare two runs use two of these.
struct Projection {
  CurveProjection p;
  Projection() { CurveProjection_init(&p); }
  ~Projection() { CurveProjection_free(&p); }
};

struct Points {
  VectorArray v;
  Points() { VectorArray_init(&v); }
  ~Points() { VectorArray_free(&v); }
  void add(Vec3 p) { VectorArray_push(&v, p); }
};

// Many copies of the query so that the index is used (m x s > 65535 and
// s >= 32 need a big set: see RandomSet).
void Repeat(Points* q, Vec3 p, int n) {
  for (int i = 0; i < n; ++i) q->add(p);
}

TEST(CurveProjection, AQueryAtTheMiddleOfASegment) {
  OwnedCurves c{{{{0, 0, 0}, {10, 0, 0}}}};
  Points q;
  // A hundred queries against a single segment stay far below the index threshold, so the scan
  // answers them.
  Repeat(&q, Vec3{5, 3, 0}, 100);
  for (int normalized : {0, 1}) {
    Projection r;
    ASSERT_TRUE(Curves_project_points(c.get(), &q.v, normalized, &r.p));
    ASSERT_EQ(r.p.parameters.count, 100u);
    // The parameter is arc length along the curve, 5 of 10, or the fraction 0.5 when normalised.
    EXPECT_FLOAT_EQ(r.p.parameters.data[99], normalized ? 0.5f : 5.0f);
    EXPECT_FLOAT_EQ(r.p.distances.data[0], 3.0f);
    EXPECT_FLOAT_EQ(r.p.closest_points.x.data[0], 5.0f);
    EXPECT_EQ(r.p.closest_points.y.data[0], 0.0f);
    EXPECT_EQ(r.p.curve_indices.data[0], 0);
  }
}

// A set large enough for the index: `curves` random polylines.
void RandomSet(Curves* c, uint64_t seed, int curves, int points_each, float spread) {
  // Whatever the set held before is dropped, so the result depends on the arguments alone.
  Curves_clear(c);
  test::Rng rng(seed);
  VectorArray p;
  VectorArray_init(&p);
  for (int k = 0; k < curves; ++k) {
    VectorArray_clear(&p);
    Vec3 at{rng.uniform(-spread, spread), rng.uniform(-spread, spread), rng.uniform(-spread, spread)};
    for (int i = 0; i < points_each; ++i) {
      VectorArray_push(&p, at);
      at = Vec3_add(at, Vec3{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)});
    }
    // Curves 0, 3, 6 and so on are closed, so closing segments take part in the random comparisons
    // too.
    Curves_add_curve(c, &p, k % 3 == 0);
  }
  VectorArray_free(&p);
}

TEST(CurveProjection, TiesGoToTheFirstSegmentWithOrWithoutTheIndex) {
  // Two parallel segments at y = -1 and y = 1; queries on y = 0 are as near
  // to both. Curve 0 is the upper one, so it must win everywhere.
  for (int extra : {0, 40}) {
    OwnedCurves c{{{{0, 1, 0}, {10, 1, 0}}}, {{{0, -1, 0}, {10, -1, 0}}}};
    // Far-away curves make the index kick in without changing the answer.
    for (int k = 0; k < extra; ++k) {
      VectorArray p;
      VectorArray_init(&p);
      VectorArray_push(&p, Vec3{100.0f + k, 100, 100});
      VectorArray_push(&p, Vec3{101.0f + k, 100, 100});
      Curves_add_curve(c.get(), &p, 0);
      VectorArray_free(&p);
    }
    Points q;
    // x runs over 0 to 10, both segment ends included. With 40 extra curves there are 3000 x 42 =
    // 126000 pairs, enough for the index; without them there are 6000.
    for (int i = 0; i < 3000; ++i) q.add(Vec3{float(i % 11), 0, 0});
    Projection r;
    ASSERT_TRUE(Curves_project_points(c.get(), &q.v, 0, &r.p));
    for (uint64_t i = 0; i < 3000; ++i) {
      ASSERT_EQ(r.p.curve_indices.data[i], 0) << i;
      // These coordinates are exact in float, so the distance can be compared without a tolerance.
      ASSERT_EQ(r.p.distances.data[i], 1.0f);
    }
  }
}

TEST(CurveProjection, CoincidentPointsAndEmptySets) {
  // Both segments have zero length, so there is no direction to project along. The result is the
  // point itself at parameter 0, and the distance is 5 - 2 = 3.
  OwnedCurves same{{{{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}}};
  Points q;
  q.add(Vec3{2, 5, 2});
  Projection r;
  ASSERT_TRUE(Curves_project_points(same.get(), &q.v, 0, &r.p));
  EXPECT_EQ(r.p.parameters.data[0], 0.0f);
  EXPECT_EQ(r.p.closest_points.y.data[0], 2.0f);
  EXPECT_FLOAT_EQ(r.p.distances.data[0], 3.0f);
  OwnedCurves none;
  Projection e;
  // An empty set is a success with distance 0, not a failure and not infinity.
  ASSERT_TRUE(Curves_project_points(none.get(), &q.v, 0, &e.p));
  EXPECT_EQ(e.p.distances.data[0], 0.0f);
}

TEST(CurveProjection, TheClosingSegmentIsProjectedOnto) {
  OwnedCurves sq{{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1}};
  Points q;
  q.add(Vec3{-0.5f, 0.25f, 0});
  Projection r;
  ASSERT_TRUE(Curves_project_points(sq.get(), &q.v, 0, &r.p));
  // The nearest point is (0, 0.25, 0) on the side from (0, 1, 0) back to the origin: three whole
  // sides plus 0.75 of the fourth.
  EXPECT_FLOAT_EQ(r.p.parameters.data[0], 3.75f);
  EXPECT_FLOAT_EQ(r.p.distances.data[0], 0.5f);
}

TEST(CurveProjection, ANaNQueryFindsNothingThroughTheIndex) {
  OwnedCurves c;
  // 17 closed and 33 open curves of 20 points make 967 segments, so 200 queries give 193400 pairs
  // and pass the index threshold.
  RandomSet(c.get(), 3, 50, 20, 10);
  Points q;
  Repeat(&q, Vec3{1, 1, 1}, 200);
  // A single bad coordinate is enough. Comparisons with NaN are false, so no segment can count as
  // nearer than the starting infinity.
  q.v.y.data[17] = std::numeric_limits<float>::quiet_NaN();
  Projection r;
  ASSERT_TRUE(Curves_project_points(c.get(), &q.v, 0, &r.p));
  EXPECT_TRUE(std::isinf(r.p.distances.data[17]));
  EXPECT_EQ(r.p.curve_indices.data[17], 0);
  EXPECT_EQ(r.p.closest_points.x.data[17], 0.0f);
  // The neighbouring query must be unaffected, which shows that the NaN does not spread through
  // the batch.
  EXPECT_TRUE(std::isfinite(r.p.distances.data[16]));
}

TEST(CurveProjection, IndexAndExhaustiveScanAgreeBitForBit) {
  // 5k segments (250 curves of 21 points; a third closed) and 50k queries.
  OwnedCurves c;
  RandomSet(c.get(), 11, 250, 20, 30);
  test::Rng rng(12);
  Points q;
  for (int i = 0; i < 50000; ++i) q.add(Vec3{rng.uniform(-40, 40), rng.uniform(-40, 40), rng.uniform(-40, 40)});
  Projection r;
  ASSERT_TRUE(Curves_project_points(c.get(), &q.v, 0, &r.p));
  // The index was in use for the batch; a single query is answered by the
  // exhaustive scan (fewer than 8 queries).
  CurveSegmentIndex index;
  // Building an index separately shows that this set is big enough to get nodes.
  ASSERT_TRUE(CurveSegmentIndex_build(&index, c.get()));
  EXPECT_NE(index.nodes, nullptr);
  CurveSegmentIndex_free(&index);
  int differ = 0;
  // Stopping after five differences keeps a broken index from costing the full 50000 scans.
  for (uint64_t i = 0; i < 50000 && differ < 5; ++i) {
    Points one;
    one.add(VectorArray_get(&q.v, i));
    Projection s;
    ASSERT_TRUE(Curves_project_points(c.get(), &one.v, 0, &s.p));  // m = 1: exhaustive
    // Comparing bit patterns is stricter than ==: 0.0 and -0.0 count as different.
    const uint32_t a[2] = {std::bit_cast<uint32_t>(s.p.distances.data[0]),
                           std::bit_cast<uint32_t>(s.p.parameters.data[0])};
    const uint32_t b[2] = {std::bit_cast<uint32_t>(r.p.distances.data[i]),
                           std::bit_cast<uint32_t>(r.p.parameters.data[i])};
    if (a[0] != b[0] || a[1] != b[1] || s.p.curve_indices.data[0] != r.p.curve_indices.data[i] ||
        std::bit_cast<uint32_t>(s.p.closest_points.x.data[0]) != std::bit_cast<uint32_t>(r.p.closest_points.x.data[i]))
      ++differ;
  }
  EXPECT_EQ(differ, 0);
}

TEST(CurveProjectionWorkerCount, ResultsDoNotDependOnTheProcessors) {
  OwnedCurves c;
  RandomSet(c.get(), 5, 100, 30, 20);
  test::Rng rng(6);
  Points q;
  for (int i = 0; i < 20000; ++i) q.add(Vec3{rng.uniform(-25, 25), rng.uniform(-25, 25), rng.uniform(-25, 25)});
  Projection pooled, serial;
  // The workers only read the arc-length cache: the call builds it first.
  ASSERT_EQ(c->arc_length_cache, nullptr);
  // A normalised parameter needs curve lengths, so this call has to fill the cache that was null a
  // moment ago.
  ASSERT_TRUE(Curves_project_points(c.get(), &q.v, 1, &pooled.p));
  EXPECT_NE(c->arc_length_cache, nullptr);
  // The setter returns the previous state, which is put back afterwards so that later tests do not
  // run serially by accident.
  const int32_t was = Parallel_set_serial(1);
  ASSERT_TRUE(Curves_project_points(c.get(), &q.v, 1, &serial.p));
  Parallel_set_serial(was);
  EXPECT_EQ(std::memcmp(pooled.p.parameters.data, serial.p.parameters.data, 20000 * 4), 0);
  EXPECT_EQ(std::memcmp(pooled.p.distances.data, serial.p.distances.data, 20000 * 4), 0);
  EXPECT_EQ(std::memcmp(pooled.p.curve_indices.data, serial.p.curve_indices.data, 20000 * 4), 0);
}

TEST(CurveProjection, ExportHandsOutFourArraysOrNone) {
  OwnedCurves c{{{{0, 0, 0}, {10, 0, 0}}}};
  Points q;
  q.add(Vec3{5, 3, 0});
  FloatArray* params = nullptr;
  FloatArray* dists = nullptr;
  ::VectorArray* closest = nullptr;
  ::IntArray* curves = nullptr;
  auto* h = reinterpret_cast<::Curves*>(c.get());
  auto* qh = reinterpret_cast<::VectorArray*>(&q.v);
  // Passing 5 shows that a nonzero flag other than 1 also means normalised: the parameter is 0.5,
  // not 5.
  ASSERT_EQ(Vevuvez_Curves_project_points(h, qh, 5, reinterpret_cast<::FloatArray**>(&params),
                                          reinterpret_cast<::FloatArray**>(&dists), &closest, &curves),
            1);
  EXPECT_FLOAT_EQ(params->data[0], 0.5f);
  EXPECT_FLOAT_EQ(dists->data[0], 3.0f);
  // The four arrays are separate handles, and the caller releases each with the function for its
  // type.
  Vevuvez_release_float_array(reinterpret_cast<::FloatArray*>(params));
  Vevuvez_release_float_array(reinterpret_cast<::FloatArray*>(dists));
  Vevuvez_release_vector_array(closest);
  Vevuvez_release_int_array(curves);
  ::FloatArray* p2 = reinterpret_cast<::FloatArray*>(1);
  // One output pointer is missing, so the call refuses. p2 starts as a non-null marker and closest
  // still holds a released address; both reading null shows that the outputs are cleared on
  // failure.
  EXPECT_EQ(Vevuvez_Curves_project_points(h, qh, 0, &p2, nullptr, &closest, &curves), 0);
  EXPECT_EQ(p2, nullptr);
  EXPECT_EQ(closest, nullptr);
}

TEST(CurvePointConvex, ASquareWithItsCentre) {
  Points p;
  // The z values run from 1 to 5, so the plane of the outline can be checked. Its height is the
  // mean of all five points, 3, and not that of the four corners, which would be 2.75.
  for (Vec3 v : {Vec3{1, 1, 1}, Vec3{0, 0, 2}, Vec3{1, 0, 3}, Vec3{0.5f, 0.5f, 4}, Vec3{0, 1, 5}}) p.add(v);
  ::Curves* h = Vevuvez_Curves_point_convex(reinterpret_cast<::VectorArray*>(&p.v), 2);
  ASSERT_NE(h, nullptr);
  const Curves* c = reinterpret_cast<const Curves*>(h);
  ASSERT_EQ(Curves_curve_count(c), 1u);
  EXPECT_TRUE(Curves_is_closed(c, 0));
  ASSERT_EQ(Curves_point_count(c), 4u);
  // The outline starts at the corner with the smallest x and y and runs counter-clockwise; the
  // centre is dropped.
  const float ex[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c->positions.x.data[i], ex[i][0]);
    EXPECT_EQ(c->positions.y.data[i], ex[i][1]);
    EXPECT_FLOAT_EQ(c->positions.z.data[i], 3.0f);
  }
  Vevuvez_release_curves(h);
}

TEST(CurvePointConvex, CollinearAndIdenticalPoints) {
  Points line;
  for (int i = 0; i < 5; ++i) line.add(Vec3{float(i), 2.0f * i, 0});
  OwnedCurves out;
  ASSERT_TRUE(Curves_point_convex(&line.v, 2, out.get()));
  // The outline of points on a line is its two end points as an open curve, since closing it would
  // only retrace the segment.
  EXPECT_EQ(Curves_point_count(out.get()), 2u);
  EXPECT_FALSE(Curves_is_closed(out.get(), 0));
  Points same;
  for (int i = 0; i < 4; ++i) same.add(Vec3{3, 3, 3});
  // The same output set is used again: a count of 1 shows that the earlier two points were
  // replaced, not added to.
  ASSERT_TRUE(Curves_point_convex(&same.v, 0, out.get()));
  EXPECT_EQ(Curves_point_count(out.get()), 1u);
  EXPECT_EQ(Vevuvez_Curves_point_convex(nullptr, 0), nullptr);
}

}  // namespace
}  // namespace brim
