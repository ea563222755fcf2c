// The exact boolean's switches, each in a process of its own (ctest entries
// foundation.boolean_exact_*): the kernel choice read once, the profile line
// and its counter reset, the arrangement dump. BRIM_TEST_BOOLEAN names what
// the run was started with; without it the tests skip.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "foundation/exact/boolean_fixtures.h"
#include "foundation/geometry/boolean/exact/gbx_records.h"

namespace gbx::test {
namespace {

using brim::test::Mesh;
using brim::test::Mesh_set;

std::string Started() {
  const char* v = std::getenv("BRIM_TEST_BOOLEAN");
  return v ? v : "";
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

// BRIM_TEST_BOOLEAN=solid: the variable chose the solid kernel; =exact:
// the exact kernel runs. Both give the union's volume.
TEST(BooleanExactKernelEnv, ChosenOnceFromTheVariable) {
  const std::string want = Started();
  if (want != "solid" && want != "exact") GTEST_SKIP() << "run by the foundation.boolean_exact_kernel_* entries";
  Mesh a, b, far;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(b.get(), Box({0.5f, 0.5f, 0.5f}, {2, 2, 2}));
  Mesh_set(far.get(), Box({3, 0, 0}, {4, 1, 1}));
  const bool solid = want == "solid";
  EXPECT_EQ(brim::Boolean_kernel_from_env(), solid ? 1 : 0);
  for (int pass = 0; pass < 2; ++pass) {
    Evaluated e(a.get(), b.get(), 0);
    EXPECT_EQ(e.r.status, 0);
    EXPECT_NEAR(MeshVolume(e.g()), 1 + 3.375 - 0.125, 1e-5);
    Evaluated apart(a.get(), far.get(), 0);
    EXPECT_EQ(apart.r.status, 0);
    EXPECT_NEAR(MeshVolume(apart.g()), 2.0, 1e-6);
    // Changing the variable later changes nothing.
    setenv("BRIM_GEOM_BOOL_KERNEL", solid ? "exact" : "solid", 1);
    EXPECT_EQ(brim::Boolean_kernel_from_env(), solid ? 1 : 0);
  }
}

// BRIM_TEST_BOOLEAN=profile with GB_PROF=1: one line per successful
// emission, none for a rejected one, and counters that restart.
TEST(BooleanExactProfileEnv, OneLinePerEmissionInItsFormat) {
  if (Started() != "profile") GTEST_SKIP() << "run by the foundation.boolean_exact_profile entry";
  Mesh p, q;
  Mesh_set(p.get(), Box({0, 0, 0}, {2, 2, 2}));
  Mesh_set(q.get(), Box({1, 1, 1}, {3, 3, 3}));
  const brim::BooleanOptions o = DefaultOptions();
  const brim::Geometry* two[2] = {p.get(), q.get()};
  const int32_t ops[2] = {0, 1};
  brim::BooleanResult r[3];
  for (auto& x : r) brim::Boolean_result_init(&x);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(exact_boolean(two, ops, 2, 1, &o, r), 1);
  const std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStderr(), "GBX_PROFILE");
  for (auto& x : r) brim::Boolean_result_free(&x);
  ASSERT_EQ(lines.size(), 3u);
  const std::regex format(
      R"(GBX_PROFILE prepare=\d+\.\d\d \[( merge=\d+\.\d\d tri=\d+\.\d\d fill=\d+\.\d\d closed=\d+\.\d\d)\] )"
      R"(arrangement=\d+\.\d\d \[( [\w.]+=\d+\.\d\d)*\] label=\d+\.\d\d \[\] )"
      R"(emit \[ select=\d+\.\d\d pair=\d+\.\d\d faces=\d+\.\d\d attributes=\d+\.\d\d sharpness=\d+\.\d\d )"
      R"(normals=\d+\.\d\d diag=\d+\.\d\d\] ms \| tris=24 geo=24 pairs=\d+ hit=\d+ coplanar=\d+ split=\d+ )"
      R"(multi=\d+ implicit=\d+ tpi=\d+ merges=\d+ anomalies=0 out=\d+ patches=\d+ rays=\d+ retries=\d+ )"
      R"(failed=0 faces=\d+ open=0 nonmanifold=0 generated=0 exact3=(\d+) exact2=(\d+) homog=(\d+) )"
      R"(\[cdt (\d+) label (\d+) pair (\d+) sort (\d+) asm (\d+)\])");
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, format)) << lines[i];
    // Nothing is evaluated exactly between two emissions of one run.
    if (i > 0)
      for (int g = 3; g <= 10; ++g) EXPECT_EQ(m[g].str(), "0") << lines[i];
  }
  // A result rejected for a small face prints nothing.
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(b.get(), Box({0.25f, 0.25f, 0.5f}, {0.75f, 0.75f, 1.0001f}));
  brim::BooleanOptions small = DefaultOptions();
  small.min_face_area = 1e-3f;
  ::testing::internal::CaptureStderr();
  {
    Evaluated e(a.get(), b.get(), 0, &small);
    EXPECT_EQ(e.r.status, 4);
  }
  EXPECT_TRUE(Lines(::testing::internal::GetCapturedStderr(), "GBX_PROFILE").empty());
}

// BRIM_TEST_BOOLEAN=dump with GBX_DUMP set: the file holds the labelled
// arrangement of the last run; a path that cannot be opened is skipped.
TEST(BooleanExactDumpEnv, TheLabelledArrangementAsText) {
  if (Started() != "dump") GTEST_SKIP() << "run by the foundation.boolean_exact_dump entry";
  const char* path = std::getenv("GBX_DUMP");
  ASSERT_NE(path, nullptr);
  Prepared prep({Box({0, 0, 0}, {2, 2, 2}), Box({1, 1, 1}, {3, 3, 3})}, false);
  ASSERT_TRUE(prep.ok);
  std::remove(path);
  ASSERT_TRUE(prep.adapter.arrange_and_label());
  const Adapter& ad = prep.adapter;
  const PointStore& st = ad.arrangement;
  std::ifstream in(path);
  ASSERT_TRUE(in.good());
  size_t V, T;
  unsigned N;
  in >> V >> T >> N;
  EXPECT_EQ(V, st.points.size());
  EXPECT_EQ(T, st.out_triangles.size() / 3);
  EXPECT_EQ(N, 2u);
  for (size_t i = 0; i < V; ++i) {
    double x, y, z;
    in >> x >> y >> z;
    EXPECT_EQ(x, st.points[i].x);  // %.17g round-trips
    EXPECT_EQ(y, st.points[i].y);
    EXPECT_EQ(z, st.points[i].z);
  }
  for (size_t t = 0; t < T; ++t) {
    uint32_t v[4];
    in >> v[0] >> v[1] >> v[2] >> v[3];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k], st.out_triangles[3 * t + k]);
    EXPECT_EQ(v[3], st.out_source[t]);
    for (unsigned j = 0; j < N; ++j) {
      double w;
      int s;
      in >> w >> s;
      EXPECT_EQ(w, ad.windings[t * 2 + j]);
      EXPECT_EQ(s, ad.winding_steps[t * 2 + j]);
    }
  }
  std::string rest;
  in >> rest;
  EXPECT_TRUE(rest.empty());
  // A directory is no file: nothing written, nothing reported, same result.
  Mesh a, b;
  brim::test::Mesh_unit_cube(a.get());
  Mesh_set(b.get(), Box({0.5f, 0.5f, 0.5f}, {2, 2, 2}));
  setenv("GBX_DUMP", ::testing::TempDir().c_str(), 1);
  ::testing::internal::CaptureStderr();
  Evaluated e(a.get(), b.get(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(e.r.status, 0);
  EXPECT_NEAR(MeshVolume(e.g()), 1 + 3.375 - 0.125, 1e-5);
}

}  // namespace
}  // namespace gbx::test
