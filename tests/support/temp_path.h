// Paths in the temporary folder that carry the process id, so that test
// processes running at once (the ctest entries of one binary, or the runs of
// two builds on one machine) never write the same file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"

namespace brim::test {

inline std::string Temp_prefix() { return "brim" + std::to_string(Os_process_id()) + "_"; }

// Every name Temp_path hands out starts with the prefix, so the process's
// files go when its tests have run, whether or not a test removed its own.
inline ::testing::Environment* const kTempPathCleanup = RemoveScratchAtExit(::testing::TempDir(), Temp_prefix());

inline std::string Temp_path(const std::string& name) { return ::testing::TempDir() + Temp_prefix() + name; }

}  // namespace brim::test
