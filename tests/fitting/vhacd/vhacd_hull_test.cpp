// The decomposition's hull builder and key set: boxes, degenerate inputs,
// points that must never become vertices, the sample stride, and qhull as
// the oracle for vertex sets and volumes of random clouds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "fitting/hull/hull.h"
#include "runtime/hash/hash.h"

#if defined(BRIM_TEST_CGAL)
extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#endif

namespace brim {
namespace {

struct Cloud {
  VectorArray in, out;
  IntArray tris;
  Cloud() {
    VectorArray_init(&in);
    VectorArray_init(&out);
    PodArray_init(AsPod(&tris));
  }
  ~Cloud() {
    VectorArray_free(&in);
    VectorArray_free(&out);
    PodArray_free(AsPod(&tris));
  }
  void add(float x, float y, float z) { ASSERT_TRUE(VectorArray_push(&in, Vec3{x, y, z})); }
  int build(uint32_t limit) { return Vhacd_convex_hull(&in, limit, &out, &tris); }
};

void Box_corners(Cloud* c, float lo = 0.0f, float hi = 1.0f) {
  for (int i = 0; i < 8; ++i) c->add(i & 4 ? hi : lo, i & 2 ? hi : lo, i & 1 ? hi : lo);
}

// Every output point lies on or behind every output triangle's plane.
void Expect_convex(const Cloud& c, float tol) {
  const uint64_t n = VectorArray_length(&c.out);
  for (uint64_t t = 0; t < c.tris.count / 3; ++t) {
    const Vec3 a = VectorArray_get(&c.out, c.tris.data[3 * t]);
    const Vec3 b = VectorArray_get(&c.out, c.tris.data[3 * t + 1]);
    const Vec3 d = VectorArray_get(&c.out, c.tris.data[3 * t + 2]);
    const Vec3 nrm = Vec3_normalize(Vec3_cross(Vec3_sub(b, a), Vec3_sub(d, a)));
    for (uint64_t i = 0; i < n; ++i)
      ASSERT_LE(Vec3_dot(nrm, Vec3_sub(VectorArray_get(&c.out, i), a)), tol) << "triangle " << t << " point " << i;
  }
}

TEST(VhacdHull, BoxCornersGiveEightPointsAndTwelveTriangles) {
  // 2^26 is the first limit whose 64-fold sample size wraps 32 bits.
  for (uint32_t limit : {4u, 64u, 1u << 26, 0xFFFFFFFFu}) {
    Cloud c;
    Box_corners(&c);
    ASSERT_EQ(c.build(limit), 1) << limit;
    EXPECT_EQ(VectorArray_length(&c.out), 8u) << limit;
    EXPECT_EQ(c.tris.count, 36u) << limit;
    EXPECT_NEAR(Vhacd_hull_volume(&c.out, &c.tris), 1.0, 1e-6) << limit;
    Expect_convex(c, 1e-6f);
  }
}

TEST(VhacdHull, LinesPlanesAndTooFewPointsFail) {
  Cloud line, plane, three, same_x;
  for (int i = 0; i < 10; ++i) line.add(static_cast<float>(i), 2.0f * i, -1.0f * i);
  for (int i = 0; i < 25; ++i) plane.add(static_cast<float>(i % 5), static_cast<float>(i / 5), 0.5f);
  three.add(0, 0, 0), three.add(1, 0, 0), three.add(0, 1, 0);
  for (int i = 0; i < 8; ++i) same_x.add(1.0f, static_cast<float>(i & 1), static_cast<float>(i >> 1));
  for (Cloud* c : {&line, &plane, &three, &same_x}) {
    EXPECT_EQ(c->build(64), 0);
    EXPECT_EQ(VectorArray_length(&c->out), 0u);
    EXPECT_EQ(c->tris.count, 0u);
  }
}

TEST(VhacdHull, InnerNearFaceAndDuplicatePointsNeverBecomeVertices) {
  Cloud c;
  Box_corners(&c, -1.0f, 1.0f);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.9f, 0.9f);
  for (int i = 0; i < 200; ++i) c.add(u(rng), u(rng), u(rng));
  // On the faces and just inside them (within 1e-6 of the plane).
  for (int i = 0; i < 50; ++i) {
    c.add(1.0f, u(rng), u(rng));
    c.add(u(rng), -1.0f + 5e-7f, u(rng));
    c.add(u(rng), u(rng), 1.0f - 5e-7f);
  }
  Box_corners(&c, -1.0f, 1.0f);  // duplicates of every corner
  ASSERT_EQ(c.build(64), 1);
  ASSERT_EQ(VectorArray_length(&c.out), 8u);
  for (uint64_t i = 0; i < 8; ++i) {
    const Vec3 p = VectorArray_get(&c.out, i);
    EXPECT_EQ(std::fabs(p.x), 1.0f);
    EXPECT_EQ(std::fabs(p.y), 1.0f);
    EXPECT_EQ(std::fabs(p.z), 1.0f);
  }
  EXPECT_EQ(c.tris.count, 36u);
  EXPECT_NEAR(Vhacd_hull_volume(&c.out, &c.tris), 8.0, 1e-5);
}

TEST(VhacdHull, AboveTheSampleBoundOnlyEveryStrideThPointCounts) {
  // limit 4: 256 samples of 512 points, stride 2. Odd points lie on a
  // sphere twice as large and are never looked at.
  Cloud c;
  std::mt19937 rng(3);
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (int i = 0; i < 512; ++i) {
    Vec3 v = Vec3_normalize(Vec3{g(rng), g(rng), g(rng)});
    v = Vec3_scale(v, i % 2 ? 2.0f : 1.0f);
    c.add(v.x, v.y, v.z);
  }
  ASSERT_EQ(c.build(4), 1);
  for (uint64_t i = 0; i < VectorArray_length(&c.out); ++i)
    EXPECT_NEAR(Vec3_length(VectorArray_get(&c.out, i)), 1.0f, 1e-5f);
  Cloud all;
  for (uint64_t i = 0; i < 512; ++i) {
    const Vec3 p = VectorArray_get(&c.in, i);
    all.add(p.x, p.y, p.z);
  }
  ASSERT_EQ(all.build(8), 1);  // 512 samples: the large sphere wins
  double big = 0;
  for (uint64_t i = 0; i < VectorArray_length(&all.out); ++i) big += Vec3_length(VectorArray_get(&all.out, i));
  EXPECT_NEAR(big / VectorArray_length(&all.out), 2.0, 1e-4);
}

// Between m and 2m points the sample still spans the whole input: with a
// stride of floor(n / m) = 1 it took only the first m, so the second of two
// merged hulls was left out. Limit 4 gives m = 256; the last 44 of 300
// points lie on a sphere twice as large and must shape the hull.
TEST(VhacdHull, BetweenOneAndTwoSampleBoundsTheWholeInputIsSampled) {
  Cloud c;
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (int i = 0; i < 300; ++i) {
    const Vec3 v = Vec3_scale(Vec3_normalize(Vec3{g(rng), g(rng), g(rng)}), i < 256 ? 1.0f : 2.0f);
    c.add(v.x, v.y, v.z);
  }
  ASSERT_EQ(c.build(4), 1);
  int big = 0;
  for (uint64_t i = 0; i < VectorArray_length(&c.out); ++i) big += Vec3_length(VectorArray_get(&c.out, i)) > 1.5f;
  EXPECT_GE(big, 30);
}

// Each directed edge of the output once, and its reverse once: a closed,
// consistently wound surface.
void Expect_closed(const Cloud& c) {
  std::set<std::pair<int32_t, int32_t>> edges;
  for (uint64_t k = 0; k < c.tris.count; k += 3)
    for (int e = 0; e < 3; ++e)
      ASSERT_TRUE(edges.insert({c.tris.data[k + e], c.tris.data[k + (e + 1) % 3]}).second) << "triangle " << k / 3;
  for (const auto& e : edges) ASSERT_TRUE(edges.count({e.second, e.first})) << e.first << " " << e.second;
}

// Voxel corners of balls and of a diagonal slab, scaled by cell sizes that
// are not binary fractions: many points on a few lattice planes, a hair off
// them after rounding. The eye used to see a face on the far side of such a
// plane by rounding alone; the second horizon loop left faces overlapping
// with opposite windings.
TEST(VhacdHull, LatticePlanesGiveAClosedConsistentlyWoundHull) {
  for (float s : {2.0f / 97, 2.7f / 97, 1.0f / 3}) {
    for (int r : {6, 11, 17}) {
      Cloud c;
      for (int x = -r; x <= r + 1; ++x)
        for (int y = -r; y <= r + 1; ++y)
          for (int z = -r; z <= r + 1; ++z) {
            const int d2 = (2 * x - 1) * (2 * x - 1) + (2 * y - 1) * (2 * y - 1) + (2 * z - 1) * (2 * z - 1);
            if (d2 <= 4 * r * r && d2 > 4 * (r - 2) * (r - 2)) c.add(0.3f + x * s, -1.1f + y * s, 0.7f + z * s);
          }
      ASSERT_EQ(c.build(1 << 20), 1) << s << " " << r;
      Expect_closed(c);
      Expect_convex(c, 1e-5f);
    }
  }
}

#if defined(BRIM_TEST_CGAL)
// qhull's vertex ids and volume of a point set.
void Qhull(const std::vector<double>& xyz, std::set<int>* vertices, double* volume) {
  qhT qh_qh;
  qhT* qh = &qh_qh;
  qh_zero(qh, stderr);
  char flags[] = "qhull Qt";
  std::vector<coordT> pts(xyz.begin(), xyz.end());
  const int code = qh_new_qhull(qh, 3, static_cast<int>(xyz.size() / 3), pts.data(), False, flags, nullptr, stderr);
  ASSERT_EQ(code, 0);
  vertexT* vertex;
  FORALLvertices vertices->insert(qh_pointid(qh, vertex->point));
  qh_getarea(qh, qh->facet_list);
  *volume = qh->totvol;
  qh_freeqhull(qh, !qh_ALL);
  int curlong, totlong;
  qh_memfreeshort(qh, &curlong, &totlong);
}

TEST(VhacdHull, RandomCloudsMatchQhullVerticesAndVolume) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::normal_distribution<float> g(0.0f, 1.0f);
  for (int trial = 0; trial < 12; ++trial) {
    Cloud c;
    std::vector<double> xyz;
    const int n = 20 + 60 * trial;
    for (int i = 0; i < n; ++i) {
      Vec3 p{u(rng), u(rng), u(rng)};
      if (trial % 2) p = Vec3_scale(Vec3_normalize(Vec3{g(rng), g(rng), g(rng)}), 1.0f + 0.3f * u(rng));
      c.add(p.x, p.y, p.z);
      xyz.insert(xyz.end(), {p.x, p.y, p.z});
    }
    ASSERT_EQ(c.build(64), 1);
    std::set<int> want;
    double volume = 0;
    Qhull(xyz, &want, &volume);
    std::set<std::vector<float>> got, expected;
    for (uint64_t i = 0; i < VectorArray_length(&c.out); ++i) {
      const Vec3 p = VectorArray_get(&c.out, i);
      got.insert({p.x, p.y, p.z});
    }
    for (int id : want) expected.insert({static_cast<float>(xyz[3 * id]), static_cast<float>(xyz[3 * id + 1]),
                                         static_cast<float>(xyz[3 * id + 2])});
    EXPECT_EQ(got, expected) << "trial " << trial;
    EXPECT_NEAR(Vhacd_hull_volume(&c.out, &c.tris), volume, 1e-5 * volume) << "trial " << trial;
    Expect_convex(c, 1e-5f);
  }
}
#endif

TEST(EdgeKeySet, ReinsertingPastADeletedSlotKeepsOneLiveKey) {
  // Two keys with the same home slot in a 64-slot table.
  uint64_t k1 = 1, k2 = 2;
  while ((SplitMix64_mix(k2) & 63) != (SplitMix64_mix(k1) & 63)) ++k2;
  EdgeKeySet s;
  EdgeKeySet_init(&s);
  ASSERT_EQ(EdgeKeySet_reserve(&s, 4), 1);
  ASSERT_EQ(s.capacity, 64u);
  ASSERT_EQ(EdgeKeySet_insert(&s, k1), 1);
  ASSERT_EQ(EdgeKeySet_insert(&s, k2), 1);
  ASSERT_EQ(EdgeKeySet_erase(&s, k1), 1);
  ASSERT_EQ(EdgeKeySet_insert(&s, k2), 1);
  EXPECT_EQ(s.live, 1u);
  ASSERT_EQ(EdgeKeySet_erase(&s, k2), 1);
  EXPECT_EQ(EdgeKeySet_contains(&s, k2), 0);
  EXPECT_EQ(s.live, 0u);
  EdgeKeySet_free(&s);
}

TEST(EdgeKeySet, AgreesWithAStdSetUnderRandomOperations) {
  EdgeKeySet s;
  EdgeKeySet_init(&s);
  std::set<uint64_t> ref;
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const uint64_t k = rng() % 500;
    if (rng() % 3) {
      ASSERT_EQ(EdgeKeySet_insert(&s, k), 1);
      ref.insert(k);
    } else {
      EXPECT_EQ(EdgeKeySet_erase(&s, k), static_cast<int>(ref.erase(k)));
    }
    ASSERT_EQ(s.live, ref.size());
  }
  for (uint64_t k = 0; k < 500; ++k) EXPECT_EQ(EdgeKeySet_contains(&s, k), static_cast<int>(ref.count(k)));
  EdgeKeySet_free(&s);
}

}  // namespace
}  // namespace brim
