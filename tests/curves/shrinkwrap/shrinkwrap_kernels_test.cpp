// The contact kernels: closest point on a triangle with its feature,
// segment distances eight lanes at a time, the capsule's broad and exact
// tests.
#include <gtest/gtest.h>

#include <cmath>

#include "curves/shrinkwrap/shrinkwrap_fixtures.h"
#include "curves/shrinkwrap/shrinkwrap_internal.h"
#include "spatial/bvh/bvh.h"
#include "support/random.h"

namespace brim {
namespace {

using test::D3;

// Checks the low-level contact routines on inputs whose answers can be worked out by hand, and on
// random ones against a slower reference. The closest-point cases name the triangle region that
// should win and its weights. Segment distances are laid out in eight lanes, with sampled
// double-precision distances to compare against. The contact tests share one triangle, held both
// as a tree for the full capsule query and as a hand-filled block for the eight-lane filter, so
// both see the same geometry.
struct FeatureCase {
  const char* name;
  float p[3];
  int32_t feature;
  // Shares of a, b and c in the closest point, summing to one; a corner that takes no part has
  // zero. For the query (2, 2, 0) the nearest point is (1, 1, 0), half b and half c.
  float weights[3];
};

// Triangle a = (0,0,0), b = (2,0,0), c = (0,2,0).
const FeatureCase kFeatureCases[] = {
    {"vertex_b", {2, 0, 0}, kTriangleVertexB, {0, 1, 0}},
    {"beyond_b", {3, -1, 0.5f}, kTriangleVertexB, {0, 1, 0}},
    {"vertex_a", {-1, -1, 1}, kTriangleVertexA, {1, 0, 0}},
    {"vertex_c", {-0.5f, 3, -1}, kTriangleVertexC, {0, 0, 1}},
    {"middle_of_ab", {1, 0, 1}, kTriangleEdgeAB, {0.5f, 0.5f, 0}},
    {"below_ab", {1, -1, 0}, kTriangleEdgeAB, {0.5f, 0.5f, 0}},
    {"middle_of_ac", {-1, 1, 0}, kTriangleEdgeAC, {0.5f, 0, 0.5f}},
    {"middle_of_bc", {2, 2, 0}, kTriangleEdgeBC, {0, 0.5f, 0.5f}},
    {"centroid", {2.0f / 3.0f, 2.0f / 3.0f, 1}, kTriangleFace, {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f}},
};

class TriangleFeature : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(TriangleFeature, GivesTheRegionItsPointAndWeights) {
  const FeatureCase& fc = GetParam();
  const float a[3] = {0, 0, 0}, b[3] = {2, 0, 0}, c[3] = {0, 2, 0};
  float point[3], wa, wb, wc;
  EXPECT_EQ(Triangle_closest_point(fc.p, a, b, c, point, &wa, &wb, &wc), fc.feature);
  EXPECT_NEAR(wa, fc.weights[0], 1e-6f);
  EXPECT_NEAR(wb, fc.weights[1], 1e-6f);
  EXPECT_NEAR(wc, fc.weights[2], 1e-6f);
  // The point and the weights are separate outputs and have to describe the same place.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(point[k], wa * a[k] + wb * b[k] + wc * c[k], 1e-6f);
}

// The case names become part of the test names, so they have to be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TriangleFeature, ::testing::ValuesIn(kFeatureCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TriangleClosestPoint, VertexFeatureIsTheCornerItself) {
  const float a[3] = {0.1f, 0.3f, 0.7f}, b[3] = {2.3f, 0.1f, 0.9f}, c[3] = {0.2f, 2.9f, 0.3f};
  float point[3], w[3];
  // The query is corner b itself, with coordinates that float cannot hold exactly. The exact
  // comparisons below require the corner's own values, not a sum that may be rounded.
  ASSERT_EQ(Triangle_closest_point(b, a, b, c, point, &w[0], &w[1], &w[2]), kTriangleVertexB);
  EXPECT_EQ(point[0], b[0]);
  EXPECT_EQ(point[1], b[1]);
  EXPECT_EQ(point[2], b[2]);
}

// Closest points of two segments in double precision by sampling the
// clamped parameter square finely and then refining each side exactly.
double SegmentDistanceReference(D3 p1, D3 d1, D3 p2, D3 d2) {
  double best = INFINITY;
  const int steps = 400;
  // Samples the first segment, ends included, and finds the exact closest point on the second for
  // each sample. The result can only be too large, and only when the best point falls between two
  // samples.
  for (int i = 0; i <= steps; ++i) {
    const D3 x = test::Add(p1, test::Mul(d1, static_cast<double>(i) / steps));
    const D3 y = test::SegmentClosest(x, p2, test::Add(p2, d2));
    best = std::fmin(best, test::Len(test::Sub(x, y)));
  }
  // The same with the roles swapped, so a closest pair with an end of either segment in it is met
  // exactly.
  for (int i = 0; i <= steps; ++i) {
    const D3 y = test::Add(p2, test::Mul(d2, static_cast<double>(i) / steps));
    const D3 x = test::SegmentClosest(y, p1, test::Add(p1, d1));
    best = std::fmin(best, test::Len(test::Sub(x, y)));
  }
  // Squared, because the kernel returns squared distances.
  return best * best;
}

struct Lanes {
  // Indexed by axis, then lane, as the kernel reads them. d1 and d2 are start-to-end vectors, not
  // end points.
  float p1[3][8], d1[3][8], p2[3][8], d2[3][8];
  void set(int l, D3 a, D3 da, D3 b, D3 db) {
    const D3 v[4] = {a, da, b, db};
    float(*rows[4])[8] = {p1, d1, p2, d2};
    for (int k = 0; k < 4; ++k) {
      rows[k][0][l] = static_cast<float>(v[k].x);
      rows[k][1][l] = static_cast<float>(v[k].y);
      rows[k][2][l] = static_cast<float>(v[k].z);
    }
  }
  D3 get(const float r[3][8], int l) const { return {r[0][l], r[1][l], r[2][l]}; }
};

TEST(SegmentDistanceX8, ParallelZeroLengthAndRandomLanesMatchTheReference) {
  Lanes in{};
  // Two parallel unit segments one apart, in several orientations.
  in.set(0, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0});
  in.set(1, {0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1});
  // The second segment runs the opposite way, so the parameters of matching points go in opposite
  // directions.
  in.set(2, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0});
  // A zero-length first segment: the point's distance to the second.
  in.set(3, {0.5, 2, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0});
  // The point lies beyond the segment's end at x = 1, so the parameter has to be clamped: the
  // distance is 2 and its square 4.
  in.set(4, {3, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0});
  // Both zero-length.
  in.set(5, {1, 2, 3}, {0, 0, 0}, {1, 2, 5}, {0, 0, 0});
  test::Rng rng(7);
  for (int l = 6; l < 8; ++l)
    in.set(l, {rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)},
           {rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)},
           {rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)},
           {rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)});
  float out[8];
  Segment_distance_sq_x8(in.p1, in.d1, in.p2, in.d2, out);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], 1.0f);
  // Lane 3 is a point 2 above the inside of the segment, which squares to 4.
  EXPECT_FLOAT_EQ(out[3], 4.0f);
  EXPECT_FLOAT_EQ(out[4], 4.0f);
  // Both lengths are zero, so a division by either would give NaN; the points are 2 apart in z.
  EXPECT_FLOAT_EQ(out[5], 4.0f);
  for (int l = 0; l < 8; ++l) {
    const double ref = SegmentDistanceReference(in.get(in.p1, l), in.get(in.d1, l), in.get(in.p2, l), in.get(in.d2, l));
    EXPECT_NEAR(out[l], ref, 1e-4 * (1 + ref)) << "lane " << l;
  }
}

TEST(SegmentDistanceX8, RandomSegmentsMatchTheReference) {
  test::Rng rng(99);
  for (int round = 0; round < 40; ++round) {
    Lanes in{};
    for (int l = 0; l < 8; ++l) {
      // Small and large segments share one call, so a tolerance inside the kernel has to suit each
      // lane's own scale.
      const float scale = l < 4 ? 1.0f : 20.0f;
      in.set(l, {rng.uniform(-scale, scale), rng.uniform(-scale, scale), rng.uniform(-scale, scale)},
             {rng.uniform(-scale, scale), rng.uniform(-scale, scale), rng.uniform(-scale, scale)},
             {rng.uniform(-scale, scale), rng.uniform(-scale, scale), rng.uniform(-scale, scale)},
             {rng.uniform(-scale, scale), rng.uniform(-scale, scale), rng.uniform(-scale, scale)});
    }
    float out[8];
    Segment_distance_sq_x8(in.p1, in.d1, in.p2, in.d2, out);
    for (int l = 0; l < 8; ++l) {
      const double ref =
          SegmentDistanceReference(in.get(in.p1, l), in.get(in.d1, l), in.get(in.p2, l), in.get(in.d2, l));
      // The sampled reference can only overestimate, by at most a step.
      EXPECT_LE(out[l], ref * (1 + 1e-4) + 1e-5) << "round " << round << " lane " << l;
      // The lower bound is looser because the sampled reference may lie above the true distance.
      EXPECT_GE(out[l], ref * (1 - 2e-3) - 1e-3) << "round " << round << " lane " << l;
    }
  }
}

// A one-triangle tree: the triangle (-1,-1,0), (1,-1,0), (0,1,0) facing +z.
struct OneTriangle {
  VectorArray points{};
  IntArray corners{};
  Bvh tree{};
  OneTriangle() {
    VectorArray_init(&points);
    VectorArray_push(&points, Vec3{-1, -1, 0});
    VectorArray_push(&points, Vec3{1, -1, 0});
    VectorArray_push(&points, Vec3{0, 1, 0});
    for (int32_t i : {0, 1, 2}) IntArray_push(&corners, i);
    Bvh_init(&tree);
    Bvh_build_triangles(&tree, &points, &corners, nullptr);
  }
  ~OneTriangle() {
    Bvh_free(&tree);
    VectorArray_free(&points);
    PodArray_free(AsPod(&corners));
  }
  BvhTriangleBlock Block() const {
    // Only lane 0 is filled and the others stay zero, so callers pass lane mask 1 or look at bit 0
    // alone.
    BvhTriangleBlock b{};
    // Corner a and the edges from it: b - a = (2, 0, 0) and c - a = (1, 2, 0). The z parts are
    // zero and stay as initialised.
    b.ax[0] = -1, b.ay[0] = -1, b.abx[0] = 2, b.acx[0] = 1, b.acy[0] = 2;
    return b;
  }
};

TEST(EdgeContactsX8, EmptyLaneMaskGivesNothing) {
  OneTriangle t;
  const BvhTriangleBlock b = t.Block();
  const float a[3] = {0, 0, -1}, c[3] = {0, 0, 1};
  // The segment pierces the triangle, so only the empty mask can account for the zero.
  EXPECT_EQ(Shrinkwrap_edge_contacts_x8(&b, 0, a, c, 0.5f, 1e-6f), 0);
  EXPECT_EQ(Shrinkwrap_edge_contacts_x8(&b, 1, a, c, 0.5f, 1e-6f) & 1, 1);
}

TEST(EdgeContactsX8, KeepsNearAndPiercingSegmentsAndDropsFarOnes) {
  OneTriangle t;
  const BvhTriangleBlock b = t.Block();
  const float far_a[3] = {0, 0, 3}, far_b[3] = {1, 0, 3};
  // The segment runs 3 above the plane, against a reach of 0.5.
  EXPECT_EQ(Shrinkwrap_edge_contacts_x8(&b, 1, far_a, far_b, 0.5f, 1e-6f), 0);
  const float near_a[3] = {0, 0, 0.4f}, near_b[3] = {1, 0, 0.4f};
  EXPECT_EQ(Shrinkwrap_edge_contacts_x8(&b, 1, near_a, near_b, 0.5f, 1e-6f), 1);
  // Beside the triangle, within reach of its edge only.
  const float side_a[3] = {0, -1.3f, 0.1f}, side_b[3] = {0.5f, -1.3f, 0.1f};
  // 0.3 outside the edge y = -1 and 0.1 above it, so sqrt(0.09 + 0.01) = 0.32 away, within 0.5.
  EXPECT_EQ(Shrinkwrap_edge_contacts_x8(&b, 1, side_a, side_b, 0.5f, 1e-6f), 1);
  const float away_a[3] = {0, -2.0f, 0.1f}, away_b[3] = {0.5f, -2.0f, 0.1f};
  // One unit outside the edge is out of reach, although the height above the plane has not
  // changed.
  EXPECT_EQ(Shrinkwrap_edge_contacts_x8(&b, 1, away_a, away_b, 0.5f, 1e-6f), 0);
}

TEST(CapsuleContact, PiercingCapsulePushesAlongTheNormalFromItsLowerEnd) {
  OneTriangle t;
  ShrinkwrapSegmentQuery q{};
  q.tree = &t.tree;
  // The ends lie on opposite sides of the plane z = 0 and the crossing falls inside the triangle.
  const float a[3] = {0, -0.2f, -0.3f}, b[3] = {0.1f, 0, 0.5f};
  std::copy(a, a + 3, q.start);
  std::copy(b, b + 3, q.end);
  q.radius = 0.1f;
  q.epsilon = 1e-6f;
  Shrinkwrap_segment_contacts(&q);
  // To clear the surface, the lower end has to rise by its 0.3 below the plane plus the radius and
  // epsilon.
  EXPECT_NEAR(q.depth, 0.1f + 1e-6f + 0.3f, 1e-6f);
  // The parameter tells which place on the segment to push: 0 is the start, 1 the end.
  EXPECT_EQ(q.param, 0.0f);
  EXPECT_FLOAT_EQ(q.push[0], 0.0f);
  EXPECT_FLOAT_EQ(q.push[1], 0.0f);
  EXPECT_FLOAT_EQ(q.push[2], 1.0f);
  // Reversed, the lower end is the segment's end.
  std::copy(b, b + 3, q.start);
  std::copy(a, a + 3, q.end);
  Shrinkwrap_segment_contacts(&q);
  EXPECT_EQ(q.param, 1.0f);
}

TEST(CapsuleContact, GrazingCapsuleReachesOnlyByItsRadius) {
  OneTriangle t;
  ShrinkwrapSegmentQuery q{};
  q.tree = &t.tree;
  // Wholly above the triangle and slightly tilted, so the start, at height 0.2, is the nearest
  // place.
  const float a[3] = {-0.5f, 0, 0.2f}, b[3] = {0.5f, 0, 0.25f};
  std::copy(a, a + 3, q.start);
  std::copy(b, b + 3, q.end);
  q.radius = 0.3f;
  q.epsilon = 1e-6f;
  Shrinkwrap_segment_contacts(&q);
  // No crossing here: the depth is only what the radius reaches past the gap, 0.3 - 0.2, plus
  // epsilon.
  EXPECT_NEAR(q.depth, 0.3f + 1e-6f - 0.2f, 1e-6f);
  EXPECT_EQ(q.param, 0.0f);
  EXPECT_NEAR(q.push[2], 1.0f, 1e-6f);
  q.radius = 0.15f;
  Shrinkwrap_segment_contacts(&q);
  // A radius of 0.15 does not bridge the gap of 0.2. The query still held the previous contact, so
  // the call has to reset the depth itself.
  EXPECT_EQ(q.depth, 0.0f);
}

TEST(Vec3Normalized, ZeroStaysZeroAndThreeFourFive) {
  // A zero vector has no direction; the result must be zero and not the NaN of 0 / 0.
  const Vec3 z = Vec3_normalized(Vec3{0, 0, 0});
  EXPECT_EQ(z.x, 0.0f);
  EXPECT_EQ(z.y, 0.0f);
  EXPECT_EQ(z.z, 0.0f);
  const Vec3 u = Vec3_normalized(Vec3{3, 0, 4});
  EXPECT_FLOAT_EQ(u.x, 0.6f);
  EXPECT_FLOAT_EQ(u.z, 0.8f);
}

}  // namespace
}  // namespace brim
