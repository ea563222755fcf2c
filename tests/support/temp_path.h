// Paths in the temporary folder that carry the process id, so that test
// processes running at once (the ctest entries of one binary, or the runs of
// two builds on one machine) never write the same file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"

namespace brim::test {

// Every name handed out below carries this prefix, so the process's files
// go when its tests have run, whether or not a test removed its own.
inline ::testing::Environment* const kTempPathCleanup =
    RemoveScratchAtExit(::testing::TempDir(), "brim" + std::to_string(Os_process_id()) + "_");

inline std::string Temp_path(const std::string& name) {
  return ::testing::TempDir() + "brim" + std::to_string(Os_process_id()) + "_" + name;
}

}  // namespace brim::test
