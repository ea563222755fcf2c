// The projection modes against brute force over every triangle, and the
// driver's copies, limits and cast directions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "curves/frames/curve_frames.h"
#include "curves/shrinkwrap/shrinkwrap_fixtures.h"
#include "curves/shrinkwrap/shrinkwrap_internal.h"
#include "support/random.h"

namespace brim {
namespace {

using test::D3;
using test::OwnedCurves;

// Projects random curves onto an icosphere and a torus and compares each moved point with a
// double-precision search over all triangles. Closest mode is judged by distance, since several
// surface points can be almost equally near, and cast modes by the first hit along the ray. Other
// tests pin down when points stay put, that channels other than position are kept, and that source
// and output may be the same set. The frame tests check that casts use unit frame normals built
// with y as up.
struct Target {
  const char* name;
  test::TriMesh mesh;
};

std::vector<Target> Targets() {
  // A convex target and one with a hole, where a ray can cross the surface up to four times and
  // the first hit matters.
  return {{"icosphere", test::TriMesh_icosphere(3, 1.0f)}, {"torus", test::TriMesh_torus(48, 24, 2.0, 0.5)}};
}

// Random points in a box around the target, as open curves of 10 points,
// appended to an initialised set.
void RandomCurves(Curves* c, uint64_t seed, float extent, int curves = 30) {
  // The generator is seeded on each call, so the same seed always gives the same points.
  test::Rng rng(seed);
  VectorArray p;
  VectorArray_init(&p);
  for (int k = 0; k < curves; ++k) {
    VectorArray_clear(&p);
    for (int i = 0; i < 10; ++i)
      VectorArray_push(&p, Vec3{rng.uniform(-extent, extent), rng.uniform(-extent, extent), rng.uniform(-extent, extent)});
    // The closed flag alternates, so a set holds both kinds.
    Curves_add_curve(c, &p, k % 2);
  }
  VectorArray_free(&p);
}

CurvesShrinkwrapOptions Options(int32_t mode, Vec3 direction = {0, -1, 0}, float offset = 0, float max_distance = 0) {
  CurvesShrinkwrapOptions o;
  // Sets the fields that are not assigned below, so it has to come first.
  CurvesShrinkwrapOptions_init(&o);
  o.mode = mode;
  o.direction[0] = direction.x, o.direction[1] = direction.y, o.direction[2] = direction.z;
  o.offset = offset;
  // 0 means no limit: the tests that leave it at 0 expect points at any distance to move.
  o.max_distance = max_distance;
  // The same value as the lower limit given to the brute-force ray search, so both skip hits
  // equally close to the start.
  o.ray_epsilon = 1e-5f;
  return o;
}

TEST(ShrinkwrapProject, ClosestPointModeEqualsBruteForce) {
  for (const Target& t : Targets()) {
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), t.mesh);
    OwnedCurves in, out;
    RandomCurves(in.get(), 5, 3.0f);
    const CurvesShrinkwrapOptions o = Options(kShrinkwrapClosest);
    Curves_shrinkwrap(in.get(), mesh.get(), &o, out.get());
    ASSERT_EQ(Curves_point_count(out.get()), Curves_point_count(in.get()));
    // Scaled by the target's size, because float error grows with the coordinates.
    const double tol = 1e-5 * test::Diagonal(t.mesh);
    for (uint64_t i = 0; i < Curves_point_count(in.get()); ++i) {
      // The distance must agree and the point lie on the surface. Where
      // the distance is flat along the surface (far queries, or near ties
      // deep inside) single precision cannot place the point more finely
      // than that valley's width, which bounds the position check.
      const D3 p = test::ToD(test::PointOf(in.get(), i)), got = test::ToD(test::PointOf(out.get(), i));
      double ref_distance, off_surface;
      const D3 ref = test::MeshClosest(t.mesh, p, &ref_distance);
      test::MeshClosest(t.mesh, got, &off_surface);
      EXPECT_NEAR(test::Len(test::Sub(got, p)), ref_distance, tol) << t.name << " point " << i;
      // The distance check alone would accept any point at the right distance from the query, even
      // one off the surface.
      EXPECT_LE(off_surface, tol) << t.name << " point " << i;
      if (ref_distance > 0.25) {
        // Moving s sideways at distance d lengthens the path by about s^2 / (2d). Allowing a
        // relative error of 1e-6 in the distance gives s = sqrt(2d * 1e-6d); at d = 2 that is
        // about 0.0028.
        const double valley = std::sqrt(2.0 * ref_distance * (1e-6 * ref_distance));
        EXPECT_LE(test::Len(test::Sub(got, ref)), tol + valley) << t.name << " point " << i;
      }
    }
  }
}

TEST(ShrinkwrapProject, ClosestPointOffsetHoldsPointsThatFarOffAConvexTarget) {
  const test::TriMesh sphere = test::TriMesh_icosphere(3, 1.0f);
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), sphere);
  OwnedCurves in, out;
  RandomCurves(in.get(), 6, 3.0f);
  const CurvesShrinkwrapOptions o = Options(kShrinkwrapClosest, {0, -1, 0}, 0.05f);
  Curves_shrinkwrap(in.get(), mesh.get(), &o, out.get());
  for (uint64_t i = 0; i < Curves_point_count(in.get()); ++i) {
    double d;
    test::MeshClosest(sphere, test::ToD(test::PointOf(out.get(), i)), &d);
    // Outward winding normals: the point stands 0.05 in front, whichever
    // side it came from.
    EXPECT_NEAR(d, 0.05, 1e-5) << i;
    // The unsigned distance cannot tell inside from outside. A point 0.05 in front lies at a
    // radius of about 1.04, one behind at about 0.95, so 0.99 separates them.
    EXPECT_GT(test::Len(test::ToD(test::PointOf(out.get(), i))), 0.99);
  }
}

struct CastCase {
  const char* name;
  int32_t mode;
  // Need not have unit length. With (0, 0, -5) and offset 0.5 the point must still move by 0.5 and
  // not by 2.5.
  Vec3 direction;
  // Measured along the hit triangle's normal in cast mode and along the ray in along-ray mode,
  // where a negative value stops short of the surface.
  float offset;
};

const CastCase kCastCases[] = {
    {"down", kShrinkwrapCast, {0, -1, 0}, 0.0f},
    {"down_unnormalised_offset", kShrinkwrapCast, {0, 0, -5}, 0.5f},
    {"skew", kShrinkwrapCast, {0.3f, -1, 0.2f}, 0.0f},
    {"along_ray", kShrinkwrapCastAlongRay, {0, -1, 0}, 0.0f},
    {"along_ray_pulled_back", kShrinkwrapCastAlongRay, {0.2f, 0.1f, -1}, -0.1f},
    {"unknown_mode_as_cast", 7, {0, -1, 0.1f}, 0.2f},
};

class ShrinkwrapCast : public ::testing::TestWithParam<CastCase> {};

TEST_P(ShrinkwrapCast, EqualsTheFirstHitOfBruteForce) {
  const CastCase& cc = GetParam();
  for (const Target& t : Targets()) {
    test::Mesh mesh;
    test::Mesh_set(mesh.get(), t.mesh);
    OwnedCurves in, out;
    RandomCurves(in.get(), 11, 3.0f);
    const CurvesShrinkwrapOptions o = Options(cc.mode, cc.direction, cc.offset);
    Curves_shrinkwrap(in.get(), mesh.get(), &o, out.get());
    // The reference ray needs a unit direction so that its parameter is a distance and the offset
    // keeps its size.
    const D3 dir = test::Mul(test::ToD(cc.direction), 1.0 / test::Len(test::ToD(cc.direction)));
    const double tol = 1e-5 * test::Diagonal(t.mesh);
    int hits = 0;
    for (uint64_t i = 0; i < Curves_point_count(in.get()); ++i) {
      const D3 p = test::ToD(test::PointOf(in.get(), i));
      D3 hit, n;
      // A point whose ray hits nothing is expected to stay where it was.
      D3 want = p;
      if (test::MeshFirstHit(t.mesh, p, dir, 1e-5, INFINITY, &hit, &n)) {
        ++hits;
        // n follows the triangle's winding and is not turned towards the ray's origin, so a cast
        // from inside still offsets outward.
        want = test::Add(hit, test::Mul(cc.mode == kShrinkwrapCastAlongRay ? dir : n, cc.offset));
      }
      EXPECT_LE(test::Len(test::Sub(test::ToD(test::PointOf(out.get(), i)), want)), tol)
          << t.name << " point " << i;
    }
    // Misses pass by standing still, so enough real hits are needed for the test to mean
    // something.
    EXPECT_GT(hits, 10) << t.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ShrinkwrapCast, ::testing::ValuesIn(kCastCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ShrinkwrapProject, ModeSevenIsModeOneBitForBit) {
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), test::TriMesh_torus(48, 24, 2.0, 0.5));
  OwnedCurves in, a, b;
  RandomCurves(in.get(), 3, 3.0f);
  const CurvesShrinkwrapOptions one = Options(kShrinkwrapCast, {0.1f, -1, 0}, 0.2f);
  // An unknown mode number has to take the same path as the plain cast, which is why the results
  // below are compared exactly and not within a tolerance.
  const CurvesShrinkwrapOptions seven = Options(7, {0.1f, -1, 0}, 0.2f);
  Curves_shrinkwrap(in.get(), mesh.get(), &one, a.get());
  Curves_shrinkwrap(in.get(), mesh.get(), &seven, b.get());
  for (uint64_t i = 0; i < Curves_point_count(in.get()); ++i) {
    EXPECT_EQ(a->positions.x.data[i], b->positions.x.data[i]);
    EXPECT_EQ(a->positions.y.data[i], b->positions.y.data[i]);
    EXPECT_EQ(a->positions.z.data[i], b->positions.z.data[i]);
  }
}

TEST(ShrinkwrapProject, MaxDistanceLeavesFartherPointsWhereTheyAre) {
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), test::TriMesh_icosphere(3, 1.0f));
  OwnedCurves in({{{{0, 4, 0}, {0, 2.5f, 0}, {0, 0, 0}}, 0}}), out;
  // The limit has to work in both modes; straight above the sphere the two measure the same
  // distance.
  for (const int32_t mode : {kShrinkwrapClosest, kShrinkwrapCast}) {
    const CurvesShrinkwrapOptions o = Options(mode, {0, -1, 0}, 0.0f, 2.0f);
    Curves_shrinkwrap(in.get(), mesh.get(), &o, out.get());
    // 3 from the surface: stays. 1.5: lands on the top of the sphere.
    EXPECT_EQ(test::PointOf(out.get(), 0).y, 4.0f) << mode;
    // The loose tolerance allows for the mesh being faceted: its flat faces lie slightly inside
    // the unit radius.
    EXPECT_NEAR(test::PointOf(out.get(), 1).y, 1.0f, 1e-2f) << mode;
  }
}

TEST(ShrinkwrapProject, OutputIsACopyWhenNothingCanBeProjected) {
  test::Mesh sphere, empty;
  test::Mesh_set(sphere.get(), test::TriMesh_icosphere(2, 1.0f));
  OwnedCurves in({{{{0, 3, 0}, {0.5f, 2, 0.1f}, {0, 0, 3}}, 1}}), out;
  // A value other than the default, so a copy that carried only positions would be noticed.
  in->radius.data[1] = 0.25f;
  struct Stop {
    const char* why;
    Geometry* target;
    CurvesShrinkwrapOptions o;
  };
  const float inf = INFINITY, nan = std::nanf("");
  // One reason to stop per row: a target without faces or none at all, a number that is not
  // finite, or a direction that cannot be normalised.
  const Stop stops[] = {
      {"no faces", empty.get(), Options(kShrinkwrapClosest)},
      {"infinite offset", sphere.get(), Options(kShrinkwrapClosest, {0, -1, 0}, inf)},
      {"nan max distance", sphere.get(), Options(kShrinkwrapCast, {0, -1, 0}, 0, nan)},
      {"zero direction", sphere.get(), Options(kShrinkwrapCast, {0, 0, 0})},
      {"nan direction", sphere.get(), Options(kShrinkwrapCast, {0, nan, 0})},
      {"infinite direction", sphere.get(), Options(kShrinkwrapCastAlongRay, {0, -inf, 0})},
      {"no target", nullptr, Options(kShrinkwrapClosest)},
  };
  for (const Stop& s : stops) {
    // The same output is used for every row, so each call has to replace what the last one left.
    Curves_shrinkwrap(in.get(), s.target, &s.o, out.get());
    ASSERT_EQ(Curves_point_count(out.get()), 3u) << s.why;
    for (uint64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(test::PointOf(out.get(), i).x, test::PointOf(in.get(), i).x) << s.why;
      EXPECT_EQ(test::PointOf(out.get(), i).y, test::PointOf(in.get(), i).y) << s.why;
      EXPECT_EQ(test::PointOf(out.get(), i).z, test::PointOf(in.get(), i).z) << s.why;
    }
    EXPECT_EQ(out->radius.data[1], 0.25f) << s.why;
    EXPECT_EQ(Curves_is_closed(out.get(), 0), 1) << s.why;
  }
  // An empty set gives an empty set; a null source an empty output.
  OwnedCurves none;
  const CurvesShrinkwrapOptions o = Options(kShrinkwrapClosest);
  Curves_shrinkwrap(none.get(), sphere.get(), &o, out.get());
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
  // Fills the output with three points first, so the empty result after the null source shows that
  // it was cleared.
  Curves_shrinkwrap(in.get(), sphere.get(), &o, out.get());
  Curves_shrinkwrap(nullptr, sphere.get(), &o, out.get());
  EXPECT_EQ(Curves_point_count(out.get()), 0u);
}

TEST(ShrinkwrapProject, OnlyPositionsChangeAndTheSourceMayBeTheOutput) {
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), test::TriMesh_icosphere(2, 1.0f));
  OwnedCurves in, out, same;
  RandomCurves(in.get(), 8, 3.0f, 4);
  in->radius.data[3] = 0.7f;
  ASSERT_NE(AttributeTable_add(&in->attributes, "w", 3, kCurvesDomainPoint, Curves_point_count(in.get()), 1), nullptr);
  const CurvesShrinkwrapOptions o = Options(kShrinkwrapClosest, {0, -1, 0}, 0.1f);
  Curves_shrinkwrap(in.get(), mesh.get(), &o, out.get());
  ASSERT_TRUE(Curves_copy(in.get(), same.get()));
  // Source and output are the same object. The result must match the separate output exactly, so
  // no point may be read after a neighbour's move has affected it.
  Curves_shrinkwrap(same.get(), mesh.get(), &o, same.get());
  EXPECT_EQ(out->radius.data[3], 0.7f);
  EXPECT_NE(AttributeTable_find(&out->attributes, "w", kCurvesDomainPoint), nullptr);
  // Projection moves points but adds or drops none, so the curve layout stays as it was.
  EXPECT_EQ(test::Ints(out->offsets), test::Ints(in->offsets));
  EXPECT_EQ(test::Ints(out->closed), test::Ints(in->closed));
  for (uint64_t i = 0; i < Curves_point_count(in.get()); ++i) {
    EXPECT_EQ(test::PointOf(out.get(), i).x, test::PointOf(same.get(), i).x);
    EXPECT_EQ(test::PointOf(out.get(), i).y, test::PointOf(same.get(), i).y);
    EXPECT_EQ(test::PointOf(out.get(), i).z, test::PointOf(same.get(), i).z);
  }
}

TEST(ShrinkwrapFrames, FrameCastsFollowFramesMadeWithUpY) {
  const test::TriMesh sphere = test::TriMesh_icosphere(3, 1.0f);
  test::Mesh mesh;
  test::Mesh_set(mesh.get(), sphere);
  // A closed circle inside the sphere, level with the y = 0.2 plane, where
  // frames made with up (0, 1, 0) turn their normals along y.
  OwnedCurves in({{test::Circle(24, {0, 0.2f, 0}, 0.5f, {1, 0, 0}, {0, 0, 1}), 1}}), out;
  CurveFrames frames;
  CurveFrames_init(&frames);
  // The reference uses the same up vector as the cast mode under test; another one would turn the
  // normals and send the rays elsewhere.
  ASSERT_TRUE(Curves_compute_frames(in.get(), Vec3{0, 1, 0}, &frames));
  const CurvesShrinkwrapOptions o = Options(kShrinkwrapCastFrames, {0, -1, 0}, 0.0f);
  Curves_shrinkwrap(in.get(), mesh.get(), &o, out.get());
  int hits = 0;
  for (uint64_t i = 0; i < Curves_point_count(in.get()); ++i) {
    const D3 p = test::ToD(test::PointOf(in.get(), i));
    D3 n = test::ToD(VectorArray_get(&frames.normals, i));
    // Normalised again in double, so float rounding in the stored normal does not add to the error
    // at the hit.
    n = test::Mul(n, 1.0 / test::Len(n));
    D3 hit, hn, want = p;
    if (test::MeshFirstHit(sphere, p, n, 1e-5, INFINITY, &hit, &hn)) ++hits, want = hit;
    EXPECT_LE(test::Len(test::Sub(test::ToD(test::PointOf(out.get(), i)), want)), 1e-4) << i;
  }
  // Every point starts inside a closed surface, so no ray can miss.
  EXPECT_EQ(hits, 24);
  CurveFrames_free(&frames);
}

TEST(ShrinkwrapFrames, CastDirectionsAreUnitFrameNormalsToAboutOneULP) {
  OwnedCurves in;
  // 2000 curves of ten points give 20000 normals, enough to meet many different roundings.
  RandomCurves(in.get(), 13, 5.0f, 2000);
  VectorArray dirs;
  VectorArray_init(&dirs);
  // Axis 3 takes the directions from the frame normals and needs no direction vector, hence the
  // null. The return value is 1 for success.
  ASSERT_EQ(Curves_offset_along_frames(in.get(), 3, nullptr, &dirs), 1);
  CurveFrames frames;
  CurveFrames_init(&frames);
  ASSERT_TRUE(Curves_get_frames(in.get(), Vec3{0, 1, 0}, &frames));
  ASSERT_EQ(VectorArray_length(&dirs), Curves_point_count(in.get()));
  for (uint64_t i = 0; i < VectorArray_length(&dirs); ++i) {
    const D3 n = test::ToD(VectorArray_get(&frames.normals, i));
    const double len = test::Len(n);
    const D3 d = test::ToD(VectorArray_get(&dirs, i));
    // A normal shorter than 1e-10 counts as having no direction: it must come out as exactly zero,
    // not blown up to unit length.
    if (len * len <= 1e-20) {
      EXPECT_EQ(test::Len(d), 0.0);
      continue;
    }
    const D3 exact = test::Mul(n, 1.0 / len);
    EXPECT_LE(test::Len(test::Sub(d, exact)), 1e-6) << i;
  }
  // Axis 0: copies of the normalised direction; anything else fails.
  const float dir[3] = {0, 0, -5}, bad[3] = {0, INFINITY, 0};
  ASSERT_EQ(Curves_offset_along_frames(in.get(), 0, dir, &dirs), 1);
  // (0, 0, -5) normalises to (0, 0, -1). Any index would do, since each point gets the same
  // direction.
  EXPECT_EQ(VectorArray_get(&dirs, 17).z, -1.0f);
  // An infinite component cannot be normalised, so the call reports failure with 0.
  EXPECT_EQ(Curves_offset_along_frames(in.get(), 0, bad, &dirs), 0);
  EXPECT_EQ(Curves_offset_along_frames(in.get(), 1, dir, &dirs), 0);
  CurveFrames_free(&frames);
  VectorArray_free(&dirs);
}

}  // namespace
}  // namespace brim
