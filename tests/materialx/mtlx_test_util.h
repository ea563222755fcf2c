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

#if !defined(_WIN32)
#include <unistd.h>
#else
#include <process.h>
#endif

namespace brim_test {

inline int Mtlx_pid() {
#if defined(_WIN32)
  return _getpid();
#else
  return ::getpid();
#endif
}

// The MaterialX folder of the outside test data; empty when it is absent.
inline std::string Mtlx_testdata_dir() {
  const std::filesystem::path dir = std::filesystem::path(BRIM_TESTDATA_DIR) / "materialx";
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir.lexically_normal().generic_string() : std::string();
}

// Every .mtlx file under the test data, sorted, with forward slashes.
inline std::vector<std::string> Mtlx_testdata_documents() {
  std::vector<std::string> out;
  const std::string dir = Mtlx_testdata_dir();
  if (dir.empty()) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file() && e.path().extension() == ".mtlx") out.push_back(e.path().generic_string());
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

// A file in the temporary folder holding the given bytes, removed afterwards.
struct MtlxTempFile {
  std::filesystem::path path;
  MtlxTempFile(const std::string& bytes, const std::string& tag, const std::string& ext) {
    path = std::filesystem::temp_directory_path() / ("brim_mtlx_" + tag + "_" + std::to_string(Mtlx_pid()) + ext);
    Mtlx_write_bytes(path.string(), bytes);
  }
  ~MtlxTempFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  MtlxTempFile(const MtlxTempFile&) = delete;
  MtlxTempFile& operator=(const MtlxTempFile&) = delete;
};

// Runs a Python script of the tests (path relative to tests/materialx) with
// the given text on its standard input; its output, empty when it could not
// run (always so on Windows, where the oracles are not run).
inline std::string Mtlx_python(const std::string& script, const std::string& input) {
#if defined(_WIN32)
  (void)script;
  (void)input;
  return {};
#else
  const MtlxTempFile in(input, "oracle_in", ".txt");
  const std::string cmd =
      std::string(BRIM_PYTHON) + " " + BRIM_TESTS_SOURCE_DIR + "/materialx/" + script + " < " + in.path.string();
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
#endif
}

}  // namespace brim_test

#define BRIM_MTLX_NEED_TESTDATA()                                                         \
  do {                                                                                    \
    if (brim_test::Mtlx_testdata_dir().empty())                                           \
      GTEST_SKIP() << "MaterialX test data missing under " << BRIM_TESTDATA_DIR;          \
  } while (0)
