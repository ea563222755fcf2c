// Float64 numpy oracles: the curvature-adaptive sizing update on a torus
// replayed whole (curvature, smoothing, the size law from the sample
// distribution, three grading iterations, the rescale to the budget), and
// the closest point on 10^5 random and sliver triangles. Linux only: the
// cross build runs no interpreter.
#ifdef BRIM_TEST_PYTHON_ORACLES
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "remesh_iso_support.h"
#include "remesh_shapes.h"
#include "support/scratch_cleanup.h"

namespace brim {
namespace {

// This process's own scratch only: ctest runs the other tests of this
// binary as processes of their own, at the same time.
std::string Scratch_prefix() { return "brim_remesh_numpy_" + std::to_string(getpid()) + "."; }
// Static initialization runs the registration before main, and the pointer itself is not read in
// the code here. The prefix ends in a dot after the process id, so the prefix of process 12 does
// not also match names made by process 123.
const ::testing::Environment* const kScratch =
    test::RemoveScratchAtExit(std::filesystem::temp_directory_path(), Scratch_prefix());

// Failure comes back as text too: "no python" or "exit ..." does not parse as a number, so the
// callers' sscanf check fails and prints what the script said. Since stderr is merged in, a
// warning ahead of the number fails the parse as well.
std::string Run_oracle(const char* script, const std::string& path) {
  const std::string cmd =
      std::string(BRIM_PYTHON) + " " + BRIM_SOURCE_DIR + "/tests/remesh/iso/oracle/" + script + " " + path + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "no python";
  std::string said;
  char line[512];
  while (std::fgets(line, sizeof line, p)) said += line;
  // This is a wait status, not the plain exit code: a script that exits with 1 shows up as "exit
  // 256".
  const int status = pclose(p);
  return status == 0 ? said : "exit " + std::to_string(status) + ": " + said;
}

TEST(RemeshSizingNumpy, TorusUpdateMatchesTheReplay) {
  test::Mesh torus;
  test::Torus(torus.get(), 3.0f, 1.0f, 48, 96);
  RemeshOptions o;
  RemeshOptions_init(o);
  o.adaptivity = 1.0f;
  RemeshMesh m;
  Remesh_mesh_init(m);
  ASSERT_TRUE(Remesh_build_working_mesh(*torus.get(), &o, m));
  // Set after the build so that the update runs with exactly these values; they also go into the
  // file header, and the replay must start from the same ones.
  m.adaptivity = 1.0f;
  m.size_scale = 1.0f;
  const double budget = 6000.0;
  ASSERT_TRUE(Remesh_adapt_sizing(m, budget));

  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / (Scratch_prefix() + "sizing");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The layout is fixed and unpadded, and the script has to read it in this order: two counts,
  // three floats, the double budget, positions, corner indices, one dead byte per vertex, and last
  // the sizing that the update produced.
  const uint32_t counts[2] = {m.vertex_count, m.face_count};
  const float head[3] = {m.h0, m.adaptivity, m.size_scale};
  std::fwrite(counts, 4, 2, f);
  std::fwrite(head, 4, 3, f);
  std::fwrite(&budget, 8, 1, f);
  std::fwrite(m.positions, sizeof(Vec3), m.vertex_count, f);
  std::fwrite(m.corner_vertex, 4, 3ull * m.face_count, f);
  for (uint32_t v = 0; v < m.vertex_count; ++v) {
    const uint8_t dead = (m.vertex_flags[v] & kRemeshVertexDead) ? 1 : 0;
    std::fwrite(&dead, 1, 1, f);
  }
  std::fwrite(m.sizing, 4, m.vertex_count, f);
  std::fclose(f);
  Remesh_release(m);

  const std::string said = Run_oracle("adapt_sizing.py", path.string());
  // Only the leading number is parsed, and text after it is ignored. A NaN fails the limit below
  // too, because no comparison with it is true.
  double worst = 1.0;
  ASSERT_EQ(std::sscanf(said.c_str(), "%lf", &worst), 1) << said;
  EXPECT_LT(worst, 1e-4) << said;
  RecordProperty("worst_relative", said);
}

TEST(RemeshClosestPointNumpy, RandomAndSliverTrianglesMatchTheReference) {
  // A fixed seed gives the same engine sequence on each run, so a failing triangle can be met
  // again.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  auto point = [&] { return Vec3{u(rng), u(rng), u(rng)}; };
  std::vector<float> records;
  records.reserve(15 * 100000);
  for (uint32_t i = 0; i < 100000; ++i) {
    Vec3 a = point(), b = point(), c = point();
    // The shapes go by index: i % 4 == 1 puts c 37% along a-b, off the line by at most about 1e-4
    // in y. The needles take another quarter. i % 16 == 3 makes b the midpoint of a-c. The cases
    // never overlap, leaving 43,750 ordinary triangles.
    if (i % 4 == 1) c = Vec3{a.x + (b.x - a.x) * 0.37f, a.y + (b.y - a.y) * 0.37f + 1e-4f * u(rng), a.z + (b.z - a.z) * 0.37f};
    if (i % 4 == 2) b = Vec3{a.x + 1e-5f * u(rng), a.y + 1e-5f * u(rng), a.z};  // a needle
    if (i % 16 == 3) c = Vec3{2 * b.x - a.x, 2 * b.y - a.y, 2 * b.z - a.z};     // no normal
    const Vec3 q{2.0f * u(rng), 2.0f * u(rng), 2.0f * u(rng)};
    // 99 lies outside the accepted 0 to 6, so a call that left the region unwritten would fail the
    // check.
    uint32_t region = 99;
    const Vec3 p = Remesh_closest_point_on_triangle(q, a, b, c, &region);
    ASSERT_LE(region, 6u);
    for (const Vec3& v : {q, a, b, c, p}) records.insert(records.end(), {v.x, v.y, v.z});
  }
  const std::filesystem::path path = std::filesystem::temp_directory_path() / (Scratch_prefix() + "closest");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(records.data(), 4, records.size(), f);
  std::fclose(f);
  const std::string said = Run_oracle("closest_point.py", path.string());
  double worst = 1.0;
  ASSERT_EQ(std::sscanf(said.c_str(), "%lf", &worst), 1) << said;
  EXPECT_LT(worst, 2e-6) << said;
}

}  // namespace
}  // namespace brim
#endif
