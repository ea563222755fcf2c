// The process-wide acceleration and field caches. Every test runs in its
// own process (one ctest each), so each starts with both slots empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "clean_test_support.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::Accel;
using test::Mesh;
using test::TriMesh;

// A closed sphere of 8,192 triangles, shifted so meshes differ.
TriMesh Sphere(float shift = 0.0f) {
  TriMesh m = test::TriMesh_uv_sphere(65, 64, 1.0);
  for (Vec3& p : m.points) p.x += shift;
  return m;
}

std::string Remesh(const Geometry* g, float iso = 0.0f, int32_t offset = 0, float detail = 0.0f) {
  test::Output out;
  if (!Remesh_sdf(g, detail, 4.0f, 24, 48, iso, offset, 0, out.get())) return "failed";
  return test::Bytes(out.get());
}

// The remesh with the profile on; its standard error.
std::string Profiled(const Geometry* g, std::string* bytes, float iso = 0.0f, float detail = 0.0f) {
  setenv("BRIM_SDF_PROFILE", "1", 1);
  testing::internal::CaptureStderr();
  *bytes = Remesh(g, iso, 0, detail);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("BRIM_SDF_PROFILE");
  return err;
}

bool Has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// ctest runs each test alone; a whole-binary run empties the slots first.
class SdfCache : public testing::Test {
 protected:
  void SetUp() override { SdfCache_release_at_exit(); }
};

TEST_F(SdfCache, SecondCallIsServedFromTheCacheByteForByte) {
  Mesh g;
  test::Mesh_set(g.get(), Sphere());
  std::string first, second, third;
  EXPECT_FALSE(Has(Profiled(g.get(), &first), "sdf_profile cached_field"));
  EXPECT_EQ(SdfCache_entry_count(), 1u);
  const std::string err = Profiled(g.get(), &second);
  EXPECT_TRUE(Has(err, "sdf_profile cached_field")) << err;
  EXPECT_FALSE(Has(err, "eval.bvh_build"));
  EXPECT_EQ(first, second);
  // iso is not in the field key; detail is.
  std::string other_iso, direct;
  EXPECT_TRUE(Has(Profiled(g.get(), &other_iso, 0.01f), "cached_field"));
  EXPECT_FALSE(Has(Profiled(g.get(), &third, 0.0f, 0.6f), "cached_field"));
  EXPECT_NE(third, first);
  // The cached answers equal the uncached ones.
  const std::string offset_cached = Remesh(g.get(), 0.0f, 2);
  setenv("BRIM_SDF_NO_ACCEL_CACHE", "1", 1);
  EXPECT_EQ(Remesh(g.get()), first);
  EXPECT_EQ(Remesh(g.get(), 0.01f), other_iso);
  EXPECT_EQ(Remesh(g.get(), 0.0f, 2), offset_cached);
  unsetenv("BRIM_SDF_NO_ACCEL_CACHE");
}

TEST_F(SdfCache, OnlyMeshesOf4096FacesOrMoreAreCached) {
  for (uint32_t faces : {4095u, 4096u}) {
    TriMesh m = test::TriMesh_grid(64, 32);
    m.corners.resize(3 * faces);
    Mesh g;
    test::Mesh_set(g.get(), m);
    ASSERT_EQ(Geometry_face_count(g.get()), faces);
    Accel a;
    ASSERT_TRUE(SdfAccel_build(a.get(), g.get(), 0.0f, 0.0f, 1));
    EXPECT_EQ(a.a.cache_entry != nullptr, faces == 4096) << faces;
    Accel b;
    ASSERT_TRUE(SdfAccel_build(b.get(), g.get(), 0.0f, 0.0f, 1));
    EXPECT_EQ(b.a.cache_entry, a.a.cache_entry);
  }
  EXPECT_EQ(SdfCache_entry_count(), 1u);
}

// The same corner list read as quads and as triangles: two keys.
TEST_F(SdfCache, QuadsAndTrianglesOfTheSameCornersAreTwoKeys) {
  const test::PolyMesh quads = test::PolyMesh_grid(683, 6);  // 4,098 quads
  std::vector<uint32_t> flat;
  for (const auto& f : quads.faces) flat.insert(flat.end(), f.begin(), f.end());
  test::FaceList triangles;
  for (size_t i = 0; i + 2 < flat.size(); i += 3) triangles.push_back({flat[i], flat[i + 1], flat[i + 2]});
  Mesh q, t;
  test::Mesh_set(q.get(), quads.points, quads.faces);
  test::Mesh_set(t.get(), quads.points, triangles);
  ASSERT_EQ(q->corner_points.count, t->corner_points.count);
  Accel aq, at, aq2, at2;
  ASSERT_TRUE(SdfAccel_build(aq.get(), q.get(), 0.0f, 0.0f, 1));
  ASSERT_TRUE(SdfAccel_build(at.get(), t.get(), 0.0f, 0.0f, 1));
  ASSERT_NE(aq.a.cache_entry, nullptr);
  ASSERT_NE(at.a.cache_entry, nullptr);
  EXPECT_NE(aq.a.cache_entry, at.a.cache_entry);
  ASSERT_TRUE(SdfAccel_build(aq2.get(), q.get(), 0.0f, 0.0f, 1));
  ASSERT_TRUE(SdfAccel_build(at2.get(), t.get(), 0.0f, 0.0f, 1));
  EXPECT_EQ(aq2.a.cache_entry, aq.a.cache_entry);
  EXPECT_EQ(at2.a.cache_entry, at.a.cache_entry);
  EXPECT_EQ(aq2.a.corners.count, aq.a.corners.count);
}

// A third mesh evicts the least recently used one; a record still
// borrowing it keeps working and releases it last.
TEST_F(SdfCache, ThirdMeshEvictsTheLeastRecentWhileABorrowerLivesOn) {
  Mesh a, b, c;
  test::Mesh_set(a.get(), Sphere(0.0f));
  test::Mesh_set(b.get(), Sphere(5.0f));
  test::Mesh_set(c.get(), Sphere(10.0f));
  Accel held;
  ASSERT_TRUE(SdfAccel_build(held.get(), a.get(), 0.0f, 0.0f, 1));
  ASSERT_NE(held.a.cache_entry, nullptr);
  {
    Accel tb;
    ASSERT_TRUE(SdfAccel_build(tb.get(), b.get(), 0.0f, 0.0f, 1));
  }
  {
    Accel tc;
    ASSERT_TRUE(SdfAccel_build(tc.get(), c.get(), 0.0f, 0.0f, 1));
  }
  EXPECT_EQ(SdfCache_entry_count(), 2u);
  Accel probe;
  BvhBuildOptions bo;
  BvhBuildOptions_init(&bo);
  bo.leaf_size = 16;
  EXPECT_EQ(SdfAccelCache_find(probe.get(), a.get(), &bo), 0);  // a is gone
  EXPECT_EQ(SdfAccelCache_find(probe.get(), b.get(), &bo), 1);
  // The evicted structures still answer, as a fresh uncached build does.
  Accel fresh;
  ASSERT_TRUE(SdfAccel_build(fresh.get(), a.get(), 0.0f, 0.0f, 0));
  for (const Vec3 p : {Vec3{0, 0, 0}, Vec3{0.5f, 0.2f, -0.3f}, Vec3{2, 0, 0}}) {
    const float q[3] = {p.x, p.y, p.z};
    EXPECT_EQ(SdfAccel_winding_number(held.get(), q), SdfAccel_winding_number(fresh.get(), q));
    EXPECT_EQ(SdfAccel_signed_distance(&held.a.query, q), SdfAccel_signed_distance(&fresh.a.query, q));
  }
}

TEST_F(SdfCache, NoFieldCacheKeepsTheTreesNoAccelCacheKeepsNothing) {
  Mesh g;
  test::Mesh_set(g.get(), Sphere());
  std::string first, second;
  setenv("BRIM_SDF_NO_FIELD_CACHE", "1", 1);
  Profiled(g.get(), &first);
  const std::string err = Profiled(g.get(), &second);
  EXPECT_FALSE(Has(err, "cached_field"));
  EXPECT_FALSE(Has(err, "eval.bvh_build"));  // the trees came from the cache
  EXPECT_EQ(first, second);
  EXPECT_EQ(SdfCache_entry_count(), 1u);
  unsetenv("BRIM_SDF_NO_FIELD_CACHE");

  Mesh h;
  test::Mesh_set(h.get(), Sphere(3.0f));
  setenv("BRIM_SDF_NO_ACCEL_CACHE", "1", 1);
  Profiled(h.get(), &first);
  const std::string again = Profiled(h.get(), &second);
  EXPECT_TRUE(Has(again, "eval.bvh_build"));
  EXPECT_FALSE(Has(again, "cached_field"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(SdfCache_entry_count(), 1u);  // only the first mesh's
  unsetenv("BRIM_SDF_NO_ACCEL_CACHE");
}

// Leaves two entries cached, one holding a field: the exit handler frees
// them (the leak checker of the sanitised build watches).
TEST_F(SdfCache, ExitWithEntriesCachedLeaksNothing) {
  Mesh a, b;
  test::Mesh_set(a.get(), Sphere(0.0f));
  test::Mesh_set(b.get(), Sphere(4.0f));
  EXPECT_NE(Remesh(a.get()), "failed");
  Accel held;
  ASSERT_TRUE(SdfAccel_build(held.get(), b.get(), 0.0f, 0.0f, 1));
  EXPECT_EQ(SdfCache_entry_count(), 2u);
}

struct Job {
  const Geometry* mesh;
  std::string result;
};

void Run_job(void* arg) {
  Job* j = static_cast<Job*>(arg);
  j->result = Remesh(j->mesh);
}

TEST_F(SdfCache, FourThreadsOnTwoMeshesAgreeWithSerialCalls) {
  Mesh a, b;
  test::Mesh_set(a.get(), Sphere(0.0f));
  test::Mesh_set(b.get(), Sphere(0.3f));
  setenv("BRIM_SDF_NO_ACCEL_CACHE", "1", 1);
  const std::string want[2] = {Remesh(a.get()), Remesh(b.get())};
  unsetenv("BRIM_SDF_NO_ACCEL_CACHE");
  for (int round = 0; round < 2; ++round) {
    Job jobs[4] = {{a.get(), {}}, {b.get(), {}}, {a.get(), {}}, {b.get(), {}}};
    OsThread threads[4];
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(Os_thread_start_joinable(&threads[i], Run_job, &jobs[i]));
    for (int i = 0; i < 4; ++i) Os_thread_join(&threads[i]);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(jobs[i].result, want[i % 2]) << "round " << round << " thread " << i;
  }
  EXPECT_EQ(SdfCache_entry_count(), 2u);
}

}  // namespace
}  // namespace brim
