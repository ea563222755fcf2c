// A scratch folder per test, removed afterwards with everything in it, and
// the process state the file layer reads (current directory, asset roots)
// put back as it was.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"

namespace brim {

class FileIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A death test's child on Windows is a new process that runs the test
    // from the start; it works in its parent's folder.
    const char* parent_dir = getenv(kScratchVariable);
    if (parent_dir && !GTEST_FLAG_GET(internal_run_death_test).empty()) {
      dir_ = parent_dir;
      owns_dir_ = false;
    } else {
      std::string tmpl = (std::filesystem::temp_directory_path() / "sf_fileio_XXXXXX").string();
      ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
      dir_ = tmpl;
    }
    cwd_ = std::filesystem::current_path();
    for (const char* name : {"BRIM_USER_ASSET_ROOT", "BRIM_ASSET_ROOT"}) {
      const char* v = getenv(name);
      saved_env_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
      unsetenv(name);
    }
  }

  void TearDown() override {
    Os_file_fault_inject(OsFileFault::kNone, 0, 0);
    std::filesystem::current_path(cwd_);
    for (const auto& [name, value] : saved_env_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    unsetenv(kScratchVariable);
    std::error_code ec;
    if (owns_dir_) std::filesystem::remove_all(dir_, ec);
  }

  // Death tests after this call share the scratch folder with their child.
  void ShareScratchWithDeathTests() { setenv(kScratchVariable, dir_.string().c_str(), 1); }

  // An absolute path inside the scratch folder, with the system's own
  // separators (the form the file layer hands back).
  std::string P(const std::string& rel) const { return (dir_ / rel).make_preferred().string(); }

  static void Put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Names in a folder, for spotting leftovers.
  static size_t EntryCount(const std::filesystem::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
  }

  std::filesystem::path dir_;

 private:
  static constexpr const char* kScratchVariable = "BRIM_TEST_SCRATCH_DIR";
  bool owns_dir_ = true;
  std::filesystem::path cwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

}  // namespace brim
