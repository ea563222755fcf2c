// Bend values, threshold simplification and Ramer-Douglas-Peucker, the
// last against a recursive reference in double precision.
#include "curves/simplify/curve_simplify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "api/shapeforge.h"
#include "curves/handle/curves_handle.h"
#include "curves/attributes/curve_attributes.h"
#include "curves/edit/curve_edit_fixtures.h"
#include "runtime/hash/hash.h"

namespace brim {
namespace {

using test::CurveSpec;
using test::ExpectSameShape;
using test::Line;
using test::OwnedCurves;
using test::Points;
using test::UnitSquare;

// Runs Curves_curvature over the set and copies the result into a vector before the FloatArray is
// freed, so callers own plain memory. The options are taken by value so that tests can write them
// as braces: strength, smoothing passes, bias.
std::vector<float> Bend(const Curves* c, CurvesCurvatureOptions o) {
  FloatArray out{};
  EXPECT_TRUE(Curves_curvature(&out, c, &o));
  std::vector<float> v(out.data, out.data + out.count);
  PodArray_free(AsPod(&out));
  return v;
}

// A turn counts as its angle over 180 degrees, so 90 degrees gives 0.5. Biases 0.5 and 0 must both
// leave that value alone. The ends of an open curve have no turn and read 0, while a closed curve
// also bends at its first and last points. With strength 4 the corner becomes 4 * 0.5 = 2, which
// is capped at 1.
TEST(CurveCurvature, RightAnglesBendByOneHalf) {
  OwnedCurves closed{UnitSquare(1)}, open{UnitSquare(0)}, pair{Line(1, 2)};
  for (float bias : {0.5f, 0.0f}) {
    EXPECT_EQ(Bend(closed.get(), {1, 0, bias}), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(Bend(open.get(), {1, 0, bias}), (std::vector<float>{0, 0.5f, 0.5f, 0}));
  }
  EXPECT_EQ(Bend(pair.get(), {1, 0, 0.5f}), (std::vector<float>{0, 0}));
  // Strength scales before the remap; nothing passes 1.
  EXPECT_EQ(Bend(open.get(), {4, 0, 0.5f}), (std::vector<float>{0, 1, 1, 0}));
}

TEST(CurveCurvature, BiasMapsItsOwnValueToOneHalf) {
  // A 45-degree turn is a bend of 0.25.
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 1, 0}}}};
  // The bias equals the raw bend of the middle point, so the remap has to land on 0.5 whatever the
  // bias is.
  const std::vector<float> v = Bend(c.get(), {1, 0, 0.25f});
  EXPECT_NEAR(v[1], 0.5f, 1e-6f);
}

// The turn sits at index 2 with straight points on both sides, which shows the weights 1/4, 1/2,
// 1/4 directly: 0.5 becomes 0.125, 0.25, 0.125. The second pass gives 0.25 * 0.125 + 0.5 * 0.25 +
// 0.25 * 0.125 = 0.1875 in the middle.
TEST(CurveCurvature, OneSmoothingPassSpreadsABendToItsNeighbours) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}}}};
  const float v = Bend(c.get(), {1, 0, 0.5f})[2];
  EXPECT_EQ(v, 0.5f);
  const std::vector<float> s = Bend(c.get(), {1, 1, 0.5f});
  EXPECT_EQ(s, (std::vector<float>{0, 0.25f * v, 0.5f * v, 0.25f * v, 0}));
  // Two passes (an even count, so the values come back to the first buffer).
  const std::vector<float> t = Bend(c.get(), {1, 2, 0.5f});
  EXPECT_EQ(t[2], (2 * 0.25f + 0.125f + 0.125f) / 4);
}

// A threshold of 0 switches that criterion off, so most rows test one at a time. A value equal to
// its threshold is kept: the square's corners bend by exactly 0.5 and stay. In the thin closed
// rectangle each corner is about 0.01 off the chord between its neighbours, far below 0.5, so too
// few would remain for a closed curve and all four are kept.
TEST(CurveSimplify, ThresholdsTable) {
  struct Case {
    const char* name;
    CurveSpec curve;
    float bend, distance;
    // The x values of the surviving points, in order; enough to tell which source points were
    // kept.
    std::vector<float> kept_x;
    int closed;
  } cases[] = {
      {"straight line, distance only", Line(4, 5), 0, 0.1f, {0, 4}, 0},
      {"a point exactly at the distance stays", {{{0, 0, 0}, {1, 0.5f, 0}, {2, 0, 0}}}, 0, 0.5f, {0, 1, 2}, 0},
      {"just short of it goes", {{{0, 0, 0}, {1, 0.49f, 0}, {2, 0, 0}}}, 0, 0.5f, {0, 2}, 0},
      {"corners by bend", UnitSquare(0), 0.5f, 0, {0, 1, 1, 0}, 0},
      {"closed, too few pass: all stay", {{{0, 0, 0}, {2, 0, 0}, {2, 0.01f, 0}, {0, 0.01f, 0}}, 1}, 0, 0.5f,
       {0, 2, 2, 0}, 1},
      {"one point", {{{3, 0, 0}}}, 0.1f, 0.1f, {3}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OwnedCurves c{k.curve};
    OwnedCurves out;
    Curves_simplify(c.get(), k.bend, k.distance, out.get());
    std::vector<float> xs;
    for (const Vec3& p : Points(out.get())) xs.push_back(p.x);
    EXPECT_EQ(xs, k.kept_x);
    EXPECT_EQ(Curves_is_closed(out.get(), 0), k.closed);
  }
}

TEST(CurveSimplify, NoThresholdCopiesAndKeptPointsCarryAttributesAndIds) {
  OwnedCurves c{{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}}}};
  ASSERT_TRUE(Curves_assign_point_ids(c.get()));
  AttributeEntry* a = Curves_get_or_add_attribute(c.get(), "w", kAttributeFloat, kCurvesDomainPoint);
  // The weight encodes the source index, so 12 at output position 1 proves that this point came
  // from source point 2.
  for (int i = 0; i < 4; ++i) static_cast<float*>(a->data)[i] = 10.0f + float(i);
  OwnedCurves out;
  Curves_simplify(c.get(), 0, 0, out.get());
  EXPECT_EQ(Curves_hash(out.get()), Curves_hash(c.get()));
  Curves_simplify(c.get(), 0.25f, 0, out.get());  // drops the straight point 1
  const AttributeEntry* w = Curves_find_attribute(out.get(), "w", kCurvesDomainPoint);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->count, 3u);
  EXPECT_EQ(static_cast<const float*>(w->data)[1], 12.0f);
  // The ids run on without a gap over the three kept points, whereas the weights keep the values
  // of source points 0, 2 and 3.
  EXPECT_EQ(test::Ints(out->point_ids), (std::vector<int32_t>{0, 1, 2}));
}

// ------------------------------------------------------------ RDP

// Douglas-Peucker as first written: recursion on the farthest point, in
// double precision; the kept indices, rising.
std::vector<uint32_t> ReferenceRdp(const std::vector<Vec3>& p, double tol) {
  std::vector<char> keep(p.size(), 0);
  if (p.empty()) return {};
  keep.front() = keep.back() = 1;
  // Distance to the segment, not to the infinite line: t is clamped to [0, 1]. For a = (0,0), b =
  // (2,0) and a point (3,1), t is 1.5, clamped to 1, and the distance is sqrt(2) instead of 1.
  // When a and b coincide, t is 0 and the distance is taken to a, which avoids a division by zero.
  auto dist = [&](size_t j, size_t a, size_t b) {
    const double ax = p[a].x, ay = p[a].y, az = p[a].z;
    const double dx = p[b].x - ax, dy = p[b].y - ay, dz = p[b].z - az;
    const double px = p[j].x - ax, py = p[j].y - ay, pz = p[j].z - az;
    const double l = dx * dx + dy * dy + dz * dz;
    double t = l > 0 ? (px * dx + py * dy + pz * dz) / l : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = px - t * dx, ey = py - t * dy, ez = pz - t * dz;
    return std::sqrt(ex * ex + ey * ey + ez * ez);
  };
  std::function<void(size_t, size_t)> go = [&](size_t a, size_t b) {
    if (b <= a + 1) return;
    double worst = -1;
    size_t at = a;
    for (size_t j = a + 1; j < b; ++j) {
      const double d = dist(j, a, b);
      // The strict comparison keeps the earliest point on a tie. That choice decides where the
      // range splits, so it can change the kept indices.
      if (d > worst) worst = d, at = j;
    }
    // A distance equal to the tolerance is dropped, the opposite of the threshold simplification
    // above. Past this line the split index lies strictly between a and b, so both halves are
    // shorter and the recursion ends.
    if (worst <= tol) return;
    keep[at] = 1;
    go(a, at);
    go(at, b);
  };
  go(0, p.size() - 1);
  std::vector<uint32_t> v;
  for (size_t i = 0; i < p.size(); ++i)
    if (keep[i]) v.push_back(uint32_t(i));
  return v;
}

std::vector<uint32_t> OurRdp(const std::vector<Vec3>& p, float tol) {
  VectorArray v;
  VectorArray_init(&v);
  for (const Vec3& q : p) VectorArray_push(&v, q);
  // Room for the case where all points are kept; it is cut down to the reported count afterwards.
  std::vector<uint32_t> keep(p.size());
  uint64_t kept = 0;
  RdpScratch scratch{};
  // The function takes the squared tolerance, while the reference compares plain distances.
  EXPECT_TRUE(Curves_rdp_keep(&v, 0, p.size(), tol * tol, keep.data(), &kept, &scratch));
  RdpScratch_free(&scratch);
  VectorArray_free(&v);
  keep.resize(kept);
  return keep;
}

// A zig-zag whose swing shrinks along it: the farthest point of every range
// is the one right after its start, so each split leaves one more range
// pending, far more than 61 of them.
std::vector<Vec3> ShrinkingZigZag(int n) {
  std::vector<Vec3> p;
  for (int i = 0; i < n; ++i) p.push_back(Vec3{float(i), (i % 2 ? 1.0f : -1.0f) * std::pow(0.97f, float(i)), 0});
  return p;
}

TEST(CurveRdp, LongZigZagKeepsWhatRecursionKeeps) {
  const std::vector<Vec3> p = ShrinkingZigZag(200);
  const std::vector<uint32_t> ours = OurRdp(p, 1e-4f);
  EXPECT_EQ(ours, ReferenceRdp(p, 1e-4));
  EXPECT_EQ(ours.size(), p.size());  // every swing is above the tolerance
  // A looser tolerance drops the small swings at the far end, as recursion does.
  EXPECT_EQ(OurRdp(p, 0.05f), ReferenceRdp(p, 0.05f));
}

TEST(CurveRdp, RandomPolylinesMatchTheReference) {
  uint64_t s = 99;
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<Vec3> p;
    const int n = 2 + int(SplitMix64_next(&s) % 400);
    Vec3 at{0, 0, 0};
    for (int i = 0; i < n; ++i) {
      p.push_back(at);
      // The shift leaves 24 random bits, which a float holds exactly. The steps are in [0, 1) for
      // x, [-1, 1) for y and [-0.25, 0.25) for z.
      at.x += float(SplitMix64_next(&s) >> 40) / 16777216.0f;
      at.y += float(SplitMix64_next(&s) >> 40) / 8388608.0f - 1.0f;
      at.z += float(SplitMix64_next(&s) >> 40) / 33554432.0f - 0.25f;
    }
    const float tol = 0.05f + 0.5f * float(trial % 5);
    EXPECT_EQ(OurRdp(p, tol), ReferenceRdp(p, tol)) << trial;
  }
}

TEST(CurveRdp, ExportTable) {
  struct Case {
    const char* name;
    CurveSpec curve;
    float tol;
    std::vector<float> kept_y;
    int closed;
  } cases[] = {
      {"100 collinear points", Line(99, 100), 0.01f, {0, 0}, 0},
      {"a point exactly at the tolerance is dropped", {{{0, 0, 0}, {1, 0.5f, 0}, {2, 0, 0}}}, 0.5f, {0, 0}, 0},
      {"beyond it stays", {{{0, 0, 0}, {1, 0.5f, 0}, {2, 0, 0}}}, 0.4f, {0, 0.5f, 0}, 0},
      {"closed, chain collapses: all stay", {{{0, 0, 0}, {1, 0.1f, 0}, {2, 0, 0}, {3, 0.1f, 0}}, 1}, 0.5f,
       {0, 0.1f, 0, 0.1f}, 1},
      {"one point", {{{0, 3, 0}}}, 1.0f, {3}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OwnedCurves c{k.curve};
    ::Curves* h = Vevuvez_Curves_simplify_rdp(reinterpret_cast<::Curves*>(c.get()), k.tol);
    ASSERT_NE(h, nullptr);
    // A view of the handle's own data, so the points must be read before the release below.
    const Curves* out = reinterpret_cast<const Curves*>(h);
    std::vector<float> ys;
    for (const Vec3& p : Points(out)) ys.push_back(p.y);
    EXPECT_EQ(ys, k.kept_y);
    EXPECT_EQ(Curves_is_closed(out, 0), k.closed);
    Vevuvez_release_curves(h);
  }
}

// NaN compares false with everything, so a plain test for tol <= 0 would not catch it; it has to
// copy just like 0 and negative values.
TEST(CurveRdp, NoToleranceCopies) {
  OwnedCurves c{UnitSquare(1), Line(3, 4)};
  for (float tol : {0.0f, -1.0f, std::nanf("")}) {
    OwnedCurves out;
    Curves_simplify_rdp(c.get(), tol, out.get());
    ExpectSameShape(out.get(), c.get());
  }
}

}  // namespace
}  // namespace brim
