// Prints the fast-path timings of this build (fast_paths.h), one
// "name value" line each; bench/runtime_windows.cpp reads them from the
// Windows build under Wine.
#include <cstdio>

#include "fast_paths.h"

int main() {
  const brim::probe::FastPathTimes t = brim::probe::MeasureFastPaths();
  std::printf("heap_pair_ns %.3f\n", t.heap_pair_ns);
  std::printf("dispatch_ns %.3f\n", t.dispatch_ns);
  std::printf("threads %u\n", brim::Parallel_thread_count());
  return 0;
}
