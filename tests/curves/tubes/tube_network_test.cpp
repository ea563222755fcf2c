// A network of many curves with junctions: equal meshes whatever the
// number of workers, sane topology, and the profile line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "curves/tubes/tube_fixtures.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::OwnedMesh;
using test::OwnedSet;
using test::TubeCurve;
using test::TubeOptions;

// A jittered grid of nodes joined by three-point curves along every grid
// edge (interior nodes meet four ends, border nodes three, corners two),
// plus closed loops, 10,000 curves in all.
std::vector<TubeCurve> Network() {
  // Nodes take ids 0 to 4999. The grid gives 50 x 99 + 49 x 100 = 9850 curves, which leaves 150
  // loops to reach 10,000.
  const uint32_t rows = 50, cols = 100;
  // A hash of id and salt, not a random generator: each edge that meets a node recomputes the same
  // offset, so the shared ends coincide exactly. Offsets lie between -0.15 and 0.15; with unit
  // spacing, neighbours stay at least 0.7 apart along their grid axis.
  auto jitter = [](uint32_t i, uint32_t salt) {
    uint64_t h = (uint64_t{i} * 0x9E3779B97F4A7C15ull) ^ (uint64_t{salt} << 32);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<float>(h % 1000) / 1000.0f * 0.3f - 0.15f;
  };
  auto node = [&](uint32_t r, uint32_t c) {
    const uint32_t id = r * cols + c;
    return Vec3{c + jitter(id, 1), jitter(id, 2), r + jitter(id, 3)};
  };
  std::vector<TubeCurve> v;
  // Ids from 5000 up go to midpoints and loop points, each used once, so curves meet only at grid
  // nodes.
  uint32_t next = rows * cols;
  auto edge = [&](uint32_t r0, uint32_t c0, uint32_t r1, uint32_t c1) {
    const Vec3 a = node(r0, c0), b = node(r1, c1);
    const Vec3 mid{(a.x + b.x) / 2, (a.y + b.y) / 2 + 0.2f, (a.z + b.z) / 2};
    v.push_back({{a, mid, b}, 0, {r0 * cols + c0, next++, r1 * cols + c1}});
  };
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c + 1 < cols; ++c) edge(r, c, r, c + 1);
  for (uint32_t r = 0; r + 1 < rows; ++r)
    for (uint32_t c = 0; c < cols; ++c) edge(r, c, r + 1, c);
  // The lift grows with the curve count: the first loop is raised by 2 + 98.5 = 100.5, far above
  // the grid, and each later one by a further 0.01.
  while (v.size() < 10000) {
    std::vector<uint32_t> ids;
    std::vector<Vec3> loop = test::Circle(12, 0.3f);
    for (Vec3& p : loop) {
      p.y += 2.0f + v.size() * 0.01f;
      ids.push_back(next++);
    }
    v.push_back({loop, 1, ids});
  }
  return v;
}

// Compares with ==, without a tolerance. Both arrays must hold at least n values.
template <class T>
bool Same(const T* a, const T* b, uint64_t n) {
  return std::equal(a, a + n, b);
}

TEST(TubeNetwork, WorkerCountDoesNotChangeTheMesh) {
  OwnedSet set(Network());
  ASSERT_EQ(Curves_curve_count(&set.c), 10000u);
  const TubeMeshOptions o = TubeOptions(8, true);
  const int32_t old = Parallel_set_serial(1);
  OwnedMesh serial(&set.c, o);
  Parallel_set_serial(0);
  OwnedMesh pooled(&set.c, o);
  // Restored before the first ASSERT, which would leave the test early and pass the changed
  // setting on to later tests.
  Parallel_set_serial(old);
  ASSERT_GT(serial.faces(), 0u);
  // Equal counts come first, since the comparisons below read that many values from both meshes.
  ASSERT_EQ(serial.points(), pooled.points());
  ASSERT_EQ(serial.corners(), pooled.corners());
  ASSERT_EQ(serial.faces(), pooled.faces());
  const uint64_t n = serial.points(), k = serial.corners();
  for (auto [a, b] : {std::pair{&serial.g.positions, &pooled.g.positions}, std::pair{&serial.g.normals, &pooled.g.normals}}) {
    EXPECT_TRUE(Same(a->x.data, b->x.data, n));
    EXPECT_TRUE(Same(a->y.data, b->y.data, n));
    EXPECT_TRUE(Same(a->z.data, b->z.data, n));
  }
  EXPECT_TRUE(Same(serial.g.uvs.x.data, pooled.g.uvs.x.data, k));
  EXPECT_TRUE(Same(serial.g.uvs.y.data, pooled.g.uvs.y.data, k));
  EXPECT_TRUE(Same(serial.g.corner_points.data, pooled.g.corner_points.data, k));
  EXPECT_TRUE(Same(serial.g.corner_flags.data, pooled.g.corner_flags.data, k));
  EXPECT_TRUE(Same(serial.g.face_offsets.data, pooled.g.face_offsets.data, serial.faces() + 1));
}

TEST(TubeNetwork, KnucklesMeetEveryJunctionAndCornersJoin) {
  OwnedSet set(Network());
  // Caps are on but add no faces: each open curve ends at a junction or a joined corner, and the
  // loops have no ends.
  OwnedMesh m(&set.c, TubeOptions(4, true));
  // Junctions: interior nodes (48 x 98) meet 4 ends, border nodes (2 x 98 +
  // 2 x 48) 3; the four corners join their two curves into one chain.
  const uint64_t quads4 = 4ull * 4 * 48 * 98, quads3 = 4ull * 3 * (2 * 98 + 2 * 48);
  const uint64_t edges = 50 * 99 + 49 * 100;
  // Each corner merges two curves into one, so 9850 curves make 9846 chains.
  const uint64_t chains = edges - 4, loops = 10000 - edges;
  // Every grid edge is a chain of 2 segments, a corner chain 4; loops 12.
  const uint64_t chain_quads = 4 * (2 * (chains - 4) + 4 * 4) + 4 * 12 * loops;
  // 86,000 chain quads + 75,264 + 3,504 knuckle quads = 164,768 faces.
  EXPECT_EQ(m.faces(), chain_quads + quads4 + quads3);
  EXPECT_EQ(m.g.face_offsets.data[m.faces()], static_cast<int32_t>(m.corners()));
  // The cast turns a negative index into a huge value, so one check covers both ends of the range.
  for (uint64_t i = 0; i < m.corners(); ++i) ASSERT_LT(static_cast<uint64_t>(m.g.corner_points.data[i]), m.points());
}

TEST(TubeProfileLine, OneLinePerSuccessfulBuild) {
  // The test holds with the variable set or unset: one line is expected in the first case, none in
  // the second.
  const bool on = std::getenv("BRIM_WIREFRAME_PROFILE") != nullptr;
  OwnedSet set({{{Vec3{0, 0, 0}, Vec3{0, 0, 1}}, 0, {}}});
  // With no curves there is nothing to sweep, and this build must not add a line of its own.
  OwnedSet empty({});
  ::testing::internal::CaptureStderr();
  { OwnedMesh a(&set.c, TubeOptions(4, true)); }
  { OwnedMesh b(&empty.c, TubeOptions(4, true)); }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // 12 faces: 4 side quads and two caps of 4 triangles. The text stops where the timings begin, as
  // those vary.
  const std::string head = "WIREFRAME_PROFILE tube chains=1 rings=2 faces=12 knuckle_quads=0 | ms topology=";
  // Searching back from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(err.rfind(head, 0) == 0, on) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), on ? 1 : 0) << err;
  if (on) {
    const std::string v = "-?[0-9]+\\.[0-9]{2}";
    std::string pattern = "WIREFRAME_PROFILE tube chains=1 rings=2 faces=12 knuckle_quads=0 \\| ms";
    for (const char* name : {"topology", "chains", "layout", "alloc", "frames", "rings", "rows", "knuckles", "finish",
                             "total"})
      pattern += std::string(" ") + name + "=" + v;
    // The second list repeats the stage names but has no total.
    pattern += " \\| caller Mcyc";
    for (const char* name : {"topology", "chains", "layout", "alloc", "frames", "rings", "rows", "knuckles", "finish"})
      pattern += std::string(" ") + name + "=" + v;
    EXPECT_EQ(err.back(), '\n');
    // The final newline is cut off because the pattern must match the whole string.
    EXPECT_TRUE(std::regex_match(err.substr(0, err.size() - 1), std::regex(pattern))) << err;
  }
}

}  // namespace
}  // namespace brim
