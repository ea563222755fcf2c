// The record of the last build and the BVH_PROF timing lines. The switch
// is read once per process: the line tests run in their own process with
// BVH_PROF set (tests/env_tests.cmake) and skip elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh_fixture.h"

namespace brim {
namespace {
using test::Mesh;
using test::Options;
using test::Tree;

// Looks at the environment directly, so that the tests can hold Bvh_profile_enabled against it.
bool SwitchSet() { return Os_getenv("BVH_PROF") != nullptr; }

TEST(BvhProfile, RecordOfTheLastBuild) {
  // 70000 boxes lie above the two-phase threshold of 65536, so the worker count alone decides
  // between the parallel and the serial form.
  test::Boxes b = test::Boxes_random(70000, 3);
  const uint32_t workers = Parallel_thread_count();
  {
    Tree t;
    const BvhBuildOptions o = Options(0);
    test::BuildBoxes(t.get(), b, &o);
    BvhBuildProfile p;
    Bvh_ray_stats(&p);
    EXPECT_EQ(p.builder, 0u);
    EXPECT_EQ(p.thread_count, workers);
    EXPECT_EQ(p.parallel, workers >= 2 ? 1u : 0u);
    EXPECT_EQ(p.frontier > 0, workers >= 2);
    // The total also covers work outside the two phases, hence no equality. Box trees are not
    // packed, so both packing times are exactly 0.
    EXPECT_GE(p.total_us, p.phase_a_us + p.phase_b_us);
    EXPECT_EQ(p.packets_us, 0.0);
    EXPECT_EQ(p.overlay_us, 0.0);
  }
  {
    Mesh m(test::TriMesh_random_soup(5000, 1));
    Tree t;
    const BvhBuildOptions o = Options(1);
    Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
    BvhBuildProfile p;
    Bvh_ray_stats(&p);
    EXPECT_EQ(p.builder, 1u);
    // 5000 triangles stay below the threshold, whatever the number of workers. The zeros also show
    // that nothing of the previous build's frontier and phase times is left in the record.
    EXPECT_EQ(p.parallel, 0u);
    EXPECT_EQ(p.frontier, 0u);
    EXPECT_EQ(p.phase_b_us, 0.0);
    EXPECT_EQ(p.post_us, 0.0);
    EXPECT_GT(p.total_us, 0.0);
    EXPECT_GE(p.packets_us, 0.0);
  }
  Bvh_ray_stats(nullptr);
}

// The two-phase path starts at 65536 primitives with two or more workers.
TEST(BvhProfile, TwoPhaseThreshold) {
  if (Parallel_thread_count() < 2) GTEST_SKIP() << "one worker: always serial";
  for (uint32_t n : {65535u, 65536u}) {
    test::Boxes b = test::Boxes_random(n, 4);
    Tree t;
    const BvhBuildOptions o = Options(0);
    test::BuildBoxes(t.get(), b, &o);
    ASSERT_TRUE(test::TreeIsValid(t.t, n, 48));
    BvhBuildProfile p;
    Bvh_ray_stats(&p);
    EXPECT_EQ(p.parallel, n >= 65536 ? 1u : 0u) << n;
  }
}

// Builds finishing on several threads at once: a reader sees one build's
// record, never fields of two. Box builds of builder 0 run two-phase and
// never pack; small triangle builds run serially and pack.
TEST(BvhProfile, ConcurrentBuildsPublishWholeRecords) {
  if (Parallel_thread_count() < 2) GTEST_SKIP() << "needs two workers for the two-phase builds";
  test::Boxes b = test::Boxes_random(70000, 5);
  Mesh m(test::TriMesh_random_soup(300, 5));
  std::atomic<int> done{0};
  std::atomic<int> mixed{0};
  std::vector<std::thread> threads;
  // Odd threads run two-phase box builds, even ones small serial triangle builds. The two records
  // disagree in builder, parallel and frontier, so a blend of these fields fits neither pattern
  // the reader accepts.
  for (int k = 0; k < 4; ++k) {
    // k is captured by value because the loop changes it; the rest is shared by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, k] {
      for (int i = 0; i < 6; ++i) {
        Tree t;
        if (k % 2) {
          const BvhBuildOptions o = Options(0);
          test::BuildBoxes(t.get(), b, &o);
        } else {
          const BvhBuildOptions o = Options(1, 4);
          Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
        }
      }
      done++;
    });
  }
  threads.emplace_back([&] {
    while (done.load() < 4) {
      BvhBuildProfile p;
      Bvh_ray_stats(&p);
      const bool two_phase =
          p.builder == 0 && p.parallel == 1 && p.frontier > 0 && p.packets_us == 0.0 && p.overlay_us == 0.0;
      const bool serial =
          p.builder == 1 && p.parallel == 0 && p.frontier == 0 && p.phase_b_us == 0.0 && p.post_us == 0.0;
      // Before the first build ends the reader may find a zero record, or one left by an earlier
      // test with builder 2; neither counts as mixed.
      const bool untouched = p.total_us == 0.0 || p.builder == 2;
      if (!two_phase && !serial && !untouched) mixed++;
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST(BvhProfile, SilentWithoutTheSwitch) {
  if (SwitchSet()) GTEST_SKIP() << "BVH_PROF is set";
  EXPECT_EQ(Bvh_profile_enabled(), 0);
  Mesh m(test::TriMesh_random_soup(70000, 8));
  testing::internal::CaptureStdout();
  for (uint32_t builder : {0u, 2u}) {
    Tree t;
    const BvhBuildOptions o = Options(builder);
    Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Splits at newlines; text that ends in a newline gives no empty last entry, so the size is the
// number of printed lines.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    const size_t end = s.find('\n', at);
    out.push_back(s.substr(at, end - at));
    // With no newline left, substr clamps the length and takes the rest. Adding 1 to npos would
    // wrap to 0 and start the loop over, so the position is set to the size instead.
    at = end == std::string::npos ? s.size() : end + 1;
  }
  return out;
}

// The whole line is read by the format (%n lands at its end).
bool Whole(const std::string& line, int consumed) { return consumed == static_cast<int>(line.size()); }

TEST(BvhProfileLines, BinnedTwoPhaseTriangleBuild) {
  if (!SwitchSet()) GTEST_SKIP() << "BVH_PROF not set";
  if (Parallel_thread_count() < 2) GTEST_SKIP() << "one worker: no two-phase build";
  EXPECT_EQ(Bvh_profile_enabled(), 1);
  Mesh m(test::TriMesh_random_soup(100000, 9));
  Tree t;
  const BvhBuildOptions o = Options(0);
  testing::internal::CaptureStdout();
  Bvh_build_triangles(t.get(), &m.points, &m.indices, &o);
  const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 2u);
  unsigned n = 0, frontier = 0;
  double a = -1, b = -1, post = -1, packets = -1, overlay = -1;
  int end = -1;
  EXPECT_EQ(std::sscanf(lines[0].c_str(), "[bvhprof-build] n=%u phaseA=%lfus phaseB=%lfus post=%lfus frontier=%u%n", &n,
                        &a, &b, &post, &frontier, &end),
            5)
      << lines[0];
  EXPECT_TRUE(Whole(lines[0], end)) << lines[0];
  EXPECT_EQ(n, 100000u);
  EXPECT_GT(frontier, 0u);
  EXPECT_TRUE(a >= 0 && b >= 0 && post >= 0);
  // Reset because %n is written only when the text before it has matched, and it does not count in
  // the result: without the closing "us" the result would still be 2, but end would stay -1 and
  // Whole would fail.
  end = -1;
  EXPECT_EQ(std::sscanf(lines[1].c_str(), "[bvhprof-accel] packets=%lfus overlay=%lfus%n", &packets, &overlay, &end), 2)
      << lines[1];
  EXPECT_TRUE(Whole(lines[1], end)) << lines[1];
}

TEST(BvhProfileLines, TreeletBuild) {
  if (!SwitchSet()) GTEST_SKIP() << "BVH_PROF not set";
  test::Boxes b = test::Boxes_random(200000, 10);
  Tree t;
  const BvhBuildOptions o = Options(2);
  testing::internal::CaptureStdout();
  test::BuildBoxes(t.get(), b, &o);
  const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
  // A box build has no packed layer, so both lines come from builder 2 itself: first the sort of
  // the codes, then the treelets.
  ASSERT_EQ(lines.size(), 2u);
  unsigned n = 0, treelets = 0;
  double v[6];
  int end = -1;
  EXPECT_EQ(std::sscanf(lines[0].c_str(), "[bvhprof-morton] n=%u alloc=%lfus keys=%lfus radix=%lfus reorder=%lfus%n",
                        &n, &v[0], &v[1], &v[2], &v[3], &end),
            5)
      << lines[0];
  EXPECT_TRUE(Whole(lines[0], end)) << lines[0];
  EXPECT_EQ(n, 200000u);
  end = -1;
  EXPECT_EQ(std::sscanf(lines[1].c_str(),
                        "[bvhprof-hlbvh] n=%u treelets=%u sort=%lfus prep=%lfus top=%lfus phaseA=%lfus phaseB=%lfus "
                        "refit=%lfus%n",
                        &n, &treelets, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end),
            8)
      << lines[1];
  EXPECT_TRUE(Whole(lines[1], end)) << lines[1];
  EXPECT_EQ(n, 200000u);
  // Integer division cuts 6.1 to 6, which makes this a lower limit and not the expected number of
  // treelets.
  EXPECT_GE(treelets, 200000u / 32768);
}

// 1000 boxes take the serial path and get no packed layer, so neither kind of line is due even
// with the switch set.
TEST(BvhProfileLines, SerialBoxBuildPrintsNothing) {
  if (!SwitchSet()) GTEST_SKIP() << "BVH_PROF not set";
  test::Boxes b = test::Boxes_random(1000, 11);
  Tree t;
  const BvhBuildOptions o = Options(0);
  testing::internal::CaptureStdout();
  test::BuildBoxes(t.get(), b, &o);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(BvhClock, WallClockMicroseconds) {
  const double us = Bvh_clock_us();
  // Microseconds over 1000 are milliseconds; the tolerance of one second leaves room for a pause
  // between the two clock reads.
  EXPECT_NEAR(us / 1000.0, Clock_wall_ms(), 1000.0);
}

}  // namespace
}  // namespace brim
