// Scratch folders that carry the process id in their name are removed when
// the process's tests have run, so repeated runs do not fill the temporary
// folder. One environment per prefix, registered from a header.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace brim::test {

class ScratchCleanup : public ::testing::Environment {
 public:
  ScratchCleanup(std::filesystem::path folder, std::string prefix)
      : folder_(std::move(folder)), prefix_(std::move(prefix)) {}
  void TearDown() override {
    std::error_code ec;
    std::vector<std::filesystem::path> mine;
    for (const auto& e : std::filesystem::directory_iterator(folder_, ec))
      if (e.path().filename().string().rfind(prefix_, 0) == 0) mine.push_back(e.path());
    for (const auto& p : mine) std::filesystem::remove_all(p, ec);
  }

 private:
  std::filesystem::path folder_;
  std::string prefix_;
};

// Registers the removal of every entry of `folder` whose name starts with
// `prefix`; returns the environment (owned by the test framework).
inline ::testing::Environment* RemoveScratchAtExit(const std::filesystem::path& folder, const std::string& prefix) {
  return ::testing::AddGlobalTestEnvironment(new ScratchCleanup(folder, prefix));
}

}  // namespace brim::test
