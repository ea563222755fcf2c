// The source surface record: winding numbers against exact solid angles
// (numpy) and their closed forms, the packed path against the plain one,
// signed distances, normals of degenerate triangles, leaf sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "geometry/record/geometry.h"
#include "sdf_test_support.h"

namespace brim {
namespace {

using test::Accel;
using test::Mesh;
using test::TriMesh;

// Acceleration records are built from small meshes and asked for winding numbers, signed distances
// and normals at single points. Winding is asked of the record itself, while distance and normal
// go through the query embedded in it, whose context points back to the record. Most answers are
// held against values known in advance, others against a second path, a second build or the numpy
// oracle. Random query points come from a fixed seed, so a failure repeats.
std::vector<Vec3> Queries(uint32_t n, float spread, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-spread, spread);
  std::vector<Vec3> q;
  for (uint32_t i = 0; i < n; ++i) q.push_back({u(rng), u(rng), u(rng)});
  return q;
}

struct Shape {
  const char* name;
  TriMesh mesh;
};

std::vector<Shape> Shapes() {
  return {{"cube", test::TriMesh_cube(-0.5f, 0.5f)}, {"icosphere", test::TriMesh_icosphere(3, 1.0f)}};
}

// Closed forms: 1 deep inside, 0 far outside, -1 inside the reversed
// surface, and a jump of one full turn across a face whose two sides
// average 1/2. The far-field terms keep the default tree within 3e-2.
TEST(SdfAccelWinding, ClosedFormsOfClosedSurfaces) {
  for (const Shape& s : Shapes()) {
    for (bool reversed : {false, true}) {
      Mesh m;
      // Reversing the corner order turns every face around, which negates the winding number but
      // must leave the inside where it was.
      test::Mesh_set(m.get(), reversed ? test::Reversed(s.mesh) : s.mesh);
      Accel a;
      ASSERT_TRUE(SdfAccel_build(a.get(), m.get(), 0.0f, 0.0f, 1)) << s.name;
      const float sign = reversed ? -1.0f : 1.0f;
      const float centre[3] = {0.01f, -0.02f, 0.03f};
      const float far[3] = {5.0f, -4.0f, 3.0f};
      EXPECT_NEAR(SdfAccel_winding_number(a.get(), centre), sign, 3e-2) << s.name;
      EXPECT_NEAR(SdfAccel_winding_number_plain(a.get(), centre), sign, 3e-2) << s.name;
      EXPECT_NEAR(SdfAccel_winding_number(a.get(), far), 0.0f, 3e-2) << s.name;
      // The face is read from the unreversed mesh in both runs, so n points outward each time and
      // "out" and "in" keep their meaning.
      const uint32_t* c = s.mesh.corners.data();
      const Vec3 p0 = s.mesh.points[c[0]], p1 = s.mesh.points[c[1]], p2 = s.mesh.points[c[2]];
      const Vec3 n = Vec3_normalize(Vec3_cross(Vec3_sub(p1, p0), Vec3_sub(p2, p0)));
      const Vec3 on{(p0.x + p1.x + p2.x) / 3, (p0.y + p1.y + p2.y) / 3, (p0.z + p1.z + p2.z) / 3};
      const Vec3 out = Vec3_add(on, Vec3_scale(n, 1e-3f)), in = Vec3_sub(on, Vec3_scale(n, 1e-3f));
      const float po[3] = {out.x, out.y, out.z}, pi[3] = {in.x, in.y, in.z};
      const float wo = SdfAccel_winding_number(a.get(), po), wi = SdfAccel_winding_number(a.get(), pi);
      // Just inside the winding is about 1 and just outside about 0, so the jump is 1 and the mean
      // 0.5. Reversed, the values are -1 and 0: the jump is -1 and the mean is again 0.5 in size.
      EXPECT_NEAR(wi - wo, sign, 3e-2) << s.name;
      EXPECT_NEAR(0.5f * std::fabs(wo + wi), 0.5f, 3e-2) << s.name;
      // Inside either way round, by the one inside test.
      EXPECT_TRUE(SdfAccel_is_inside(a.get(), SdfAccel_winding_number(a.get(), centre)));
      // The sign of the distance has to follow the size of the winding number and not its sign, or
      // the reversed shape would read as outside.
      EXPECT_LT(SdfAccel_signed_distance(&a.get()->query, centre), 0.0f) << s.name << reversed;
    }
  }
}

TEST(SdfAccelWinding, PackedAndPlainPathsAgree) {
  Mesh m;
  const TriMesh sphere = test::TriMesh_icosphere(4, 1.0f);
  test::Mesh_set(m.get(), sphere);
  Accel a;
  ASSERT_TRUE(SdfAccel_build(a.get(), m.get(), 0.0f, 0.0f, 1));
  // Without a packed form there would be nothing to compare with the plain path.
  ASSERT_NE(a.get()->packed, nullptr);
  for (const Vec3& q : Queries(2000, 2.0f, 7)) {
    const float p[3] = {q.x, q.y, q.z};
    // The tolerance is far below the 3e-2 allowed against the true value, so both paths have to
    // make the same approximations and may differ only by rounding.
    EXPECT_NEAR(SdfAccel_winding_number(a.get(), p), SdfAccel_winding_number_plain(a.get(), p), 1e-5);
  }
}

#if BRIM_TEST_PYTHON_ORACLES
TEST(SdfAccelWinding, MatchesExactSolidAnglesAndDistances) {
  for (const Shape& s : Shapes()) {
    for (bool reversed : {false, true}) {
      const TriMesh tm = reversed ? test::Reversed(s.mesh) : s.mesh;
      Mesh m;
      test::Mesh_set(m.get(), tm);
      Accel a;
      ASSERT_TRUE(SdfAccel_build(a.get(), m.get(), 0.0f, 0.0f, 1));
      Accel exact;
      // The large third argument is what separates this record from the default one: it must reach
      // 1e-4 where the default is allowed 3e-2.
      ASSERT_TRUE(SdfAccel_build(exact.get(), m.get(), 1e6f, 0.0f, 1));
      const std::vector<Vec3> q = Queries(300, 1.6f, 11);
      const std::vector<test::OracleAnswer> want = test::Surface_oracle(tm, q);
      // The loop below indexes want by query, so a short answer from the oracle has to stop the
      // test here.
      ASSERT_EQ(want.size(), q.size()) << "numpy oracle failed";
      for (size_t i = 0; i < q.size(); ++i) {
        const float p[3] = {q[i].x, q[i].y, q[i].z};
        // Far-field terms approximate distant nodes by their first moment.
        EXPECT_NEAR(SdfAccel_winding_number(a.get(), p), want[i].winding, 3e-2) << s.name << " " << i;
        EXPECT_NEAR(SdfAccel_winding_number(exact.get(), p), want[i].winding, 1e-4) << s.name << " " << i;
        EXPECT_NEAR(SdfAccel_winding_number_plain(exact.get(), p), want[i].winding, 1e-4) << s.name << " " << i;
        const float sd = SdfAccel_signed_distance(&a.get()->query, p);
        EXPECT_NEAR(std::fabs(sd), want[i].distance, 1e-5) << s.name << " " << i;
        // The inside threshold lies at one half. Points with a winding between 0.4 and 0.6 get no
        // sign check, because a small error could put them on either side.
        if (std::fabs(want[i].winding) > 0.6) {
          EXPECT_LT(sd, 0.0f);
        }
        if (std::fabs(want[i].winding) < 0.4) {
          EXPECT_GT(sd, 0.0f);
        }
      }
    }
  }
}
#endif

TEST(SdfAccel, EmptyOrFacelessInputFailsAndAnEmptyRecordAnswersFar) {
  Mesh m;
  Accel a;
  EXPECT_FALSE(SdfAccel_build(a.get(), m.get(), 0.0f, 0.0f, 1));
  EXPECT_FALSE(SdfAccel_build(a.get(), nullptr, 0.0f, 0.0f, 1));
  const float p[3] = {0, 0, 0};
  // The query is put together by hand because neither build succeeded. The record is still in its
  // initial state and must answer 1e30, a positive and therefore outside distance.
  SdfSurfaceQuery q{SdfAccel_signed_distance, SdfAccel_closest_normal, a.get()};
  EXPECT_EQ(SdfAccel_signed_distance(&q, p), 1e30f);
  EXPECT_EQ(SdfAccel_winding_number(a.get(), p), 0.0f);
  EXPECT_EQ(SdfAccel_winding_number(nullptr, p), 0.0f);
}

TEST(SdfAccel, DegenerateClosestTriangleHasNormalUp) {
  Mesh m;
  // Three corners on one line give a zero cross product, so there is no direction to normalise and
  // the fixed answer (0, 0, 1) is expected. The query point lies off along y, which shows that its
  // offset is not used instead.
  test::Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}});
  Accel a;
  ASSERT_TRUE(SdfAccel_build(a.get(), m.get(), 0.0f, 0.0f, 1));
  const float p[3] = {0.5f, 1.0f, 0.0f};
  float n[3];
  SdfAccel_closest_normal(n, &a.get()->query, p);
  EXPECT_EQ(n[0], 0.0f);
  EXPECT_EQ(n[1], 0.0f);
  EXPECT_EQ(n[2], 1.0f);
}

TEST(SdfAccel, NormalFollowsCornerOrder) {
  Mesh m;
  // Corners 0, 2, 1 give (0, 1, 0) x (1, 0, 0) = (0, 0, -1). The query point is above at z = 3, so
  // the normal must not turn towards it.
  test::Mesh_set(m.get(), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 1}});
  Accel a;
  ASSERT_TRUE(SdfAccel_build(a.get(), m.get(), 0.0f, 0.0f, 1));
  const float p[3] = {0.2f, 0.2f, 3.0f};
  float n[3];
  SdfAccel_closest_normal(n, &a.get()->query, p);
  EXPECT_NEAR(n[2], -1.0f, 1e-6);
}

TEST(SdfAccel, LeafSwitchBoundsLeafSize) {
  Mesh m;
  test::Mesh_set(m.get(), test::TriMesh_icosphere(3, 1.0f));
  // The casts give both list elements the type const char*; a bare nullptr would leave the list
  // without a common type. A null entry stands for the variable being unset.
  for (const char* leaf : {static_cast<const char*>("4"), static_cast<const char*>(nullptr)}) {
    if (leaf)
      setenv("BRIM_SDF_LEAF", leaf, 1);
    else
      unsetenv("BRIM_SDF_LEAF");
    Accel a;
    ASSERT_TRUE(SdfAccel_build(a.get(), m.get(), 0.0f, 0.0f, 1));
    uint32_t largest = 0;
    for (uint32_t n = 0; n < Bvh_node_count(&a.get()->bvh); ++n) {
      if (!Bvh_node_is_leaf(&a.get()->bvh, n)) continue;
      uint32_t first = 0, count = 0;
      Bvh_node_leaf_range(&a.get()->bvh, n, &first, &count);
      largest = count > largest ? count : largest;
    }
    EXPECT_LE(largest, leaf ? 4u : 16u);
    // The lower bounds prove that the switch has an effect: with "4" the largest leaf holds 2 to 4
    // triangles, without it 5 to 16.
    EXPECT_GT(largest, leaf ? 1u : 4u);
  }
  unsetenv("BRIM_SDF_LEAF");
}

TEST(SdfAccel, MovedRecordStillAnswers) {
  Mesh m;
  test::Mesh_set(m.get(), test::TriMesh_icosphere(2, 1.0f));
  Accel a, b;
  ASSERT_TRUE(SdfAccel_build(a.get(), m.get(), 0.0f, 0.0f, 1));
  const float p[3] = {0.0f, 0.0f, 2.0f};
  const float before = SdfAccel_signed_distance(&a.get()->query, p);
  SdfAccel_move(b.get(), a.get());
  // The record holds pointers into itself. After the move they must lead to b, since pointers
  // copied as they were would still refer to a.
  EXPECT_EQ(b.get()->query.context, b.get());
  EXPECT_EQ(b.get()->bvh.points, &b.get()->points);
  EXPECT_EQ(SdfAccel_signed_distance(&b.get()->query, p), before);
}

}  // namespace
}  // namespace brim
