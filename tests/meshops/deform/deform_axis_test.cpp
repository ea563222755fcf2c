// The axis deformers and spherize: analytic shapes (a closed ring, a
// collapsed taper, points on a sphere), the range and clamping rules, the
// normals rule, the eight-lane path against the one-point formula, and
// worker-count independence.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "meshops/deform/deform.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"
#include "support/random.h"

namespace brim::test {
namespace {

// The tests here check the axis deformers and spherize against a second, scalar statement of the
// same maths or against shapes with known answers. RandomCloud builds a seeded mesh, Points copies
// its positions or normals out, and LaneCases pairs each library call with a one-point oracle.
// Both the lane test and the worker-count test loop over that table, so a new entry is covered by
// both. The library works in place, so a snapshot has to be taken before the call, and the oracle
// must be built from that snapshot because it measures the range from undeformed points.
constexpr float kDeg = 0.017453292f;

// n random points in [-1, 2] x [0, 3] x [-0.5, 0.5], with unit per-point
// normals when asked, and triangles over consecutive triples.
void RandomCloud(Geometry* g, uint64_t n, uint64_t seed, bool normals) {
  // The same arguments give the same cloud, which is how several tests get twin meshes. Positions
  // are drawn before normals, so asking for normals does not change the points.
  Rng rng(seed);
  std::vector<Vec3> pts(n);
  // Braces fix the order of the three draws as x, y, z; constructor call parentheses would leave
  // it open.
  for (auto& p : pts) p = Vec3{rng.uniform(-1.0f, 2.0f), rng.uniform(0.0f, 3.0f), rng.uniform(-0.5f, 0.5f)};
  FaceList faces;
  // Up to two points at the end stay without a face: with 8003 points the last triangle starts at
  // 7998, and points 8001 and 8002 are loose.
  for (uint32_t i = 0; i + 2 < n; i += 3) faces.push_back({i, i + 1, i + 2});
  Mesh_set(g, pts, faces);
  if (!normals) return;
  // A fatal assertion can only be used in a function returning void, and it leaves this helper
  // alone, not the test that called it.
  ASSERT_TRUE(VectorArray_resize(&g->normals, n));
  for (uint64_t i = 0; i < n; ++i) {
    Vec3 v{rng.uniform(-1.0f, 1.0f), rng.uniform(-1.0f, 1.0f), rng.uniform(-1.0f, 1.0f)};
    const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A very short draw has no reliable direction once divided by its length, so it is replaced by
    // +y.
    v = l > 1e-3f ? Vec3{v.x / l, v.y / l, v.z / l} : Vec3{0, 1, 0};
    VectorArray_set(&g->normals, i, v);
  }
  // Set last, once the array holds one normal for each point.
  g->has_normals = 1;
}

// The result is an independent copy, so it keeps the old values while the mesh is deformed in
// place.
std::vector<Vec3> Points(const VectorArray& a) {
  std::vector<Vec3> out(VectorArray_length(&a));
  for (size_t i = 0; i < out.size(); ++i) out[i] = VectorArray_get(&a, i);
  return out;
}

float Get(const Vec3& v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

// The whole-extent range the way the frame derives it.
struct Range {
  // The start of the range, its length, and one over the length; (x - s0) * inv runs from 0 to 1
  // over the mesh.
  float s0, length, inv;
};
Range WholeRange(const std::vector<Vec3>& pts, int axis) {
  float lo = INFINITY, hi = -INFINITY;
  for (const auto& p : pts) {
    lo = std::fmin(lo, Get(p, axis));
    hi = std::fmax(hi, Get(p, axis));
  }
  // The length is taken back from s1 - lo instead of using hi - lo directly, so it carries the
  // rounding of the sum. The two can differ in the last bits.
  const float s1 = lo + std::fmax(hi - lo, 1e-20f);
  const float length = s1 - lo;
  return {lo, length, 1.0f / length};
}

// Vectors with a squared length of 1e-20 or less stay as they are, which avoids dividing by zero.
void Normalize(Vec3& n) {
  const float q = n.x * n.x + n.y * n.y + n.z * n.z;
  if (q > 1e-20f) {
    const float inv = 1.0f / std::sqrt(q);
    n = Vec3{n.x * inv, n.y * inv, n.z * inv};
  }
}

// One-point formulas of each deformer, written from the deformers' rules,
// on the whole extent without clamping; p and n in place.
using Oracle = std::function<void(Vec3& p, Vec3& n)>;

// One row of the table: run deforms a whole mesh through the library, and oracle states what each
// of its points should become.
struct LaneCase {
  std::string name;
  std::function<void(Geometry*)> run;
  // Works in two stages: given the undeformed points it measures whatever the formula needs once,
  // then returns the function applied to each point.
  std::function<Oracle(const std::vector<Vec3>&)> oracle;
  // False where the oracle leaves n alone; the lane test then skips the normals.
  bool normals_carried;
};

// The lambdas capture by value, so each holds its own copy of the pivot array. They are called
// after this function has returned, when a reference to the local would dangle.
std::vector<LaneCase> LaneCases() {
  // The three components differ, so mixing up two axes changes the result.
  const float pivot[3] = {0.5f, 1.0f, 0.1f};
  std::vector<LaneCase> cases;
  // Bends along x towards y by 75 degrees. The null options select the whole extent without
  // clamping, and the final 0 means the given pivot is used, not the centre.
  cases.push_back({"bend",
                   [=](Geometry* g) { MeshOps_bend(g, 0, 1, 75.0f, nullptr, pivot, 0); },
                   [=](const std::vector<Vec3>& pts) -> Oracle {
                     const Range r = WholeRange(pts, 0);
                     // R is chosen so that the row through the pivot keeps its length. A length of
                     // 3 and 75 degrees (1.309 radians) give R = 2.29.
                     const float phi = 75.0f * kDeg, R = r.length / phi;
                     return [=](Vec3& p, Vec3& n) {
                       // The arc about (s0, pivot_b - R), written plainly.
                       const float th = (p.x - r.s0) * r.inv * phi;
                       // The distance from the arc's centre. Both th and rr are read from the old
                       // point before p.x and p.y are overwritten. With length 3, a pivot-row
                       // point at the far end has rr = 2.29 and lands at x = s0 + 2.21, y = 1 -
                       // 2.29 + 0.59 = -0.70.
                       const float rr = (p.y - pivot[1]) + R;
                       p.x = r.s0 + rr * std::sin(th);
                       p.y = (pivot[1] - R) + rr * std::cos(th);
                       // This equals rr / R, the stretch along the arc: 1 on the pivot row, more
                       // outside it, and 0 at the arc's centre.
                       const float k = rr * phi * r.inv;
                       // At the centre the stretch has no inverse, so the normal is left as it
                       // was.
                       if (std::fabs(k) <= 1e-12f) return;
                       const float m = n.x / k;
                       // Normals follow the inverse of the stretch: the part along the axis is
                       // divided by k, then both parts turn with the arc, whose tangent is (cos,
                       // -sin) and whose outward direction is (sin, cos).
                       n = Vec3{m * std::cos(th) + n.y * std::sin(th), n.y * std::cos(th) - m * std::sin(th), n.z};
                       Normalize(n);
                     };
                   },
                   true});
  cases.push_back({"skew",
                   [=](Geometry* g) { MeshOps_skew(g, 1, 30.0f, 60.0f, nullptr, pivot, 0); },
                   [=](const std::vector<Vec3>& pts) -> Oracle {
                     // The 30 degrees set the slope and the 60 degrees the direction within the xz
                     // plane. The points are not used, because a skew depends on the distance from
                     // the pivot and not on the extent.
                     const float ta = std::tan(30.0f * kDeg), c = std::cos(60.0f * kDeg), s = std::sin(60.0f * kDeg);
                     return [=](Vec3& p, Vec3& n) {
                       // A point at y = 3 is 2 above the pivot, so d = 2 * 0.577 = 1.155; it moves
                       // 0.577 in x and 1.0 in z.
                       const float d = (p.y - pivot[1]) * ta;
                       p.x += d * c;
                       p.z += d * s;
                       // The inverse transpose of the shear leaves x and z alone and corrects y. A
                       // normal of (1, 0, 0) becomes (1, -0.289, 0) before it is normalised.
                       n.y -= (n.x * c + n.z * s) * ta;
                       Normalize(n);
                     };
                   },
                   true});
  cases.push_back({"taper",
                   [=](Geometry* g) { MeshOps_taper(g, 2, 0.25f, nullptr, pivot, 0); },
                   [=](const std::vector<Vec3>& pts) -> Oracle {
                     const Range r = WholeRange(pts, 2);
                     return [=](Vec3& p, Vec3& n) {
                       // The scale runs from 1 at the start of z to 0.25 at its end, so it is
                       // 0.625 halfway.
                       const float k = (0.25f - 1.0f) * ((p.z - r.s0) * r.inv) + 1.0f;
                       p.x = pivot[0] + (p.x - pivot[0]) * k;
                       p.y = pivot[1] + (p.y - pivot[1]) * k;
                       // Normals scale by the inverse of the cross-section. When the section has
                       // shrunk to nothing, the cross part is dropped instead of divided, which
                       // leaves the part along the axis.
                       const float i = std::fabs(k) > 1e-12f ? 1.0f / k : 0.0f;
                       n = Vec3{n.x * i, n.y * i, n.z};
                       Normalize(n);
                     };
                   },
                   true});
  cases.push_back({"twist",
                   [=](Geometry* g) { MeshOps_twist(g, 1, 170.0f, nullptr, pivot, 0); },
                   [=](const std::vector<Vec3>& pts) -> Oracle {
                     const Range r = WholeRange(pts, 1);
                     return [=](Vec3& p, Vec3& n) {
                       // The angle grows linearly from 0 at the lowest y to 170 degrees at the
                       // highest.
                       const float th = (p.y - r.s0) * r.inv * (170.0f * kDeg);
                       const float c = std::cos(th), s = std::sin(th);
                       // Both offsets are saved first, since each new coordinate needs both old
                       // ones.
                       const float du = p.x - pivot[0], dv = p.z - pivot[2];
                       p.x = pivot[0] + du * c - dv * s;
                       p.z = pivot[2] + du * s + dv * c;
                       // The same rotation as for the point, from x towards z. It keeps the
                       // length, so no Normalize follows.
                       n = Vec3{n.x * c - n.z * s, n.y, n.x * s + n.z * c};
                     };
                   },
                   true});
  cases.push_back({"warp",
                   [=](Geometry* g) { MeshOps_warp(g, 0, 2, 0.3f, 1.5f, 0.2f, nullptr, pivot, 0); },
                   [=](const std::vector<Vec3>& pts) -> Oracle {
                     const Range r = WholeRange(pts, 0);
                     return [=](Vec3& p, Vec3&) {
                       // The wave is laid out over the mesh's own extent: frequency counts periods
                       // from end to end and phase is in turns. At t = 0 the shift is sin(1.257) *
                       // 0.3 = 0.285, and after one and a half periods, at t = 1, it is -0.285.
                       const float t = (p.x - r.s0) * r.inv;
                       p.z += std::sin(t * (6.2831855f * 1.5f) + 6.2831855f * 0.2f) * 0.3f;
                     };
                   },
                   false});
  cases.push_back({"wave linear",
                   [=](Geometry* g) { MeshOps_wave(g, 1, 0, 0.2f, 0.7f, 0.1f, 0.0f, 0, nullptr, pivot, 0); },
                   [=](const std::vector<Vec3>&) -> Oracle {
                     return [=](Vec3& p, Vec3&) {
                       // Here the phase comes from the distance to the pivot in mesh units, so the
                       // pattern repeats every 0.7 along y whatever the extent. Level with the
                       // pivot the shift is sin(0.628) * 0.2 = 0.118.
                       p.x += std::sin((p.y - pivot[1]) * (6.2831855f / 0.7f) + 6.2831855f * 0.1f) * 0.2f;
                     };
                   },
                   false});
  cases.push_back({"wave radial damped",
                   [=](Geometry* g) { MeshOps_wave(g, 0, 1, 0.2f, 0.9f, 0.0f, 0.8f, 1, nullptr, pivot, 0); },
                   [=](const std::vector<Vec3>&) -> Oracle {
                     return [=](Vec3& p, Vec3&) {
                       // The distance is measured in the plane across y, the direction of the
                       // shift, so p.y can change without affecting it.
                       const float a = p.x - pivot[0], b = p.z - pivot[2];
                       const float d = std::sqrt(a * a + b * b);
                       // The height fades with distance. At d = 1.125 the sine is at its peak of 1
                       // and the shift is 0.2 * exp(-0.9) = 0.081.
                       p.y += std::sin(d * (6.2831855f / 0.9f)) * 0.2f * std::exp(-(0.8f * d));
                     };
                   },
                   false});
  cases.push_back({"spherize",
                   [=](Geometry* g) { MeshOps_spherize(g, 0.6f, 1.5f, pivot, 0); },
                   [=](const std::vector<Vec3>&) -> Oracle {
                     return [=](Vec3& p, Vec3&) {
                       const Vec3 d{p.x - pivot[0], p.y - pivot[1], p.z - pivot[2]};
                       // Scales the offset from the pivot to length 1.5. This has no value at the
                       // pivot itself; SpherizeReachesTheSphere covers that point.
                       const float f = 1.5f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                       const Vec3 t{pivot[0] + d.x * f, pivot[1] + d.y * f, pivot[2] + d.z * f};
                       // Moves 0.6 of the way to the sphere: a point 0.5 from the pivot ends at
                       // 0.5 + 1.0 * 0.6 = 1.1.
                       p = Vec3{p.x + (t.x - p.x) * 0.6f, p.y + (t.y - p.y) * 0.6f, p.z + (t.z - p.z) * 0.6f};
                     };
                   },
                   false});
  return cases;
}

// Within a few ulps of the coordinates' scale (the sums in the formulas
// carry terms as large as the mesh itself).
void ExpectClose(float got, float want, float scale, const std::string& what) {
  // The scale term keeps the tolerance above zero when the wanted value is near 0. For want = 1
  // and scale = 3 it is about 3.8e-6. A NaN fails, because the comparison is then false.
  EXPECT_LE(std::fabs(got - want), 8.0f * FLT_EPSILON * (std::fabs(want) + scale)) << what;
}

TEST(deform_Axis, EightLanesAgreeWithTheOnePointFormula) {
  // 8k + 3 points: a thousand groups of eight and three points alone.
  constexpr uint64_t kPoints = 8 * 1000 + 3;
  for (const auto& c : LaneCases()) {
    SCOPED_TRACE(c.name);
    Mesh m;
    RandomCloud(m.get(), kPoints, 7, true);
    // Copied before the run, since the oracle needs both the old points and the old range.
    const std::vector<Vec3> before = Points(m->positions);
    const std::vector<Vec3> normals_before = Points(m->normals);
    c.run(m.get());
    const Oracle f = c.oracle(before);
    const std::vector<Vec3> after = Points(m->positions);
    ASSERT_EQ(after.size(), kPoints);
    for (uint64_t i = 0; i < kPoints; ++i) {
      Vec3 p = before[i], n = normals_before[i];
      f(p, n);
      // The scale 3 is the largest coordinate the cloud can have; the unit normals further down
      // use 1.
      for (int k = 0; k < 3; ++k) ExpectClose(Get(after[i], k), Get(p, k), 3.0f, "point " + std::to_string(i));
      if (c.normals_carried) {
        const Vec3 got = VectorArray_get(&m->normals, i);
        for (int k = 0; k < 3; ++k) ExpectClose(Get(got, k), Get(n, k), 1.0f, "normal " + std::to_string(i));
      }
      // Stops at the first bad point, which otherwise could be followed by thousands of like
      // messages. It ends the whole test, so later cases do not run.
      if (HasFailure()) return;
    }
  }
}

TEST(deform_Axis, BendOf360DegreesClosesARing) {
  // A strip along x, 10 long; bent towards y about pivot y = 0.
  Mesh m;
  Mesh_grid(m.get(), 40, 1, false);
  // Shrinks the 40 unit cells to 0.25 each, for a length of 10, while y stays 0 or 1.
  for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i) m->positions.x.data[i] *= 0.25f;
  const std::vector<Vec3> before = Points(m->positions);
  const float pivot[3] = {0, 0, 0};
  MeshOps_bend(m.get(), 0, 1, 360.0f, nullptr, pivot, 0);
  // For a full turn R = 10 / 6.283 = 1.59, so the row y = 0 ends up at radius 1.59 and the row y =
  // 1 at 2.59.
  const float L = 10.0f, R = L / (360.0f * kDeg);
  const std::vector<Vec3> after = Points(m->positions);
  for (size_t i = 0; i < after.size(); ++i) {
    // Centre (s0, pivot_b - R); each point keeps its distance b + R.
    const float dx = after[i].x - 0.0f, dy = after[i].y - (0.0f - R);
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), before[i].y + R, 1e-4f) << i;
    // Compared exactly, because a bend has no reason to touch the third axis.
    EXPECT_EQ(after[i].z, before[i].z);
  }
  // The two ends of each row meet: circumference L along the pivot row.
  for (uint32_t row = 0; row < 2; ++row) {
    // Each row has 41 points, so these are its first and last. The row y = 1 closes too, although
    // its circle is longer, because its ends also lie a full turn apart.
    const Vec3 a = after[row * 41], b = after[row * 41 + 40];
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
  }
}

TEST(deform_Axis, TwistKeepsTheAxisCoordinateAndTheCentreLine) {
  Mesh m;
  // 1003 is 125 groups of eight and three more; the point placed on the pivot line falls in the
  // first group.
  RandomCloud(m.get(), 1003, 3, false);
  // A point on the pivot line along y.
  m->positions.x.data[5] = 0.5f;
  m->positions.z.data[5] = 0.1f;
  const std::vector<Vec3> before = Points(m->positions);
  // The pivot's y lies outside the cloud. The checks use only its x and z, as the twist turns
  // about a line parallel to y.
  const float pivot[3] = {0.5f, 7.0f, 0.1f};
  MeshOps_twist(m.get(), 1, 123.0f, nullptr, pivot, 0);
  const std::vector<Vec3> after = Points(m->positions);
  for (size_t i = 0; i < after.size(); ++i) {
    // The axis coordinate must come through bit for bit, while the radius after a rotation is only
    // as exact as the sine and cosine.
    EXPECT_EQ(after[i].y, before[i].y) << i;
    const float r0 = std::hypot(before[i].x - 0.5f, before[i].z - 0.1f);
    const float r1 = std::hypot(after[i].x - 0.5f, after[i].z - 0.1f);
    EXPECT_NEAR(r1, r0, 1e-5f) << i;
  }
  // Exact, since both offsets from the pivot are 0: turning them gives 0, and adding the pivot
  // back returns the same floats.
  EXPECT_EQ(after[5].x, 0.5f);
  EXPECT_EQ(after[5].z, 0.1f);
}

TEST(deform_Axis, TaperToZeroCollapsesTheEndOntoTheCentreLine) {
  Mesh m;
  RandomCloud(m.get(), 403, 5, true);
  // Points on the far end of z.
  for (uint64_t i = 0; i < 10; ++i) m->positions.z.data[i] = 0.5f;
  // Together with the ten points at 0.5 this fixes the range at -0.5 to 0.5. The ten then have t =
  // 1 and a scale of (0 - 1) * 1 + 1 = 0.
  m->positions.z.data[20] = -0.5f;
  const float pivot[3] = {0.25f, 1.5f, 0.0f};
  MeshOps_taper(m.get(), 2, 0.0f, nullptr, pivot, 0);
  for (uint64_t i = 0; i < 10; ++i) {
    EXPECT_NEAR(m->positions.x.data[i], 0.25f, 1e-6f);
    EXPECT_NEAR(m->positions.y.data[i], 1.5f, 1e-6f);
    // Only the axis part of the normal survives, normalised.
    EXPECT_EQ(m->normals.x.data[i], 0.0f);
    EXPECT_EQ(m->normals.y.data[i], 0.0f);
    // The sign is left open because a random normal may point either way along z.
    EXPECT_NEAR(std::fabs(m->normals.z.data[i]), 1.0f, 1e-6f);
  }
}

TEST(deform_Axis, SpherizeReachesTheSphere) {
  Mesh m;
  RandomCloud(m.get(), 203, 9, false);
  const float c[3] = {0.5f, 1.5f, 0.0f};
  // Puts one point exactly on the centre, where no direction to the sphere exists.
  m->positions.x.data[7] = c[0];
  m->positions.y.data[7] = c[1];
  m->positions.z.data[7] = c[2];
  // Amount 2 acts as 1.
  MeshOps_spherize(m.get(), 2.0f, 0.75f, c, 0);
  for (uint64_t i = 0; i < Geometry_point_count(m.get()); ++i) {
    const Vec3 p = VectorArray_get(&m->positions, i);
    EXPECT_NEAR(std::sqrt((p.x - c[0]) * (p.x - c[0]) + (p.y - c[1]) * (p.y - c[1]) + (p.z - c[2]) * (p.z - c[2])),
                0.75f, 1e-5f)
        << i;
  }
  // The centre point goes to the top.
  EXPECT_EQ(m->positions.x.data[7], c[0]);
  // The top is towards +y, one radius above the centre: 1.5 + 0.75 = 2.25.
  EXPECT_EQ(m->positions.y.data[7], c[1] + 0.75f);
  EXPECT_EQ(m->positions.z.data[7], c[2]);

  // Radius 0: the farthest point already sits on the sphere and stays.
  Mesh f;
  // A radius of 0 asks for the distance of the farthest point from the centre. The distances are
  // 0, 3, 1 and 1.41, so the sphere has radius 3 and the point (0, 1, 0) moves out to y = 3.
  Mesh_set(f.get(), {{0, 0, 0}, {3, 0, 0}, {0, 1, 0}, {-1, -1, 0}}, {});
  const float o[3] = {0, 0, 0};
  MeshOps_spherize(f.get(), 1.0f, 0.0f, o, 0);
  EXPECT_EQ(VectorArray_get(&f->positions, 1).x, 3.0f);
  EXPECT_NEAR(VectorArray_get(&f->positions, 2).y, 3.0f, 1e-6f);
  // A negative amount changes nothing.
  const std::vector<Vec3> before = Points(f->positions);
  MeshOps_spherize(f.get(), -0.5f, 1.0f, o, 0);
  const std::vector<Vec3> after = Points(f->positions);
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i].x, before[i].x);
}

TEST(deform_Axis, SkewOf90DegreesActsAs89_9) {
  Mesh a, b;
  RandomCloud(a.get(), 99, 11, true);
  RandomCloud(b.get(), 99, 11, true);
  const float pivot[3] = {0, 1, 0};
  // The tangent of 90 degrees has no usable value. At 89.9 degrees it is about 573, so points at
  // most 2 from the pivot level shift by at most about 1146.
  MeshOps_skew(a.get(), 1, 90.0f, 20.0f, nullptr, pivot, 0);
  MeshOps_skew(b.get(), 1, 89.9f, 20.0f, nullptr, pivot, 0);
  for (uint64_t i = 0; i < 99; ++i) {
    // Exact equality holds only if both calls work with the very same limited angle.
    EXPECT_EQ(a->positions.x.data[i], b->positions.x.data[i]);
    EXPECT_EQ(a->positions.z.data[i], b->positions.z.data[i]);
    EXPECT_TRUE(std::isfinite(a->positions.x.data[i]));
  }
}

TEST(deform_Axis, ClampingPutsPointsBeyondTheRangeOnItsEndSections) {
  // Points along x in [0, 10]; the range is x in [2.5, 7.5].
  Mesh m;
  std::vector<Vec3> pts;
  // 41 points at steps of 0.25, with y cycling through 0, 0.5 and 1 so that several rows of the
  // bend are covered.
  for (int i = 0; i <= 40; ++i) pts.push_back({0.25f * i, (i % 3) * 0.5f, 0});
  Mesh_set(m.get(), pts, {});
  // The first two values are fractions of the extent 0 to 10; the third switches clamping on.
  const DeformOptions o{0.25f, 0.75f, 1};
  const float pivot[3] = {0, 0, 0};
  MeshOps_bend(m.get(), 0, 1, 120.0f, &o, pivot, 0);
  const std::vector<Vec3> after = Points(m->positions);
  // Before the range: on the plane x = s0 with y unchanged.
  for (int i = 0; i <= 10; ++i) {
    // Points 0 to 10 have x up to 2.5. Clamped to the start their angle is 0, so x is s0 exactly,
    // while y goes through the arc's radius and may round.
    EXPECT_EQ(after[i].x, 2.5f) << i;
    EXPECT_NEAR(after[i].y, pts[i].y, 1e-5f) << i;
  }
  // Past the end: where the range end's point with the same y lands.
  Mesh end;
  std::vector<Vec3> probe = pts;
  // Moves the points past the end onto the end section, keeping each one's y.
  for (int i = 30; i <= 40; ++i) probe[i].x = 7.5f;
  Mesh_set(end.get(), probe, {});
  // Same bounds, so the same range: keep the extremes.
  end->positions.x.data[0] = 0.0f;
  // Without a point at 10 the extent would shrink to 7.5 and the range would become 1.875 to
  // 5.625.
  end->positions.x.data[40] = 10.0f;
  MeshOps_bend(end.get(), 0, 1, 120.0f, &o, pivot, 0);
  // Stops before 40, which was put back to x = 10 to hold the bounds.
  for (int i = 30; i < 40; ++i) {
    EXPECT_EQ(after[i].x, end->positions.x.data[i]) << i;
    EXPECT_EQ(after[i].y, end->positions.y.data[i]) << i;
  }
}

TEST(deform_Axis, RangeOptionsAreOrderedAndClamped) {
  struct Case {
    const char* name;
    // The two option sets are applied to identical clouds, so the results must match bit for bit.
    DeformOptions a, b;  // must give the same result
  };
  const Case cases[] = {
      {"reversed", {0.7f, 0.2f, 0}, {0.2f, 0.7f, 0}},
      {"beyond 0 and 1", {-3.0f, 5.0f, 0}, {0.0f, 1.0f, 0}},
      {"reversed beyond, clamped", {5.0f, -3.0f, 1}, {0.0f, 1.0f, 1}},
  };
  const float pivot[3] = {0.5f, 1.0f, 0.0f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh a, b;
    RandomCloud(a.get(), 77, 13, false);
    RandomCloud(b.get(), 77, 13, false);
    // A twist about x leaves x alone, so the comparison looks at y and z.
    MeshOps_twist(a.get(), 0, 80.0f, &c.a, pivot, 0);
    MeshOps_twist(b.get(), 0, 80.0f, &c.b, pivot, 0);
    for (uint64_t i = 0; i < 77; ++i) {
      EXPECT_EQ(a->positions.y.data[i], b->positions.y.data[i]);
      EXPECT_EQ(a->positions.z.data[i], b->positions.z.data[i]);
    }
  }
  // The whole range without clamping is the plain form.
  Mesh a, b;
  RandomCloud(a.get(), 77, 13, false);
  RandomCloud(b.get(), 77, 13, false);
  // Spelling out the full range must take the same path through the numbers as passing no options.
  const DeformOptions whole{0.0f, 1.0f, 0};
  MeshOps_taper(a.get(), 0, 0.3f, &whole, pivot, 0);
  MeshOps_taper(b.get(), 0, 0.3f, nullptr, pivot, 0);
  for (uint64_t i = 0; i < 77; ++i) EXPECT_EQ(a->positions.y.data[i], b->positions.y.data[i]);
}

TEST(deform_Axis, FlatMeshAndCentreOption) {
  // Flat along the axis: t is 0 everywhere, so a taper moves nothing.
  Mesh flat;
  Mesh_grid(flat.get(), 3, 3, false);
  const float pivot[3] = {1, 1, 0};
  const std::vector<Vec3> before = Points(flat->positions);
  // With no extent in z the fraction stays 0 and the scale 1, so (x - 1) * 1 + 1 gives back each
  // whole-number coordinate exactly.
  MeshOps_taper(flat.get(), 2, 0.1f, nullptr, pivot, 0);
  const std::vector<Vec3> after = Points(flat->positions);
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(after[i].x, before[i].x);
    EXPECT_EQ(after[i].y, before[i].y);
  }
  // use_centre ignores the pivot given.
  Mesh a, b;
  RandomCloud(a.get(), 50, 17, false);
  RandomCloud(b.get(), 50, 17, false);
  const float far[3] = {100, 100, 100};
  const float centre[3] = {(-1.0f + 2.0f) * 0.5f, 0, 0};
  // Measures the box of b, which equals that of a because both come from the same seed.
  float lo = INFINITY, hi = -INFINITY, zl = INFINITY, zh = -INFINITY;
  for (uint64_t i = 0; i < 50; ++i) {
    lo = std::fmin(lo, b->positions.x.data[i]);
    hi = std::fmax(hi, b->positions.x.data[i]);
    zl = std::fmin(zl, b->positions.z.data[i]);
    zh = std::fmax(zh, b->positions.z.data[i]);
  }
  // The midpoint of the box in x and z. The y entry has no effect, as the twist turns about a line
  // along y. The exact comparison also ties the library's centre to the same rounding.
  const float c[3] = {(lo + hi) * 0.5f, centre[1], (zl + zh) * 0.5f};
  MeshOps_twist(a.get(), 1, 45.0f, nullptr, far, 1);
  MeshOps_twist(b.get(), 1, 45.0f, nullptr, c, 0);
  for (uint64_t i = 0; i < 50; ++i) EXPECT_EQ(a->positions.x.data[i], b->positions.x.data[i]);
}

TEST(deform_Axis, NothingToDoLeavesMeshAndNormals) {
  const float pivot[3] = {0.5f, 0.5f, 0.5f};
  // Each case has a parameter that makes the deformation an identity or, for wavelength 0, would
  // lead to a division by zero. Capturing by reference is fine here because the calls run while
  // pivot is in scope.
  const std::pair<const char*, std::function<void(Geometry*)>> cases[] = {
      {"bend 0.0000001", [&](Geometry* g) { MeshOps_bend(g, 0, 1, 0.0000001f, nullptr, pivot, 0); }},
      {"skew 0", [&](Geometry* g) { MeshOps_skew(g, 0, 0.0f, 30.0f, nullptr, pivot, 0); }},
      {"taper 1", [&](Geometry* g) { MeshOps_taper(g, 0, 1.0f, nullptr, pivot, 0); }},
      {"twist 0", [&](Geometry* g) { MeshOps_twist(g, 0, 0.0f, nullptr, pivot, 0); }},
      {"warp frequency 0", [&](Geometry* g) { MeshOps_warp(g, 0, 1, 1.0f, 0.0f, 0.0f, nullptr, pivot, 0); }},
      {"wave wavelength 0", [&](Geometry* g) { MeshOps_wave(g, 0, 1, 1.0f, 0.0f, 0, 0, 0, nullptr, pivot, 0); }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    Mesh m;
    RandomCloud(m.get(), 30, 19, true);
    // Normals that fresh ones would never equal.
    for (uint64_t i = 0; i < 30; ++i) m->normals.x.data[i] = 5.0f;
    const std::vector<Vec3> before = Points(m->positions);
    run(m.get());
    for (uint64_t i = 0; i < 30; ++i) {
      EXPECT_EQ(m->positions.x.data[i], before[i].x);
      EXPECT_EQ(m->positions.y.data[i], before[i].y);
      // A length of 5 also reveals a pass that merely normalises the normals, even if it moves no
      // point.
      EXPECT_EQ(m->normals.x.data[i], 5.0f);
    }
  }
  // No points: nothing to do and nothing breaks.
  Mesh empty;
  MeshOps_bend(empty.get(), 0, 1, 30.0f, nullptr, pivot, 0);
  // With the centre option on there is no box to take a centre from.
  MeshOps_spherize(empty.get(), 1.0f, 1.0f, pivot, 1);
  EXPECT_EQ(Geometry_point_count(empty.get()), 0u);
}

TEST(deform_Axis, ASlightBendMovesPointsOnlyByRounding) {
  // 0.000001 degrees: the arc's radius is some 10^8 times the mesh, which
  // must not cost the points their precision.
  Mesh m;
  RandomCloud(m.get(), 203, 29, false);
  const std::vector<Vec3> before = Points(m->positions);
  const float pivot[3] = {0.5f, 1.5f, 0.0f};
  // That is 1.75e-8 radians, so over a length of about 3 the radius is 1.7e8. Neighbouring floats
  // of that size are 16 apart, so adding and subtracting the radius directly would wipe out y. The
  // true shift, about 3 * 3 / (2 * R) = 2.6e-8, is below the tolerance.
  MeshOps_bend(m.get(), 0, 1, 0.000001f, nullptr, pivot, 0);
  for (uint64_t i = 0; i < 203; ++i) {
    EXPECT_NEAR(m->positions.x.data[i], before[i].x, 1e-6f) << i;
    EXPECT_NEAR(m->positions.y.data[i], before[i].y, 1e-6f) << i;
  }
}

TEST(deform_Axis, CornerNormalsBecomePerPointOrStay) {
  const float pivot[3] = {0.5f, 0.5f, 0.5f};
  struct Case {
    const char* name;
    std::function<void(Geometry*)> run;
    // True for the deformers that do not touch normals at all; the others replace the corner
    // layout with one normal for each point.
    bool keeps_corners;
  };
  const Case cases[] = {
      {"bend", [&](Geometry* g) { MeshOps_bend(g, 0, 1, 40.0f, nullptr, pivot, 0); }, false},
      {"skew", [&](Geometry* g) { MeshOps_skew(g, 0, 20.0f, 0.0f, nullptr, pivot, 0); }, false},
      {"taper", [&](Geometry* g) { MeshOps_taper(g, 0, 0.5f, nullptr, pivot, 0); }, false},
      {"twist", [&](Geometry* g) { MeshOps_twist(g, 0, 40.0f, nullptr, pivot, 0); }, false},
      {"warp", [&](Geometry* g) { MeshOps_warp(g, 0, 1, 0.1f, 1.0f, 0.0f, nullptr, pivot, 0); }, true},
      {"wave", [&](Geometry* g) { MeshOps_wave(g, 0, 1, 0.1f, 0.5f, 0, 0, 0, nullptr, pivot, 0); }, true},
      {"spherize", [&](Geometry* g) { MeshOps_spherize(g, 0.5f, 1.0f, pivot, 0); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m;
    Mesh_unit_cube(m.get());
    // A cube has more corners than points, so the length of the array tells the two layouts apart.
    const uint64_t corners = Geometry_corner_count(m.get());
    ASSERT_TRUE(VectorArray_resize(&m->normals, corners));
    for (uint64_t i = 0; i < corners; ++i) VectorArray_set(&m->normals, i, Vec3{0, 0, 1});
    m->has_normals = 1;
    c.run(m.get());
    ASSERT_TRUE(m->has_normals);
    if (c.keeps_corners) {
      ASSERT_EQ(VectorArray_length(&m->normals), corners);
      for (uint64_t i = 0; i < corners; ++i) EXPECT_EQ(m->normals.z.data[i], 1.0f);
    } else {
      EXPECT_EQ(VectorArray_length(&m->normals), Geometry_point_count(m.get()));
    }
  }
}

TEST(deform_Axis, WorkerCountDoesNotChangeTheResult) {
  // Several chunks of the point loop and a ragged end.
  constexpr uint64_t kPoints = 5 * 8192 + 8 * 7 + 5;
  for (const auto& c : LaneCases()) {
    SCOPED_TRACE(c.name);
    Mesh a, b;
    RandomCloud(a.get(), kPoints, 23, true);
    RandomCloud(b.get(), kPoints, 23, true);
    c.run(a.get());
    // Returns the previous setting, which is put back right after the run. No assertion stands
    // between the two calls, so an early return cannot leave later tests serial.
    const int32_t old = Parallel_set_serial(1);
    c.run(b.get());
    Parallel_set_serial(old);
    for (uint64_t i = 0; i < kPoints; ++i) {
      // Bitwise equality: where one chunk ends and the next begins must not show, including in the
      // last five points, which do not fill a group of eight.
      ASSERT_EQ(a->positions.x.data[i], b->positions.x.data[i]) << i;
      ASSERT_EQ(a->positions.y.data[i], b->positions.y.data[i]) << i;
      ASSERT_EQ(a->positions.z.data[i], b->positions.z.data[i]) << i;
      ASSERT_EQ(a->normals.x.data[i], b->normals.x.data[i]) << i;
    }
  }
}

}  // namespace
}  // namespace brim::test
