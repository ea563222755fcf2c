// Ambient occlusion and thickness on shapes whose answers are known: a
// convex closed mesh, a floor inside a closed sphere, a floor beside a tall
// wall, and an open square.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/normals/normals.h"
#include "meshops/color/color.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/triangle_cache/triangle_cache.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

std::vector<float> Values(const FloatArray& a) { return std::vector<float>(a.data, a.data + a.count); }

// A small floor square facing +z, its corners first in the mesh.
TriMesh Floor(float x0, float x1, float y0, float y1) {
  // The corners run counterclockwise seen from above, which makes the normals point to +z. Since
  // the other shapes are appended afterwards, the tests can address the floor as points 0 to 3.
  TriMesh t;
  const uint32_t a = t.add_point({x0, y0, 0}), b = t.add_point({x1, y0, 0});
  const uint32_t c = t.add_point({x1, y1, 0}), d = t.add_point({x0, y1, 0});
  t.add_triangle(a, b, c);
  t.add_triangle(a, c, d);
  return t;
}

// The options are, in order, sample count, reach, bias, seed and invert. Passing them by value
// lets the tests write them as a brace list.
std::vector<float> Occlusion(Geometry* g, AmbientOcclusionOptions o) {
  FloatArray f{};
  MeshOps_ambient_occlusion(&f, g, &o);
  std::vector<float> v = Values(f);
  PodArray_free(AsPod(&f));
  return v;
}

// From a point on a convex surface, the hemisphere around the outward normal never meets the
// surface again, so the result must be exactly 0, or 1 when inverted. Anything else means that
// rays hit the faces they start from.
TEST(colorize_Occlusion, ConvexClosedMeshIsOpen) {
  Mesh m;
  Mesh_set(m.get(), TriMesh_icosphere(2, 1.0f));
  for (int32_t invert : {0, 1}) {
    for (float v : Occlusion(m.get(), {32, 5.0f, 0.0f, 3, invert})) EXPECT_EQ(v, invert ? 1.0f : 0.0f);
  }
}

TEST(colorize_Occlusion, FloorInsideAClosedDomeIsFullyOccluded) {
  TriMesh t = Floor(-0.1f, 0.1f, -0.1f, 0.1f);
  t.append(TriMesh_icosphere(3, 1.0f));
  Mesh m;
  Mesh_set(m.get(), t);
  // The reach of 10 exceeds the sphere's diameter of 2, so each ray gets to the dome and the share
  // of blocked rays is exactly 1.
  const std::vector<float> v = Occlusion(m.get(), {64, 10.0f, 0.0f, 1, 0});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], 1.0f) << i;
}

TEST(colorize_Occlusion, FloorBesideATallWallIsHalfOccluded) {
  // The floor starts 0.01 from the wall at x = 0, so nearly all directions that lean to negative x
  // are blocked: half of the hemisphere. The wall reaches below the floor and leaves no gap at its
  // foot.
  TriMesh t = Floor(0.01f, 0.02f, -0.005f, 0.005f);
  TriMesh wall;  // the plane x = 0, far larger than the rays' reach matters
  const uint32_t a = wall.add_point({0, -1000, -1}), b = wall.add_point({0, 1000, -1});
  const uint32_t c = wall.add_point({0, 1000, 1000}), d = wall.add_point({0, -1000, 1000});
  wall.add_triangle(a, b, c);
  wall.add_triangle(a, c, d);
  t.append(wall);
  Mesh m;
  Mesh_set(m.get(), t);
  // 300 samples are held to 256 rays: every value is a multiple of 1/256.
  const std::vector<float> v = Occlusion(m.get(), {300, 1e4f, 1e-5f, 9, 0});
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(v[i], 0.5f, 0.03f) << i;
    EXPECT_EQ(v[i] * 256.0f, std::round(v[i] * 256.0f)) << i;
  }
  // 255 samples give other values than 300 while 256 give the same ones, which places the limit at
  // exactly 256.
  EXPECT_NE(Occlusion(m.get(), {300, 1e4f, 1e-5f, 9, 0}), Occlusion(m.get(), {255, 1e4f, 1e-5f, 9, 0}));
  EXPECT_EQ(Occlusion(m.get(), {300, 1e4f, 1e-5f, 9, 0}), Occlusion(m.get(), {256, 1e4f, 1e-5f, 9, 0}));
  // Seed 0 reads as seed 1.
  EXPECT_EQ(Occlusion(m.get(), {40, 1e4f, 0.0f, 0, 0}), Occlusion(m.get(), {40, 1e4f, 0.0f, 1, 0}));
}

// A zero normal has no hemisphere to sample, so point 0 must report 0 before the inversion is
// applied; inverting it would turn it into 1. Point 1 lies on the same covered floor with a valid
// normal and shows the ordinary result: 1, or 0 when inverted.
TEST(colorize_Occlusion, ZeroNormalGivesZeroEvenInverted) {
  TriMesh t = Floor(-0.1f, 0.1f, -0.1f, 0.1f);
  t.append(TriMesh_icosphere(2, 1.0f));
  Mesh m;
  Mesh_set(m.get(), t);
  const uint64_t n = Geometry_point_count(m.get());
  ASSERT_TRUE(VectorArray_resize_fill(&m->normals, n, Vec3{0, 0, 1}));
  VectorArray_set(&m->normals, 0, Vec3{0, 0, 0});
  m->has_normals = 1;
  for (int32_t invert : {0, 1}) {
    const std::vector<float> v = Occlusion(m.get(), {16, 10.0f, 0.0f, 1, invert});
    EXPECT_EQ(v[0], 0.0f);
    EXPECT_EQ(v[1], invert ? 0.0f : 1.0f);
  }
}

TEST(colorize_Directions, SeedZeroIsSeedOneAndConesStayInside) {
  FloatArray x0{}, y0{}, z0{}, x1{}, y1{}, z1{};
  ASSERT_EQ(MeshOps_hemisphere_directions(9, 0, &x0, &y0, &z0), 1);
  ASSERT_EQ(MeshOps_hemisphere_directions(9, 1, &x1, &y1, &z1), 1);
  EXPECT_EQ(Values(x0), Values(x1));
  EXPECT_EQ(Values(z0), Values(z1));
  for (uint64_t i = 0; i < 9; ++i) {
    EXPECT_NEAR(x0.data[i] * x0.data[i] + y0.data[i] * y0.data[i] + z0.data[i] * z0.data[i], 1.0f, 1e-5f);
    EXPECT_GE(z0.data[i], 0.0f);
  }
  // Angle 0 must put all directions on the axis, and 200 must be held to 89.9 degrees, where the
  // lowest allowed z is cos(89.9), about 0.0017. Without that limit a cone could point behind the
  // surface.
  for (float angle : {0.0f, 10.0f, 200.0f}) {
    ASSERT_EQ(MeshOps_cone_directions(50, 3, angle, &x0, &y0, &z0), 1);
    const float lowest = std::cos(std::min(angle, 89.9f) * 3.14159265f / 180.0f);
    for (uint64_t i = 0; i < 50; ++i) EXPECT_GE(z0.data[i], lowest - 1e-5f) << angle;
  }
  for (FloatArray* a : {&x0, &y0, &z0, &x1, &y1, &z1}) PodArray_free(AsPod(a));
}

TEST(colorize_BentNormals, OpenSphereKeepsItsNormalsAndABuriedFloorFallsBack) {
  // The floor sits inside the sphere, so one mesh holds both extremes: points with all rays
  // blocked and points with none blocked.
  TriMesh t = Floor(-0.1f, 0.1f, -0.1f, 0.1f);
  t.append(TriMesh_icosphere(2, 1.0f));
  Mesh m;
  Mesh_set(m.get(), t);
  VectorArray bent;
  VectorArray_init(&bent);
  const BentNormalOptions o{64, 10.0f, 0.0f, 2};
  MeshOps_bent_normals(&bent, m.get(), &o);
  ASSERT_EQ(bent.count, Geometry_point_count(m.get()));
  // The floor's rays are all blocked: its normal, +z.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(VectorArray_get(&bent, i).z, 1.0f, 1e-6f);
  // The sphere's outside is open: bent normals lean along the radius.
  for (uint64_t i = 4; i < bent.count; ++i) {
    const Vec3 p = VectorArray_get(&m->positions, i);
    const Vec3 b = VectorArray_get(&bent, i);
    // The sphere has radius 1 and its centre at the origin, so p is also the radial unit vector
    // and the dot product is a cosine. 0.95 allows a lean of about 18 degrees, which a sum of just
    // 64 sampled rays needs.
    EXPECT_GT(p.x * b.x + p.y * b.y + p.z * b.z, 0.95f) << i;
    EXPECT_NEAR(b.x * b.x + b.y * b.y + b.z * b.z, 1.0f, 1e-5f);
  }
  VectorArray_free(&bent);
}

std::vector<float> Thickness(Geometry* g, ThicknessOptions o);

// Bent normals cast batches of whole points; the sums must be exactly those
// of casting each point's rays one by one in sample order, across batches.
TEST(colorize_BentNormals, BatchesMatchOneRayAtATime) {
  TriMesh t = Floor(0.01f, 0.3f, -0.1f, 0.1f);
  // 5,132 points: more than one batch of 4,096 points at 256 rays.
  t.append(TriMesh_icosphere(4, 0.2f));
  // Moved to x = 0.45, the ball stands in the way of some rays from the larger sphere, while the
  // wall at x = 0 cuts through that sphere. Together they create many points with some rays
  // blocked and others free.
  TriMesh ball = TriMesh_icosphere(4, 0.1f);
  for (Vec3& p : ball.points) p.x += 0.45f;
  t.append(ball);
  TriMesh wall;
  const uint32_t a = wall.add_point({0, -1, -1}), b = wall.add_point({0, 1, -1});
  const uint32_t c = wall.add_point({0, 1, 1}), d = wall.add_point({0, -1, 1});
  wall.add_triangle(a, b, c);
  wall.add_triangle(a, c, d);
  t.append(wall);
  Mesh m;
  Mesh_set(m.get(), t);
  const uint64_t n = Geometry_point_count(m.get());
  const BentNormalOptions o{256, 0.5f, 1e-4f, 7};
  VectorArray bent;
  VectorArray_init(&bent);
  MeshOps_bent_normals(&bent, m.get(), &o);
  ASSERT_EQ(bent.count, n);

  VectorArray normals = MeshOps_copy_vertex_normals(m.get());
  FloatArray dx{}, dy{}, dz{};
  // The count and seed must equal those in the options above, otherwise the two sides cast
  // different rays.
  ASSERT_EQ(MeshOps_hemisphere_directions(256, 7, &dx, &dy, &dz), 1);
  // The rays below read m->tri_bvh directly, so it has to exist before the loop.
  ASSERT_TRUE(Geometry_ensure_triangle_bvh(m.get(), 1));
  int partly_open = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 held = VectorArray_get(&normals, i);
    const float il = 1.0f / std::sqrt(held.x * held.x + held.y * held.y + held.z * held.z);
    const Vec3 u{held.x * il, held.y * il, held.z * il};
    const Vec3 p = VectorArray_get(&m->positions, i);
    // The origin is lifted along the unit normal by the bias, so that a ray does not start on its
    // own face.
    const float origin[3] = {p.x + u.x * o.bias, p.y + u.y * o.bias, p.z + u.z * o.bias};
    Vec3 tg, bt;
    MeshOps_tangent_frame(u, &tg, &bt);
    Vec3 sum{0, 0, 0};
    int open = 0;
    for (uint64_t k = 0; k < 256; ++k) {
      const float x = dx.data[k], y = dy.data[k], z = dz.data[k];
      // The unit normal u sets the origin and the tangent frame, but the z axis here is the normal
      // as held, not u. The results are compared with EXPECT_EQ, so swapping one for the other
      // could change the last bits and fail the test.
      const float dir[3] = {x * tg.x + y * bt.x + z * held.x, x * tg.y + y * bt.y + z * held.y,
                            x * tg.z + y * bt.z + z * held.z};
      if (Bvh_ray_hit_padded(m->tri_bvh, origin, dir, o.bias, o.max_distance, 0.0f)) continue;
      // Float addition depends on its order, so the open rays have to be added in sample order to
      // reach the same bits.
      sum = {sum.x + dir[0], sum.y + dir[1], sum.z + dir[2]};
      ++open;
    }
    // Points with some rays open and some blocked are the ones where a hit credited to the wrong
    // ray would alter the sum, so the test counts them and later demands more than the four floor
    // corners could supply.
    partly_open += open > 0 && open < 256;
    const float inv = 1.0f / std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
    const Vec3 got = VectorArray_get(&bent, i);
    // With no open ray the sum is zero and inv is infinite, so there is no direction to compare;
    // the fallback to the normal is covered by the test above.
    if (open == 0) continue;
    EXPECT_EQ(got.x, sum.x * inv) << i;
    EXPECT_EQ(got.y, sum.y * inv) << i;
    EXPECT_EQ(got.z, sum.z * inv) << i;
  }
  EXPECT_GT(partly_open, 4);
  for (FloatArray* f : {&dx, &dy, &dz}) PodArray_free(AsPod(f));
  VectorArray_free(&normals);
  VectorArray_free(&bent);
}

// The options are, in order, reach, bias, sample count, cone angle, seed, power, a flag to cast on
// both sides, and invert.
std::vector<float> Thickness(Geometry* g, ThicknessOptions o) {
  FloatArray f{};
  MeshOps_thickness(&f, g, &o);
  std::vector<float> v = Values(f);
  PodArray_free(AsPod(&f));
  return v;
}

// The batched straight rays against one cast per ray: a sphere holding a
// smaller one off centre, so some rays stop early on the inner surface
// and the inner sphere's outward rays hit the outer one.
TEST(colorize_Thickness, StraightRayBatchesMatchOneCastPerRay) {
  TriMesh t = TriMesh_icosphere(3, 1.0f);
  TriMesh inner = TriMesh_icosphere(2, 0.35f);
  // The inner sphere now spans x from -0.05 to 0.65 and stays wholly inside the outer one.
  for (Vec3& p : inner.points) p.x += 0.3f;
  t.append(inner);
  Mesh m;
  Mesh_set(m.get(), t);
  const uint64_t n = Geometry_point_count(m.get());
  VectorArray normals = MeshOps_copy_vertex_normals(m.get());
  ASSERT_EQ(normals.count, n);
  ASSERT_TRUE(Geometry_ensure_triangle_bvh(m.get(), 0));
  const float max_d = 3.0f, bias = 1e-4f;
  // Casts one ray along the normal: side -1 goes into the solid, 1 goes out. The reference for
  // each point is built from one or two of these.
  auto cast = [&](uint64_t i, float side) {
    Vec3 v = VectorArray_get(&normals, i);
    const float inv = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    v = {v.x * inv * side, v.y * inv * side, v.z * inv * side};
    const Vec3 p = VectorArray_get(&m->positions, i);
    const float o[3] = {p.x + v.x * bias, p.y + v.y * bias, p.z + v.z * bias};
    const float d[3] = {v.x, v.y, v.z};
    const RayHit h = Bvh_cast_ray(m->tri_bvh, o, d, 1, 0, 0.0f, max_d, 0, 0.0f, 0.0f);
    // The hit distance counts from the shifted origin, so the bias is added back to measure from
    // the point itself. A miss reads as the full reach.
    return h.hit ? std::min(max_d, h.distance + bias) : max_d;
  };
  for (int32_t both : {0, 1}) {
    const std::vector<float> v = Thickness(m.get(), {max_d, bias, 1, 0.0f, 0, 1.0f, both, 0});
    ASSERT_EQ(v.size(), n);
    int inner_hits = 0;
    for (uint64_t i = 0; i < n; ++i) {
      float want = cast(i, -1.0f);
      // With both sides on, the shorter distance wins. For a point on the outer sphere the outward
      // ray escapes and changes nothing; for the inner sphere it may meet the outer shell first.
      if (both) want = std::min(want, cast(i, 1.0f));
      // The batch renormalises unit directions: a few ulps of reach at most.
      EXPECT_NEAR(v[i], want / max_d, 1e-6f) << i << " both " << both;
      // An undisturbed crossing of the outer sphere gives about 2 / 3, so a value under 0.5
      // belongs to a ray that stopped sooner. Crossing the inner sphere, for example, gives about
      // 0.7 / 3 = 0.23.
      inner_hits += v[i] < 0.5f;
    }
    EXPECT_GT(inner_hits, 0);
  }
  VectorArray_free(&normals);
}

TEST(colorize_Thickness, OpenSquareIsFullAndSlabIsItsWidth) {
  // Rays cast behind an open square hit nothing, so the thickness is full, 1, and inverts to 0.
  // This must hold for a single ray and for a cone, even with reach and bias both given as 0.
  Mesh sq;
  Mesh_grid(sq.get(), 3, 3, false);
  for (int32_t invert : {0, 1})
    for (int32_t samples : {1, 6})
      for (float v : Thickness(sq.get(), {0.0f, 0.0f, samples, samples > 1 ? 15.0f : 0.0f, 1, 1.0f, 0, invert}))
        EXPECT_EQ(v, invert ? 0.0f : 1.0f);
  // A sphere of radius 1: straight in, the far side is about 2 away.
  Mesh box;
  Mesh_set(box.get(), TriMesh_icosphere(3, 1.0f));
  // The reach is 4, so a distance of 2 reads as 2 / 4 = 0.5. The tolerance of 0.01 stands for 0.04
  // in distance and covers the flat facets, which lie slightly inside the true sphere.
  const std::vector<float> v = Thickness(box.get(), {4.0f, 1e-4f, 1, 0.0f, 0, 1.0f, 0, 0});
  ASSERT_EQ(v.size(), Geometry_point_count(box.get()));
  for (float t : v) EXPECT_NEAR(t, 0.5f, 0.01f);
  const std::vector<float> squared = Thickness(box.get(), {4.0f, 1e-4f, 1, 0.0f, 0, 2.0f, 0, 1});
  // The power is applied before the inversion: 0.5 becomes 0.25 and then 0.75. The other order
  // would give (1 - 0.5) squared, 0.25.
  for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(squared[i], 1.0f - v[i] * v[i], 1e-6f);
  // Seed 0 and seed 1 give the same cone.
  EXPECT_EQ(Thickness(box.get(), {16.0f, 1e-4f, 8, 20.0f, 0, 2.0f, 1, 0}),
            Thickness(box.get(), {16.0f, 1e-4f, 8, 20.0f, 1, 2.0f, 1, 0}));
}

}  // namespace
}  // namespace brim::test
