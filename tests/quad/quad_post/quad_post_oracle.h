// Runs quad_post_oracle.py (numpy) over raw float64 arrays in scratch
// files. Only on builds that can start the host's Python; others skip.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"

namespace brim::test {

inline std::string QuadPostScratch(const std::string& name) {
  static ::testing::Environment* cleanup =
      RemoveScratchAtExit(testing::TempDir(), "quad_post_oracle_" + std::to_string(Os_process_id()) + "_");
  (void)cleanup;
  return testing::TempDir() + "quad_post_oracle_" + std::to_string(Os_process_id()) + "_" + name;
}

// Empty when the oracle cannot run here.
inline std::vector<double> RunQuadPostOracle(const std::string& mode, const std::vector<double>& in) {
#if defined(BRIM_TEST_PYTHON_ORACLES)
  const std::string src = QuadPostScratch(mode + ".in"), dst = QuadPostScratch(mode + ".out");
  {
    std::ofstream f(src, std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size() * sizeof(double)));
  }
  const std::string cmd = std::string(BRIM_PYTHON) + " " + BRIM_QUAD_POST_ORACLE + " " + mode + " " + src + " " + dst;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream f(dst, std::ios::binary | std::ios::ate);
  const auto bytes = static_cast<size_t>(f.tellg());
  std::vector<double> out(bytes / sizeof(double));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * sizeof(double)));
  std::remove(src.c_str());
  std::remove(dst.c_str());
  return out;
#else
  (void)mode;
  (void)in;
  return {};
#endif
}

}  // namespace brim::test
