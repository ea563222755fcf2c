// Ray queries: the leaf tests on their own, then first-hit, any-hit, hit
// masks and layered casts against double-precision brute force, on packed
// and unpacked trees, deep chains, curve tubes and watertight seams.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "runtime/parallel/parallel.h"
#include "spatial/bvh_query/bvh_query_fixture.h"

namespace brim {
namespace {
using test::D3;
using test::Mesh;
using test::Options;
using test::Tree;

struct Ray {
  float o[3], d[3];
};

// Rays from around the cloud aimed at random triangles' centres (so most
// hit), with a quarter in random directions.
std::vector<Ray> AimedRays(const Mesh& m, uint32_t n, uint64_t seed) {
  test::Rng r(seed);
  std::vector<Ray> rays(n);
  for (uint32_t i = 0; i < n; ++i) {
    Ray& ray = rays[i];
    for (float& c : ray.o) c = r.uniform(-30, 130);
    const uint32_t tri = static_cast<uint32_t>(r.next() % m.triangles());
    const D3 c = (test::Corner(m, tri, 0) + test::Corner(m, tri, 1) + test::Corner(m, tri, 2)) * (1.0 / 3.0);
    const float aim[3] = {static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z)};
    for (int k = 0; k < 3; ++k) ray.d[k] = i % 4 == 3 ? r.uniform(-1, 1) : aim[k] - ray.o[k];
  }
  return rays;
}

// ------------------------------------------------------------ leaf tests

TEST(BvhRayKernels, RayRecord) {
  BvhRay r;
  const float o[3] = {1, 2, 3};
  const float d1[3] = {0, 0, 1};
  BvhRay_init(&r, o, d1, 0.5f, 9.0f);
  EXPECT_EQ(r.rdir[0], 1e20f);
  EXPECT_EQ(r.rdir[1], 1e20f);
  EXPECT_EQ(r.rdir[2], 1.0f);
  EXPECT_EQ(r.sign[0] + r.sign[1] + r.sign[2], 0);
  EXPECT_EQ(r.org_rdir[0], 1e20f);
  EXPECT_EQ(r.tmin, 0.5f);
  EXPECT_EQ(r.tmax, 9.0f);
  const float d2[3] = {-0.0f, -1e-30f, -2};
  BvhRay_init(&r, o, d2, 0, 1);
  EXPECT_EQ(r.rdir[0], 1e20f);
  EXPECT_EQ(r.rdir[1], -1e20f);
  EXPECT_EQ(r.rdir[2], -0.5f);
  EXPECT_EQ(r.sign[0], 0);
  EXPECT_EQ(r.sign[1], 1);
  EXPECT_EQ(r.sign[2], 1);
}

TEST(BvhRayKernels, WatertightAxes) {
  struct Case {
    float d[3];
    uint32_t kx, ky, kz;
  } cases[] = {
      {{3, 1, 1}, 1, 2, 0}, {{-3, 1, 1}, 2, 1, 0}, {{1, 3, 1}, 2, 0, 1}, {{1, -3, 1}, 0, 2, 1},
      {{1, 1, 3}, 0, 1, 2}, {{1, 1, -3}, 1, 0, 2}, {{2, 2, 1}, 2, 0, 1},  // x ties y: y
      {{2, 1, 2}, 0, 1, 2},                                               // x ties z: z
      {{1, 2, 2}, 0, 1, 2},                                               // y ties z: z
  };
  for (const Case& c : cases) {
    uint32_t kx, ky, kz;
    Bvh_watertight_axes(c.d, &kx, &ky, &kz);
    EXPECT_EQ(kz, c.kz) << c.d[0] << " " << c.d[1] << " " << c.d[2];
    EXPECT_EQ(kx, c.kx);
    EXPECT_EQ(ky, c.ky);
  }
}

TEST(BvhRayKernels, SlabTests) {
  const float box[6] = {1, 1, 1, 2, 2, 2};
  const float o[3] = {0, 1.5f, 1.5f};
  const float inv[3] = {1.0f, INFINITY, INFINITY};
  const float org_inv[3] = {0.0f, INFINITY, INFINITY};
  float entry = -5;
  // A zero direction component: the origin must lie within that slab.
  // Entries come out widened by a few millionths (conservative tests).
  EXPECT_EQ(Ray_box_slab_guarded(o, inv, org_inv, box, 0, 10, &entry), 1);
  EXPECT_NEAR(entry, 1.0f, 1e-5f);
  EXPECT_LE(entry, 1.0f);
  const float outside[3] = {0, 2.5f, 1.5f};
  EXPECT_EQ(Ray_box_slab_guarded(outside, inv, org_inv, box, 0, 10, nullptr), 0);
  // Touching one face counts; the range ends are inclusive.
  EXPECT_EQ(Ray_box_slab_guarded(o, inv, org_inv, box, 0, 1.0f, nullptr), 1);
  EXPECT_EQ(Ray_box_slab_guarded(o, inv, org_inv, box, 2.0f, 5, nullptr), 1);
  EXPECT_EQ(Ray_box_slab_guarded(o, inv, org_inv, box, 2.001f, 5, nullptr), 0);
  const float grazing[3] = {0, 2.0f, 1.5f};
  EXPECT_EQ(Ray_box_slab_guarded(grazing, inv, org_inv, box, 0, 10, nullptr), 1);
  // Plain and signed tests agree with the guarded one on a tilted ray.
  const float d[3] = {1.0f, 0.25f, -0.5f};
  const float o2[3] = {-1.0f, 1.0f, 2.5f};
  const float inv2[3] = {1.0f, 4.0f, -2.0f};
  const float oi2[3] = {o2[0] * inv2[0], o2[1] * inv2[1], o2[2] * inv2[2]};
  BvhRay r;
  BvhRay_init(&r, o2, d, 0, 10);
  float e1, e2, e3;
  EXPECT_EQ(Ray_box_slab(o2, inv2, box, 0, 10, &e1), 1);
  EXPECT_EQ(Ray_box_slab_guarded(o2, inv2, oi2, box, 0, 10, &e2), 1);
  EXPECT_EQ(Ray_box_slab_signed(&r, box, &e3), 1);
  EXPECT_NEAR(e1, 2.0f, 1e-5f);
  EXPECT_NEAR(e2, 2.0f, 1e-5f);
  EXPECT_NEAR(e3, 2.0f, 1e-5f);
  // The 8-wide test clears lanes at or past the child count.
  BvhWideNode n{};
  n.count = 2;
  for (int l = 0; l < 8; ++l) {
    n.min_x[l] = n.min_y[l] = n.min_z[l] = 1;
    n.max_x[l] = n.max_y[l] = n.max_z[l] = 2;
  }
  n.min_x[1] = 5, n.max_x[1] = 6;
  float entries[8];
  EXPECT_EQ(Ray_box8_slab(&r, &n, entries), 1u);
  EXPECT_NEAR(entries[0], 2.0f, 1e-5f);
}

// A prepared ray for the kernels alone, padded for boxes within 100 units.
BvhPreparedRay Prepared(const float o[3], const float d[3]) {
  BvhPreparedRay pr;
  const float extent[3] = {100, 100, 100};
  EXPECT_EQ(BvhPreparedRay_init(&pr, o, d, 0.0f, 1e30f, extent), 1);
  return pr;
}

TEST(BvhRayKernels, WatertightTriangle) {
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 1, 0};
  const float d[3] = {0, 0, -1};
  struct Case {
    float o[3];
    float tmin, tmax;
    int32_t hit;
  } cases[] = {
      {{0.2f, 0.2f, 2}, 0, 10, 1},    {{0.2f, 0.2f, 2}, 2, 2, 1},   // exactly at tmin = tmax
      {{0.2f, 0.2f, 2}, 0, 1.99f, 0}, {{0.8f, 0.8f, 2}, 0, 10, 0},  // outside
      {{0.2f, 0.2f, -2}, 0, 10, 0},                                 // behind
  };
  for (const Case& k : cases) {
    const BvhPreparedRay pr = Prepared(k.o, d);
    float t = -1;
    EXPECT_EQ(Ray_triangle_watertight(&pr, a, b, c, k.tmin, k.tmax, &t), k.hit) << k.o[0] << " " << k.o[1];
    if (k.hit) {
      EXPECT_EQ(t, 2.0f);
    }
    // Either winding.
    EXPECT_EQ(Ray_triangle_watertight(&pr, a, c, b, k.tmin, k.tmax, nullptr), k.hit);
  }
  // A ray in the triangle's plane misses it.
  const float inplane_o[3] = {-1, 0.2f, 0}, inplane_d[3] = {1, 0, 0};
  const BvhPreparedRay flat = Prepared(inplane_o, inplane_d);
  EXPECT_EQ(Ray_triangle_watertight(&flat, a, b, c, 0, 10, nullptr), 0);
}

// Rays exactly through an edge or a corner shared by neighbours: one
// triangle of the pair, or one of the fan around the corner, takes the
// hit, whichever way the triangles wind and whichever way the ray runs.
TEST(BvhRayKernels, SharedEdgesAndCornersCountOnce) {
  // A fan of six triangles around the corner (0, 0, 0) in the plane z = 0.
  float ring[6][3];
  for (int k = 0; k < 6; ++k) {
    const float xs[6] = {2, 1, -1, -2, -1, 1}, ys[6] = {0, 2, 2, 0, -2, -2};
    ring[k][0] = xs[k], ring[k][1] = ys[k], ring[k][2] = 0;
  }
  const float centre[3] = {0, 0, 0};
  struct Target {
    float x, y;
  } targets[] = {{0, 0}, {1, 0}, {0.5f, 1}, {-0.5f, 1}, {-1, 0}, {-0.5f, -1}, {0.5f, -1}, {0.25f, 0.5f}};
  for (const Target& g : targets) {
    for (float sign : {1.0f, -1.0f}) {
      for (int tilt = 0; tilt < 3; ++tilt) {
        const float d[3] = {tilt == 1 ? 0.25f : 0.0f, tilt == 2 ? -0.125f : 0.0f, -sign};
        // Reaches z = 0 exactly at the target, at t = 2.
        const float o[3] = {g.x - 2 * d[0], g.y - 2 * d[1], 2 * sign};
        const BvhPreparedRay pr = Prepared(o, d);
        for (bool flip : {false, true}) {
          int hits = 0;
          for (int k = 0; k < 6; ++k) {
            const float* p = ring[k];
            const float* q = ring[(k + 1) % 6];
            // Alternate windings too when flip is set.
            const bool swap = flip && k % 2;
            hits += Ray_triangle_watertight(&pr, centre, swap ? q : p, swap ? p : q, 0, 10, nullptr);
          }
          EXPECT_EQ(hits, 1) << g.x << " " << g.y << " sign " << sign << " tilt " << tilt << " flip " << flip;
        }
      }
    }
  }
}

// Fans of triangles around a corner, far from the origin of coordinates
// and small, crossed by rays aimed at points of their spokes (as floats
// round them) from near and far: every ray through the fan crosses it
// exactly once, so no float decision near an edge disagrees with its
// neighbour's, and the settled ones follow the one tie rule.
TEST(BvhRayKernels, RaysAimedAtSpokesCrossAFanOnce) {
  test::Rng r(77);
  uint32_t rays = 0;
  for (int fan = 0; fan < 40; ++fan) {
    const double scale = fan % 2 ? 1e-2 : 3.0;
    const test::D3 centre{r.uniform_double(-2000, 2000), r.uniform_double(-2000, 2000), r.uniform_double(-20, 20)};
    const int spokes = 5 + fan % 4;
    std::vector<std::array<float, 3>> rim(spokes);
    for (int k = 0; k < spokes; ++k) {
      const double a = 2 * M_PI * (k + r.uniform_double(-0.3, 0.3)) / spokes, len = scale * r.uniform_double(0.5, 1);
      rim[k] = {static_cast<float>(centre.x + len * std::cos(a)), static_cast<float>(centre.y + len * std::sin(a)),
                static_cast<float>(centre.z + scale * r.uniform_double(-0.1, 0.1))};
    }
    const float c[3] = {static_cast<float>(centre.x), static_cast<float>(centre.y), static_cast<float>(centre.z)};
    for (int i = 0; i < 500; ++i) {
      // A point on a spoke (the centre itself now and then), approached from
      // above or below at up to 60 degrees off the fan's axis.
      const int k = r.below(spokes);
      const double f = i % 10 == 0 ? 0.0 : r.uniform_double(0.05, 0.7);
      const test::D3 target{c[0] + f * (rim[k][0] - c[0]), c[1] + f * (rim[k][1] - c[1]), c[2] + f * (rim[k][2] - c[2])};
      const double dist = std::pow(10.0, r.uniform_double(-1, 2)) * (fan % 2 ? 1.0 : 100.0);
      const double th = r.uniform_double(0, 1.0), ph = r.uniform_double(0, 2 * M_PI), up = r.next() % 2 ? 1.0 : -1.0;
      const test::D3 dir{std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), up * std::cos(th)};
      const float o[3] = {static_cast<float>(target.x - dist * dir.x), static_cast<float>(target.y - dist * dir.y),
                          static_cast<float>(target.z - dist * dir.z)};
      const float d[3] = {static_cast<float>(dir.x), static_cast<float>(dir.y), static_cast<float>(dir.z)};
      const BvhPreparedRay pr = Prepared(o, d);
      int hits = 0;
      for (int j = 0; j < spokes; ++j) {
        hits += Ray_triangle_watertight(&pr, c, rim[j].data(), rim[(j + 1) % spokes].data(), 0, 1e30f, nullptr);
      }
      ++rays;
      ASSERT_EQ(hits, 1) << "fan " << fan << " ray " << i;
    }
  }
  EXPECT_EQ(rays, 20000u);
}

TEST(BvhRayKernels, RaySegmentClosest) {
  const float o[3] = {0, 0, 0}, d[3] = {1, 0, 0};
  const float p0[3] = {3, -1, 2}, p1[3] = {3, 1, 2};
  float s, u;
  EXPECT_FLOAT_EQ(Ray_segment_closest(o, d, p0, p1, &s, &u), 4.0f);
  EXPECT_FLOAT_EQ(s, 3.0f);
  EXPECT_FLOAT_EQ(u, 0.5f);
  // Degenerate segment: u = 0. Segment behind the origin: s = 0.
  EXPECT_FLOAT_EQ(Ray_segment_closest(o, d, p0, p0, &s, &u), 5.0f);
  EXPECT_EQ(u, 0.0f);
  const float q0[3] = {-3, -1, 0}, q1[3] = {-3, 1, 0};
  EXPECT_FLOAT_EQ(Ray_segment_closest(o, d, q0, q1, &s, &u), 9.0f);
  EXPECT_EQ(s, 0.0f);
  EXPECT_FLOAT_EQ(u, 0.5f);
}

// The segment-box rule on its own: flat axes test containment, touching
// counts, and the margin widens every box.
TEST(BvhRayKernels, SegmentBoxOverlap) {
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
  struct Case {
    float box[6];
    float margin;
    int32_t overlap;
  } cases[] = {{{0.5f, 0, 0, 2, 1, 1}, 0, 1},    {{1.5f, 0, 0, 2, 1, 1}, 0, 0},
               {{1.5f, 0, 0, 2, 1, 1}, 0.6f, 1}, {{1.0f, 0, 0, 2, 1, 1}, 0, 1},  // touched at t = 1
               {{0, 0.5f, 0, 1, 1, 1}, 0, 0},                                    // y excludes 0
               {{0, 0.5f, 0, 1, 1, 1}, 0.5f, 1}};
  SegmentProbe p;
  for (const Case& c : cases) {
    SegmentProbe_init(&p, a, b, c.margin);
    EXPECT_EQ(p.flat_axes, 6u);
    EXPECT_EQ(SegmentProbe_box(&p, c.box[0], c.box[1], c.box[2], c.box[3], c.box[4], c.box[5]), c.overlap)
        << c.box[0] << " margin " << c.margin;
  }
  const float y2a[3] = {-5, 2, -5}, y2b[3] = {5, 2, 5};
  SegmentProbe_init(&p, y2a, y2b, 0);
  EXPECT_EQ(p.flat_axes, 2u);
  EXPECT_EQ(SegmentProbe_box(&p, -100, 0, -100, 100, 1.99f, 100), 0);
  EXPECT_EQ(SegmentProbe_box(&p, -1, 0, -1, 1, 2, 1), 1);
}

// Lanes beyond a leaf's triangle count are never reported, whatever they
// hold; every axis order finds the same nearest triangle.
TEST(BvhRayKernels, BlockKernelsMaskUnusedLanes) {
  alignas(32) BvhTriangleBlock blk{};
  for (int l = 0; l < 8; ++l) {
    // Lane l: a big triangle in the plane x + y + z = 10 - l (nearer for
    // higher lanes along the diagonal).
    const float k = 10.0f - static_cast<float>(l);
    blk.ax[l] = k, blk.ay[l] = 0, blk.az[l] = 0;
    blk.abx[l] = -k, blk.aby[l] = k, blk.abz[l] = 0;
    blk.acx[l] = -k, blk.acy[l] = 0, blk.acz[l] = k;
    blk.id[l] = 100 + l;
  }
  for (int sign : {1, -1}) {
    for (int perm = 0; perm < 3; ++perm) {
      // Directions along the diagonal with one dominant component.
      float d[3] = {1.0f, 1.0f, 1.0f};
      d[perm] = 1.2f;
      const float o[3] = {sign > 0 ? 0.0f : 20.0f, sign > 0 ? 0.0f : 20.0f, sign > 0 ? 0.0f : 20.0f};
      for (float& c : d) c *= static_cast<float>(sign);
      const BvhPreparedRay pr = Prepared(o, d);
      const RayBlockClosestFn closest = Ray_block_closest_for(pr.kx, pr.ky, pr.kz);
      const RayBlockAnyFn any = Ray_block_any_for(pr.kx, pr.ky, pr.kz);
      for (uint32_t count = 1; count <= 8; ++count) {
        float best = 1e30f;
        int32_t prim = -1;
        ASSERT_EQ(closest(&blk, 1, count, nullptr, &pr, 0.0f, &best, &prim), 1);
        // From the origin the plane of lane l lies at 10 - l; from (20, 20,
        // 20) going back, at 50 + l.
        EXPECT_EQ(prim, sign > 0 ? static_cast<int32_t>(100 + count - 1) : 100) << perm << " " << count;
        EXPECT_EQ(any(&blk, 1, count, nullptr, &pr, 0.0f, 1e30f), 1);
      }
      float best = 1e30f;
      int32_t prim = -1;
      EXPECT_EQ(closest(&blk, 1, 0, nullptr, &pr, 0.0f, &best, &prim), 0);
    }
  }
}

// ------------------------------------------------------------ first hit

// min_hits: the share of checked rays that must hit, so a broken test
// setup cannot pass by missing everything.
void CheckFirstHits(const Mesh& m, const Bvh* t, const std::vector<Ray>& rays, float tmin, float tmax,
                    double min_hits) {
  uint32_t checked = 0, hits = 0;
  for (const Ray& r : rays) {
    const test::RayOracle want = test::BruteRay(m, test::P3(r.o), test::P3(r.d), tmin, tmax);
    if (!want.clear) continue;
    ++checked;
    RayHit h;
    RayStats stats{0, 0, 0};
    Bvh_ray_first_hit(&h, t, r.o, r.d, tmin, tmax, 1, &stats);
    ASSERT_EQ(h.hit, want.first >= 0) << "ray " << (&r - rays.data());
    ASSERT_EQ(Bvh_ray_hit(t, r.o, r.d, tmin, tmax), want.first >= 0);
    if (!h.hit) {
      EXPECT_EQ(h.primitive, -1);
      continue;
    }
    ++hits;
    const double tol = 1e-4 * (1.0 + want.t);
    ASSERT_NEAR(h.distance, want.t, tol);
    if (want.second_t - want.t > tol) {
      ASSERT_EQ(h.primitive, want.first);
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(h.point[k], r.o[k] + h.distance * r.d[k], 1e-3);
    const D3 n = test::Cross(test::Corner(m, h.primitive, 1) - test::Corner(m, h.primitive, 0),
                             test::Corner(m, h.primitive, 2) - test::Corner(m, h.primitive, 0));
    const double nl = std::sqrt(test::Dot(n, n));
    EXPECT_NEAR(h.normal[0], n.x / nl, 1e-4);
    EXPECT_NEAR(h.normal[2], n.z / nl, 1e-4);
    EXPECT_GT(stats.nodes, 0u);
  }
  EXPECT_GT(checked, rays.size() * 9 / 10);
  EXPECT_GE(hits, min_hits * checked);
}

// Packed trees answer through the 8-wide nodes; the same trees without
// their packed layer answer through the binary nodes (small leaves one
// triangle at a time, large leaves 8 at a time).
TEST(BvhRayFirstHit, MatchesBruteForceOnEveryPath) {
  Mesh m(test::TriMesh_random_soup(2500, 4));
  const std::vector<Ray> rays = AimedRays(m, 400, 7);
  for (uint32_t leaf : {4u, 48u}) {
    for (bool packed : {true, false}) {
      SCOPED_TRACE(testing::Message() << "leaf " << leaf << " packed " << packed);
      Tree t;
      const BvhBuildOptions o = Options(2, leaf);
      Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
      if (!packed) {
        ASSERT_EQ(Bvh_refit_triangles(t.get(), &m.points, &m.indices, 0), 1);
      }
      ASSERT_EQ(Bvh_has_wide_nodes(t.get()), packed ? 1 : 0);
      CheckFirstHits(m, t.get(), rays, 0.0f, 1e30f, 0.6);
      // The aim point lies at t = 1: hits up to 0.99 are nearer surfaces.
      CheckFirstHits(m, t.get(), rays, 0.3f, 0.99f, 0.01);
    }
  }
}

// The same tree with and without its packed layer gives the same answer
// bit for bit: hit, triangle and distance, occlusion up to the hit and
// just short of it, and the crossing count, also for rays aimed exactly at
// corners, where neighbouring triangles tie.
TEST(BvhRayFirstHit, PackedAndBinaryWalksAgree) {
  Mesh m(test::TriMesh_random_soup(3000, 9));
  std::vector<Ray> rays = AimedRays(m, 600, 3);
  test::Rng r(5);
  for (int i = 0; i < 300; ++i) {
    Ray ray;
    for (float& c : ray.o) c = r.uniform(-30, 130);
    const test::D3 v = test::Corner(m, r.below(m.triangles()), r.below(3));
    ray.d[0] = static_cast<float>(v.x) - ray.o[0];
    ray.d[1] = static_cast<float>(v.y) - ray.o[1];
    ray.d[2] = static_cast<float>(v.z) - ray.o[2];
    rays.push_back(ray);
  }
  for (uint32_t leaf : {3u, 48u}) {
    Tree packed, binary;
    const BvhBuildOptions o = Options(2, leaf);
    Bvh_build_triangles(packed.get(), &m.points, &m.indices, &o);
    Bvh_build_triangles(binary.get(), &m.points, &m.indices, &o);
    ASSERT_EQ(Bvh_refit_triangles(binary.get(), &m.points, &m.indices, 0), 1);
    uint32_t hits = 0;
    for (const Ray& ray : rays) {
      const size_t i = &ray - rays.data();
      RayHit hp, hb;
      Bvh_ray_first_hit(&hp, packed.get(), ray.o, ray.d, 0.0f, 1e30f, 0, nullptr);
      Bvh_ray_first_hit(&hb, binary.get(), ray.o, ray.d, 0.0f, 1e30f, 0, nullptr);
      ASSERT_EQ(hp.hit, hb.hit) << "ray " << i;
      ASSERT_EQ(hp.primitive, hb.primitive) << "ray " << i;
      ASSERT_EQ(hp.distance, hb.distance) << "ray " << i;
      ASSERT_EQ(Bvh_ray_crossings(packed.get(), ray.o, ray.d, 0.0f, 1e30f),
                Bvh_ray_crossings(binary.get(), ray.o, ray.d, 0.0f, 1e30f))
          << "ray " << i;
      if (!hp.hit) continue;
      ++hits;
      const float before = std::nextafter(hp.distance, 0.0f);
      for (Bvh* t : {packed.get(), binary.get()}) {
        EXPECT_EQ(Bvh_ray_hit(t, ray.o, ray.d, 0.0f, hp.distance), 1) << "ray " << i;
        EXPECT_EQ(Bvh_ray_hit(t, ray.o, ray.d, 0.0f, before), 0) << "ray " << i;
      }
    }
    EXPECT_GT(hits, rays.size() / 2);
  }
}

// Axis-aligned rays (zero direction components) on every path.
TEST(BvhRayFirstHit, AxisAlignedRays) {
  Mesh m(test::TriMesh_random_soup(6000, 15));
  std::vector<Ray> rays;
  test::Rng r(2);
  for (int i = 0; i < 300; ++i) {
    Ray ray;
    const int axis = i % 3;
    const float sign = i % 2 ? 1.0f : -1.0f;
    for (int k = 0; k < 3; ++k) {
      ray.o[k] = r.uniform(0, 100);
      ray.d[k] = 0;
    }
    ray.o[axis] = sign > 0 ? -10.0f : 110.0f;
    ray.d[axis] = sign * 3.0f;
    rays.push_back(ray);
  }
  for (bool packed : {true, false}) {
    Tree t;
    Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
    if (!packed) {
      ASSERT_EQ(Bvh_refit_triangles(t.get(), &m.points, &m.indices, 0), 1);
    }
    CheckFirstHits(m, t.get(), rays, 0.0f, 1e30f, 0.1);
  }
}

TEST(BvhRayFirstHit, DegenerateInputs) {
  Mesh m(test::TriMesh_cube(0, 1));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  const float o[3] = {0.5f, 0.5f, 0.5f}, zero[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  RayHit h;
  Bvh_ray_first_hit(&h, t.get(), o, zero, 0, 1e30f, 1, nullptr);
  EXPECT_EQ(h.hit, 0);
  EXPECT_EQ(h.primitive, -1);
  EXPECT_EQ(Bvh_ray_hit(t.get(), o, zero, 0, 1e30f), 0);
  const float tiny[3] = {1e-21f, 0, 0};
  EXPECT_EQ(Bvh_ray_hit(t.get(), o, tiny, 0, 1e30f), 0);
  // Start above end: no hit. From inside, the first surface at t >= tmin.
  EXPECT_EQ(Bvh_ray_hit(t.get(), o, up, 0.6f, 0.4f), 0);
  Bvh_ray_first_hit(&h, t.get(), o, up, 0, 1e30f, 0, nullptr);
  EXPECT_EQ(h.hit, 1);
  EXPECT_EQ(h.distance, 0.5f);
  EXPECT_EQ(h.normal[2], 0.0f);  // not asked for
  Bvh_ray_first_hit(&h, nullptr, o, up, 0, 1e30f, 1, nullptr);
  EXPECT_EQ(h.hit, 0);
  // Hits exactly at the range ends count for the any-hit test.
  EXPECT_EQ(Bvh_ray_hit(t.get(), o, up, 0.5f, 0.5f), 1);
  EXPECT_EQ(Bvh_ray_hit(t.get(), o, up, 0.0f, 0.5f), 1);
  EXPECT_EQ(Bvh_ray_hit(t.get(), o, up, 0.0f, 0.49f), 0);
  EXPECT_EQ(Bvh_ray_hit_padded(t.get(), o, up, 0.0f, 1.0f, 0.51f), 0);
  EXPECT_EQ(Bvh_ray_hit_padded(t.get(), o, up, 0.0f, 1.0f, 0.5f), 1);
  // Box trees never report ray hits.
  test::Boxes b;
  b.add(0, 0, 0, 1, 1, 1);
  Tree boxes;
  test::BuildBoxes(boxes.get(), b, nullptr);
  EXPECT_EQ(Bvh_ray_hit(boxes.get(), o, up, 0, 10), 0);
  Bvh_ray_first_hit(&h, boxes.get(), o, up, 0, 10, 0, nullptr);
  EXPECT_EQ(h.hit, 0);
}

// A ray through a vertex or an edge shared by neighbouring triangles never
// slips between them: height fields over every axis pair, rays along both
// signs of each axis, tilted and straight, on packed and unpacked trees.
TEST(BvhRayFirstHit, WatertightAcrossSharedEdgesAndVertices) {
  const int planes[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
  for (const auto& pl : planes) {
    Mesh m;
    test::HeightField(&m, 12, pl[0], pl[1], pl[2], 3 + pl[2]);
    for (uint32_t leaf : {2u, 48u}) {
      for (bool packed : {true, false}) {
        Tree t;
        const BvhBuildOptions o = Options(0, leaf);
        Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
        if (!packed) {
          ASSERT_EQ(Bvh_refit_triangles(t.get(), &m.points, &m.indices, 0), 1);
        }
        test::Rng r(pl[2] * 7 + leaf);
        uint32_t misses = 0, rays = 0;
        // Targets stay a cell inside the field, so tilted rays cannot leave
        // it before reaching the surface.
        for (int i = 1; i < 11; ++i) {
          for (int j = 1; j < 11; ++j) {
            // A vertex, a point on a grid edge, a point on a cell diagonal.
            const float targets[3][2] = {
                {float(i), float(j)}, {float(i) + r.uniform(0, 1), float(j)}, {float(i) + 0.375f, float(j) + 0.375f}};
            for (const auto& tg : targets) {
              for (float sign : {1.0f, -1.0f}) {
                for (bool tilted : {false, true}) {
                  float d[3], o[3];
                  d[pl[0]] = tilted ? 0.125f : 0.0f;
                  d[pl[1]] = tilted ? -0.0625f : 0.0f;
                  d[pl[2]] = sign;
                  // Start 4 units off the surface and aim through the target.
                  o[pl[0]] = tg[0] - 4.0f * d[pl[0]];
                  o[pl[1]] = tg[1] - 4.0f * d[pl[1]];
                  o[pl[2]] = -4.0f * sign;
                  ++rays;
                  RayHit h;
                  Bvh_ray_first_hit(&h, t.get(), o, d, 0, 1e30f, 0, nullptr);
                  misses += h.hit ? 0 : 1;
                  misses += Bvh_ray_hit(t.get(), o, d, 0, 1e30f) ? 0 : 1;
                  misses += Bvh_ray_crossings(t.get(), o, d, 0, 1e30f) == 1 ? 0 : 1;  // once, not twice
                }
              }
            }
          }
        }
        EXPECT_EQ(misses, 0u) << "plane " << pl[2] << " leaf " << leaf << " packed " << packed << " of " << rays;
      }
    }
  }
}

// Rays aimed at points of shared edges and at shared vertices of a jittered
// height field with general coordinates: each passes within rounding
// distance of an edge and must still hit. The field's slopes stay below
// 0.5 and the rays are steeper, so no ray can graze a ridge and miss. The
// second field stretches the cells into slivers (8 x 0.05), where an edge's
// float edge function can be tiny against its own products while large
// against the triangle's other edges.
TEST(BvhRayFirstHit, WatertightNearEdgesOfAGeneralMesh) {
  const int planes[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
  for (bool slivers : {false, true}) {
    for (const auto& pl : planes) {
      Mesh m;
      test::HeightField(&m, 24, pl[0], pl[1], pl[2], 11 + pl[2], 0.3f, 0.1f);
      float* axis[3] = {m.points.x.data, m.points.y.data, m.points.z.data};
      const float scale_u = slivers ? 8.0f : 1.0f, scale_v = slivers ? 0.05f : 1.0f;
      for (uint64_t i = 0; i < m.points.count; ++i) {
        axis[pl[0]][i] *= scale_u;
        axis[pl[1]][i] *= scale_v;
        axis[pl[2]][i] *= scale_v;
      }
      for (bool packed : {true, false}) {
        Tree t;
        const BvhBuildOptions o = Options(0, packed ? 3 : 30);
        Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
        if (!packed) {
          ASSERT_EQ(Bvh_refit_triangles(t.get(), &m.points, &m.indices, 0), 1);
        }
        test::Rng r(pl[2] + 40);
        uint32_t misses = 0, rays = 0;
        for (uint32_t tri = 0; tri < m.triangles(); ++tri) {
          // Skip triangles on the border: their outer edges are not shared.
          const test::D3 c0 = test::Corner(m, tri, 0);
          const double cu = (pl[0] == 0 ? c0.x : (pl[0] == 1 ? c0.y : c0.z)) / scale_u;
          const double cv = (pl[1] == 0 ? c0.x : (pl[1] == 1 ? c0.y : c0.z)) / scale_v;
          if (cu < 1.5 || cv < 1.5 || cu > 21.5 || cv > 21.5) continue;
          for (int e = 0; e < 3; ++e) {
            const test::D3 p = test::Corner(m, tri, e), q = test::Corner(m, tri, (e + 1) % 3);
            const float s = e == 0 && tri % 5 == 0 ? 0.0f : r.uniform(0, 1);  // sometimes the vertex
            const float target[3] = {static_cast<float>(p.x + (q.x - p.x) * s),
                                     static_cast<float>(p.y + (q.y - p.y) * s),
                                     static_cast<float>(p.z + (q.z - p.z) * s)};
            float d[3];
            d[pl[0]] = r.uniform(-0.4f, 0.4f) * scale_v;
            d[pl[1]] = r.uniform(-0.4f, 0.4f) * scale_v;
            d[pl[2]] = r.next() % 2 ? 1.0f : -1.0f;
            const float back = r.uniform(2.0f, 6.0f);
            const float org[3] = {target[0] - back * d[0], target[1] - back * d[1], target[2] - back * d[2]};
            ++rays;
            RayHit h;
            Bvh_ray_first_hit(&h, t.get(), org, d, 0, 1e30f, 0, nullptr);
            misses += h.hit ? 0 : 1;
            misses += Bvh_ray_hit(t.get(), org, d, 0, 1e30f) ? 0 : 1;
            misses += Bvh_ray_crossings(t.get(), org, d, 0, 1e30f) == 1 ? 0 : 1;  // once, not twice
          }
        }
        EXPECT_GT(rays, 2000u);
        EXPECT_EQ(misses, 0u) << "plane " << pl[2] << " slivers " << slivers << " packed " << packed << " of " << rays;
      }
    }
  }
}

// A 600-deep chain with the nearest wall at the bottom: the 8-wide walks
// hand over at their stack limits and the binary walks continue on the
// heap, so every path finds the nearest wall and counts every crossing.
TEST(BvhRayFirstHit, DeepChainTree) {
  Mesh m;
  test::Walls(&m, 600);
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack);
    Tree t;
    test::BuildChain(t.get(), m, pack);
    const float o[3] = {-1.0f, 0.2f, 0.3f};
    const float tilted[3] = {1.0f, 0.0001f, 0.0001f};
    const float straight[3] = {1.0f, 0.0f, 0.0f};
    for (const float* d : {tilted, straight}) {
      RayHit h;
      Bvh_ray_first_hit(&h, t.get(), o, d, 0, 1e30f, 1, nullptr);
      EXPECT_EQ(h.primitive, 599);
      EXPECT_FLOAT_EQ(h.distance, 2.0f);
      EXPECT_EQ(Bvh_ray_hit(t.get(), o, d, 0, 1e30f), 1);
      EXPECT_EQ(Bvh_ray_hit(t.get(), o, d, 0, 1.9f), 0);
      // Only the wall at x = 600 (t = 601) lies beyond t = 600.5.
      EXPECT_EQ(Bvh_ray_hit(t.get(), o, d, 600.5f, 1e30f), 1);
      EXPECT_EQ(Bvh_ray_crossings(t.get(), o, d, 0, 1e30f), 600u);
    }
  }
}

// ------------------------------------------------------------ tubes

TEST(BvhRaySegments, TubesMatchBruteForce) {
  test::SegmentSet s;
  test::Rng r(8);
  struct Seg {
    D3 a, b;
    float radius;
  };
  std::vector<Seg> segs;
  for (int i = 0; i < 300; ++i) {
    const float x = r.uniform(0, 40), y = r.uniform(0, 40), z = r.uniform(0, 40);
    const uint32_t a = s.add_point(x, y, z), b = s.add_point(x + r.uniform(-4, 4), y + r.uniform(-4, 4), z);
    const float radius = i % 10 == 0 ? -1.0f : r.uniform(0.2f, 1.0f);
    s.add(a, b, radius);
    segs.push_back({{s.points.x.data[a], s.points.y.data[a], s.points.z.data[a]},
                    {s.points.x.data[b], s.points.y.data[b], s.points.z.data[b]},
                    radius > 0 ? radius : 0.0f});
  }
  Tree t;
  s.build(t.get(), 3);
  uint32_t hits = 0;
  for (int i = 0; i < 300; ++i) {
    float o[3], d[3];
    for (int k = 0; k < 3; ++k) o[k] = r.uniform(0, 40);
    o[2] = -5;
    d[0] = i % 3 == 0 ? 0.0f : r.uniform(-0.3f, 0.3f);  // a third straight along z
    d[1] = i % 3 == 0 ? 0.0f : r.uniform(-0.3f, 0.3f);
    d[2] = 1;
    // Brute force with the same closest-approach routine.
    double best = 1e30;
    int32_t want = -1;
    for (uint32_t k = 0; k < segs.size(); ++k) {
      const float p0[3] = {float(segs[k].a.x), float(segs[k].a.y), float(segs[k].a.z)};
      const float p1[3] = {float(segs[k].b.x), float(segs[k].b.y), float(segs[k].b.z)};
      float sp, u;
      const float d2 = Ray_segment_closest(o, d, p0, p1, &sp, &u);
      if (d2 <= segs[k].radius * segs[k].radius && sp <= best) {
        best = sp;
        want = static_cast<int32_t>(k);
      }
    }
    RayHit h;
    Bvh_ray_first_hit(&h, t.get(), o, d, 0, 1e30f, 1, nullptr);
    ASSERT_EQ(h.hit, want >= 0) << i;
    ASSERT_EQ(Bvh_ray_hit(t.get(), o, d, 0, 1e30f), want >= 0) << i;
    if (!h.hit) continue;
    ++hits;
    EXPECT_EQ(h.distance, static_cast<float>(best));
    const float nl = h.normal[0] * h.normal[0] + h.normal[1] * h.normal[1] + h.normal[2] * h.normal[2];
    EXPECT_NEAR(nl, 1.0f, 1e-4f);
  }
  EXPECT_GT(hits, 20u);
}

TEST(BvhRaySegments, RadiusRulesAndNormals) {
  test::SegmentSet s;
  const uint32_t a = s.add_point(0, 0, 0), b = s.add_point(10, 0, 0);
  const uint32_t c = s.add_point(0, 5, 0), d = s.add_point(10, 5, 0);
  s.add(a, b, 1.0f);   // 0
  s.add(c, d, -2.0f);  // 1: acts as radius 0
  Tree t;
  s.build(t.get(), 1);
  const float down[3] = {0, 0, -1};
  // Passing the axis at exactly the radius hits; the distance is that of
  // the closest approach, not of the tube's surface.
  const float at_radius[3] = {4, 1, 5};
  RayHit h;
  Bvh_ray_first_hit(&h, t.get(), at_radius, down, 0, 1e30f, 1, nullptr);
  ASSERT_EQ(h.hit, 1);
  EXPECT_EQ(h.primitive, 0);
  EXPECT_EQ(h.distance, 5.0f);
  EXPECT_EQ(h.point[0], 4.0f);
  EXPECT_EQ(h.point[1], 0.0f);
  EXPECT_EQ(h.normal[1], 1.0f);
  const float beyond[3] = {4, 1.01f, 5};
  EXPECT_EQ(Bvh_ray_hit(t.get(), beyond, down, 0, 1e30f), 0);
  // Radius 0: only a ray through the axis hits; its normal is across the axis.
  const float through[3] = {4, 5, 5};
  Bvh_ray_first_hit(&h, t.get(), through, down, 0, 1e30f, 1, nullptr);
  ASSERT_EQ(h.hit, 1);
  EXPECT_EQ(h.primitive, 1);
  EXPECT_EQ(h.normal[0], 0.0f);
  EXPECT_EQ(h.normal[1], 0.0f);
  EXPECT_EQ(std::fabs(h.normal[2]), 1.0f);
  const float off[3] = {4, 5.001f, 5};
  EXPECT_EQ(Bvh_ray_hit(t.get(), off, down, 0, 1e30f), 0);
  EXPECT_EQ(Bvh_ray_hit(t.get(), through, down, 0, 4.9f), 0);
}

// ------------------------------------------------------------ hit masks

TEST(BvhRayMask, MatchesBruteForceWithLimitsAndOffsets) {
  Mesh m(test::TriMesh_random_soup(1500, 19));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  const std::vector<Ray> rays = AimedRays(m, 200, 3);
  VectorArray o{}, d{};
  FloatArray limits{};
  for (const Ray& r : rays) {
    VectorArray_push(&o, Vec3{r.o[0], r.o[1], r.o[2]});
    VectorArray_push(&d, Vec3{r.d[0], r.d[1], r.d[2]});
  }
  // Limits for the first 150 rays only: the rest are unlimited.
  for (int i = 0; i < 150; ++i) FloatArray_push(&limits, i % 2 ? 0.9f : 1e30f);
  for (uint32_t first : {0u, 3u}) {
    for (uint32_t count : {0u, 17u, 1000u}) {
      const RaySet set{&o, &d, &limits, 0.05f, first, count};
      BitArray mask = Bvh_rays_hit_mask(t.get(), &set, 0.05f);
      const uint32_t used = count == 0 || count > 200 - first ? 200 - first : count;
      ASSERT_EQ(mask.bit_count, used);
      for (uint32_t b = 0; b < used; ++b) {
        const uint32_t i = first + b;
        const float tmax = i < 150 ? limits.data[i] : 1e30f;
        EXPECT_EQ(BitArray_get(&mask, b), Bvh_ray_hit(t.get(), rays[i].o, rays[i].d, 0.1f, tmax)) << i;
        const test::RayOracle want = test::BruteRay(m, test::P3(rays[i].o), test::P3(rays[i].d), 0.1, tmax);
        if (want.clear) {
          EXPECT_EQ(BitArray_get(&mask, b), want.first >= 0) << i;
        }
      }
      // Bits past the count in the last word are clear.
      if (used % 16) {
        EXPECT_EQ(mask.words[used / 16] >> (used % 16), 0);
      }
      BitArray_free(&mask);
    }
  }
  // Empty results for null or inconsistent input.
  const RaySet past{&o, &d, nullptr, 0, 200, 0};
  EXPECT_EQ(Bvh_rays_hit_mask(t.get(), &past, 0).bit_count, 0u);
  const RaySet no_dirs{&o, nullptr, nullptr, 0, 0, 0};
  EXPECT_EQ(Bvh_rays_hit_mask(t.get(), &no_dirs, 0).bit_count, 0u);
  VectorArray short_dirs{};
  VectorArray_push(&short_dirs, Vec3{1, 0, 0});
  const RaySet few_dirs{&o, &short_dirs, nullptr, 0, 0, 0};
  EXPECT_EQ(Bvh_rays_hit_mask(t.get(), &few_dirs, 0).bit_count, 0u);
  EXPECT_EQ(Bvh_rays_hit_mask(nullptr, &past, 0).bit_count, 0u);
  // A cancelled loop leaves its words 0.
  const std::atomic<uint32_t> cancel{1};
  const std::atomic<uint32_t>* was = Parallel_set_cancel_flag(&cancel);
  const RaySet all{&o, &d, nullptr, 0, 0, 0};
  BitArray cancelled = Bvh_rays_hit_mask(t.get(), &all, 0);
  Parallel_set_cancel_flag(was);
  EXPECT_EQ(cancelled.bit_count, 200u);
  EXPECT_EQ(BitArray_count(&cancelled), 0u);
  BitArray_free(&cancelled);
  VectorArray_free(&o);
  VectorArray_free(&d);
  VectorArray_free(&short_dirs);
  PodArray_free(AsPod(&limits));
}

// 17 rays make 2 words; the second holds only ray 16.
TEST(BvhRayMask, SeventeenRaysMakeTwoWords) {
  Mesh m(test::TriMesh_cube(0, 1));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray o{}, d{};
  for (int i = 0; i < 17; ++i) {
    VectorArray_push(&o, Vec3{0.5f, 0.5f, 0.5f});
    VectorArray_push(&d, Vec3{0, 0, 1});
  }
  const RaySet set{&o, &d, nullptr, 0, 0, 0};
  BitArray mask = Bvh_rays_hit_mask(t.get(), &set, 0);
  ASSERT_EQ(BitArray_word_count(&mask), 2u);
  EXPECT_EQ(mask.words[0], 0xFFFF);
  EXPECT_EQ(mask.words[1], 1);
  BitArray_free(&mask);
  VectorArray_free(&o);
  VectorArray_free(&d);
}

// ------------------------------------------------------------ layered casts

// Without normals each layer is the next surface along the straight line,
// no nearer than the offset past the one before; once a ray misses, its
// deeper layers stay as they were initialised.
TEST(BvhRayCast, LayersAreSuccessiveHitsAlongTheLine) {
  Mesh m;
  test::Walls(&m, 5);  // walls at x = 1 .. 5
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray o{}, d{};
  VectorArray_push(&o, Vec3{0, 0.2f, 0.2f});
  VectorArray_push(&d, Vec3{2, 0, 0});  // normalised by the cast
  VectorArray_push(&o, Vec3{0, 5, 5});  // misses
  VectorArray_push(&d, Vec3{1, 0, 0});
  const RaySet set{&o, &d, nullptr, 0.5f, 0, 0};
  RayHitLayers layers = Bvh_cast_rays(t.get(), &set, 7, 0, 0.25f);
  ASSERT_EQ(layers.ray_count, 2u);
  ASSERT_EQ(layers.layer_count, 7u);
  EXPECT_EQ(layers.normals, 0u);
  for (uint32_t k = 0; k < 7; ++k) {
    SCOPED_TRACE(k);
    if (k < 5) {
      EXPECT_EQ(layers.hit[k].data[0], 1);
      EXPECT_EQ(layers.primitive[k].data[0], static_cast<int32_t>(4 - k));
      EXPECT_EQ(layers.point[k].x.data[0], static_cast<float>(k + 1));
      EXPECT_EQ(layers.distance[k].data[0], 1.0f);
    } else {
      EXPECT_EQ(layers.hit[k].data[0], 0);
      EXPECT_EQ(layers.primitive[k].data[0], -1);
      EXPECT_EQ(layers.distance[k].data[0], 1e30f);
    }
    EXPECT_EQ(layers.hit[k].data[1], 0);
    EXPECT_EQ(layers.normal[k].x.data[0], 0.0f);
  }
  RayHitLayers_free(&layers);
  EXPECT_EQ(layers.layer_count, 0u);
  RayHitLayers_free(&layers);
  RayHitLayers_free(nullptr);

  // Offset 0 without normals may find the same wall in every layer.
  RayHitLayers same = Bvh_cast_rays(t.get(), &set, 3, 0, 0.0f);
  EXPECT_EQ(same.primitive[0].data[0], 4);
  EXPECT_EQ(same.primitive[1].data[0], 4);
  RayHitLayers_free(&same);
  VectorArray_free(&o);
  VectorArray_free(&d);
}

// With normals the ray bounces as a mirror: inside a closed box, a ray
// along a diagonal direction hits the walls in turn and every bounce point
// lies on the box.
TEST(BvhRayCast, NormalsGiveAMirrorPath) {
  Mesh m(test::TriMesh_cube(0, 4));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray o{}, d{};
  VectorArray_push(&o, Vec3{1.0f, 2.0f, 2.0f});
  VectorArray_push(&d, Vec3{1.0f, 0.5f, 0.0f});
  const RaySet set{&o, &d, nullptr, 0.0f, 0, 0};
  RayHitLayers layers = Bvh_cast_rays(t.get(), &set, 4, 1, 1e-3f);
  ASSERT_EQ(layers.layer_count, 4u);
  // In the plane z = 2 the path runs along (2, 1) and bounces off x = 4,
  // y = 4, x = 0 and x = 4 again.
  const float want[4][2] = {{4, 3.5f}, {3, 4}, {0, 2.5f}, {4, 0.5f}};
  for (uint32_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(layers.hit[k].data[0], 1);
    EXPECT_NEAR(layers.point[k].x.data[0], want[k][0], 5e-3f);
    EXPECT_NEAR(layers.point[k].y.data[0], want[k][1], 5e-3f);
    EXPECT_NEAR(layers.point[k].z.data[0], 2.0f, 1e-5f);
    const float n2 = layers.normal[k].x.data[0] * layers.normal[k].x.data[0] +
                     layers.normal[k].y.data[0] * layers.normal[k].y.data[0];
    EXPECT_NEAR(n2, 1.0f, 1e-5f);
  }
  RayHitLayers_free(&layers);
  VectorArray_free(&o);
  VectorArray_free(&d);
}

TEST(BvhRayCast, RecordShapes) {
  Mesh m(test::TriMesh_cube(0, 1));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray o{}, d{}, d_short{};
  for (int i = 0; i < 5; ++i) {
    VectorArray_push(&o, Vec3{0.5f, 0.5f, 0.5f});
    VectorArray_push(&d, Vec3{0, 0, 1});
  }
  VectorArray_push(&d_short, Vec3{0, 0, 1});
  struct Case {
    RaySet set;
    int32_t layers;
    uint32_t rays, layer_count, normals;
  } cases[] = {
      {{&o, &d, nullptr, 0, 0, 0}, -3, 5, 1, 1},       // negative layers: one
      {{&o, &d, nullptr, 0, 0, 0}, 0, 5, 0, 1},        // no layers
      {{&o, &d, nullptr, 0, 2, 2}, 2, 2, 2, 1},        // a slice
      {{&o, &d, nullptr, 0, 4, 9}, 2, 1, 2, 1},        // cut to what is left
      {{&o, &d, nullptr, 0, 5, 0}, 2, 0, 0, 1},        // first ray past the end
      {{&o, &d_short, nullptr, 0, 0, 0}, 2, 0, 0, 1},  // counts differ
      {{&o, nullptr, nullptr, 0, 0, 0}, 2, 0, 0, 1},   // no directions
  };
  for (const Case& c : cases) {
    RayHitLayers r = Bvh_cast_rays(t.get(), &c.set, c.layers, 1, 0.01f);
    EXPECT_EQ(r.ray_count, c.rays);
    EXPECT_EQ(r.layer_count, c.layer_count);
    EXPECT_EQ(r.normals, c.normals);
    EXPECT_EQ(r.hit != nullptr, c.layer_count > 0);
    RayHitLayers_free(&r);
  }
  const RaySet set{&o, &d, nullptr, 0, 0, 0};
  RayHitLayers none = Bvh_cast_rays(nullptr, &set, 2, 0, 0);
  EXPECT_EQ(none.ray_count, 0u);
  EXPECT_EQ(none.normals, 1u);
  // A cancelled cast still hands back whole layers, every ray reading as a
  // miss (the layers are filled as the rays are cast, not beforehand).
  const std::atomic<uint32_t> cancel{1};
  const std::atomic<uint32_t>* was = Parallel_set_cancel_flag(&cancel);
  RayHitLayers cancelled = Bvh_cast_rays(t.get(), &set, 2, 1, 0.01f);
  Parallel_set_cancel_flag(was);
  ASSERT_EQ(cancelled.ray_count, 5u);
  ASSERT_EQ(cancelled.layer_count, 2u);
  for (uint32_t k = 0; k < 2; ++k) {
    for (uint32_t i = 0; i < 5; ++i) {
      EXPECT_EQ(cancelled.hit[k].data[i], 0);
      EXPECT_EQ(cancelled.primitive[k].data[i], -1);
      EXPECT_EQ(cancelled.distance[k].data[i], 1e30f);
      EXPECT_EQ(cancelled.point[k].x.data[i], 0.0f);
      EXPECT_EQ(cancelled.normal[k].z.data[i], 0.0f);
    }
  }
  RayHitLayers_free(&cancelled);
  VectorArray_free(&o);
  VectorArray_free(&d);
  VectorArray_free(&d_short);
}

// Mode 1 is the first hit over [start, end]; modes 2 and above return
// layer 0 of a layered cast, which ignores end (unit directions here, so
// the distances agree).
TEST(BvhRayCast, CastRayModes) {
  Mesh m(test::TriMesh_random_soup(800, 23));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  test::Rng r(4);
  for (Ray ray : AimedRays(m, 100, 5)) {
    float len = std::sqrt(ray.d[0] * ray.d[0] + ray.d[1] * ray.d[1] + ray.d[2] * ray.d[2]);
    for (float& c : ray.d) c /= len;
    const RayHit m1 = Bvh_cast_ray(t.get(), ray.o, ray.d, 1, 0, 0.0f, 1e30f, 1, 0.01f, 0);
    const RayHit m3 = Bvh_cast_ray(t.get(), ray.o, ray.d, 3, 0, 0.0f, 5.0f, 1, 0.01f, 0);
    EXPECT_EQ(m1.hit, m3.hit);
    EXPECT_EQ(m1.primitive, m3.primitive);
    EXPECT_NEAR(m1.distance, m3.distance, 1e-5f * (1 + m1.distance));
    EXPECT_EQ(m1.normal[0], m3.normal[0]);
    const RayHit no_normal = Bvh_cast_ray(t.get(), ray.o, ray.d, 1, 0, 0.0f, 1e30f, 0, 0.01f, 0);
    EXPECT_EQ(no_normal.normal[0], 0.0f);
    EXPECT_EQ(no_normal.distance, m1.distance);
    const RayHit off = Bvh_cast_ray(t.get(), ray.o, ray.d, 0, 0, 0.0f, 1e30f, 1, 0.01f, 0);
    EXPECT_EQ(off.hit, 0);
    EXPECT_EQ(off.primitive, -1);
  }
  const float o[3] = {0, 0, 0}, d[3] = {1, 1, 1};
  EXPECT_EQ(Bvh_cast_ray(nullptr, o, d, 1, 0, 0, 1e30f, 1, 0, 0).hit, 0);
}

// One layer of a cast is the first hit along the unit direction, bit for
// bit, whatever the directions' lengths (including ones too short to use),
// and for ray counts that do not fill whole groups of eight.
TEST(BvhRayCast, OneLayerIsTheFirstHitAlongTheUnitDirection) {
  Mesh m(test::TriMesh_random_soup(2000, 12));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  const std::vector<Ray> rays = AimedRays(m, 203, 21);
  VectorArray o{}, d{};
  for (size_t i = 0; i < rays.size(); ++i) {
    const float s = i % 7 == 0 ? 1e-7f : (i % 3 == 0 ? 40.0f : 1.0f);
    VectorArray_push(&o, Vec3{rays[i].o[0], rays[i].o[1], rays[i].o[2]});
    VectorArray_push(&d, Vec3{rays[i].d[0] * s, rays[i].d[1] * s, rays[i].d[2] * s});
  }
  const RaySet set{&o, &d, nullptr, 0.0f, 0, 0};
  RayHitLayers layers = Bvh_cast_rays(t.get(), &set, 1, 0, 0.0f);
  ASSERT_EQ(layers.ray_count, rays.size());
  uint32_t hits = 0;
  for (uint32_t i = 0; i < layers.ray_count; ++i) {
    float u[3] = {d.x.data[i], d.y.data[i], d.z.data[i]};
    const float len2 = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const float inv = 1.0f / std::sqrt(len2);
    for (float& c : u) c = len2 < 1e-12f ? 0.0f : c * inv;
    const float org[3] = {o.x.data[i], o.y.data[i], o.z.data[i]};
    RayHit h;
    Bvh_ray_first_hit(&h, t.get(), org, u, 0.0f, 1e30f, 0, nullptr);
    ASSERT_EQ(layers.hit[0].data[i], h.hit) << i;
    hits += h.hit;
    if (!h.hit) continue;
    EXPECT_EQ(layers.primitive[0].data[i], h.primitive) << i;
    EXPECT_EQ(layers.distance[0].data[i], h.distance) << i;
  }
  EXPECT_GT(hits, 100u);
  RayHitLayers_free(&layers);
  VectorArray_free(&o);
  VectorArray_free(&d);
}

// Casts give the same layers however many workers run them.
TEST(BvhRayCast, LayersIndependentOfWorkerCount) {
  Mesh m(test::TriMesh_random_soup(3000, 41));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray o{}, d{};
  for (const Ray& r : AimedRays(m, 3000, 43)) {
    VectorArray_push(&o, Vec3{r.o[0], r.o[1], r.o[2]});
    VectorArray_push(&d, Vec3{r.d[0], r.d[1], r.d[2]});
  }
  const RaySet set{&o, &d, nullptr, 0.0f, 0, 0};
  RayHitLayers a = Bvh_cast_rays(t.get(), &set, 3, 1, 0.01f);
  BitArray ma = Bvh_rays_hit_mask(t.get(), &set, 0.0f);
  const int32_t was = Parallel_set_serial(1);
  RayHitLayers b = Bvh_cast_rays(t.get(), &set, 3, 1, 0.01f);
  BitArray mb = Bvh_rays_hit_mask(t.get(), &set, 0.0f);
  Parallel_set_serial(was);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::memcmp(a.primitive[k].data, b.primitive[k].data, 3000 * 4), 0);
    EXPECT_EQ(std::memcmp(a.distance[k].data, b.distance[k].data, 3000 * 4), 0);
  }
  EXPECT_EQ(std::memcmp(ma.words, mb.words, BitArray_word_count(&ma) * 2), 0);
  RayHitLayers_free(&a);
  RayHitLayers_free(&b);
  BitArray_free(&ma);
  BitArray_free(&mb);
  VectorArray_free(&o);
  VectorArray_free(&d);
}

}  // namespace
// A column cast writes exactly the full cast's values in the columns asked
// for, leaves the rest unsized, and a record reused for a smaller and then a
// larger batch (and with another layer count) still reads right.
TEST(BvhRayCast, ColumnCastsMatchTheFullCastAndReuseTheirRecord) {
  Mesh m(test::TriMesh_random_soup(2000, 52));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray o{}, d{};
  FloatArray limits{};
  for (const Ray& r : AimedRays(m, 500, 53)) {
    VectorArray_push(&o, Vec3{r.o[0], r.o[1], r.o[2]});
    VectorArray_push(&d, Vec3{r.d[0], r.d[1], r.d[2]});
    FloatArray_push(&limits, limits.count % 3 ? 1e30f : 60.0f);
  }
  RayHitLayers kept{};
  struct Case {
    uint32_t first, count;
    int32_t layers;
    bool here;
  };
  for (const Case c : {Case{0, 300, 1, false}, Case{7, 41, 1, true}, Case{0, 0, 2, true}, Case{3, 0, 1, false}}) {
    const RaySet set{&o, &d, &limits, 0.0f, c.first, c.count};
    RayHitLayers full = Bvh_cast_rays(t.get(), &set, c.layers, 0, 0.01f);
    const uint32_t columns = kRayColumnHit | kRayColumnDistance;
    ASSERT_EQ(c.here ? Bvh_cast_rays_columns_here(&kept, t.get(), &set, c.layers, 0, 0.01f, columns)
                     : Bvh_cast_rays_columns(&kept, t.get(), &set, c.layers, 0, 0.01f, columns),
              1);
    ASSERT_EQ(kept.ray_count, full.ray_count);
    ASSERT_EQ(kept.layer_count, full.layer_count);
    uint32_t hits = 0;
    for (uint32_t k = 0; k < kept.layer_count; ++k) {
      EXPECT_EQ(kept.primitive[k].count, 0u);
      EXPECT_EQ(kept.point[k].count, 0u);
      EXPECT_EQ(kept.normal[k].count, 0u);
      for (uint32_t i = 0; i < kept.ray_count; ++i) {
        ASSERT_EQ(kept.hit[k].data[i], full.hit[k].data[i]) << k << " " << i;
        EXPECT_EQ(kept.distance[k].data[i], full.distance[k].data[i]) << k << " " << i;
        hits += kept.hit[k].data[i];
      }
    }
    EXPECT_GT(hits, kept.ray_count / 2);
    RayHitLayers_free(&full);
  }
  // A set that cannot be read leaves the record empty, as the full cast does.
  const RaySet past{&o, &d, nullptr, 0.0f, 500, 0};
  EXPECT_EQ(Bvh_cast_rays_columns(&kept, t.get(), &past, 1, 0, 0.0f, kRayColumnsAll), 0);
  EXPECT_EQ(kept.layer_count, 0u);
  EXPECT_EQ(kept.hit, nullptr);
  RayHitLayers_free(&kept);
  PodArray_free(AsPod(&limits));
  VectorArray_free(&o);
  VectorArray_free(&d);
}

// The single-thread mask writes the pooled mask's words, tail bits 0,
// whether or not the count fills its last word.
TEST(BvhRayMask, WordsOnTheCallingThreadMatchThePooledMask) {
  Mesh m(test::TriMesh_random_soup(1500, 61));
  Tree t;
  Bvh_build_triangles(t.get(), &m.points, &m.indices, nullptr);
  VectorArray o{}, d{};
  for (const Ray& r : AimedRays(m, 300, 62)) {
    VectorArray_push(&o, Vec3{r.o[0], r.o[1], r.o[2]});
    VectorArray_push(&d, Vec3{r.d[0], r.d[1], r.d[2]});
  }
  for (uint32_t count : {1u, 16u, 37u, 0u}) {
    const RaySet set{&o, &d, nullptr, 0.0f, 5, count};
    BitArray mask = Bvh_rays_hit_mask(t.get(), &set, 0.02f);
    std::vector<uint16_t> words((mask.bit_count + 15) / 16, 0xffff);
    ASSERT_EQ(Bvh_rays_hit_words(t.get(), &set, 0.02f, words.data()), mask.bit_count);
    for (size_t w = 0; w < words.size(); ++w) EXPECT_EQ(words[w], mask.words[w]) << count << " " << w;
    BitArray_free(&mask);
  }
  const RaySet past{&o, &d, nullptr, 0.0f, 300, 0};
  uint16_t untouched = 0xabcd;
  EXPECT_EQ(Bvh_rays_hit_words(t.get(), &past, 0.0f, &untouched), 0u);
  EXPECT_EQ(untouched, 0xabcd);
  VectorArray_free(&o);
  VectorArray_free(&d);
}

}  // namespace brim
