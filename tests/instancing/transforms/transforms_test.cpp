// Matrix transforms of instances, mirrored copies, pivot shifts, scale
// products and sinking. Oracles: Eigen's SVD for the polar factor, the
// Euler rotation evaluated in double, closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "instancing/instancing_fixtures.h"
#include "instancing/scatter_oracles.h"
#include "instancing/bounds/instancing_bounds.h"
#include "instancing/transforms/instancing_transforms.h"
#include "runtime/parallel/parallel.h"

#if BRIM_TEST_EIGEN
#include <Eigen/Dense>
#endif

namespace brim {
namespace {

using test::D3;
using test::TestSet;

// Sixteen floats in column-major order: entries 0 to 2 are the image of the x axis, 12 to 14 the
// translation, and 3, 7, 11 and 15 the bottom row that yields w.
struct M16 {
  float m[16];
};
M16 Identity() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}; }
M16 Diag(float x, float y, float z) { return {{x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}}; }

std::vector<float> Raw(const VectorArray& v) {
  std::vector<float> out;
  // The components are laid end to end, all x, then all y, then all z, so one comparison covers
  // the whole array.
  for (const FloatArray* f : {&v.x, &v.y, &v.z}) out.insert(out.end(), f->data, f->data + f->count);
  return out;
}
// Comparing bytes is stricter than ==: it tells 0 from -0 and accepts a NaN with the same bits.
// Tests use it where values must be untouched, not merely close.
bool BitEqual(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// World image of local axis `axis` of an instance (rotation in degrees,
// scale per axis), in double.
D3 Axis(Vec3 rot, Vec3 s, int axis) {
  // Only the chosen component of the scale is kept, so a negative scale turns the axis around.
  // That lets the frame tests check rotation and scale together.
  D3 e{axis == 0 ? s.x : 0.0, axis == 1 ? s.y : 0.0, axis == 2 ? s.z : 0.0};
  return test::RotateEuler(rot.x, rot.y, rot.z, e);
}
// The same axis mapped by m's upper 3x3, in double.
D3 Mapped(const M16& m, D3 v) {
  // The translation is left out because axes are directions. A mirroring matrix therefore shows up
  // only as a changed direction.
  return {m.m[0] * v.x + m.m[4] * v.y + m.m[8] * v.z, m.m[1] * v.x + m.m[5] * v.y + m.m[9] * v.z,
          m.m[2] * v.x + m.m[6] * v.y + m.m[10] * v.z};
}

void SetOne(Instancing* inst, uint64_t i, Vec3 p, Vec3 r, Vec3 s, Vec3 n) {
  VectorArray_set(&inst->points.positions, i, p);
  VectorArray_set(&inst->points.rotations, i, r);
  VectorArray_set(&inst->points.scales, i, s);
  VectorArray_set(&inst->points.normals, i, n);
}

TEST(FrameEuler, RoundTripsTheRotationConvention) {
  std::mt19937 rng(7);
  // The x angle stays within 80 degrees because at 90 the y and z turns share one axis and can't
  // be told apart. The other two stop at 179 so that 180 and -180, the same turn, don't compare as
  // different.
  std::uniform_real_distribution<float> a(-80.0f, 80.0f), b(-179.0f, 179.0f);
  for (int k = 0; k < 200; ++k) {
    const Vec3 e{a(rng), b(rng), b(rng)};
    const D3 x = test::RotateEuler(e.x, e.y, e.z, {1, 0, 0}), y = test::RotateEuler(e.x, e.y, e.z, {0, 1, 0}),
             z = test::RotateEuler(e.x, e.y, e.z, {0, 0, 1});
    auto f = [](D3 v) { return Vec3{float(v.x), float(v.y), float(v.z)}; };
    // The rotated unit axes form the frame, and the angles read back from it must be the ones that
    // built it.
    const Vec3 r = Frame_euler_degrees(f(x), f(y), f(z));
    EXPECT_NEAR(r.x, e.x, 2e-3) << k;
    EXPECT_NEAR(r.y, e.y, 2e-3) << k;
    EXPECT_NEAR(r.z, e.z, 2e-3) << k;
  }
}

TEST(FrameEuler, VerticalZAxisPutsTheTurnOnY) {
  // x = 90 degrees: local z points down -y; the turn about y remains.
  const D3 x = test::RotateEuler(90, 30, 0, {1, 0, 0}), y = test::RotateEuler(90, 30, 0, {0, 1, 0}),
           z = test::RotateEuler(90, 30, 0, {0, 0, 1});
  auto f = [](D3 v) { return Vec3{float(v.x), float(v.y), float(v.z)}; };
  const Vec3 r = Frame_euler_degrees(f(x), f(y), f(z));
  // With the z axis vertical, the y and z angles turn about the same line and only their combined
  // effect can be recovered. The convention is to put all of it on y and return exactly 0 for z,
  // which keeps the answer unique.
  EXPECT_NEAR(r.x, 90.0f, 1e-3);
  EXPECT_NEAR(r.y, 30.0f, 1e-3);
  EXPECT_EQ(r.z, 0.0f);
}

TEST(MatrixTests, IdentityAndRotation) {
  M16 m = Identity();
  EXPECT_EQ(Mat4_is_identity(m.m), 1);
  m.m[12] = 1.0f;
  EXPECT_EQ(Mat4_is_identity(m.m), 0);
  m = Identity();
  // A NaN entry must count as different from the identity, or a broken matrix would be skipped as
  // if it did nothing.
  m.m[5] = NAN;
  EXPECT_EQ(Mat4_is_identity(m.m), 0);
  // A null matrix counts as the identity here, whereas Instancing_transform refuses one.
  EXPECT_EQ(Mat4_is_identity(nullptr), 1);
  EXPECT_EQ(Mat4_is_rotation(Identity().m), 1);
  EXPECT_EQ(Mat4_is_rotation(Diag(-1, 1, 1).m), 0);  // determinant below 0
  // The columns are orthogonal but have length 2, so orthogonality alone is not enough to pass as
  // a rotation.
  EXPECT_EQ(Mat4_is_rotation(Diag(2, 2, 2).m), 0);
  const Mat4 r = Mat4_euler(0.3f, 1.1f, -0.4f);
  EXPECT_EQ(Mat4_is_rotation(r.m), 1);
}

#if BRIM_TEST_EIGEN
TEST(PolarFactor, EqualsTheSvdRotationOnRandomMatrices) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  int checked = 0;
  for (int k = 0; k < 300; ++k) {
    Mat3d d;
    for (double& v : d.m) v = u(rng);
    Eigen::Matrix3d e;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) e(r, c) = d.m[3 * c + r];
    // Mirroring matrices get their first column flipped, as the transform
    // does before factoring.
    if (e.determinant() < 0.0) {
      // The flip is applied to both copies, Eigen's and ours, so the two sides factor the same
      // matrix. Negating one column changes the sign of the determinant, so the factor to find is
      // a proper rotation.
      e.col(0) = -e.col(0);
      for (int r = 0; r < 3; ++r) d.m[r] = -d.m[r];
    }
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(e, Eigen::ComputeFullU | Eigen::ComputeFullV);
    const Eigen::Vector3d sv = svd.singularValues();
    // Singular values are sorted from largest to smallest, so this ratio measures how close the
    // matrix is to singular. Beyond 1e4 the rotation reacts too strongly to rounding for the 1e-8
    // comparison, and the sample is skipped.
    const double condition = sv(0) / sv(2);
    if (condition > 1e4) continue;
    // With M = U S V^T, the polar factor is U V^T: the rotation left once the stretch is removed.
    const Eigen::Matrix3d want = svd.matrixU() * svd.matrixV().transpose();
    Mat3d q;
    ASSERT_EQ(Mat3d_orthonormalize(&d, &q), 1) << k;
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(q.m[3 * c + r], want(r, c), 1e-8) << k;
    ++checked;
  }
  // Skipping badly conditioned samples must not hollow out the test, so more than 250 of the 300
  // have to be compared.
  EXPECT_GT(checked, 250);
}
#endif

TEST(PolarFactor, RefusesDegenerateColumnsAndMirrors) {
  Mat3d zero_column{{0, 0, 0, 0, 1, 0, 0, 0, 1}}, q;
  EXPECT_EQ(Mat3d_orthonormalize(&zero_column, &q), 0);
  // Sheared and mirrored: the iteration meets a negative determinant.
  Mat3d mirror{{-1, 0.5, 0, 0, 1, 0, 0, 0, 1}};
  // The first two columns, (-1, 0.5, 0) and (0, 1, 0), have a dot product of 0.5, so normalising
  // them is not enough. The determinant is -1, and the result must be a refusal, not a mirrored
  // factor.
  EXPECT_EQ(Mat3d_orthonormalize(&mirror, &q), 0);
  // Orthogonal columns are only normalised.
  Mat3d scaled{{2, 0, 0, 0, 3, 0, 0, 0, 4}};
  ASSERT_EQ(Mat3d_orthonormalize(&scaled, &q), 1);
  // Entries 0, 4 and 8 are the diagonal. Dividing each column by its length gives exact ones, as
  // in 2 / 2, so no tolerance is needed.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(q.m[k], k % 4 == 0 ? 1.0 : 0.0);
}

TEST(InstancingTransform, IdentityChangesNothingAndMovesNoRevision) {
  TestSet s(5);
  // The revisions are noted beforehand because equal data is not enough: a revision that moved
  // would tell its readers that something had changed.
  const uint64_t pr = s->points.positions_revision, orr = s->points.orientation_revision, ob = s->objects_revision;
  const auto before = Raw(s->points.positions);
  const M16 m = Identity();
  ASSERT_EQ(Instancing_transform(s.get(), m.m, nullptr), 1);
  EXPECT_TRUE(BitEqual(before, Raw(s->points.positions)));
  EXPECT_EQ(s->points.positions_revision, pr);
  EXPECT_EQ(s->points.orientation_revision, orr);
  EXPECT_EQ(s->objects_revision, ob);
}

TEST(InstancingTransform, TranslationMovesPositionsOnly) {
  TestSet s(6);
  // A normal off the axes is used because mapping and normalising it again could alter its last
  // bits, which the byte comparison below would show.
  for (uint64_t i = 0; i < 6; ++i) VectorArray_set(&s->points.normals, i, Vec3{0.6f, 0.0f, 0.8f});
  const auto rot = Raw(s->points.rotations), sc = Raw(s->points.scales), nr = Raw(s->points.normals);
  M16 m = Identity();
  m.m[12] = 1.5f, m.m[13] = -2.0f, m.m[14] = 0.25f;
  const uint64_t pr = s->points.positions_revision;
  ASSERT_EQ(Instancing_transform(s.get(), m.m, nullptr), 1);
  for (uint64_t i = 0; i < 6; ++i) {
    const Vec3 p = VectorArray_get(&s->points.positions, i);
    const float f = float(i);
    // The fixture places instance i at (i, 2i, 3i). These small numbers and the chosen shifts are
    // exact in float, so the sums are compared with ==.
    EXPECT_EQ(p.x, f + 1.5f);
    EXPECT_EQ(p.y, 2 * f - 2.0f);
    EXPECT_EQ(p.z, 3 * f + 0.25f);
  }
  EXPECT_TRUE(BitEqual(rot, Raw(s->points.rotations)));
  EXPECT_TRUE(BitEqual(sc, Raw(s->points.scales)));
  EXPECT_TRUE(BitEqual(nr, Raw(s->points.normals)));
  EXPECT_NE(s->points.positions_revision, pr);
}

// Every case: the transformed instance's scaled axes must equal the matrix
// applied to the old scaled axes (the map acts as a rotation and scale on
// these instances), and its rotation must be proper.
struct FrameCase {
  const char* name;
  M16 m;
  // Set where the matrix is a pure rotation; the scales must then come back bit for bit instead of
  // passing through the factoring with rounding.
  bool rigid;
};

TEST(InstancingTransform, FramesFollowTheMatrix) {
  const Mat4 ry = Mat4_euler(0.0f, 90.0f * kDegToRad, 0.0f);
  M16 rot90;
  std::memcpy(rot90.m, ry.m, sizeof rot90.m);
  const FrameCase cases[] = {
      {"rotation 90 about y", rot90, true},
      {"uniform 2", Diag(2, 2, 2), false},
      {"mirror x", Diag(-1, 1, 1), false},
  };
  for (const FrameCase& c : cases) {
    TestSet s(1);
    // Three different scales and a rotation about all three axes make a swapped or misplaced axis
    // visible.
    const Vec3 r0{20.0f, -35.0f, 10.0f}, s0{1.0f, 2.0f, 3.0f};
    SetOne(s.get(), 0, {1, 2, 3}, r0, s0, {1, 0, 0});
    ASSERT_EQ(Instancing_transform(s.get(), c.m.m, nullptr), 1) << c.name;
    const Vec3 r1 = VectorArray_get(&s->points.rotations, 0), s1 = VectorArray_get(&s->points.scales, 0);
    for (int a = 0; a < 3; ++a) {
      // Scaled axes are compared instead of angles and scales, because a mirror may be split
      // between the two in more than one way while the axes have a single right answer.
      const D3 want = Mapped(c.m, Axis(r0, s0, a)), got = Axis(r1, s1, a);
      EXPECT_NEAR(got.x, want.x, 2e-4) << c.name << " axis " << a;
      EXPECT_NEAR(got.y, want.y, 2e-4) << c.name << " axis " << a;
      EXPECT_NEAR(got.z, want.z, 2e-4) << c.name << " axis " << a;
    }
    if (c.rigid) {
      EXPECT_TRUE(std::memcmp(&s1, &s0, sizeof s0) == 0) << c.name;
    }
    const Vec3 n = VectorArray_get(&s->points.normals, 0);
    // For a rotation, a uniform scale and an axis mirror, the matrix and its inverse transpose
    // send a normal the same way, so the plain map followed by normalising is a valid reference.
    const D3 nw = test::Unit(Mapped(c.m, {1, 0, 0}));
    EXPECT_NEAR(n.x, nw.x, 1e-6) << c.name;
    EXPECT_NEAR(n.y, nw.y, 1e-6) << c.name;
    EXPECT_NEAR(n.z, nw.z, 1e-6) << c.name;
  }
}

TEST(InstancingTransform, MirrorEndsAsProperRotationWithNegativeXScale) {
  TestSet s(1);
  SetOne(s.get(), 0, {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 1, 0});
  const M16 m = Diag(-1, 1, 1);
  ASSERT_EQ(Instancing_transform(s.get(), m.m, nullptr), 1);
  const Vec3 r = VectorArray_get(&s->points.rotations, 0), k = VectorArray_get(&s->points.scales, 0);
  EXPECT_NEAR(r.x, 0.0f, 1e-5);
  EXPECT_NEAR(r.y, 0.0f, 1e-5);
  EXPECT_NEAR(r.z, 0.0f, 1e-5);
  // The reflection diag(-1, 1, 1) splits into the identity rotation and a scale of (-1, 1, 1).
  // Euler angles can't express a mirror, so the x scale carries the sign.
  EXPECT_EQ(k.x, -1.0f);
  EXPECT_EQ(k.y, 1.0f);
  EXPECT_EQ(k.z, 1.0f);
}

TEST(InstancingTransform, ProjectiveZeroWLeavesThePositionUndivided) {
  // w = x - 1: zero for the instance at x = 1, 2 for the one at x = 3.
  M16 m = Identity();
  m.m[3] = 1.0f;
  m.m[15] = -1.0f;
  TestSet s(2);
  SetOne(s.get(), 0, {1, 4, 0}, {0, 0, 0}, {1, 1, 1}, {0, 1, 0});
  SetOne(s.get(), 1, {3, 4, 0}, {0, 0, 0}, {1, 1, 1}, {0, 1, 0});
  ASSERT_EQ(Instancing_transform(s.get(), m.m, nullptr), 1);
  const Vec3 a = VectorArray_get(&s->points.positions, 0), b = VectorArray_get(&s->points.positions, 1);
  // With w = 0 the mapped point (1, 4, 0) is stored without the division, which would give
  // infinities.
  EXPECT_EQ(a.x, 1.0f);
  EXPECT_EQ(a.y, 4.0f);
  // Here w = 2, so (3, 4, 0) becomes (1.5, 2, 0).
  EXPECT_EQ(b.x, 1.5f);
  EXPECT_EQ(b.y, 2.0f);
}

TEST(InstancingTransform, SingularMatrixKeepsRotationAndScale) {
  M16 m = Identity();
  m.m[0] = 0.0f;  // x collapses
  TestSet s(2);
  SetOne(s.get(), 0, {2, 1, 1}, {0, 0, 0}, {1, 2, 3}, {1, 0, 0});
  SetOne(s.get(), 1, {2, 1, 1}, {0, 0, 0}, {1, 2, 3}, {0.6f, 0.8f, 0});
  const auto rot = Raw(s->points.rotations), sc = Raw(s->points.scales);
  ASSERT_EQ(Instancing_transform(s.get(), m.m, nullptr), 1);
  // The position is still mapped, from x = 2 to 0, although a matrix that flattens x has no
  // rotation to factor out.
  EXPECT_EQ(VectorArray_get(&s->points.positions, 0).x, 0.0f);
  EXPECT_TRUE(BitEqual(rot, Raw(s->points.rotations)));
  EXPECT_TRUE(BitEqual(sc, Raw(s->points.scales)));
  const Vec3 n0 = VectorArray_get(&s->points.normals, 0), n1 = VectorArray_get(&s->points.normals, 1);
  // The normal (1, 0, 0) maps to a zero vector, which has no direction, so it is replaced by +Y
  // instead of keeping its old value.
  EXPECT_EQ(n0.y, 1.0f);  // mapped to zero
  EXPECT_EQ(n1.y, 1.0f);  // (0, 0.8, 0) renormalised
}

TEST(InstancingTransform, SubsetsRepeatAndRefuseOutOfRange) {
  IntArray twice{}, bad{};
  // Both entries are filled with 2, so the same instance is listed twice.
  ASSERT_TRUE(IntArray_resize_fill(&twice, 2, 2));
  ASSERT_TRUE(IntArray_resize_fill(&bad, 2, 0));
  // The list becomes 0, 5 with three instances present. The valid index comes first, so a call
  // that checked while it moved would already have shifted instance 0.
  bad.data[1] = 5;
  M16 m = Identity();
  m.m[12] = 1.0f;
  TestSet s(3);
  ASSERT_EQ(Instancing_transform(s.get(), m.m, &twice), 1);
  // A repeated index is applied once per listing: x goes from 2 to 3 to 4. Instance 1 is not
  // listed and keeps its 1.
  EXPECT_EQ(VectorArray_get(&s->points.positions, 2).x, 4.0f);
  EXPECT_EQ(VectorArray_get(&s->points.positions, 1).x, 1.0f);
  const auto before = Raw(s->points.positions);
  EXPECT_EQ(Instancing_transform(s.get(), m.m, &bad), 0);
  EXPECT_TRUE(BitEqual(before, Raw(s->points.positions)));
  EXPECT_EQ(Instancing_transform(s.get(), nullptr, nullptr), 0);
  PodArray_free(AsPod(&twice));
  PodArray_free(AsPod(&bad));
}

TEST(InstancingTransform, WorkerCountGivesTheSameBits) {
  constexpr uint64_t n = 20000;
  auto run = [](int serial) {
    TestSet s(n);
    // The generator is seeded afresh in each run, so both runs start from identical instances and
    // differ only in the worker setting.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-90.0f, 90.0f);
    for (uint64_t i = 0; i < n; ++i)
      SetOne(s.get(), i, {u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, {1, 2, 3}, {0, 1, 0});
    // The first two columns have a dot product of 0.47, so this matrix shears and takes the
    // factoring path, where rounding would reveal any difference between runs.
    const M16 m{{1.2f, 0.3f, -0.1f, 0, 0.2f, 0.9f, 0.4f, 0, -0.3f, 0.1f, 1.5f, 0, 4, 5, 6, 1}};
    const int32_t old = Parallel_set_serial(serial);
    EXPECT_EQ(Instancing_transform(s.get(), m.m, nullptr), 1);
    Parallel_set_serial(old);
    std::vector<float> all = Raw(s->points.positions);
    for (const VectorArray* v : {&s->points.rotations, &s->points.scales, &s->points.normals}) {
      const auto r = Raw(*v);
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  };
  EXPECT_TRUE(BitEqual(run(1), run(0)));
}

TEST(InstancingMirror, AcrossXEqualsOne) {
  TestSet s(3);
  for (uint64_t i = 0; i < 3; ++i)
    SetOne(s.get(), i, {0.25f * float(i + 1), 1, 2}, {0, 0, 0}, {1, 2, 3}, {0.6f, 0.8f, 0});
  ASSERT_EQ(Instancing_mirror(s.get(), 0, 1.0f, nullptr), 1);
  // The copies are appended after the originals, so index 3 holds the copy of instance 0.
  ASSERT_EQ(s->points.count, 6u);
  const Vec3 p = VectorArray_get(&s->points.positions, 3), n = VectorArray_get(&s->points.normals, 3);
  const Vec3 r = VectorArray_get(&s->points.rotations, 3), k = VectorArray_get(&s->points.scales, 3);
  // Reflection in the plane x = 1 gives 2 * 1 - 0.25 = 1.75. The normal is a direction, so its x
  // only changes sign and the plane's position plays no part.
  EXPECT_EQ(p.x, 1.75f);
  EXPECT_EQ(p.y, 1.0f);
  EXPECT_EQ(n.x, -0.6f);
  EXPECT_EQ(n.y, 0.8f);
  EXPECT_EQ(r.x, 0.0f);
  EXPECT_EQ(r.y, 0.0f);
  EXPECT_EQ(r.z, 0.0f);
  EXPECT_EQ(k.y, 2.0f);
}

TEST(InstancingMirror, AcrossAYPlaneTurnsHalfAboutZ) {
  TestSet s(1);
  SetOne(s.get(), 0, {0, 3, 0}, {0, 0, 0}, {1, 1, 1}, {0, 1, 0});
  ASSERT_EQ(Instancing_mirror(s.get(), 1, 0.0f, nullptr), 1);
  const Vec3 r = VectorArray_get(&s->points.rotations, 1);
  EXPECT_NEAR(r.x, 0.0f, 1e-5);
  EXPECT_NEAR(r.y, 0.0f, 1e-5);
  // Reflecting y and then negating the local x axis gives diag(-1, -1, 1), half a turn about z.
  // Since 180 and -180 are the same turn, the sign is ignored.
  EXPECT_NEAR(std::fabs(r.z), 180.0f, 1e-4);
  EXPECT_EQ(VectorArray_get(&s->points.positions, 1).y, -3.0f);
  EXPECT_EQ(VectorArray_get(&s->points.normals, 1).y, -1.0f);
}

TEST(InstancingMirror, CopyFrameIsTheReflectionWithXNegated) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-80.0f, 80.0f);
  for (int axis = 0; axis < 3; ++axis) {
    TestSet s(1);
    const Vec3 r0{u(rng), u(rng), u(rng)};
    SetOne(s.get(), 0, {0, 0, 0}, r0, {1, 1, 1}, {0, 1, 0});
    ASSERT_EQ(Instancing_mirror(s.get(), axis, 0.0f, nullptr), 1);
    const Vec3 r1 = VectorArray_get(&s->points.rotations, 1);
    for (int a = 0; a < 3; ++a) {
      D3 want = Axis(r0, {1, 1, 1}, a);
      double* c[3] = {&want.x, &want.y, &want.z};
      *c[axis] = -*c[axis];
      // The reflection alone has determinant -1. Negating the x axis as well brings it back to +1,
      // so the frame can be stored as Euler angles.
      if (a == 0) want = {-want.x, -want.y, -want.z};
      const D3 got = Axis(r1, {1, 1, 1}, a);
      EXPECT_NEAR(got.x, want.x, 1e-5) << axis << " " << a;
      EXPECT_NEAR(got.y, want.y, 1e-5) << axis << " " << a;
      EXPECT_NEAR(got.z, want.z, 1e-5) << axis << " " << a;
    }
  }
}

TEST(InstancingMirror, SubsetCopiesInListOrderAndRefusesOutOfRange) {
  TestSet s(3);
  IntArray subset{};
  ASSERT_TRUE(IntArray_resize_fill(&subset, 2, 2));
  subset.data[1] = 0;
  ASSERT_EQ(Instancing_mirror(s.get(), 2, 0.0f, &subset), 1);
  ASSERT_EQ(s->points.count, 5u);
  // The list is 2, 0, so the first copy comes from instance 2 (z = 6, mirrored to -6) and the
  // second from instance 0, which lies on the plane.
  EXPECT_EQ(VectorArray_get(&s->points.positions, 3).z, -6.0f);
  EXPECT_EQ(VectorArray_get(&s->points.positions, 4).z, 0.0f);
  // After the first call the set holds five instances, so 5 is now the first index out of range.
  subset.data[1] = 5;
  EXPECT_EQ(Instancing_mirror(s.get(), 2, 0.0f, &subset), 0);
  EXPECT_EQ(s->points.count, 5u);
  PodArray_free(AsPod(&subset));
}

TEST(InstancingPivot, NoObjectMovesByHalfTheLargestScale) {
  TestSet s(3);  // scales 1, 2, 3
  ASSERT_EQ(Instancing_offset_by_pivot(s.get(), 1, Vec3{0, 0, 0}), 1);
  // Without an object the extent comes from the scale: instance 2 starts at y = 4 with scale 3 and
  // rises by 1.5 to 5.5.
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(VectorArray_get(&s->points.positions, i).y, 2.0f * i + 0.5f * (1 + i));
  ASSERT_EQ(Instancing_offset_by_pivot(s.get(), 3, Vec3{0, 5, 0}), 1);
  // Mode 3 takes the same half scale off again, so y returns to 2i. The 5 passed in the vector
  // leaves no trace in the result.
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(VectorArray_get(&s->points.positions, i).y, 2.0f * i);
}

TEST(InstancingScales, MultiplyAndSink) {
  TestSet s(2);
  VectorArray wrong{};
  VectorArray_init(&wrong);
  // The array is empty while the set has two instances; a length that doesn't match is refused
  // before any scale changes.
  EXPECT_EQ(Instancing_multiply_scales(s.get(), &wrong, 1.0f), 0);
  EXPECT_EQ(VectorArray_get(&s->points.scales, 1).x, 2.0f);
  ASSERT_EQ(Instancing_multiply_scales(s.get(), nullptr, 3.0f), 1);
  // Without an array the factor alone applies: 2 * 3 = 6.
  EXPECT_EQ(VectorArray_get(&s->points.scales, 1).z, 6.0f);
  ASSERT_EQ(Instancing_sink(s.get(), nullptr, 1.0f), 1);
  // Instance 1 drops from y = 2 to 1. Its scale is 6 by now, so the distance is the plain factor,
  // not a multiple of the scale.
  EXPECT_EQ(VectorArray_get(&s->points.positions, 1).y, 1.0f);
  EXPECT_EQ(Instancing_sink(s.get(), &wrong, 1.0f), 0);
  VectorArray_free(&wrong);
}

}  // namespace
}  // namespace brim
