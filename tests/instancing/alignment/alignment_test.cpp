// Curve frames, alignment to normals and look-at. Oracles: closed-form
// frames, the Euler rotation evaluated in double, frame invariants.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "instancing/alignment/instancing_alignment.h"
#include "instancing/curve_fixtures.h"
#include "instancing/instancing_fixtures.h"
#include "instancing/scatter_oracles.h"
#include "instancing/scatter_steps/scatter_steps.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::D3;
using test::CurveSet;
using test::TestSet;

// Compares per component, the float result against a double reference. A tolerance of 0 asks for
// equality; i tells which instance failed.
void ExpectVec(Vec3 a, D3 b, double tol, const char* what, uint64_t i) {
  EXPECT_NEAR(a.x, b.x, tol) << what << " " << i;
  EXPECT_NEAR(a.y, b.y, tol) << what << " " << i;
  EXPECT_NEAR(a.z, b.z, tol) << what << " " << i;
}
D3 D(Vec3 v) { return {v.x, v.y, v.z}; }
// Where the rotation takes a local axis, worked out by the double-precision oracle, so that angles
// are judged by their effect and not by their values.
D3 Local(Vec3 rot, D3 axis) { return test::RotateEuler(rot.x, rot.y, rot.z, axis); }

// Gets the frames straight from the curve code, without instances. The fixed +Y is the tangent
// used where a curve gives none.
std::vector<PolylineFrame> Frames(const Curves& c, Vec3 up) {
  // There is one frame per position, counted over all curves in the set.
  std::vector<PolylineFrame> out(VectorArray_length(&c.positions));
  Polyline_frames(&c.positions, &c, up, Vec3{0, 1, 0}, out.data());
  return out;
}

TEST(CurveTbn, StraightXLineHasTheIdentityFrame) {
  CurveSet c;
  c.Add({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  TestSet s(3);
  ASSERT_EQ(Instancing_align_to_curve_tbn(s.get(), &c.c, Vec3{0, 1, 0}), 1);
  for (uint64_t i = 0; i < 3; ++i) {
    ExpectVec(VectorArray_get(&s->points.rotations, i), {0, 0, 0}, 1e-6, "rotation", i);
    ExpectVec(VectorArray_get(&s->points.normals, i), {0, 1, 0}, 1e-7, "normal", i);
  }
  // Up along the tangent: the side axis (0, 0, 1) is used as the normal.
  ASSERT_EQ(Instancing_align_to_curve_tbn(s.get(), &c.c, Vec3{1, 0, 0}), 1);
  ExpectVec(VectorArray_get(&s->points.normals, 1), {0, 0, 1}, 1e-7, "normal", 1);
}

TEST(CurveTbn, RotationsReproduceTheFrames) {
  CurveSet c;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Vec3> pts;
  Vec3 p{0, 0, 0};
  for (int k = 0; k < 40; ++k) {
    // The point is stored before the step is added, so the walk starts at the origin and has 40
    // points joined by 39 segments.
    pts.push_back(p);
    p = Vec3_add(p, Vec3{u(rng), u(rng), u(rng)});
  }
  c.Add(pts);
  TestSet s(40);
  ASSERT_EQ(Instancing_align_to_curve_tbn(s.get(), &c.c, Vec3{0, 1, 0}), 1);
  const auto f = Frames(c.c, Vec3{0, 1, 0});
  for (uint64_t i = 0; i < 40; ++i) {
    const Vec3 r = VectorArray_get(&s->points.rotations, i);
    // Local +X must land on the tangent, +Y on the normal and +Z on the side. The tolerance is
    // wider than for the tangent below because the frame has gone through float Euler angles and
    // back.
    ExpectVec(f[i].tangent, Local(r, {1, 0, 0}), 2e-5, "x", i);
    ExpectVec(f[i].normal, Local(r, {0, 1, 0}), 2e-5, "y", i);
    ExpectVec(f[i].side, Local(r, {0, 0, 1}), 2e-5, "z", i);
    // A tangent looks along its segment.
    const D3 seg = test::Unit(D(Vec3_sub(pts[i < 39 ? i + 1 : i], pts[i < 39 ? i : i - 1])));
    ExpectVec(f[i].tangent, seg, 1e-6, "tangent", i);
  }
}

TEST(CurveTbn, ZigZagKeepsItsNormalsOnOneSide) {
  CurveSet c;
  std::vector<Vec3> pts;
  // The line climbs almost along up and leans by 0.1 to alternate sides. Up made perpendicular to
  // the tangent would give about (-0.995, 0.1, 0) on one segment and (0.995, 0.1, 0) on the next.
  for (int k = 0; k < 8; ++k) pts.push_back(Vec3{k % 2 ? 0.1f : 0.0f, float(k), 0});
  c.Add(pts);
  const auto f = Frames(c.c, Vec3{0, 1, 0});
  // Those raw normals have a dot product near -0.98. Only turning each to agree with the one
  // before it brings the product to about +0.98.
  for (uint64_t i = 1; i < f.size(); ++i) EXPECT_GT(Vec3_dot(f[i].normal, f[i - 1].normal), 0.9f) << i;
}

TEST(CurveTbn, EachCurveKeepsItsOwnFrames) {
  // Two parallel lines: every curve's last instance still faces along its
  // own curve, not toward the next curve's start.
  CurveSet both;
  both.Add({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  both.Add({{0, 5, 0}, {1, 5, 0}, {2, 5, 0}});
  TestSet s(6);
  // The position stored after instance 2 is (0, 5, 0), the start of the other line. A tangent
  // taken across that gap would turn instance 2 away from +x.
  ASSERT_EQ(Instancing_align_to_curve_tbn(s.get(), &both.c, Vec3{0, 1, 0}), 1);
  for (uint64_t i = 0; i < 6; ++i) {
    ExpectVec(VectorArray_get(&s->points.rotations, i), {0, 0, 0}, 1e-6, "rotation", i);
    ExpectVec(VectorArray_get(&s->points.normals, i), {0, 1, 0}, 1e-7, "normal", i);
  }
  // The continuity restarts too: two curves tilted toward each other give
  // the frames each gives alone.
  CurveSet a, b, ab;
  a.Add({{0, 0, 0}, {0.1f, 1, 0}, {0.2f, 2, 0}});
  b.Add({{5, 0, 0}, {4.9f, 1, 0}, {4.8f, 2, 0}});
  ab.Add({{0, 0, 0}, {0.1f, 1, 0}, {0.2f, 2, 0}});
  ab.Add({{5, 0, 0}, {4.9f, 1, 0}, {4.8f, 2, 0}});
  // Alone, the first curve has a normal near -x and the second near +x, so a sign carried over
  // from one to the other would show.
  auto fa = Frames(a.c, Vec3{0, 1, 0}), fb = Frames(b.c, Vec3{0, 1, 0}), fab = Frames(ab.c, Vec3{0, 1, 0});
  fa.insert(fa.end(), fb.begin(), fb.end());
  ASSERT_EQ(fab.size(), fa.size());
  // The comparison is of bytes, so the joined set must repeat the same arithmetic and not just
  // come close.
  EXPECT_EQ(std::memcmp(fab.data(), fa.data(), fa.size() * sizeof(PolylineFrame)), 0);
  EXPECT_GT(fab[3].normal.x, 0.9f);  // B's own normal, not A's carried over
}

TEST(CurveTbn, CoincidentPointsAndMismatches) {
  CurveSet c;
  c.Add({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}});
  const auto f = Frames(c.c, Vec3{0, 0, 1});
  // Points 0 and 1 coincide, so the segment has no direction and the +Y that Frames passes in is
  // returned exactly. Up is +Z here to stay perpendicular to it.
  ExpectVec(f[0].tangent, {0, 1, 0}, 0, "fallback tangent", 0);
  TestSet s(2);
  // Two instances cannot be matched with three curve points, so the call is refused, as it is
  // without a curve.
  EXPECT_EQ(Instancing_align_to_curve_tbn(s.get(), &c.c, Vec3{0, 1, 0}), 0);
  EXPECT_EQ(Instancing_align_to_curve_tbn(s.get(), nullptr, Vec3{0, 1, 0}), 0);
}

TEST(AlignToNormals, BlendsAnglesWithoutWrapping) {
  TestSet s(3);
  // Angles near the ends of the range show whether the blend takes a short way round. Going
  // halfway from 170 to -90 must give 40, the plain average, and not 225.
  for (uint64_t i = 0; i < 3; ++i) VectorArray_set(&s->points.rotations, i, Vec3{170.0f, -170.0f, 10.0f});
  VectorArray n;
  VectorArray_init(&n);
  ASSERT_TRUE(VectorArray_resize(&n, 3));
  const Vec3 dirs[3] = {{1, 0, 0}, {0, 0, 1}, {0.6f, 0.8f, 0}};
  for (uint64_t i = 0; i < 3; ++i) VectorArray_set(&n, i, dirs[i]);
  const Vec3 up{0, 0, 1};
  ASSERT_EQ(Instancing_align_to_normals(s.get(), &n, 0.5f, up), 1);
  for (uint64_t i = 0; i < 3; ++i) {
    const Vec3 e = Euler_from_normal(dirs[i], up), r = VectorArray_get(&s->points.rotations, i);
    EXPECT_FLOAT_EQ(r.x, 170.0f + (e.x - 170.0f) * 0.5f) << i;
    // The plus sign comes from subtracting the start angle of -170.
    EXPECT_FLOAT_EQ(r.y, -170.0f + (e.y + 170.0f) * 0.5f) << i;
    EXPECT_EQ(VectorArray_get(&s->points.normals, i).x, dirs[i].x);
  }
  // 7 acts as 1: the rotation stands local +Y on the normal.
  ASSERT_EQ(Instancing_align_to_normals(s.get(), &n, 7.0f, up), 1);
  for (uint64_t i = 0; i < 3; ++i)
    ExpectVec(dirs[i], Local(VectorArray_get(&s->points.rotations, i), {0, 1, 0}), 2e-5, "up axis", i);
  // 0 keeps rotations but still copies the normals.
  const Vec3 r1 = VectorArray_get(&s->points.rotations, 1);
  // A normal of length 2 shows that the copy is not normalised, since y is still 2 below.
  VectorArray_set(&n, 1, Vec3{0, 2, 0});
  // A blend of -1 is clamped to 0, so the rotation stays while the normal is replaced.
  ASSERT_EQ(Instancing_align_to_normals(s.get(), &n, -1.0f, up), 1);
  EXPECT_EQ(VectorArray_get(&s->points.rotations, 1).x, r1.x);
  EXPECT_EQ(VectorArray_get(&s->points.normals, 1).y, 2.0f);
  // Two normals for three instances are refused.
  ASSERT_TRUE(VectorArray_resize(&n, 2));
  EXPECT_EQ(Instancing_align_to_normals(s.get(), &n, 1.0f, up), 0);
  VectorArray_free(&n);
}

TEST(LookAt, TurnsPlusZTowardTheTarget) {
  TestSet s(2);
  VectorArray_set(&s->points.positions, 0, Vec3{4, 0, 0});
  // This instance sits on the target itself. There is no direction to look in, so its rotation of
  // 5, 6, 7 must survive.
  VectorArray_set(&s->points.positions, 1, Vec3{0, 0, 0});
  VectorArray_set(&s->points.rotations, 1, Vec3{5, 6, 7});
  ASSERT_EQ(Instancing_look_at(s.get(), Vec3{0, 0, 0}, Vec3{0, 1, 0}), 1);
  const Vec3 r = VectorArray_get(&s->points.rotations, 0);
  // From (4, 0, 0) the origin lies along -x, which is where local +Z has to point. Local +Y stays
  // on the given up.
  ExpectVec(Vec3{-1, 0, 0}, Local(r, {0, 0, 1}), 1e-6, "+Z", 0);
  ExpectVec(Vec3{0, 1, 0}, Local(r, {0, 1, 0}), 1e-6, "+Y", 0);
  const Vec3 kept = VectorArray_get(&s->points.rotations, 1);
  EXPECT_EQ(kept.x, 5.0f);
  EXPECT_EQ(kept.z, 7.0f);
}

TEST(Alignment, WorkerCountGivesTheSameBits) {
  constexpr uint64_t n = 5000;
  // Builds the same set from a fixed seed on both calls, so the serial setting is the only
  // difference between the two results.
  auto run = [](int serial) {
    TestSet s(n);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    for (uint64_t i = 0; i < n; ++i) {
      VectorArray_set(&s->points.positions, i, Vec3{u(rng), u(rng), u(rng)});
      VectorArray_set(&s->points.normals, i, Vec3{u(rng), u(rng), u(rng)});
    }
    const int32_t old = Parallel_set_serial(serial);
    // With no array of normals passed, the set's own random normals are used.
    EXPECT_EQ(Instancing_align_to_normals(s.get(), nullptr, 0.7f, Vec3{0, 1, 0}), 1);
    // The angles are copied out at this point because the look-at below writes the same rotations.
    std::vector<float> out(s->points.rotations.x.data, s->points.rotations.x.data + n);
    out.insert(out.end(), s->points.rotations.z.data, s->points.rotations.z.data + n);
    EXPECT_EQ(Instancing_look_at(s.get(), Vec3{1, 2, 3}, Vec3{0, 1, 0}), 1);
    out.insert(out.end(), s->points.rotations.y.data, s->points.rotations.y.data + n);
    Parallel_set_serial(old);
    return out;
  };
  const auto a = run(1), b = run(0);
  // Bytes are compared, so even a zero of the other sign would count as a difference.
  EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace brim
