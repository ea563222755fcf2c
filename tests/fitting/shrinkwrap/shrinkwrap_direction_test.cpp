// The per-point cast directions against a numpy port of their frames
// (tests/fitting/fixtures/direction_field.py), and the eight-wide normal
// path against the general one.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "fitting/fitting_fixtures.h"
#include "fitting/shrinkwrap/shrinkwrap.h"
#include "geometry/frame/meshops_frame.h"
#include "support/random.h"

namespace brim {
namespace {

TEST(ShrinkwrapDirection, KindsAndAnglesMatchTheNumpyPort) {
  test::Mesh mesh;
  test::Mesh_grid(mesh.get(), 3, 3, false);
  ASSERT_EQ(Geometry_point_count(mesh.get()), 16u);
  // The port assumes every tangent is +x: check that assumption first.
  VectorArray tangents = MeshOps_vertex_tangents(mesh.get());
  ASSERT_EQ(VectorArray_length(&tangents), 16u);
  for (uint64_t i = 0; i < 16; ++i) ASSERT_NEAR(VectorArray_get(&tangents, i).x, 1.0f, 1e-6f);
  VectorArray_free(&tangents);
  // The multiply and add wrap modulo 2^64, and the shift keeps the top 53 bits, so each draw is an
  // exact double in [0, 1). The stored directions belong to this one sequence: another seed, or
  // one draw more or less, gives other normals than the port used.
  uint64_t x = 150150;
  auto draw = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 53);
  };
  ASSERT_EQ(VectorArray_zeros(&mesh->normals, 16), 1);
  for (uint64_t i = 0; i < 16; ++i) {
    // The declarators are evaluated left to right, so x, y and z take three draws in that order. A
    // draw of 0.75 gives 4 * 0.75 - 2 = 1.
    const float a = float(4 * draw() - 2), b = float(4 * draw() - 2), c = float(4 * draw() - 2);
    VectorArray_set(&mesh->normals, i, Vec3{a, b, c});
  }
  // Parallel to the +x tangent checked above, so the cross product of normal and tangent is zero
  // and cannot supply a frame axis.
  VectorArray_set(&mesh->normals, 3, Vec3{2, 0, 0});
  // At right angles to the tangent and close to the y axis.
  VectorArray_set(&mesh->normals, 7, Vec3{0, 0.95f, 0.1f});
  mesh->has_normals = 1;
  std::ifstream in(std::string(BRIM_FITTING_FIXTURES) + "/direction_field.txt");
  ASSERT_TRUE(in.good());
  int lines = 0;
  for (int kind = 1; kind <= 3; ++kind)
    for (int angle : {0, 30, 90}) {
      VectorArray out;
      VectorArray_init(&out);
      // Kinds 1 to 3 must work with a null direction.
      ASSERT_EQ(Shrinkwrap_direction_field(mesh.get(), kind, float(angle), nullptr, &out), 1);
      ASSERT_EQ(VectorArray_length(&out), 16u);
      for (uint64_t i = 0; i < 16; ++i) {
        int k, a;
        double dx, dy, dz;
        ASSERT_TRUE(in >> k >> a >> dx >> dy >> dz);
        // The kind and angle stored on each line are read back, so a fixture written in another
        // loop order fails here and not as a puzzling difference in direction.
        ASSERT_EQ(k, kind);
        ASSERT_EQ(a, angle);
        const Vec3 d = VectorArray_get(&out, i);
        EXPECT_NEAR(d.x, dx, 2e-6) << "kind " << kind << " angle " << angle << " point " << i;
        EXPECT_NEAR(d.y, dy, 2e-6) << "kind " << kind << " angle " << angle << " point " << i;
        EXPECT_NEAR(d.z, dz, 2e-6) << "kind " << kind << " angle " << angle << " point " << i;
        ++lines;
      }
      VectorArray_free(&out);
    }
  // 3 kinds x 3 angles x 16 points.
  EXPECT_EQ(lines, 144);
}

TEST(ShrinkwrapDirection, RefusesBadKindsAndAngles) {
  test::Mesh mesh;
  test::Mesh_grid(mesh.get(), 2, 2, false);
  VectorArray out;
  VectorArray_init(&out);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float d[3] = {0, 0, 2}, bad[3] = {0, nan, 1};
  // Kinds run from 0 to 3, so 4 and -1 are the first values outside on either side.
  EXPECT_EQ(Shrinkwrap_direction_field(mesh.get(), 4, 0.0f, d, &out), 0);
  EXPECT_EQ(Shrinkwrap_direction_field(mesh.get(), -1, 0.0f, d, &out), 0);
  EXPECT_EQ(Shrinkwrap_direction_field(mesh.get(), 1, nan, d, &out), 0);
  EXPECT_EQ(Shrinkwrap_direction_field(mesh.get(), 0, 0.0f, bad, &out), 0);
  ASSERT_EQ(Shrinkwrap_direction_field(mesh.get(), 0, 0.0f, d, &out), 1);
  // Kind 0 scales the given direction to unit length: (0, 0, 2) comes out as (0, 0, 1).
  EXPECT_EQ(VectorArray_get(&out, 4).z, 1.0f);
  // A zero direction is no error, unlike a NaN one: the call returns 1 and the field holds zero
  // vectors.
  const float zero[3] = {0, 0, 0};
  ASSERT_EQ(Shrinkwrap_direction_field(mesh.get(), 0, 0.0f, zero, &out), 1);
  EXPECT_EQ(Vec3_length_sq(VectorArray_get(&out, 4)), 0.0f);
  VectorArray_free(&out);
}

TEST(ShrinkwrapDirection, EightWideNormalsEqualTheScalarPath) {
  test::Rng rng(99);
  test::Mesh mesh;
  test::Mesh_grid(mesh.get(), 20, 11, false);  // 252 points: full packets and a tail
  const uint64_t n = Geometry_point_count(mesh.get());
  ASSERT_EQ(VectorArray_zeros(&mesh->normals, n), 1);
  for (uint64_t i = 0; i < n; ++i) {
    Vec3 v{rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)};
    // The steps 17 and 23 are odd, so the degenerate normals move through the positions of a
    // packet: 17, 34 and 51 are 1, 2 and 3 modulo 8. Point 0 meets both conditions and keeps the
    // second value.
    if (i % 17 == 0) v = Vec3{0, 0, 0};
    if (i % 23 == 0) v = Vec3{1e-12f, 0, 0};  // squared length under the zero threshold
    VectorArray_set(&mesh->normals, i, v);
  }
  mesh->has_normals = 1;
  VectorArray out;
  VectorArray_init(&out);
  ASSERT_EQ(Shrinkwrap_direction_field(mesh.get(), 3, 0.0f, nullptr, &out), 1);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 v = VectorArray_get(&mesh->normals, i);
    // The zero rule is applied here, before the scalar function is called: 1e-12 squared is 1e-24,
    // under 1e-20, so that normal must give exactly the zero vector as its expected value.
    const Vec3 want = Vec3_length_sq(v) <= 1e-20f ? Vec3{0, 0, 0} : Shrinkwrap_direction_scalar(v, Vec3{1, 0, 0}, 3, 0.0f);
    const Vec3 got = VectorArray_get(&out, i);
    EXPECT_NEAR(got.x, want.x, 1e-6f) << "point " << i;
    EXPECT_NEAR(got.y, want.y, 1e-6f) << "point " << i;
    EXPECT_NEAR(got.z, want.z, 1e-6f) << "point " << i;
  }
  VectorArray_free(&out);
}

}  // namespace
}  // namespace brim
