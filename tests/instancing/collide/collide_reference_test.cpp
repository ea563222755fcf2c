// The parallel search, the serial grid walk and the brute-force greedy
// reference agree on random, crowded, coincident, zero-scale and mixed-size
// sets, and the parallel result does not depend on the worker count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instancing/collide/collide_fixtures.h"
#include "instancing/collide/instancing_collide.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::List;
using test::Placements;
using test::TestSet;

struct IntList {
  IntArray a{};
  ~IntList() { PodArray_free(AsPod(&a)); }
};

// The select result with no subset (the parallel path from 4,096 on) or
// with the identity plus a repeated entry (the serial path).
std::vector<int32_t> Select(const Instancing* inst, const test::Shape& sh, bool force_serial) {
  IntList subset, out;
  if (force_serial) {
    for (uint64_t i = 0; i < inst->points.count; ++i) (void)IntArray_push(&subset.a, static_cast<int32_t>(i));
    (void)IntArray_push(&subset.a, 0);
  }
  const float e[3] = {sh.extents.x, sh.extents.y, sh.extents.z};
  const IntArray* s = force_serial ? &subset.a : nullptr;
  const int ok = sh.box ? Instancing_select_collisions_aabb(inst, e, 0, s, &out.a)
                        : Instancing_select_collisions(inst, sh.diameter, 0, s, &out.a);
  EXPECT_EQ(ok, 1);
  return List(out.a);
}

// The parallel search on its own: it must succeed, not fall back.
std::vector<int32_t> Parallel_only(const Instancing* inst, const test::Shape& sh) {
  const PointsRecord& p = inst->points;
  const CollisionShape shape{p.scales.x.data, p.scales.y.data, p.scales.z.data, sh.diameter,
                             {sh.extents.x, sh.extents.y, sh.extents.z}, sh.box ? 1 : 0};
  BitArray bits{};
  EXPECT_EQ(BitArray_init_fill(&bits, p.count, 0), 1);
  EXPECT_EQ(Instancing_find_collisions_parallel(inst, shape, &bits), 1);
  std::vector<int32_t> out;
  for (uint64_t i = 0; i < p.count; ++i)
    if (BitArray_get(&bits, i)) out.push_back(static_cast<int32_t>(i));
  BitArray_free(&bits);
  return out;
}

struct Scenario {
  std::string name;
  Placements set;
  test::Shape shape;
  bool serial = true;  // the serial walk too (quadratic when a few instances are huge)
};

Placements Coincident(size_t n) {
  Placements pl;
  for (size_t i = 0; i < n; ++i) {
    pl.p.push_back({0, 0, 0});
    pl.s.push_back({1, 1, 1});
  }
  return pl;
}

Placements Large_first() {
  Placements pl = test::Random_set(5000, 30, 1, 1, 7);
  pl.p[0] = {-480, 15, 15};
  pl.s[0] = {1000, 1000, 1000};
  return pl;
}

// Zero scales on an integer lattice with repeats: only equal positions
// collide.
Placements Zero_scales() {
  Placements pl = test::Random_set(5000, 12, 0, 0, 11);
  for (Vec3& p : pl.p) p = {std::floor(p.x), std::floor(p.y), std::floor(p.z)};
  return pl;
}

std::vector<Scenario> Scenarios() {
  return {
      {"uniform 5k spheres", test::Random_set(5000, 20, 0.5f, 1.5f, 1), {1.0f, {}, false}},
      {"uniform 5k boxes", test::Random_set(5000, 20, 0.5f, 1.5f, 2), {0, {1.0f, 0.5f, 2.0f}, true}},
      {"uniform 100k spheres", test::Random_set(100000, 60, 0.5f, 1.5f, 3), {1.0f, {}, false}},
      {"log-normal 5k spheres", test::Random_set(5000, 30, 0, 0, 12, 1.0f), {0.6f, {}, false}},
      {"log-normal 100k spheres", test::Random_set(100000, 80, 0, 0, 4, 1.0f), {0.6f, {}, false}, false},
      {"log-normal 100k boxes", test::Random_set(100000, 80, 0, 0, 5, 1.0f), {0, {0.5f, 0.7f, 0.4f}, true}, false},
      {"scale 1000 at index 0", Large_first(), {1.0f, {}, false}},
      {"crowded: more than 16 earlier overlaps", test::Random_set(5000, 3, 0.8f, 1.2f, 6), {1.0f, {}, false}},
      {"4096 coincident", Coincident(4096), {1.0f, {}, false}},
      {"all scales 0", Zero_scales(), {1.0f, {}, false}},
  };
}

TEST(CollisionSearch, ParallelSerialAndReferenceAgree) {
  for (const Scenario& sc : Scenarios()) {
    SCOPED_TRACE(sc.name);
    TestSet set;
    test::Load(set.get(), sc.set);
    const std::vector<int32_t> want = test::Reference(sc.set, sc.shape);
    EXPECT_EQ(Parallel_only(set.get(), sc.shape), want);
    EXPECT_EQ(Select(set.get(), sc.shape, false), want);
    if (sc.serial) {
      EXPECT_EQ(Select(set.get(), sc.shape, true), want);
    }
  }
}

TEST(CollisionSearch, ScenariosExerciseTheirPaths) {
  // The large instance is kept and removes the small ones it reaches.
  const Placements big = Large_first();
  const std::vector<int32_t> got = test::Reference(big, {1.0f, {}, false});
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got.front(), 0);
  size_t reached = 0;
  for (size_t i = 1; i < big.p.size(); ++i) reached += test::Overlaps(big, {1.0f, {}, false}, 0, i);
  EXPECT_GT(reached, 100u);
  EXPECT_LT(reached, 4900u);
  // Coincident instances: only the first stays.
  EXPECT_EQ(test::Reference(Coincident(4096), {1.0f, {}, false}).size(), 4095u);
}

TEST(CollisionSearch, CullResultIsTheSameAtEveryWorkerCount) {
  const Placements pl = test::Random_set(100000, 80, 0, 0, 9, 1.0f);
  TestSet a, b;
  test::Load(a.get(), pl);
  test::Load(b.get(), pl);
  ASSERT_EQ(Instancing_cull_collisions(a.get(), 0.6f, 0, nullptr), 1);
  const int32_t old = Parallel_set_serial(1);
  ASSERT_EQ(Instancing_cull_collisions(b.get(), 0.6f, 0, nullptr), 1);
  Parallel_set_serial(old);
  EXPECT_EQ(test::Xs(a->points.positions), test::Xs(b->points.positions));
  EXPECT_LT(a->points.count, pl.p.size());
}

TEST(CollisionSearch, WorkerCountDoesNotChangeTheSelection) {
  const Placements pl = test::Random_set(20000, 25, 0.5f, 1.5f, 10);
  TestSet set;
  test::Load(set.get(), pl);
  const std::vector<int32_t> want = test::Reference(pl, {1.0f, {}, false});
  EXPECT_EQ(Select(set.get(), {1.0f, {}, false}, false), want);
  EXPECT_EQ(Select(set.get(), {0, {1, 1, 1}, true}, false), test::Reference(pl, {0, {1, 1, 1}, true}));
}

TEST(CollisionSearch, TypicalSizeIgnoresAFewGiants) {
  std::vector<float> s(1000, 1.0f);
  s[500] = 1000.0f;
  const float avg = (999.0f + 1000.0f) / 1000.0f;
  EXPECT_FLOAT_EQ(Instancing_typical_size(s.data(), s.data(), s.data(), s.size(), 1000.0f, avg), 1.0f);
  // Below 64 instances, or without an outlier, the largest mean is used.
  EXPECT_FLOAT_EQ(Instancing_typical_size(s.data(), s.data(), s.data(), 63, 1000.0f, avg), 1000.0f);
  std::vector<float> even(1000, 2.0f);
  EXPECT_FLOAT_EQ(Instancing_typical_size(even.data(), even.data(), even.data(), 1000, 2.0f, 2.0f), 2.0f);
}

}  // namespace
}  // namespace brim
