// The whole SDF remesh export gives the same bytes on one worker and on
// the whole pool, with the caches on and off; the pinned reruns repeat it
// on 1, 2 and 3 processors.
#include <gtest/gtest.h>

#include <cstdlib>

#include "clean_test_support.h"
#include "geometry/handle/geometry_handle.h"
#include "runtime/parallel/parallel.h"
#include "api/shapeforge.h"

namespace brim {
namespace {

using test::Mesh;

std::string Export_bytes(::Geometry* h, int32_t keep_shells) {
  ::Geometry* got = Vevuvez_Geometry_remesh_sdf(h, 0.3f, 5.0f, 32, 96, 0.0f, 1, keep_shells);
  if (!got) return "null";
  const std::string s = test::Bytes(&reinterpret_cast<GeometryHandle*>(got)->geometry);
  Duvezaz_uravovu_didoradu(got);
  return s;
}

// A rippled blob over 4,096 triangles with a few loose specks, so that
// the votes, the clean-up and the shell filter all have work.
test::TriMesh Scene() {
  test::TriMesh m = test::TriMesh_uv_sphere(61, 70, 1.0);
  for (Vec3& p : m.points) {
    const float r = 1.0f + 0.2f * std::sin(5.0f * p.x) * std::cos(4.0f * p.y + 0.3f);
    p = Vec3{p.x * r, p.y * r, p.z * r};
  }
  for (int i = 0; i < 3; ++i) {
    test::TriMesh speck = test::TriMesh_cube(0.0f, 0.05f);
    for (Vec3& p : speck.points) p = Vec3_add(p, Vec3{1.6f, 0.3f * float(i), 0.0f});
    m.append(speck);
  }
  return m;
}

TEST(SdfRemeshWorkerCount, ExportSameBytesSerialAndParallelCachesOnAndOff) {
  Mesh m;
  test::Mesh_set(m.get(), Scene());
  ASSERT_GE(Geometry_face_count(m.get()), 4096u);
  ::Geometry* h = reinterpret_cast<::Geometry*>(CApi_wrap_geometry(m.get()));
  ASSERT_NE(h, nullptr);
  for (int32_t keep : {0, 1}) {
    setenv("BRIM_SDF_NO_ACCEL_CACHE", "1", 1);
    Parallel_set_serial(1);
    const std::string serial = Export_bytes(h, keep);
    Parallel_set_serial(0);
    const std::string parallel = Export_bytes(h, keep);
    unsetenv("BRIM_SDF_NO_ACCEL_CACHE");
    const std::string cached_first = Export_bytes(h, keep);
    Parallel_set_serial(1);
    const std::string cached_serial = Export_bytes(h, keep);
    Parallel_set_serial(0);
    const std::string cached_parallel = Export_bytes(h, keep);
    ASSERT_NE(serial, "null");
    EXPECT_GT(serial.size(), 1000u);
    EXPECT_EQ(serial, parallel) << keep;
    EXPECT_EQ(serial, cached_first) << keep;
    EXPECT_EQ(serial, cached_serial) << keep;
    EXPECT_EQ(serial, cached_parallel) << keep;
  }
  Duvezaz_uravovu_didoradu(h);
}

}  // namespace
}  // namespace brim
