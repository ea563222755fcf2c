// Runs motion_oracle.py (numpy and scipy) over raw arrays in scratch files.
// Only on builds that can start the host's Python; others skip.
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

inline std::string MotionScratch(const std::string& name) {
  static ::testing::Environment* cleanup =
      RemoveScratchAtExit(testing::TempDir(), "motion_oracle_" + std::to_string(Os_process_id()) + "_");
  (void)cleanup;
  return testing::TempDir() + "motion_oracle_" + std::to_string(Os_process_id()) + "_" + name;
}

// Writes `in`, runs the oracle in `mode` and returns its doubles; empty when
// the oracle cannot run here.
template <typename T>
std::vector<double> RunMotionOracle(const std::string& mode, const std::vector<T>& in) {
#if defined(BRIM_TEST_PYTHON_ORACLES)
  return RunArrayOracle(BRIM_PYTHON, BRIM_MOTION_ORACLE, mode, MotionScratch(mode + ".in"),
                        MotionScratch(mode + ".out"), in.data(), in.size() * sizeof(T));
#else
  (void)mode;
  (void)in;
  return {};
#endif
}

}  // namespace brim::test

#define BRIM_NEED_ORACLE(result)                                                   \
  do {                                                                             \
    if ((result).empty()) GTEST_SKIP() << "numpy/scipy oracle not available here"; \
  } while (0)
