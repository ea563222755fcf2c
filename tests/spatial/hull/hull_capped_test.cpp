// Capped hulls: at most the cap's vertices and, after the fit, every input
// point inside within the build tolerance (1e-6 x the largest extent); the
// paths large inputs take (seeded culling, pre-filtering, direction
// sampling) all keep that promise. The fit mode is the process default here
// (BRIM_HULL_CAPPED_FIT unset); the modes have tests of their own.
#include <gtest/gtest.h>

#include "spatial/hull/hull_fixture.h"
#include "spatial/hull/hull_internal.h"

namespace brim {
namespace {

using namespace hulltest;

bool DefaultFit() { return HullFit_mode() != kHullFitInscribed; }

TEST(ConvexHullCapped, CapOfFourOnADenseSphereStopsAtFourVertices) {
  const auto pts = Sphere(20000, 4);
  Hull h(pts, 4, 0);
  ASSERT_TRUE(h.ok);
  EXPECT_EQ(h.vertex_count(), 4u);
  EXPECT_EQ(h.triangle_count(), 4u);
  ExpectClosedConvex(h, 1e-6);
  if (DefaultFit()) {
    EXPECT_LE(MaxExcess(h, pts), 1e-6 * Extent(pts));
  }
}

TEST(ConvexHullCapped, CappedHullsEncloseEveryPointWithinTheCap) {
  struct Case {
    const char* name;
    std::vector<P3> pts;
    uint32_t flags;
  };
  const uint32_t seeded = HULL_SEED_EXTREMES, approx = HULL_SEED_EXTREMES | HULL_ALLOW_APPROXIMATE;
  auto stretched = Ball(30000, 21);
  for (P3& p : stretched) {
    p[0] *= 10.0f;
    p[2] *= 0.1f;
  }
  const std::vector<Case> cases = {
      {"small ball, plain start", Ball(3000, 1), 0},
      {"sphere, seeded and culled", Sphere(10000, 2), seeded},
      {"ball, pre-filtered copy", Ball(20000, 3), seeded},
      {"ball, direction sampled", Ball(40000, 5), approx},
      {"sphere, direction sampled", Sphere(40000, 6), approx},
      {"stretched ball", stretched, approx},
      {"cube with interior", CubeWithInterior(20000, 7), approx},
  };
  for (const Case& c : cases) {
    for (uint32_t cap : {6u, 8u, 32u, 64u, 256u}) {
      SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(cap));
      Hull h(c.pts, cap, c.flags);
      ASSERT_TRUE(h.ok);
      EXPECT_LE(h.vertex_count(), cap);
      ExpectClosedConvex(h, 1e-6 * Extent(c.pts));
      if (DefaultFit()) {
        EXPECT_LE(MaxExcess(h, c.pts), 1e-6 * Extent(c.pts));
      }
    }
  }
}

TEST(ConvexHullCapped, ForcedDirectionSamplingOnASmallInput) {
  const auto pts = Sphere(3000, 12);
  Hull h(pts, 16, HULL_ALLOW_APPROXIMATE | HULL_FORCE_APPROXIMATE);
  ASSERT_TRUE(h.ok);
  EXPECT_LE(h.vertex_count(), 16u);
  ExpectClosedConvex(h, 1e-6 * Extent(pts));
  if (DefaultFit()) {
    EXPECT_LE(MaxExcess(h, pts), 1e-6 * Extent(pts));
  }
}

TEST(ConvexHullCapped, ACapAboveTheHullSizeChangesNothing) {
  const auto pts = Ball(2000, 8);
  Hull full(pts, 0, 0);
  ASSERT_TRUE(full.ok);
  Hull capped(pts, static_cast<uint32_t>(full.vertex_count()), 0);
  ASSERT_TRUE(capped.ok);
  EXPECT_EQ(capped.vertex_list(), full.vertex_list());
  EXPECT_EQ(capped.triangle_list(), full.triangle_list());
}

// The same hull bit for bit whether the pool runs or every loop is serial;
// the ctest copies pinned to 1, 2 and 3 processors repeat this with fewer
// workers.
TEST(ConvexHullWorkerCount, ResultsDoNotDependOnTheWorkers) {
  struct Case {
    const char* name;
    std::vector<P3> pts;
    uint32_t cap;
    uint32_t flags;
  };
  const std::vector<Case> cases = {
      {"ball uncapped", Ball(150000, 31), 0, HULL_SEED_EXTREMES},
      {"sphere uncapped", Sphere(60000, 32), 0, HULL_SEED_EXTREMES},
      {"ball capped 256", Ball(150000, 33), 256, HULL_SEED_EXTREMES | HULL_ALLOW_APPROXIMATE},
      {"sphere capped 20, pre-filtered", Sphere(30000, 34), 20, HULL_SEED_EXTREMES},
      {"sphere capped 64, sampled", Sphere(100000, 35), 64, HULL_SEED_EXTREMES | HULL_ALLOW_APPROXIMATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hull parallel(c.pts, c.cap, c.flags);
    const int32_t was = Parallel_set_serial(1);
    Hull serial(c.pts, c.cap, c.flags);
    Parallel_set_serial(was);
    ASSERT_TRUE(parallel.ok);
    ASSERT_TRUE(serial.ok);
    EXPECT_EQ(parallel.vertex_list(), serial.vertex_list());
    EXPECT_EQ(parallel.triangle_list(), serial.triangle_list());
  }
}

}  // namespace
}  // namespace brim
