// Shared helpers of the MaterialX tests: the outside documents and small
// file fixtures.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brim_test {

// The MaterialX folder of the outside test data; empty when it is absent.
inline std::string Mtlx_testdata_dir() {
  const std::filesystem::path dir = std::filesystem::path(BRIM_TESTDATA_DIR) / "materialx";
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir.lexically_normal().string() : std::string();
}

// Every .mtlx file under the test data, sorted, as absolute paths.
inline std::vector<std::string> Mtlx_testdata_documents() {
  std::vector<std::string> out;
  const std::string dir = Mtlx_testdata_dir();
  if (dir.empty()) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".mtlx") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::string Mtlx_read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void Mtlx_write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

}  // namespace brim_test

#define BRIM_MTLX_NEED_TESTDATA()                                                         \
  do {                                                                                    \
    if (brim_test::Mtlx_testdata_dir().empty())                                           \
      GTEST_SKIP() << "MaterialX test data missing under " << BRIM_TESTDATA_DIR;          \
  } while (0)
