// Small helpers the reader and writer tests share: the standard output of
// an outside command line, and the pool's serial mode for a scope.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "runtime/parallel/parallel.h"

namespace brim::test {

// Standard output of a command line; empty when it cannot start (and on
// Windows, where the outside programs are not run).
inline std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
#if defined(_WIN32)
  (void)command;
  if (status) *status = -1;
#else
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  const int rc = pclose(pipe);
  if (status) *status = rc;
#endif
  return out;
}

// Serial mode for the scope: every loop runs as one call.
struct Serial {
  int32_t old;
  Serial() : old(brim::Parallel_set_serial(1)) {}
  ~Serial() { brim::Parallel_set_serial(old); }
};

}  // namespace brim::test
