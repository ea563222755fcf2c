// The carve failure export: three files per failure, numbered one after the
// other, byte for byte; nothing without the switch; a folder too long for
// the path buffer skips its files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/bevel.h"
#include "runtime/os/os.h"
#include "support/alloc_failure.h"
#include "support/mesh_fixtures.h"
#include "support/scratch_cleanup.h"

namespace brim {
namespace {

namespace fs = std::filesystem;

// The process id keeps test runs going on at the same time out of each other's folders, and the
// cleanup below matches on the same prefix.
std::string scratch_prefix() { return "brim_bevel_export_" + std::to_string(Os_process_id()) + "_"; }
[[maybe_unused]] ::testing::Environment* const kCleanup =
    test::RemoveScratchAtExit(fs::temp_directory_path(), scratch_prefix());

// Reads in binary so that line ends are compared as written. A file that cannot be opened reads as
// an empty string, so a comparison proves something only against text that is not empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The numbers of carvefail_<n>.txt files in a folder, ascending.
std::vector<long> numbers(const fs::path& dir) {
  std::vector<long> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    const std::string head = "carvefail_";
    // Counts each failure once out of its three files: of carvefail_7.src.obj, carvefail_7.sel.txt
    // and carvefail_7.txt, the last alone passes. The size test keeps size() - 4 from wrapping
    // below zero.
    if (name.rfind(head, 0) != 0 || name.size() < 5 || name.substr(name.size() - 4) != ".txt" ||
        name.find(".sel.") != std::string::npos) {
      continue;
    }
    // stol stops at the first character that is no digit, so "7.txt" gives 7.
    out.push_back(std::stol(name.substr(head.size())));
  }
  // Directory iteration has no set order, and the tests compare neighbouring numbers.
  std::sort(out.begin(), out.end());
  return out;
}

class BevelExport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / (scratch_prefix() +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever an earlier process with the same id left, since the tests count the files
    // they find.
    fs::remove_all(dir);
    fs::create_directories(dir);
    test::Mesh_two_triangles(mesh.get());
    options.width = 0.25f;
    options.segments = 3;
    options.profile = 0.5f;
    options.boundary = 1;
    options.clamp = 2;
    options.miter = 1;
    options.outer = 2;
    options.inner = 1;
    options.spread = 0.125f;
  }
  // The environment belongs to the whole process; left set, the switch would make
  // NothingWithoutTheSwitch write files.
  void TearDown() override { unsetenv("BRIM_BEVEL_CARVE_EXPORT"); }
  fs::path dir;
  test::Mesh mesh;
  BevelOptions options{};
};

TEST_F(BevelExport, TwoTrianglesByteForByte) {
  setenv("BRIM_BEVEL_CARVE_EXPORT", dir.string().c_str(), 1);
  // A third has no short decimal form, so it shows that coordinates are written with nine
  // significant digits, enough to read the same float back.
  mesh->positions.x.data[3] = 1.0f / 3.0f;
  // Edge indices past the topology are left out of the selection file.
  std::vector<int32_t> edges{0, 2, 40, -1, 4};
  const IntArray list = test::IntArray_view(edges);
  BevelExport_carve_failure(mesh.get(), &list, &options);
  BevelExport_carve_failure(mesh.get(), &list, &options);
  const std::vector<long> n = numbers(dir);
  ASSERT_EQ(n.size(), 2u);
  // The numbering may have started in another test of this process, so only the step between the
  // two exports is checked.
  EXPECT_EQ(n[1], n[0] + 1);
  const std::string stem = (dir / ("carvefail_" + std::to_string(n[0]))).string();
  // OBJ counts points from 1: the first face, 1 2 3, is made of mesh points 0, 1 and 2.
  EXPECT_EQ(slurp(stem + ".src.obj"),
            "v 0 0 0\n"
            "v 1 0 0\n"
            "v 0 1 0\n"
            "v 0.333333343 1 0\n"
            "f 1 2 3\n"
            "f 3 2 4\n");
  // The topology's edge pairs, lower point first, in the order listed.
  const EdgeTopology* t = Geometry_edge_topology(mesh.get());
  ASSERT_NE(t, nullptr);
  std::string want_sel;
  // Two triangles that share an edge have five edges, 0 to 4. So 4 is the last valid index, while
  // 40 and -1 drop out without disturbing the order of the rest.
  for (int32_t e : {0, 2, 4}) {
    want_sel += std::to_string(t->edges.data[2 * e]) + " " + std::to_string(t->edges.data[2 * e + 1]) + "\n";
  }
  EXPECT_EQ(slurp(stem + ".sel.txt"), want_sel);
  EXPECT_EQ(slurp(stem + ".txt"),
            "width 0.25 segments 3 profile 0.5 clamp 2 miter 1 outer 2 inner 1 spread 0.125 boundary 1\n");
  EXPECT_EQ(slurp(stem + ".txt"), slurp((dir / ("carvefail_" + std::to_string(n[1]) + ".txt")).string()));
}

TEST_F(BevelExport, NothingWithoutTheSwitch) {
  std::vector<int32_t> edges{0};
  const IntArray list = test::IntArray_view(edges);
  BevelExport_carve_failure(mesh.get(), &list, &options);
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(BevelExport, PathTooLongSkipsTheFiles) {
  std::vector<int32_t> edges{0};
  const IntArray list = test::IntArray_view(edges);
  // A single folder name of 1100 characters makes the path too long whatever the temporary folder
  // is called.
  const std::string folder = dir.string() + "/" + std::string(1100, 'a');
  setenv("BRIM_BEVEL_CARVE_EXPORT", folder.c_str(), 1);
  BevelExport_carve_failure(mesh.get(), &list, &options);
  // The number was still drawn: the next export into a short folder is two on.
  setenv("BRIM_BEVEL_CARVE_EXPORT", dir.string().c_str(), 1);
  BevelExport_carve_failure(mesh.get(), &list, &options);
  setenv("BRIM_BEVEL_CARVE_EXPORT", folder.c_str(), 1);
  BevelExport_carve_failure(mesh.get(), &list, &options);
  setenv("BRIM_BEVEL_CARVE_EXPORT", dir.string().c_str(), 1);
  BevelExport_carve_failure(mesh.get(), &list, &options);
  const std::vector<long> n = numbers(dir);
  ASSERT_EQ(n.size(), 2u);
  // The four exports draw k to k + 3, and the ones into the short folder get k + 1 and k + 3. If a
  // skipped export drew no number, the difference would be 1.
  EXPECT_EQ(n[1], n[0] + 2);
  // Counts every entry in the folder, so a missing or extra file fails here even if its name is
  // not one numbers() reads.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 6);
}

}  // namespace
}  // namespace brim
