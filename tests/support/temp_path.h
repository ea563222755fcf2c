// Paths in the temporary folder that carry the process id, so that test
// processes running at once (the ctest entries of one binary, or the runs of
// two builds on one machine) never write the same file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/os/os.h"

namespace brim::test {

inline std::string Temp_path(const std::string& name) {
  return ::testing::TempDir() + "brim" + std::to_string(Os_process_id()) + "_" + name;
}

}  // namespace brim::test
