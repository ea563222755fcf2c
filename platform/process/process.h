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

// Starts the program at args[0] (no search, no shell) hidden, with standard
// output and standard error written into the log file at log_path (UTF-8;
// created or truncated; without it the program still runs, unredirected)
// and no standard input, in a process group of its own. Waits at most
// timeout_ms milliseconds (0 or less: no limit); at the deadline the whole
// group is killed and the result is 124. Otherwise the exit code, or
// 128 + the signal for a child a signal ended (POSIX). -1 when the program
// cannot be started (the log is then left empty). This one lives in the
// small process kit the engine links (process_logged_*.cpp).
int Process_run_logged(const std::vector<std::string>& args, const std::string& log_path, int64_t timeout_ms);

}  // namespace platform
