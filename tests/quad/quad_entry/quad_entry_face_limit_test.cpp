// A remesh asked for N faces with a face limit of N lands within the limit
// instead of failing on the few percent its lattice overshoots the target,
// or on the rounding of its own estimate.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "api/shapeforge.h"
#include "support/random.h"

namespace {

::QuadRemeshApiOptions AtLimit(uint32_t n) {
  ::QuadRemeshApiOptions o{};
  o.target_faces = n;
  o.crease_angle = 30.0f;
  o.detect_features = 1;
  o.keep_boundary = 1;
  o.orient_iterations = 4;
  o.smooth_iterations = 2;
  o.max_faces = n;
  return o;
}

TEST(QuadExportFaceLimit, TargetEqualToTheLimitLandsWithinIt) {
  ::Geometry* sphere = Vevuvez_Geometry_create_sphere(0.75f, 8, 12);  // 96 faces
  ASSERT_NE(sphere, nullptr);
  for (uint32_t n : {3000u, 5000u}) {
    const ::QuadRemeshApiOptions o = AtLimit(n);
    ::Geometry* out = Vevuvez_Geometry_remesh_quads(sphere, &o);
    ASSERT_NE(out, nullptr) << n;
    const uint64_t faces = Vevuvez_Geometry_face_count(out);
    EXPECT_LE(faces, n);
    EXPECT_GE(faces, n * 85ull / 100) << "far below what was asked";
    Duvezaz_uravovu_didoradu(out);
  }
  Duvezaz_uravovu_didoradu(sphere);
}

// The whole class, not a few chosen values: targets whose spacing squared
// gives back a hair more than N, and targets whose final count after the
// extraction and repair passes N though the lattice stayed under it. Every
// one gives a mesh of at most N faces, and not far fewer.
TEST(QuadExportFaceLimit, EveryTargetAtItsLimitLandsWithinIt) {
  // Seen to fail: 1002 and 3004 after the whole remesh, the others on the
  // estimate. Small targets are drawn, as a remesh's time grows with N.
#if !defined(__SANITIZE_ADDRESS__)
  std::vector<uint32_t> targets = {1002, 1004, 1010, 2000, 2993, 3004, 4997, 5004};
  const int drawn = 8;
#else
  std::vector<uint32_t> targets = {1002, 1004, 3004};
  const int drawn = 2;
#endif
  brim::test::Rng rng(20270101);
  for (int i = 0; i < drawn; ++i) targets.push_back(static_cast<uint32_t>(rng.uniform_int(1000, 2500)));
  ::Geometry* sphere = Vevuvez_Geometry_create_sphere(0.75f, 8, 12);
  ASSERT_NE(sphere, nullptr);
  for (const uint32_t n : targets) {
    const ::QuadRemeshApiOptions o = AtLimit(n);
    ::Geometry* out = Vevuvez_Geometry_remesh_quads(sphere, &o);
    ASSERT_NE(out, nullptr) << "target = limit = " << n;
    const uint64_t faces = Vevuvez_Geometry_face_count(out);
    EXPECT_LE(faces, n) << n;
    EXPECT_GE(faces, n * 80ull / 100) << n << ": far below what was asked";
    Duvezaz_uravovu_didoradu(out);
  }
  Duvezaz_uravovu_didoradu(sphere);
}

}  // namespace
