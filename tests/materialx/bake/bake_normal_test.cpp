// Normal-map conventions: the detector on maps made by numpy from a height
// field (fixtures/make_normal_maps.py), the memo in memory and on disk, and
// the reference and flip decisions with their report lines.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bake_test_util.h"
#include "materialx/bake/bake_normal.h"
#include "runtime/os/os.h"

using namespace brim_mtlx;
using brim_test::BakeTempDir;

namespace {

std::string Fixture(const char* name) {
  return (std::filesystem::path(BRIM_BAKE_FIXTURES) / name).generic_string();
}

std::string Read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Key_of(const std::string& path) {
  int64_t t = 0;
  EXPECT_TRUE(brim::Os_path_write_time(path.c_str(), &t));
  return std::to_string(std::filesystem::file_size(path)) + " " + std::to_string(t) + " " + path;
}

}  // namespace

TEST(MtlxBakeNormal, DetectorTellsTheConventionOfNumpyMaps) {
  struct Case {
    const char* name;
    int32_t want;
  } cases[] = {{"normal_gl.png", 1}, {"normal_dx.png", -1}, {"normal_flat.png", 0}, {"missing.png", 0}};
  for (const Case& c : cases) EXPECT_EQ(Mtlx_detect_normal_convention(Fixture(c.name).c_str()), c.want) << c.name;
  EXPECT_EQ(Mtlx_detect_normal_convention(nullptr), 0);
  // Too small for any curl term: undecided.
  BakeTempDir tmp("tiny");
  const std::string tiny = tmp.path("t.png");
  ASSERT_TRUE(brim_test::Bake_write_png(tiny, 2, 2, 8, 2, {200, 50, 200, 60, 200, 200, 90, 30, 180, 20, 40, 200}));
  EXPECT_EQ(Mtlx_detect_normal_convention(tiny.c_str()), 0);
}

TEST(MtlxBakeNormal, MemoFileRecordsAndAnswersFileVersions) {
  BakeTempDir tmp("memo");
  const std::string root = tmp.path("cache/mtlx");  // created on first append
  const std::string gl = tmp.path("gl.png");
  std::filesystem::copy_file(Fixture("normal_gl.png"), gl);
  EXPECT_EQ(MtlxBake_normal_convention_file(root, gl), 1);
  const std::string memo = MtlxBake_normal_memo_path(root);
  EXPECT_EQ(Read_text(memo), "1 " + Key_of(gl) + "\n");
  // Same version again: answered from memory, no new line.
  EXPECT_EQ(MtlxBake_normal_convention_file(root, gl), 1);
  EXPECT_EQ(Read_text(memo), "1 " + Key_of(gl) + "\n");
  // A file that cannot be read has no size: 0 and nothing recorded.
  EXPECT_EQ(MtlxBake_normal_convention_file(root, tmp.path("none.png")), 0);
  EXPECT_EQ(Read_text(memo), "1 " + Key_of(gl) + "\n");
}

// A memo file written earlier (another process) answers without decoding:
// its line says -1 for a flat map, which a decode would call 0. Garbled and
// repeated lines follow the reading rules (no number reads 0, last wins).
TEST(MtlxBakeNormal, MemoFileFromAnEarlierRunAnswersWithoutDecoding) {
  BakeTempDir tmp("memo2");
  const std::string root = tmp.path("root");
  std::filesystem::create_directories(root);
  const std::string flat = tmp.path("flat.png"), gl = tmp.path("gl.png"), dx = tmp.path("dx.png");
  std::filesystem::copy_file(Fixture("normal_flat.png"), flat);
  std::filesystem::copy_file(Fixture("normal_gl.png"), gl);
  std::filesystem::copy_file(Fixture("normal_dx.png"), dx);
  {
    std::ofstream m(MtlxBake_normal_memo_path(root), std::ios::binary);
    m << "1 " << Key_of(flat) << "\n"
      << "garbage-without-space\n"
      << "-1 " << Key_of(flat) << "\r\n"
      << "x " << Key_of(gl) << "\n"
      << "\n";
  }
  EXPECT_EQ(MtlxBake_normal_convention_file(root, flat), -1);
  EXPECT_EQ(MtlxBake_normal_convention_file(root, gl), 0);
  EXPECT_EQ(MtlxBake_normal_convention_file(root, dx), -1);  // not in the memo: decoded
  // A changed version of a file is a new key.
  std::ofstream(flat, std::ios::app) << "trailing bytes";
  EXPECT_EQ(MtlxBake_normal_convention_file(root, flat), 0);
}

TEST(MtlxBakeNormal, ReferenceDecisionsAndTheirLines) {
  struct Case {
    int32_t mode, convention;
    bool consumer_flips, base;
    MtlxNormalReference want;
    const char* line;
  } cases[] = {
      {2, -1, true, true, kNormalRefKeep, "geometry_normal: normal map texels are DirectX-encoded; referenced directly"},
      {2, 1, true, true, kNormalRefConsumerFlips,
       "geometry_normal: OpenGL normal map referenced directly; the consumer flips green"},
      {2, 0, true, true, kNormalRefConsumerFlips,
       "geometry_normal: ambiguous normal map referenced directly; the consumer flips green"},
      {2, 0, false, true, kNormalRefBake, "geometry_normal: ambiguous normal map baked to DirectX convention"},
      {1, -1, false, true, kNormalRefBake, "geometry_normal: OpenGL normal map baked to DirectX convention"},
      {1, 0, true, true, kNormalRefConsumerFlips,
       "geometry_normal: OpenGL normal map referenced directly; the consumer flips green"},
      {2, 1, true, false, kNormalRefBake, "geometry_coat_normal: OpenGL normal map baked to DirectX convention"},
  };
  for (const Case& c : cases) {
    std::string line;
    const char* name = c.base ? "geometry_normal" : "geometry_coat_normal";
    EXPECT_EQ(MtlxBake_normal_reference(name, c.mode, c.convention, c.consumer_flips, c.base, &line), c.want)
        << c.line;
    EXPECT_EQ(line, c.line);
  }
}

TEST(MtlxBakeNormal, FlipDecisionFollowsTheTexturesBehindNormalMaps) {
  ProgramBuilder b;
  b.images.resize(3);
  ProgramInstr tc;
  tc.op = OP_TEXCOORD;
  tc.channels = 2;
  const int32_t uv = ProgramBuilder_emit(&b, tc);
  const auto normal_map = [&](int32_t image) {
    ProgramInstr nm;
    nm.op = OP_NORMAL_MAP;
    nm.channels = 3;
    nm.src[0] = ProgramBuilder_widen(&b, ProgramBuilder_image(&b, image, uv), 3);
    return ProgramBuilder_emit(&b, nm);
  };
  const int32_t n0 = normal_map(0), n1 = normal_map(1);
  const int32_t both = ProgramBuilder_normalize(&b, ProgramBuilder_add(&b, n0, n1));
  // An image outside any normal map (image 2) does not count.
  const int32_t side = ProgramBuilder_mul(&b, n1, ProgramBuilder_image(&b, 2, uv));
  struct Case {
    int32_t value, mode;
    std::map<int32_t, int32_t> conventions;
    bool flip;
    bool line;
  } cases[] = {
      {both, 1, {{0, -1}, {1, -1}}, true, false},  // outside mode 2 always flips
      {both, 2, {{0, -1}, {1, 1}}, true, false},   // one OpenGL source decides
      {both, 2, {{0, -1}, {1, 0}}, false, true},   // DirectX without OpenGL
      {both, 2, {{0, 0}, {1, 0}}, true, false},    // all undecided
      {n1, 2, {{0, 1}, {1, -1}}, false, true},     // only image 1 behind it
      {side, 2, {{1, -1}, {2, 1}}, false, true},
      {uv, 2, {{0, -1}}, true, false},             // no normal map at all
  };
  for (const Case& c : cases) {
    std::string line = "stale";
    const bool flip = MtlxBake_flip_decision_value(
        &b, "geometry_coat_normal", c.value, c.mode,
        [&](int32_t i) {
          const auto it = c.conventions.find(i);
          return it == c.conventions.end() ? 0 : it->second;
        },
        &line);
    EXPECT_EQ(flip, c.flip) << c.value << " " << c.mode;
    EXPECT_EQ(line, c.line ? "geometry_coat_normal: normal maps are DirectX-encoded; baked without flipping" : "");
  }
}

// Threads asking for one file at once all get its answer; every line they
// leave in the memo file is whole and says the same.
TEST(MtlxBakeNormal, ConcurrentCallersAgreeWorkerCount) {
  BakeTempDir tmp("memo3");
  const std::string root = tmp.path("root");
  const std::string dx = tmp.path("dx.png");
  std::filesystem::copy_file(Fixture("normal_dx.png"), dx);
  std::vector<std::thread> threads;
  std::atomic<int32_t> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      if (MtlxBake_normal_convention_file(root, dx) != -1) wrong.fetch_add(1);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  std::istringstream memo(Read_text(MtlxBake_normal_memo_path(root)));
  std::string line;
  int lines = 0;
  while (std::getline(memo, line)) {
    EXPECT_EQ(line, "-1 " + Key_of(dx));
    ++lines;
  }
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 8);
}
