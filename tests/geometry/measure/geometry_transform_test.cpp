// Rotation, scaling and translation of the points, normals kept consistent,
// and what the transforms do to the caches.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/hash/geometry_hash.h"
#include "geometry/measure/geometry_measure.h"
#include "geometry/record/record_fixture.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

// A failed ASSERT leaves only this helper, not the calling test. The normals are stored as given,
// without being made unit length, which lets tests pass in zero or overlong ones.
void Set_normals(Geometry* g, const std::vector<Vec3>& n) {
  ASSERT_TRUE(VectorArray_resize(&g->normals, n.size()));
  for (size_t i = 0; i < n.size(); ++i) VectorArray_set(&g->normals, i, n[i]);
  g->has_normals = 1;
}

void Expect_near(Vec3 got, Vec3 want, float tol = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// The matrix is stored by columns: m[0], m[1], m[2] are where the x axis goes. The translation in
// m[12] to m[14] is left out. Tests compare with this exactly, so the order of the additions
// matters.
Vec3 Apply(const Mat4& m, Vec3 p) {
  return Vec3{m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z, m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z,
              m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z};
}

TEST(GeometryTransform, RotateTurnsPointsAboutTheOriginByTheEulerMatrix) {
  Mesh m;
  Mesh_unit_cube(m.get());
  // The rotation works in place, so the starting points have to be saved first.
  std::vector<Vec3> before;
  for (uint64_t i = 0; i < 8; ++i) before.push_back(VectorArray_get(&m->positions, i));
  const float rx = 0.3f, ry = -1.1f, rz = 2.0f;
  Geometry_rotate(m.get(), rx, ry, rz);
  const Mat4 r = Mat4_euler(rx, ry, rz);
  for (uint64_t i = 0; i < 8; ++i) {
    const Vec3 p = VectorArray_get(&m->positions, i);
    const Vec3 want = Apply(r, before[i]);
    // Exact equality holds only while the library does the same arithmetic as Apply. Regrouping
    // the sums there could change the last bit and fail this.
    EXPECT_EQ(p.x, want.x);
    EXPECT_EQ(p.y, want.y);
    EXPECT_EQ(p.z, want.z);
    EXPECT_NEAR(Vec3_length(p), Vec3_length(before[i]), 1e-6f);
  }
  // A quarter turn about z takes x to y.
  Mesh one;
  Mesh_set(one.get(), {{1, 0, 0}}, {});
  // The cosine of the rounded quarter turn is tiny but not zero, so the result is compared with a
  // tolerance.
  Geometry_rotate(one.get(), 0, 0, float(M_PI / 2));
  Expect_near(VectorArray_get(&one->positions, 0), {0, 1, 0});
}

TEST(GeometryTransform, RotateTurnsAndRenormalisesNormals) {
  Mesh m;
  Mesh_set(m.get(), {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}});
  // One zero normal, one of length 2 and one unit normal. The fallback (0, 1, 0) is applied after
  // the turn: put in before it, the first normal would end up at (-1, 0, 0).
  Set_normals(m.get(), {{0, 0, 0}, {0, 0, 2}, {1, 0, 0}});
  Geometry_rotate(m.get(), 0, 0, float(M_PI / 2));
  Expect_near(VectorArray_get(&m->normals, 0), {0, 1, 0});  // zero becomes the fallback
  Expect_near(VectorArray_get(&m->normals, 1), {0, 0, 1});
  Expect_near(VectorArray_get(&m->normals, 2), {0, 1, 0});

  // Normals that are not flagged are not touched.
  m->has_normals = 0;
  // A zero normal shows up any processing, since renormalising would replace it with (0, 1, 0).
  VectorArray_set(&m->normals, 0, Vec3{0, 0, 0});
  Geometry_rotate(m.get(), 1, 1, 1);
  Expect_near(VectorArray_get(&m->normals, 0), {0, 0, 0});
}

// Above 65,535 points the rotation runs on the pool; each point still gets
// exactly the serial arithmetic.
TEST(GeometryTransform, LargeRotationMatchesPointByPointWorkerCount) {
  VectorArray v;
  VectorArray_init(&v);
  // The count is well above the pool's threshold and odd, so blocks of an even size leave a
  // shorter one at the end.
  ASSERT_TRUE(VectorArray_random(&v, 200003, Vec3{-5, -5, -5}, Vec3{5, 5, 5}, 11));
  VectorArray copy;
  VectorArray_init(&copy);
  ASSERT_TRUE(VectorArray_copy(&v, &copy));
  const Mat4 r = Mat4_euler(0.7f, 0.2f, -1.4f);
  Geometry_rotate_points(&v, r);
  // Differences are counted and checked once, since a check per component could print up to
  // 600,009 failures.
  uint64_t mismatches = 0;
  for (uint64_t i = 0; i < VectorArray_length(&v); ++i) {
    const Vec3 want = Apply(r, VectorArray_get(&copy, i));
    const Vec3 got = VectorArray_get(&v, i);
    mismatches += got.x != want.x || got.y != want.y || got.z != want.z;
  }
  EXPECT_EQ(mismatches, 0u);
  VectorArray_free(&v);
  VectorArray_free(&copy);
}

TEST(GeometryTransform, ScaleUsesInverseFactorsOnNormals) {
  Mesh m;
  Mesh_set(m.get(), {{1, 1, 1}, {2, 3, 4}}, {});
  Set_normals(m.get(), {{1, 1, 1}, {0, 1, 0}});
  // A zero factor has no inverse, so that component of a normal becomes 0 instead of infinite. The
  // second normal, (0, 1, 0), loses its only component this way and needs the fallback.
  Geometry_scale(m.get(), Vec3{2, 0, 1});
  Expect_near(VectorArray_get(&m->positions, 0), {2, 0, 1});
  Expect_near(VectorArray_get(&m->positions, 1), {4, 0, 4});
  // (0.5, 0, 1) made unit; (0, 0, 0) falls back to (0, 1, 0).
  const float len = std::sqrt(1.25f);
  Expect_near(VectorArray_get(&m->normals, 0), {0.5f / len, 0, 1 / len});
  Expect_near(VectorArray_get(&m->normals, 1), {0, 1, 0});
}

TEST(GeometryTransform, NegativeScaleFlipsNoFace) {
  Mesh m;
  Mesh_unit_cube(m.get());
  const FaceList faces = Mesh_faces(m.get());
  // A factor of -2 mirrors all three axes, yet the corner order of the faces is left as it was.
  Geometry_scale_uniform(m.get(), -2.0f);
  EXPECT_EQ(Mesh_faces(m.get()), faces);
  Expect_near(VectorArray_get(&m->positions, 6), {-2, -2, -2});
  // The volume is 2 cubed = 8 and stays positive, although mirroring without reversing the faces
  // turns the sign of a signed volume.
  EXPECT_NEAR(Geometry_volume(m.get()), 8.0f, 1e-5f);
}

TEST(GeometryTransform, TranslateMovesPointsOnly) {
  Mesh m;
  Mesh_set(m.get(), {{1, 2, 3}}, {});
  Set_normals(m.get(), {{0, 0, 1}});
  Geometry_translate(m.get(), Vec3{10, -2, 0.5f});
  Expect_near(VectorArray_get(&m->positions, 0), {11, 0, 3.5f});
  Expect_near(VectorArray_get(&m->normals, 0), {0, 0, 1});
}

TEST(GeometryTransform, NullAndEmptyAreIgnored) {
  Geometry_rotate(nullptr, 1, 2, 3);
  Geometry_scale(nullptr, Vec3{1, 2, 3});
  Geometry_scale_uniform(nullptr, 2);
  Geometry_translate(nullptr, Vec3{1, 2, 3});
  Geometry_rotate_points(nullptr, Mat4_identity());
  Mesh m;
  Geometry_rotate(m.get(), 1, 2, 3);
  Geometry_scale(m.get(), Vec3{1, 2, 3});
  Geometry_translate(m.get(), Vec3{1, 2, 3});
  // Reaching this line is most of the test: the calls above must return without touching a null
  // mesh or array.
  EXPECT_EQ(Geometry_point_count(m.get()), 0u);
}

// The transforms change points only: they release no cache. The content
// hash follows the points, so the caches keyed by the position hash see
// that they are stale, while the topology stays valid.
TEST(GeometryTransform, EveryTransformKeepsTheCachesAndChangesThePositionHash) {
  using Transform = void (*)(Geometry*);
  // Lambdas without captures convert to plain function pointers. The arguments all move some
  // point, since an identity transform would leave the hashes equal and fail the test.
  const Transform transforms[] = {
      [](Geometry* g) { Geometry_rotate(g, 0.1f, 0.2f, 0.3f); },
      [](Geometry* g) { Geometry_scale(g, Vec3{1, 2, 3}); },
      [](Geometry* g) { Geometry_scale_uniform(g, 0.5f); },
      [](Geometry* g) { Geometry_translate(g, Vec3{0, 0, 1}); },
  };
  for (Transform t : transforms) {
    // A new mesh for each transform, so that no change carries over to the next.
    Mesh m;
    Mesh_with_caches(m.get());
    const uint64_t hash = Geometry_hash(m.get());
    const uint64_t position_hash = Geometry_position_hash(m.get());
    const uint64_t topology_key = Geometry_topology_key(m.get());
    // Kept to show that the tree is neither released nor rebuilt: the pointer must be the same
    // afterwards.
    const Bvh* bvh = m->tri_bvh;
    t(m.get());
    EXPECT_NE(Geometry_hash(m.get()), hash);
    EXPECT_NE(Geometry_position_hash(m.get()), position_hash);
    EXPECT_EQ(Geometry_topology_key(m.get()), topology_key);
    EXPECT_TRUE(m->topology_valid);
    EXPECT_TRUE(EdgeTopology_matches(&m->topology, m.get()));
    EXPECT_EQ(m->tri_bvh, bvh);
    EXPECT_TRUE(m->tri_valid);
    // The stored key is still the hash of the old points while tri_valid stays set. A reader of
    // the tree therefore has to compare the key as well; the flag alone does not show that the
    // tree is stale.
    EXPECT_NE(m->tri_position_key, Geometry_position_hash(m.get()));
    EXPECT_NE(m->kdtree_position_key, Geometry_position_hash(m.get()));
  }
}

}  // namespace
}  // namespace brim::test
