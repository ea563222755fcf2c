// The ray-casting stand-in: closed forms on a plane, and the hierarchy's
// answers equal to the brute-force mode's on random triangles, also when
// many threads query at once.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "ivy_fixtures.h"

namespace {

using ivygrow::testing::ground;
using raycastlib::AccelScene;
using raycastlib::PosNormal;
using Scratch = brim::small::PodVector<uint32_t>;

TEST(AccelScene, PlaneClosedForms) {
  const auto plane = ground();
  Scratch scratch;
  PosNormal p = plane->getClosestPoint({3, 4, 2}, 5, false, scratch);
  EXPECT_GE(p.id, 0);
  EXPECT_FLOAT_EQ(p.position[0], 3);
  EXPECT_FLOAT_EQ(p.position[1], 4);
  EXPECT_FLOAT_EQ(p.position[2], 0);
  EXPECT_FLOAT_EQ(p.distance, 2);
  EXPECT_FLOAT_EQ(p.normal[2], 1);
  // An id of -1 marks a miss; the plane is 2 away, just past this limit of 1.99.
  EXPECT_EQ(plane->getClosestPoint({3, 4, 2}, 1.99f, false, scratch).id, -1);
  EXPECT_GE(plane->getClosestPoint({3, 4, 2}, 2.0f, false, scratch).id, 0);  // the limit is inclusive
  // Beyond the plane's edge the closest point is on its rim.
  p = plane->getClosestPoint({103, 0, 4}, 10, false, scratch);
  EXPECT_FLOAT_EQ(p.position[0], 100);
  // The point is 3 past the edge and 4 up, a 3-4-5 triangle.
  EXPECT_FLOAT_EQ(p.distance, 5);

  const Scratch none;
  PosNormal hit = plane->getClosestIntersection({1, 1, 3}, {0, 0, -1}, 5, true, none);
  EXPECT_GE(hit.id, 0);
  EXPECT_FLOAT_EQ(hit.position[2], 0);
  EXPECT_FLOAT_EQ(hit.distance, 3);
  EXPECT_EQ(plane->getClosestIntersection({1, 1, 3}, {0, 0, -1}, 2.9f, true, none).id, -1);
  // Surfaces are met from both sides; computeCollision then sees a normal along the ray and does
  // not slide the step.
  EXPECT_GE(plane->getClosestIntersection({1, 1, -3}, {0, 0, 1}, 5, true, none).id, 0);  // from behind
  EXPECT_EQ(plane->getClosestIntersection({1, 1, 3}, {0, 0, 1}, 5, true, none).id, -1);
  // computeCollision sends a zero direction and length when a step does not move; this must count
  // as a miss, so that the step ends where it was aimed.
  EXPECT_EQ(plane->getClosestIntersection({1, 1, 3}, {0, 0, 0}, 0, true, none).id, -1);
  EXPECT_EQ(ivygrow::testing::empty_scene()->getClosestPoint({0, 0, 0}, 1e9f, false, scratch).id, -1);
}

struct Soup {
  std::vector<float> xyz;
  std::vector<uint32_t> tris;
};

// Gives each triangle three vertices of its own, up to 0.6 per axis from a centre in a cube of
// side 10. The generator is seeded, so a failure repeats.
Soup random_soup(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0, 10), jitter(-0.6f, 0.6f);
  Soup s;
  for (int t = 0; t < count; ++t) {
    const float c[3] = {unit(rng), unit(rng), unit(rng)};
    for (int k = 0; k < 3; ++k) {
      s.tris.push_back(static_cast<uint32_t>(s.xyz.size() / 3));
      for (int i = 0; i < 3; ++i) s.xyz.push_back(c[i] + jitter(rng));
    }
  }
  return s;
}

// Compares bits, not values within a tolerance, so both sides must pick the same triangle and
// round alike. For two misses the remaining fields are ignored.
bool same(const PosNormal& a, const PosNormal& b) {
  if (a.id != b.id) return false;
  if (a.id == -1) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct Query {
  std::array<float, 3> p, dir;
  float reach;
};

// Points range 2 beyond the cube of triangle centres on every side, so queries start outside the
// soup too.
std::vector<Query> random_queries(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> box(-2, 12), axis(-1, 1), reach(0, 3);
  std::vector<Query> out;
  for (int q = 0; q < count; ++q) {
    // Braces evaluate left to right, so the draws keep a fixed order.
    Query x{{box(rng), box(rng), box(rng)}, {axis(rng), axis(rng), axis(rng)}, reach(rng)};
    const float n = std::sqrt(x.dir[0] * x.dir[0] + x.dir[1] * x.dir[1] + x.dir[2] * x.dir[2]);
    for (float& d : x.dir) d /= n;
    if (q % 7 == 0) x.reach = 1e9f;  // always an answer
    out.push_back(x);
  }
  return out;
}

TEST(AccelScene, HierarchyEqualsBruteForceOnRandomTriangles) {
  for (int count : {1, 5, 300, 5000}) {
    const Soup s = random_soup(static_cast<uint32_t>(count), count);
    const AccelScene tree(s.xyz.data(), s.xyz.size() / 3, s.tris.data(), s.tris.size() / 3);
    const AccelScene brute(s.xyz.data(), s.xyz.size() / 3, s.tris.data(), s.tris.size() / 3,
                           AccelScene::Mode::kBruteForce);
    int found = 0, hits = 0;
    Scratch scratch;
    const Scratch none;
    for (const Query& q : random_queries(7, 2000)) {
      const PosNormal a = tree.getClosestPoint(q.p, q.reach, false, scratch);
      const PosNormal b = brute.getClosestPoint(q.p, q.reach, false, scratch);
      ASSERT_TRUE(same(a, b)) << count << " closest " << a.id << " vs " << b.id;
      found += a.id >= 0;
      const PosNormal r = tree.getClosestIntersection(q.p, q.dir, 4 * q.reach, true, none);
      const PosNormal rb = brute.getClosestIntersection(q.p, q.dir, 4 * q.reach, true, none);
      ASSERT_TRUE(same(r, rb)) << count << " ray " << r.id << " vs " << rb.id;
      hits += r.id >= 0;
    }
    // The wide queries alone pass this bound: 286 of the 2000 have a q divisible by 7, and each
    // finds something even with one triangle.
    EXPECT_GT(found, 200) << count;
    // Rays seldom meet one or five small triangles, so only the larger scenes must show that hits
    // occurred.
    if (count >= 300) EXPECT_GT(hits, 100) << count;
  }
}

TEST(AccelScene, ConcurrentQueriesAnswerAsOne) {
  const Soup s = random_soup(11, 3000);
  const AccelScene tree(s.xyz.data(), s.xyz.size() / 3, s.tris.data(), s.tris.size() / 3);
  const std::vector<Query> qs = random_queries(3, 4000);
  std::vector<PosNormal> serial(qs.size()), parallel(qs.size());
  Scratch scratch;
  for (size_t i = 0; i < qs.size(); ++i) serial[i] = tree.getClosestPoint(qs[i].p, qs[i].reach, false, scratch);
  std::vector<std::thread> team;
  for (int t = 0; t < 8; ++t)
    team.emplace_back([&, t] {
      // The scratch is passed as writable, so each thread has its own; the scene is shared.
      Scratch own;
      // Thread t takes every eighth query, thread 3 for instance 3, 11 and 19, so no two threads
      // write the same element and no lock is needed.
      for (size_t i = static_cast<size_t>(t); i < qs.size(); i += 8)
        parallel[i] = tree.getClosestPoint(qs[i].p, qs[i].reach, false, own);
    });
  for (auto& th : team) th.join();
  for (size_t i = 0; i < qs.size(); ++i) ASSERT_TRUE(same(serial[i], parallel[i])) << i;
}

}  // namespace
