// The three behaviours of BRIM_HULL_CAPPED_FIT, read once per process. The
// suite runs in the default process and again in one process per value
// (tests/env_tests.cmake); each run expects what its environment selects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "spatial/hull/hull_fixture.h"
#include "spatial/hull/hull_internal.h"

namespace brim {
namespace {

using namespace hulltest;

int ExpectedMode() {
  const char* v = std::getenv("BRIM_HULL_CAPPED_FIT");
  if (v && std::strcmp(v, "affine") == 0) return kHullFitAffine;
  if (v && std::strcmp(v, "inscribed") == 0) return kHullFitInscribed;
  return kHullFitDefault;
}

TEST(HullFitMode, TheSwitchSelectsTheMode) { EXPECT_EQ(HullFit_mode(), ExpectedMode()); }

TEST(HullFitMode, SphereCappedAtEightVertices) {
  const auto pts = Sphere(5000, 51);
  const double eps = 1e-6 * Extent(pts);
  for (uint32_t flags : {0u, HULL_SEED_EXTREMES | HULL_ALLOW_APPROXIMATE | HULL_FORCE_APPROXIMATE}) {
    Hull h(pts, 8, flags);
    ASSERT_TRUE(h.ok);
    EXPECT_LE(h.vertex_count(), 8u);
    ExpectClosedConvex(h, eps);
    if (ExpectedMode() == kHullFitInscribed) {
      EXPECT_EQ(h.vertex_count(), 8u);
      for (size_t v = 0; v < h.vertex_count(); ++v) {
        const D3 p = ToD(h.vertex(v));
        EXPECT_NEAR(std::sqrt(Dot(p, p)), 1.0, 1e-6) << "vertex " << v << " left the sphere";
      }
      EXPECT_GT(MaxExcess(h, pts), 0.05) << "an 8-vertex hull inside a sphere leaves points out";
    } else {
      EXPECT_LE(MaxExcess(h, pts), eps);
    }
  }
}

TEST(HullFitMode, HullsWithNothingOutsideAreLeftAsBuilt) {
  // Uncapped: the vertices are the input points themselves.
  const auto ball = Ball(3000, 52);
  Hull full(ball, 0, HULL_SEED_EXTREMES);
  ASSERT_TRUE(full.ok);
  for (int64_t s : VertexSources(full, ball)) EXPECT_GE(s, 0);
  // A cube with interior points capped at its 8 corners.
  const auto cube = CubeWithInterior(4000, 53);
  Hull capped(cube, 8, HULL_SEED_EXTREMES);
  ASSERT_TRUE(capped.ok);
  ASSERT_EQ(capped.vertex_count(), 8u);
  for (int64_t s : VertexSources(capped, cube)) EXPECT_GE(s, 0) << "a corner moved";
}

}  // namespace
}  // namespace brim
