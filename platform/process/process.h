// Running a program and reading what it prints, without a command processor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ProcessResult {
  bool started = false;    // the program could be started
  bool timed_out = false;  // it was still running at the deadline and was ended
  std::string out;         // everything it wrote to standard output (up to 1 MiB)
};

// Starts the program at args[0] (a host path, used as is: no search, no
// shell, no quoting rules beyond the system's own argument passing) with
// args[1..] as its arguments. Its standard input and standard error are the
// null device; its standard output is read until it ends. A program still
// running after timeout_ms milliseconds is ended (with what it started on
// POSIX, its process group) and reported as timed out; its output is kept
// but callers should not trust it.
ProcessResult Process_run(const std::vector<std::string>& args, uint32_t timeout_ms);

}  // namespace platform
