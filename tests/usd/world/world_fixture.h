// World tests: stages written to a per-process folder (or copied from the
// test data), a build context over an opened stage, and the fixture
// packages made by make_world_packages.py.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "usd/stage_api/stage_api.h"
#include "usd/world/world.h"
#include "support/scratch_cleanup.h"

namespace brim {

inline ::testing::Environment* const kWorldScratchCleanup =
    test::RemoveScratchAtExit(testing::TempDir(), "usd_world_" + std::to_string(Os_process_id()) + "_");

// A fresh folder of this process; files put into it by name.
struct WorldFolder {
  std::string root;
  explicit WorldFolder(const std::string& name)
      : root(BrimUsdPath_normalize(
                 (testing::TempDir() + "usd_world_" + std::to_string(Os_process_id()) + "_" + name).c_str()) +
             "/") {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    EXPECT_EQ(BrimPath_create_directories(root.c_str()), 1);
  }
  std::string put(const std::string& name, const std::string& text) const {
    const std::string path = root + name;
    EXPECT_EQ(BrimPath_create_directories(BrimUsdPath_dirname(path).c_str()), 1);
    EXPECT_EQ(BrimFileIO_write_file(path.c_str(), text.data(), text.size()), 1);
    return path;
  }
  // A copy of a file (the fixtures, the test data) inside the folder.
  std::string copy(const std::string& from, const std::string& name) const {
    const std::string path = root + name;
    EXPECT_EQ(BrimPath_create_directories(BrimUsdPath_dirname(path).c_str()), 1);
    std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }
};

inline std::string world_fixture(const std::string& name) { return std::string(BRIM_USD_WORLD_FIXTURES) + "/" + name; }
inline std::string world_testdata(const std::string& name) { return std::string(BRIM_USD_TESTDATA) + "/" + name; }

// A stage and a build context over it; both released with the owner.
struct WorldStage {
  brimusd::Stage* stage = nullptr;
  int result = 0;
  BrimUsdWorldContext context;
  explicit WorldStage(const std::string& path, const BrimUsdWorldOptions* options = nullptr) {
    result = BrimUsdStage_open(path.c_str(), nullptr, &stage);
    BrimUsdWorld_context_init(&context, stage, nullptr, options);
  }
  ~WorldStage() {
    BrimUsdWorld_context_free(&context);
    BrimUsdStage_close(stage);
  }
  WorldStage(const WorldStage&) = delete;
  WorldStage& operator=(const WorldStage&) = delete;

  int32_t prim(const char* path) const { return BrimUsdStage_find_prim(stage, path); }
  uint32_t token(const char* text) const { return BrimUsdStage_find_token(stage, text); }
};

}  // namespace brim
