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
#include "support/array_oracle.h"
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
  return RunArrayOracle(BRIM_PYTHON, BRIM_QUAD_POST_ORACLE, mode, QuadPostScratch(mode + ".in"),
                        QuadPostScratch(mode + ".out"), in.data(), in.size() * sizeof(double));
#else
  (void)mode;
  (void)in;
  return {};
#endif
}

}  // namespace brim::test
