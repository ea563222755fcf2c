// tinyusdz (its wasm package in node) dumps the test data's animated and
// rigged packages as usda: each imports with a motion record exactly when
// the dump holds Skeleton prims or sampled xformOps, with the dump's joint
// names and sample times.
#ifdef BRIM_TEST_TINYUSDZ
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "io/usd_import/usd_import.h"
#include "usd/stage_api/stage_api.h"
#include "usd/world_build/world_build.h"
#include "support/temp_path.h"

namespace brim {
namespace {

// Time codes of the dump's motion channels: xformOps and SkelAnimation
// channels written as timeSamples.
std::set<double> DumpSampleTimes(const std::string& text) {
  std::set<double> times;
  const std::string marker = ".timeSamples = {";
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    size_t start = at;
    while (start > 0 && !std::isspace(static_cast<unsigned char>(text[start - 1]))) --start;
    const std::string name = text.substr(start, at - start);
    const bool motion = name.rfind("xformOp:", 0) == 0 || name == "translations" || name == "rotations" ||
                        name == "scales" || name == "blendShapeWeights";
    if (!motion) continue;
    int depth = 0;
    std::string key;
    for (size_t i = at + marker.size(); i < text.size(); ++i) {
      const char c = text[i];
      if (depth == 0 && c == '}') break;
      if (c == '(' || c == '[') ++depth;
      if (c == ')' || c == ']') --depth;
      if (depth != 0) continue;
      if (c == ':') {
        times.insert(std::strtod(key.c_str(), nullptr));
        key.clear();
      } else if (c == ',') {
        key.clear();
      } else if (!std::isspace(static_cast<unsigned char>(c))) {
        key += c;
      }
    }
  }
  return times;
}

// The joint names (last path element) of every Skeleton prim, in order.
std::vector<std::string> DumpSkeletonJoints(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = text.find("def Skeleton"); at != std::string::npos; at = text.find("def Skeleton", at + 1)) {
    const size_t list = text.find("joints = [", at);
    if (list == std::string::npos) break;
    const size_t end = text.find(']', list);
    for (size_t q = text.find('"', list); q != std::string::npos && q < end; q = text.find('"', q + 1)) {
      const size_t close = text.find('"', q + 1);
      std::string path = text.substr(q + 1, close - q - 1);
      const size_t slash = path.rfind('/');
      out.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
      q = close;
    }
  }
  return out;
}

TEST(UsdMotionTinyusdz, TestDataPackagesImportTheDumpsMotion) {
  const std::string data = BRIM_USD_TESTDATA;
  const std::vector<std::string> files = {
      data + "/test_assets/USDZ/RiggedSimple/RiggedSimple.usdz",
      data + "/test_assets/USDZ/BoxAnimated/BoxAnimated.usdz",
      data + "/test_assets/USDZ/AnimatedTriangle/AnimatedTriangle.usdz",
  };
  if (!std::filesystem::exists(files[0]) ||
      !std::filesystem::exists(std::string(BRIM_TINYUSDZ_MODULES) + "/tinyusdz/tinyusdz.wasm"))
    GTEST_SKIP() << "no test data or no tinyusdz under " << BRIM_TINYUSDZ_MODULES;
  const std::string out = ::brim::test::Temp_path("usd_motion_tinyusdz");
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  std::string command = std::string("node ") + BRIM_SOURCE_DIR + "/tests/usd/usda/oracle/tinyusdz_dump.mjs " +
                        BRIM_TINYUSDZ_MODULES + " " + out;
  for (const auto& f : files) command += " '" + f + "'";
  command += " > " + out + "/failures.txt 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  int with_motion = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    std::ifstream printed(out + "/" + std::to_string(i) + ".usda", std::ios::binary);
    ASSERT_TRUE(printed) << "tinyusdz could not read it";
    const std::string text((std::istreambuf_iterator<char>(printed)), {});
    const std::vector<std::string> joints = DumpSkeletonJoints(text);
    std::set<double> times = DumpSampleTimes(text);
    const bool expect_motion = text.find("def Skeleton") != std::string::npos || !times.empty();

    brimusd::Stage* stage = nullptr;
    ASSERT_EQ(BrimUsdStage_open(files[i].c_str(), nullptr, &stage), 1);
    BrimUsdWorldOptions options;
    BrimUsdWorldOptions_init(&options);
    BrimUsdWorld* world = nullptr;
    ASSERT_EQ(BrimUsdWorld_build(stage, &options, &world), 1);
    std::vector<ObjectsIOAssetMesh> entries;
    std::vector<UsdMotionMeshRef> refs;
    for (uint64_t k = 0; k < BrimUsdWorld_instance_count(world); ++k) {
      const BrimUsdMeshInstance& inst = BrimUsdWorld_instances(world)[k];
      const BrimUsdMeshRecord& mesh = BrimUsdWorld_meshes(world)[inst.mesh];
      ObjectsIOAssetMesh e{};
      Geometry_init(&e.geometry);
      ASSERT_TRUE(VectorArray_resize(&e.geometry.positions, mesh.point_count));
      std::memcpy(e.world_matrix, inst.world_transform, sizeof e.world_matrix);
      entries.push_back(e);
      refs.push_back({mesh.prim, inst.node, nullptr});
    }
    BrimUsdWorldInfo info{};
    BrimUsdWorld_info(world, &info);
    ObjectsIOMotion* m = nullptr;
    if (!entries.empty() && ObjectsIO_usd_has_motion(stage))
      m = ObjectsIO_read_usd_motion(stage, world, info.unit_scale, info.z_up_converted != 0, info.time_code,
                                    info.time_codes_per_second, refs.data(), entries.data(), entries.size());
    EXPECT_EQ(m != nullptr, expect_motion);
    if (m) {
      ++with_motion;
      ASSERT_GE(m->joint_count, joints.size());
      const uint32_t first = m->joint_count - uint32_t(joints.size());
      for (size_t j = 0; j < joints.size(); ++j) EXPECT_STREQ(m->names[first + j], joints[j].c_str()) << j;
      const double tcps = info.time_codes_per_second > 0 ? info.time_codes_per_second : 24.0;
      std::set<double> ours;
      for (uint64_t c = 0; c < m->clip_count; ++c)
        for (uint32_t t = 0; t < m->clips[c].track_count; ++t)
          for (uint32_t k = 0; k < m->clips[c].tracks[t].key_count; ++k)
            ours.insert(std::round(double(m->clips[c].tracks[t].times[k]) * tcps * 1000.0) / 1000.0);
      std::set<double> theirs;
      for (double t : times) theirs.insert(std::round(t * 1000.0) / 1000.0);
      EXPECT_EQ(ours, theirs);
      ObjectsIO_motion_free(m);
      std::free(m);
    }
    for (auto& e : entries) Geometry_free(&e.geometry);
    BrimUsdWorld_free(world);
    BrimUsdStage_close(stage);
  }
  EXPECT_GE(with_motion, 2);
}

}  // namespace
}  // namespace brim
#endif
