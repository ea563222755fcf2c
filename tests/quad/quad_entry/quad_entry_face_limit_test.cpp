// A remesh asked for N faces with a face limit of N lands within the limit
// instead of failing on the few percent its lattice overshoots the target.
#include <gtest/gtest.h>

#include <cstdint>

#include "api/shapeforge.h"

namespace {

TEST(QuadExportFaceLimit, TargetEqualToTheLimitLandsWithinIt) {
  ::Geometry* sphere = Vevuvez_Geometry_create_sphere(0.75f, 8, 12);  // 96 faces
  ASSERT_NE(sphere, nullptr);
  for (uint32_t n : {3000u, 5000u}) {
    ::QuadRemeshApiOptions o{};
    o.target_faces = n;
    o.crease_angle = 30.0f;
    o.detect_features = 1;
    o.keep_boundary = 1;
    o.orient_iterations = 4;
    o.smooth_iterations = 2;
    o.max_faces = n;
    ::Geometry* out = Vevuvez_Geometry_remesh_quads(sphere, &o);
    ASSERT_NE(out, nullptr) << n;
    const uint64_t faces = Vevuvez_Geometry_face_count(out);
    EXPECT_LE(faces, n);
    EXPECT_GE(faces, n * 85ull / 100) << "far below what was asked";
    Duvezaz_uravovu_didoradu(out);
  }
  Duvezaz_uravovu_didoradu(sphere);
}

}  // namespace
